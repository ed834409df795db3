/*
 * Pins down the byte-level rules of the text reader and writer, error messages, failure reports,
 * string replacement and command-line splitting. File tests keep their bytes in a FakePlatform
 * map: input is stored there, opened and read until AtEnd, while output goes through a
 * TextFileWriter and is then compared with the stored bytes. Output must be closed before such a
 * comparison, except on a character device, where each line arrives at once.
 */
#include "runtime.h"

#include <gtest/gtest.h>

#include <new>

#include "fake_platform.h"

namespace envfill {
namespace {

using namespace std::literals;

// The platform's default read size is seven bytes, so longer content reaches the reader in pieces.
std::vector<std::string> ReadAllLines(const std::string& content) {
  FakePlatform platform;
  platform.files["in"] = content;
  std::unique_ptr<File> file;
  EXPECT_EQ(platform.OpenForReading("in", &file), 0);
  TextFileReader reader(std::move(file));
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.ReadLine());
  reader.Close();
  return lines;
}

TEST(TextFileReaderTest, LineRules) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  // A lone LF is content, a CR ends a line with or without an LF after it, and 0x1A ends the text.
  // Literals such as "\x1a" "abc" are split because the hex escape would otherwise swallow the
  // letters a to f. With seven-byte reads, 123456 and CR fill the first read and the LF opens the
  // second, yet the pair must end just one line.
  const Case cases[] = {
      {"", {}},
      {"\x1a" "abc\r\n", {}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\r\n", {"a", "b"}},
      {"a\nb\n", {"a\nb\n"}},
      {"a\r\n\x1a" "more\r\n", {"a"}},
      {"a\r\x1a", {"a"}},
      {"\r\n\r\n", {"", ""}},
      {"\r\r", {"", ""}},
      {"\n\r\n", {"\n"}},
      {"a\r\n", {"a"}},
      {"a\r\n\n", {"a", "\n"}},
      {"zero\0byte\r\n"s, {"zero\0byte"s}},
      {"ab\x1a" "cd", {"ab"}},
      // Line ends that straddle the reader's refills.
      {"123456\r\n789", {"123456", "789"}},
      {"1234567\r\n", {"1234567"}},
      {"12345678901234567890\r123", {"12345678901234567890", "123"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllLines(c.content), c.lines) << testing::PrintToString(c.content);
  }
}

TEST(TextFileReaderTest, ReadsLinesOfAnyLength) {
  std::string long_line(600000, 'x');
  // An LF deep inside the line must survive as content; the second copy ends at 0x1A with no CR at
  // all.
  long_line[12345] = '\n';
  EXPECT_EQ(ReadAllLines(long_line + "\r\n" + long_line + "\x1a"),
            (std::vector<std::string>{long_line, long_line}));
}

// Copies as the file transformation does: runs of CR LF lines without '%'
// as they stand, every other line singly. Answers the copy and the lines
// that were read singly.
std::pair<std::string, std::vector<std::string>> CopyLines(const std::string& content,
                                                           size_t read_size) {
  FakePlatform platform;
  platform.read_size = read_size;
  platform.files["in"] = content;
  std::unique_ptr<File> file;
  EXPECT_EQ(platform.OpenForReading("in", &file), 0);
  TextFileReader reader(std::move(file));
  std::string copy;
  std::vector<std::string> single;
  while (!reader.AtEnd()) {
    std::string_view lines = reader.ReadCrLfLinesWithout('%');
    if (!lines.empty()) {
      copy.append(lines);
      continue;
    }
    // ReadLine strips the line end, so CR LF is put back. A line ended by a bare CR, or by the end
    // of the text, thus gains CR LF in the copy.
    single.emplace_back(reader.ReadLine());
    copy.append(single.back()).append("\r\n");
  }
  return {copy, single};
}

TEST(TextFileReaderTest, RunsOfCrLfLinesComeWhole) {
  struct Case {
    std::string content, copy;
    std::vector<std::string> single;  // with reads of any size
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n", {}},
      {"a\r\n%b\r\nc\r\n", "a\r\n%b\r\nc\r\n", {"%b"}},
      {"a\rb\r\n", "a\r\nb\r\n", {"a"}},
      {"a\r\nb", "a\r\nb\r\n", {"b"}},
      {"a\nb\r\n", "a\nb\r\n", {}},
      {"a\r\n\x1a" "b\r\n", "a\r\n", {}},
      {"a\r\nx%\r\n\x1a%", "a\r\nx%\r\n", {"x%"}},
      {"\0\r\n\r\n%\r"s, "\0\r\n\r\n%\r\n"s, {"%"}},
  };
  for (const Case& c : cases) {
    // Size 1 splits every CR from its LF; 1000 exceeds each content here, so the file comes in one
    // read.
    for (size_t read_size : {1u, 2u, 3u, 7u, 1000u}) {
      auto [copy, single] = CopyLines(c.content, read_size);
      EXPECT_EQ(copy, c.copy) << testing::PrintToString(c.content) << " " << read_size;
      // Extra single lines pass, so the test does not fix where runs break at a given read size.
      for (const std::string& line : c.single) {
        EXPECT_NE(std::find(single.begin(), single.end(), line), single.end())
            << testing::PrintToString(c.content) << " " << read_size;
      }
    }
  }
}

struct Output {
  // Declared before the writer so that it is destroyed after it: the open file holds references
  // into the platform.
  FakePlatform platform;
  std::unique_ptr<TextFileWriter> writer;

  explicit Output(bool character_device = false) {
    platform.output_is_character_device = character_device;
    std::unique_ptr<File> file;
    EXPECT_EQ(platform.CreateForWriting("out", &file), 0);
    writer = std::make_unique<TextFileWriter>(std::move(file));
  }
  const std::string& content() { return platform.files["out"]; }
};

TEST(TextFileWriterTest, EndsEveryLineWithCrLf) {
  Output output;
  output.writer->WriteLine("a\nb");
  output.writer->WriteLine(""s);
  output.writer->WriteLine("z\0z"s);
  output.writer->WriteLine(std::string(300000, 'y'));
  output.writer->Close();
  EXPECT_EQ(output.content(), "a\nb\r\n\r\nz\0z\r\n"s + std::string(300000, 'y') + "\r\n");
}

TEST(TextFileWriterTest, CharacterDeviceGetsEachLineAsItEnds) {
  Output device(true);
  device.writer->WriteLine("one");
  EXPECT_EQ(device.content(), "one\r\n");
  device.writer->WriteLine("two");
  EXPECT_EQ(device.content(), "one\r\ntwo\r\n");
  device.writer->Close();
  // Each size is three letters plus CR LF. Close must add no write of its own, not even an empty
  // one.
  EXPECT_EQ(device.platform.write_sizes, (std::vector<size_t>{5, 5}));
}

TEST(TextFileWriterTest, FailureKeepsWhatWasPassedOn) {
  Output output;
  output.platform.disk_space = 400000;
  std::string line(100000, 'q');
  try {
    // Ten lines of 100002 bytes make 1000020, well past the limit, so the failure must surface in
    // a WriteLine or at the latest in Close.
    for (int i = 0; i < 10; ++i) output.writer->WriteLine(line);
    output.writer->Close();
    FAIL() << "a full disk went unnoticed";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.code(), 101);
    EXPECT_STREQ(error.what(), "Disk full");
  }
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += line + "\r\n";
  EXPECT_FALSE(output.content().empty());
  // How much got through depends on how the writer groups its bytes, so any nonempty prefix of the
  // full text will do.
  EXPECT_EQ(expected.compare(0, output.content().size(), output.content()), 0);
}

TEST(TextFileWriterTest, UnclosedOutputDropsItsBuffer) {
  Output output;
  output.writer->WriteLine("kept only on close");
  output.writer.reset();
  EXPECT_EQ(output.content(), "");
}

TEST(IoErrorTest, Messages) {
  const std::pair<int, const char*> cases[] = {
      {2, "File not found"},       {3, "Invalid filename"},
      {4, "Too many open files"},  {5, "File access denied"},
      {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"},   {32, "I/O error 32"},
      {105, "I/O error 105"},
  };
  for (const auto& [code, message] : cases) {
    EXPECT_EQ(IoErrorMessage(code), message);
    EXPECT_EQ(EInOutError(code).code(), code);
  }
}

// A full stop is added to a message that lacks one, but not after "Done." or an empty message. The
// first line ends in a bare LF, the report in CR LF.
TEST(FailureReportTest, Format) {
  EXPECT_EQ(FormatFailureReport("EInOutError", "envfill", "I/O error 32"),
            "Exception EInOutError in module envfill at 0040A1B2.\nI/O error 32.\r\n");
  EXPECT_EQ(FormatFailureReport("E", "m", "Done."),
            "Exception E in module m at 0040A1B2.\nDone.\r\n");
  EXPECT_EQ(FormatFailureReport("E", "m", ""),
            "Exception E in module m at 0040A1B2.\n\r\n");
}

TEST(FailureReportTest, EveryFailureEndsInOneReport) {
  struct Case {
    std::function<void()> body;
    int status;
    std::string report;
  };
  // A body that returns gives status 0 and no output; a throw, even of an int, gives status 1 and
  // one report. A logic_error is reported under the general name Exception with its what() text,
  // while bad_alloc gets a name and message of its own.
  const Case cases[] = {
      {[] {}, 0, ""},
      {[] { throw EInOutError(2); }, 1,
       "Exception EInOutError in module envfill.exe at 0040A1B2.\nFile not found.\r\n"},
      {[] { throw std::bad_alloc(); }, 1,
       "Exception EOutOfMemory in module envfill.exe at 0040A1B2.\nOut of memory.\r\n"},
      {[] { throw std::logic_error("odd"); }, 1,
       "Exception Exception in module envfill.exe at 0040A1B2.\nodd.\r\n"},
      {[] { throw 7; }, 1,
       "Exception Exception in module envfill.exe at 0040A1B2.\nUnknown failure.\r\n"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    EXPECT_EQ(RunReportingFailures(platform, c.body), c.status);
    EXPECT_EQ(platform.standard_output, c.report);
  }
}

TEST(StringReplaceTest, Rules) {
  struct Case {
    std::string text, pattern, replacement;
    CaseRule rule;
    std::string expected;
  };
  const CaseRule exact = CaseRule::kExact;
  const CaseRule ignore = CaseRule::kIgnoreCase;
  // Matches run left to right without overlap, and replacements are not searched again: in %A%A%
  // the first match uses up the middle percent sign, leaving vA%. A zero byte ends the search but
  // not the text, so what follows it is copied unchanged.
  const Case cases[] = {
      {"a\\b\\\\c", "\\", "\\\\", exact, "a\\\\b\\\\\\\\c"},
      {"Path path PATH", "path", "x", exact, "Path x PATH"},
      {"Path path PATH", "pAtH", "x", ignore, "x x x"},
      {"aaaa", "aa", "b", ignore, "bb"},
      {"aaa", "aa", "aa", ignore, "aaa"},
      {"%A%A%", "%a%", "v", ignore, "vA%"},
      {"xyz", "", "v", ignore, "xyz"},
      {"", "a", "v", ignore, ""},
      {"ab\0ab"s, "b", "v", ignore, "av\0ab"s},
      {"\0ab"s, "a", "v", exact, "\0ab"s},
      {"keep Case", "CASE", "", ignore, "keep "},
  };
  FakeCodePage code_page;
  for (const Case& c : cases) {
    EXPECT_EQ(StringReplace(c.text, c.pattern, c.replacement, c.rule, code_page),
              c.expected)
        << testing::PrintToString(c.text) << " " << c.pattern;
  }
}

TEST(StringReplaceTest, DoubleByteSkipsOccurrencesOnTrailBytes) {
  FakeCodePage double_byte(true);
  // 0x82 leads a character, so the '%' after it is a trail byte; the
  // search goes on from the byte after it.
  EXPECT_EQ(StringReplace("\x82%A%A%", "%a%", "v", CaseRule::kIgnoreCase, double_byte),
            "\x82%Av");
  // Here 0x82 0x40 is one whole character, so the next percent sign starts a new one and the match
  // counts.
  EXPECT_EQ(StringReplace("\x82\x40%A%", "%A%", "v", CaseRule::kIgnoreCase, double_byte),
            "\x82\x40v");
  // The trail byte of a character is not upper-cased with the letters.
  EXPECT_EQ(StringReplace("\x82" "a" "a", "A", "v", CaseRule::kIgnoreCase, double_byte),
            "\x82" "av");
}

TEST(SplitCommandLineTest, Rules) {
  // Bytes up to 0x20 separate arguments outside quotes. Quotes are dropped and may open in
  // mid-word, and an empty pair yields no argument. 0xE9 is negative where char is signed and must
  // still not pass for white space.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"envfill.exe in out", {"envfill.exe", "in", "out"}},
      {"  envfill\tin\x01out\x20", {"envfill", "in", "out"}},
      {"e \"my in.txt\" out", {"e", "my in.txt", "out"}},
      {"e a\"b c\"d", {"e", "ab cd"}},
      {"e \"\" out", {"e", "out"}},
      {"e \"\"\"\" out x", {"e", "out", "x"}},
      {"e \"unclosed here", {"e", "unclosed here"}},
      {"e \xe9t\xe9", {"e", "\xe9t\xe9"}},
      {"", {}},
  };
  for (const auto& [line, arguments] : cases) {
    EXPECT_EQ(SplitCommandLine(line), arguments) << line;
  }
}

}  // namespace
}  // namespace envfill

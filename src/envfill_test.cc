/*
 * Checks the steps of a run against a fake platform and code page: drive roots become letters,
 * letters and the environment block become the table, and the table expands single lines and then
 * whole files. Hand-written cases fix the results of both LineExpander and OracleExpandLine;
 * random lines and tables then only have to show that the two agree, in single-byte and
 * double-byte code pages alike.
 */
#include "envfill.h"

#include <gtest/gtest.h>

#include <random>

#include "expand_oracle.h"
#include "fake_platform.h"
#include "runtime.h"

namespace envfill {
namespace {

using namespace std::literals;

TEST(ListDriveLettersTest, CraftedRootLists) {
  const std::pair<std::string, std::string> cases[] = {
      {"A:\\\0C:\\\0D:\\\0\0"s, "ACD"},
      {"c:\\\0e:\\\0\0"s, "CE"},
      {"Z:\\\0\0"s, "Z"},
      {""s, ""},
      // Only ASCII letters count; everything else in a root is skipped.
      {"1:\\\0\xc4:\\\0F:\\\0\0"s, "F"},
      // Nothing past the count and its closing zero is looked at.
      {"C:\\\0\0D:\\\0\0"s, "C"},
  };
  for (const auto& [roots, letters] : cases) {
    FakePlatform platform;
    platform.drive_strings = roots;
    EXPECT_EQ(ListDriveLetters(platform), letters) << testing::PrintToString(roots);
  }
}

TEST(FindCdRomDriveTest, FirstCdRomInDriveOrder) {
  FakePlatform platform;
  platform.cd_rom_roots = {"D:\\", "F:\\"};
  EXPECT_EQ(FindCdRomDrive("CDEF", platform), 'D');
  // Probing stops at the first hit, so E: and F: are not asked about. This check has to precede
  // the calls below, which probe further roots.
  EXPECT_EQ(platform.probed_roots, (std::vector<std::string>{"C:\\", "D:\\"}));
  EXPECT_EQ(FindCdRomDrive("FD", platform), 'F');
  EXPECT_EQ(FindCdRomDrive("ACE", platform), '\0');
  EXPECT_EQ(FindCdRomDrive("", platform), '\0');
}

TEST(BuildVariableTableTest, CdEntryThenEnvironmentInBlockOrder) {
  FakePlatform platform;
  platform.drive_strings = "C:\\\0D:\\\0F:\\\0\0"s;
  platform.cd_rom_roots = {"D:\\", "F:\\"};
  platform.environment =
      "=C:=C:\\work\0Path=C:\\bin\0CD=elsewhere\0EMPTY=\0=::=::\\\0X=a=b\0Path=again\0\0"s;
  VariableTable table{"stale=entry"};
  BuildVariableTable(table, platform);
  EXPECT_EQ(table, (VariableTable{"cd=D:", "Path=C:\\bin", "CD=elsewhere", "EMPTY=",
                                  "X=a=b", "Path=again"}));

  // The built-in entry comes first, so it wins over CD from the environment.
  LineExpander expander(table, platform.code_page);
  EXPECT_EQ(expander.ExpandLine("%Cd%\\setup"), "D:\\setup");
}

TEST(BuildVariableTableTest, NoCdRomGivesAnEmptyValue) {
  FakePlatform platform;
  platform.drive_strings = "C:\\\0\0"s;
  platform.environment = "A=1\0\0"s;
  VariableTable table;
  BuildVariableTable(table, platform);
  EXPECT_EQ(table, (VariableTable{"cd=", "A=1"}));
  LineExpander expander(table, platform.code_page);
  // An entry with an empty value still replaces its placeholder; without the cd entry the line
  // would keep %cd% as text.
  EXPECT_EQ(expander.ExpandLine("[%cd%] %A%"), "[] 1");
}

struct ExpandCase {
  std::string line;
  VariableTable table;
  std::string expected;
};

// Many rows turn on signs shared between placeholders. In %A%A% the first pair gives v and uses up
// the middle sign, so A% is left over. With A=%x, %A%b% becomes %xb%, which the later entry XB
// turns into yes. An entry without an equals sign has an empty name, so %% stands for its whole
// text.
const ExpandCase kExpandCases[] = {
    {"%path%|%Path%|%PATH%", {"Path=p"}, "p|p|p"},
    {"Windows=%systemroot%\\system32", {"SystemRoot=C:\\WINNT"},
     "Windows=C:\\\\WINNT\\system32"},
    {"Source=%CD%\\install", {"cd=E:"}, "Source=E:\\install"},
    {"[%E%]", {"E="}, "[]"},
    {"%X%", {"X=a=b"}, "a=b"},
    {"%FOO%", {"FOO=%FOO%"}, "%FOO%"},
    {"%A%%B%", {"A=1", "B=2"}, "12"},
    {"%A%B%", {"B=v"}, "%Av"},
    {"%A%A%", {"A=v"}, "vA%"},
    {"100% sure, %% and %", {"A=v"}, "100% sure, %% and %"},
    {"%unknown% stays", {"A=v"}, "%unknown% stays"},
    {"%%", {"noequals"}, "noequals"},
    {"a%%b", {"=empty name"}, "aempty nameb"},
    {"%A%\0%A%"s, {"A=v"}, "v\0%A%"s},
    {"", {"A=v"}, ""},
    // A value is searched by every later entry, never by earlier ones.
    {"%A%", {"A=%B%", "B=2"}, "2"},
    {"%B%", {"A=1", "B=%A%"}, "%A%"},
    {"%A%", {"A=x%", "B=y"}, "x%"},
    {"%A%B%", {"A=%", "B=v"}, "v"},
    // A value can complete a placeholder together with the text around it.
    {"%A%B%", {"A=%", "%B=no", "B%=w"}, "%B%"},
    {"%A%b%", {"A=%x", "XB=yes", "X=", "x%b=no"}, "yes"},
    {"%P%Q%", {"P%Q=pq", "Q=q"}, "pq"},
    {"%a%", {"A=first", "a=second"}, "first"},
    {"C:%DIR%", {"DIR=\\a\\\\b\\"}, "C:\\\\a\\\\\\\\b\\\\"},
    {"\xe9%\xc9%", {"\xe9=lower"}, "\xe9%\xc9%"},
};

TEST(ExpandLineTest, Cases) {
  FakeCodePage code_page;
  for (const ExpandCase& c : kExpandCases) {
    LineExpander expander(c.table, code_page);
    EXPECT_EQ(expander.ExpandLine(c.line), c.expected) << testing::PrintToString(c.line);
    EXPECT_EQ(OracleExpandLine(c.line, c.table, code_page), c.expected)
        << testing::PrintToString(c.line);
  }
}

TEST(ExpandLineTest, DoubleByteCodePage) {
  // In this mode the expander searches for each entry in turn instead of pairing signs. Pairing
  // would fail on the first line below: the signs at 1 and 3 would enclose A and give 0x82
  // followed by vA%.
  FakeCodePage code_page(true);
  VariableTable table{"A=v", "\x82\x61=jp"};
  LineExpander expander(table, code_page);
  // The first '%' is the trail byte of 0x82 0x25, so the match starts later.
  EXPECT_EQ(expander.ExpandLine("\x82%A%A%"), "\x82%Av");
  EXPECT_EQ(expander.ExpandLine("\x82\x40%a%"), "\x82\x40v");
  // A double-byte name matches only as it stands: its trail byte is no letter.
  EXPECT_EQ(expander.ExpandLine("%\x82\x61%%\x82\x41%"), "jp%\x82\x41%");
}

// Lines and tables drawn from a small alphabet rich in the bytes that matter.
class RandomCase {
 public:
  explicit RandomCase(uint32_t seed) : random_(seed) {}

  std::string Text(std::string_view alphabet, size_t max_length) {
    std::string text(Below(max_length + 1), ' ');
    for (char& c : text) c = alphabet[Below(alphabet.size())];
    return text;
  }
  VariableTable Table() {
    VariableTable table(Below(8));
    for (std::string& entry : table) {
      // One entry in eight gets no equals sign between its two texts, though either may hold one.
      // The first equals sign ends the name, so names can be empty or hold percent signs.
      entry = Text("aAbB%=\\", 3) + (Below(8) == 0 ? "" : "=") + Text("aAbB%=\\", 5);
    }
    return table;
  }
  // Draws from 0 to bound - 1. The bound must not be 0, as bound - 1 would wrap around to the
  // largest size_t.
  size_t Below(size_t bound) {
    return std::uniform_int_distribution<size_t>(0, bound - 1)(random_);
  }

 private:
  std::mt19937 random_;
};

TEST(ExpandLineTest, MatchesPlainExpansionOnRandomCases) {
  // The sv suffix keeps the zero byte and the x after it; a view made from the bare literal would
  // end before them.
  const std::string_view line_alphabet("aAbB%%%=\\\0x"sv);
  for (bool double_byte : {false, true}) {
    FakeCodePage code_page(double_byte);
    RandomCase random(20261220);
    for (int round = 0; round < 20000; ++round) {
      VariableTable table = random.Table();
      // One expander serves five lines, so that anything its reused buffers carried over from one
      // line to the next would show as a mismatch.
      LineExpander expander(table, code_page);
      for (int line_number = 0; line_number < 5; ++line_number) {
        std::string line = random.Text(double_byte ? "aAbB%%=\\\0\x82"sv : line_alphabet, 14);
        ASSERT_EQ(expander.ExpandLine(line), OracleExpandLine(line, table, code_page))
            << "line " << testing::PrintToString(line) << " table "
            << testing::PrintToString(table);
      }
    }
  }
}

TEST(TransformFileTest, ExpandsEveryLineAndEndsItWithCrLf) {
  FakePlatform platform;
  // The lone line feed stays inside its line, while the lone carriage return ends one. The 0x1a
  // byte ends the text, so tail is not copied.
  platform.files["in.txt"] = "Source=%CD%\\install\nx\rWindows=%systemroot%\\system32\r\n\x1atail";
  TransformFile("in.txt", "out.txt", {"cd=E:", "SystemRoot=C:\\WINNT"}, platform);
  EXPECT_EQ(platform.files["out.txt"],
            "Source=E:\\install\nx\r\nWindows=C:\\\\WINNT\\system32\r\n");
}

TEST(TransformFileTest, MissingTemplateCreatesNoOutput) {
  FakePlatform platform;
  try {
    // The template is opened before the output is created. Reversing the two would leave an empty
    // out.txt behind when the open fails.
    TransformFile("missing.txt", "out.txt", {"cd="}, platform);
    FAIL() << "no failure raised";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.code(), 2);
  }
  EXPECT_EQ(platform.files.count("out.txt"), 0u);
}

TEST(TransformFileTest, EmptyTemplateGivesEmptyOutput) {
  FakePlatform platform;
  platform.files["in.txt"] = "";
  TransformFile("in.txt", "out.txt", {"cd="}, platform);
  // The count is checked first, as operator[] on a standard map would itself add a missing entry.
  EXPECT_EQ(platform.files.count("out.txt"), 1u);
  EXPECT_EQ(platform.files["out.txt"], "");
}

}  // namespace
}  // namespace envfill

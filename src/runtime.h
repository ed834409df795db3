// The run-time layer under envfill's routines: text files with their line
// rules, the I/O failure and its messages, the top-level failure report,
// replacement of a pattern in a text, and the splitting of a command line.
#ifndef ENVFILL_RUNTIME_H_
#define ENVFILL_RUNTIME_H_

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace envfill {

// An I/O failure carrying the platform's error code.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

// The message for an I/O error code, without a full stop.
std::string IoErrorMessage(int code);

// Raises EInOutError unless `code` is 0.
void CheckIo(int code);

// Runs `body`; when anything escapes it, writes the one-line failure report
// to standard output and answers 1, else answers 0.
int RunReportingFailures(Platform& platform, const std::function<void()>& body);

// The report for a failure of class `class_name` with `message`.
std::string FormatFailureReport(std::string_view class_name,
                                std::string_view module_name,
                                std::string_view message);

// Reads the lines of a text file. A line ends at CR, at CR LF, or where the
// text ends; the text ends at the end of the file or at the first SUB byte.
// Every other byte, LF and zero bytes included, belongs to the line.
class TextFileReader {
 public:
  explicit TextFileReader(std::unique_ptr<File> file);
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  bool AtEnd();
  // The line stays valid until the next call.
  std::string_view ReadLine();
  // The whole lines at hand that each end in CR LF and hold no `byte`, with
  // their line ends: copying them needs no look at single lines. Empty when
  // the next line is not such a line or is not wholly at hand.
  std::string_view ReadCrLfLinesWithout(char byte);
  void Close();

 private:
  // Makes at least one unread byte available unless the text has ended.
  bool FillIfEmpty();

  std::unique_ptr<File> file_;
  std::vector<char> buffer_;
  size_t position_ = 0;
  size_t end_ = 0;
  bool text_ended_ = false;  // end of file or SUB seen
  bool after_cr_ = false;    // an LF next belongs to the last line's end
  // Where the last search for a byte stopped in the buffer as it is now,
  // to spare searching again.
  static constexpr size_t kNotSearched = SIZE_MAX;
  char stop_byte_ = 0;
  size_t stop_ = kNotSearched;
  std::string long_line_;    // a line that spans buffer refills
};

// Writes lines to a text file, each ended by CR LF. A character device gets
// each line as soon as it ends; anything else gets large blocks.
class TextFileWriter {
 public:
  explicit TextFileWriter(std::unique_ptr<File> file);
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  void WriteLine(std::string_view line);
  // Writes whole lines that already end in CR LF.
  void WriteLines(std::string_view lines);
  // Passes on what is buffered, then closes. Without Close, the buffered
  // bytes are dropped with the file.
  void Close();

 private:
  void Append(std::string_view text);
  void Flush();

  std::unique_ptr<File> file_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  bool line_by_line_;
};

enum class CaseRule { kExact, kIgnoreCase };

// Replaces every occurrence of `pattern` in `text`, leftmost first and never
// overlapping. The search stops at the first zero byte of the text; when
// case is ignored it compares upper-cased copies, and in a double-byte code
// page it takes no occurrence that begins on the second byte of a character.
std::string StringReplace(std::string_view text, std::string_view pattern,
                          std::string_view replacement, CaseRule rule,
                          const CodePage& code_page);

// Splits a Windows command line: white space is any byte from 1 to 32,
// double quotes group and are dropped, and an argument that comes out
// empty is left out.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

}  // namespace envfill

#endif  // ENVFILL_RUNTIME_H_

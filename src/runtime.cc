#include "runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace envfill {

namespace {

constexpr char kCr = '\x0d';
constexpr char kLf = '\x0a';
constexpr char kSub = '\x1a';
// Small enough for the processor's caches, large enough to make system
// calls rare.
constexpr size_t kBlockSize = size_t{64} * 1024;

// Where a failure was detected; the report prints it and nothing reads it.
constexpr std::string_view kCodeLocation = "0040A1B2";

}  // namespace

std::string IoErrorMessage(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
  }
}

EInOutError::EInOutError(int code)
    : std::runtime_error(IoErrorMessage(code)), code_(code) {}

void CheckIo(int code) {
  if (code != 0) throw EInOutError(code);
}

std::string FormatFailureReport(std::string_view class_name,
                                std::string_view module_name,
                                std::string_view message) {
  std::string report;
  report.append("Exception ").append(class_name);
  report.append(" in module ").append(module_name);
  report.append(" at ").append(kCodeLocation).append(".\n");
  report.append(message);
  if (!message.empty() && message.back() != '.') report.push_back('.');
  report.append("\r\n");
  return report;
}

int RunReportingFailures(Platform& platform,
                         const std::function<void()>& body) {
  std::string_view class_name;
  std::string message;
  try {
    body();
    return 0;
  } catch (const EInOutError& error) {
    class_name = "EInOutError";
    message = error.what();
  } catch (const std::bad_alloc&) {
    class_name = "EOutOfMemory";
    message = "Out of memory";
  } catch (const std::exception& error) {
    class_name = "Exception";
    message = error.what();
  } catch (...) {
    class_name = "Exception";
    message = "Unknown failure";
  }
  // The memory that failed a large request is usually there for a small
  // one; should even that fail, the report goes out without the message
  // rather than half written.
  std::string report;
  try {
    report = FormatFailureReport(class_name, platform.ProgramName(), message);
  } catch (const std::bad_alloc&) {
    static constexpr char kBare[] =
        "Exception EOutOfMemory in module envfill at 0040A1B2.\n\r\n";
    platform.WriteStandardOutput(kBare);
    return 1;
  }
  platform.WriteStandardOutput(report);
  return 1;
}

TextFileReader::TextFileReader(std::unique_ptr<File> file)
    : file_(std::move(file)), buffer_(kBlockSize) {}

bool TextFileReader::FillIfEmpty() {
  if (position_ < end_) return true;
  if (text_ended_) return false;
  size_t count = 0;
  CheckIo(file_->Read(buffer_.data(), buffer_.size(), &count));
  position_ = 0;
  end_ = count;
  stop_ = kNotSearched;
  if (count == 0) {
    text_ended_ = true;
    return false;
  }
  // Nothing after a SUB byte is ever read.
  if (const void* sub = std::memchr(buffer_.data(), kSub, count)) {
    end_ = static_cast<size_t>(static_cast<const char*>(sub) - buffer_.data());
    text_ended_ = true;
  }
  return position_ < end_;
}

bool TextFileReader::AtEnd() {
  if (!FillIfEmpty()) return true;
  if (after_cr_) {
    after_cr_ = false;
    if (buffer_[position_] == kLf) {
      ++position_;
      return !FillIfEmpty();
    }
  }
  return false;
}

std::string_view TextFileReader::ReadLine() {
  if (AtEnd()) return {};
  long_line_.clear();
  while (true) {
    const char* start = buffer_.data() + position_;
    size_t available = end_ - position_;
    const void* cr = std::memchr(start, kCr, available);
    if (cr != nullptr) {
      size_t length = static_cast<size_t>(static_cast<const char*>(cr) - start);
      position_ += length + 1;
      after_cr_ = true;
      if (long_line_.empty()) return {start, length};
      long_line_.append(start, length);
      return long_line_;
    }
    long_line_.append(start, available);
    position_ = end_;
    if (!FillIfEmpty()) return long_line_;
  }
}

namespace {

// Whether some CR in `text` is followed by a byte other than LF. Written
// without early exits so that the compiler can compare many bytes at once.
bool HasLoneCr(const char* text, size_t length) {
  unsigned char lone = 0;
  for (size_t i = 0; i + 1 < length; ++i) {
    lone |= static_cast<unsigned char>((text[i] == kCr) & (text[i + 1] != kLf));
  }
  return lone != 0;
}

}  // namespace

std::string_view TextFileReader::ReadCrLfLinesWithout(char byte) {
  if (AtEnd()) return {};
  const char* data = buffer_.data();
  if (stop_ == kNotSearched || stop_byte_ != byte || stop_ < position_) {
    const void* found = std::memchr(data + position_, byte, end_ - position_);
    stop_ = found == nullptr ? end_
                             : static_cast<size_t>(static_cast<const char*>(found) - data);
    stop_byte_ = byte;
  }
  // Most often the very next line holds the stop.
  if (std::memchr(data + position_, kCr, stop_ - position_) == nullptr) return {};
  // The lines run up to the last CR LF before the stop, when no lone CR
  // comes first; else up to the last CR LF before the first lone CR.
  size_t limit = stop_;
  if (HasLoneCr(data + position_, limit - position_)) {
    limit = position_;
    while (limit + 1 < stop_ && !(data[limit] == kCr && data[limit + 1] != kLf)) ++limit;
  }
  size_t lines_end = position_;
  for (size_t at = limit; at > position_ + 1; --at) {
    if (data[at - 1] == kLf && data[at - 2] == kCr) {
      lines_end = at;
      break;
    }
  }
  std::string_view lines(data + position_, lines_end - position_);
  position_ = lines_end;
  return lines;
}

void TextFileReader::Close() {
  std::unique_ptr<File> file = std::move(file_);
  CheckIo(file->Close());
}

TextFileWriter::TextFileWriter(std::unique_ptr<File> file)
    : file_(std::move(file)),
      buffer_(new char[kBlockSize]),
      line_by_line_(file_->IsCharacterDevice()) {}

void TextFileWriter::Flush() {
  if (used_ == 0) return;
  CheckIo(file_->Write({buffer_.get(), used_}));
  used_ = 0;
}

void TextFileWriter::Append(std::string_view text) {
  // Whole blocks keep the writes aligned to the file's pages.
  while (text.size() > kBlockSize - used_) {
    if (used_ == 0) {
      // A text larger than a block goes out as it is, not copied.
      CheckIo(file_->Write(text));
      return;
    }
    size_t taken = kBlockSize - used_;
    std::memcpy(buffer_.get() + used_, text.data(), taken);
    used_ = kBlockSize;
    text.remove_prefix(taken);
    Flush();
  }
  // An empty view may hold no pointer at all, which memcpy must not see.
  if (!text.empty()) std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

void TextFileWriter::WriteLine(std::string_view line) {
  if (line.size() + 2 <= kBlockSize - used_) {
    char* end = buffer_.get() + used_;
    if (!line.empty()) std::memcpy(end, line.data(), line.size());
    end[line.size()] = kCr;
    end[line.size() + 1] = kLf;
    used_ += line.size() + 2;
  } else {
    Append(line);
    Append("\r\n");
  }
  if (line_by_line_) Flush();
}

void TextFileWriter::WriteLines(std::string_view lines) {
  Append(lines);
  if (line_by_line_) Flush();
}

void TextFileWriter::Close() {
  Flush();
  std::unique_ptr<File> file = std::move(file_);
  CheckIo(file->Close());
}

namespace {

// The leftmost occurrence of `pattern` in `search` at or after `from`, or
// npos. The pattern is not empty and `search` holds no zero byte.
size_t FindOccurrence(std::string_view search, std::string_view pattern,
                      size_t from, const CodePage& code_page) {
  size_t found = search.find(pattern, from);
  if (!code_page.IsDoubleByte()) return found;
  // Lead and trail bytes are told apart by walking from where the search
  // began, one character at a time.
  size_t character = from;
  while (found != std::string_view::npos) {
    while (character < found) {
      bool lead = code_page.IsLeadByte(static_cast<unsigned char>(search[character]));
      character += lead ? 2 : 1;
    }
    if (character == found) return found;
    found = search.find(pattern, found + 1);
  }
  return found;
}

}  // namespace

std::string StringReplace(std::string_view text, std::string_view pattern,
                          std::string_view replacement, CaseRule rule,
                          const CodePage& code_page) {
  if (pattern.empty() || text.empty()) return std::string(text);
  std::string upper_text;
  std::string upper_pattern;
  std::string_view search = text;
  if (rule == CaseRule::kIgnoreCase) {
    upper_text.assign(text);
    upper_pattern.assign(pattern);
    code_page.UpperCase(upper_text.data(), upper_text.size());
    code_page.UpperCase(upper_pattern.data(), upper_pattern.size());
    search = upper_text;
    pattern = upper_pattern;
  }
  search = search.substr(0, search.find('\0'));

  std::string result;
  size_t copied = 0;
  size_t found = FindOccurrence(search, pattern, 0, code_page);
  while (found != std::string_view::npos) {
    result.append(text.substr(copied, found - copied)).append(replacement);
    copied = found + pattern.size();
    found = FindOccurrence(search, pattern, copied, code_page);
  }
  result.append(text.substr(copied));
  return result;
}

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  auto is_space = [](char c) {
    return static_cast<unsigned char>(c) >= 1 &&
           static_cast<unsigned char>(c) <= 32;
  };
  command_line = command_line.substr(0, command_line.find('\0'));
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < command_line.size()) {
    if (is_space(command_line[i])) {
      ++i;
      continue;
    }
    std::string argument;
    while (i < command_line.size() && !is_space(command_line[i])) {
      if (command_line[i] == '"') {
        size_t close = command_line.find('"', i + 1);
        if (close == std::string_view::npos) close = command_line.size();
        argument.append(command_line.substr(i + 1, close - i - 1));
        i = std::min(close + 1, command_line.size());
      } else {
        argument.push_back(command_line[i++]);
      }
    }
    if (!argument.empty()) arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace envfill

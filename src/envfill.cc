#include "envfill.h"

#include <algorithm>
#include <cstring>

#include "runtime.h"

namespace envfill {

namespace {

// The system is asked for the drive roots in a buffer of this many
// characters: 26 roots of four characters and the final zero fit easily.
constexpr size_t kDriveStringsLength = 255;

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string ListDriveLetters(Platform& platform) {
  char buffer[kDriveStringsLength] = {};
  size_t count = platform.LogicalDriveStrings(buffer, kDriveStringsLength);
  size_t limit = std::min(count + 1, kDriveStringsLength);
  std::string letters;
  for (size_t i = 0; i < limit; ++i) {
    char c = buffer[i];
    if (c == '\0') {
      if (i + 1 >= limit || buffer[i + 1] == '\0') break;
    } else if (IsAsciiLetter(c)) {
      letters.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
  }
  return letters;
}

char FindCdRomDrive(std::string_view letters, Platform& platform) {
  for (char letter : letters) {
    if (platform.IsCdRomDrive(std::string{letter, ':', '\\'})) return letter;
  }
  return '\0';
}

void BuildVariableTable(VariableTable& table, Platform& platform) {
  const char* block = platform.EnvironmentStrings();
  table.clear();
  // Without a CD-ROM drive the variable is there, empty.
  char drive = FindCdRomDrive(ListDriveLetters(platform), platform);
  table.push_back(drive == '\0' ? std::string("cd=")
                                : std::string{'c', 'd', '=', drive, ':'});
  // Entries that begin with "=" are the system's hidden ones.
  for (const char* entry = block; *entry != '\0';
       entry += std::strlen(entry) + 1) {
    if (*entry != '=') table.emplace_back(entry);
  }
}

void TransformFile(const std::string& template_path,
                   const std::string& output_path, const VariableTable& table,
                   Platform& platform) {
  LineExpander expander(table, platform.AnsiCodePage());
  std::unique_ptr<File> file;
  CheckIo(platform.OpenForReading(template_path, &file));
  TextFileReader input(std::move(file));
  CheckIo(platform.CreateForWriting(output_path, &file));
  TextFileWriter output(std::move(file));
  while (!input.AtEnd()) {
    output.WriteLine(expander.ExpandLine(input.ReadLine()));
  }
  input.Close();
  output.Close();
}

LineExpander::LineExpander(const VariableTable& table,
                           const CodePage& code_page)
    : code_page_(code_page), byte_wise_(!code_page.IsDoubleByte()) {
  for (size_t byte = 0; byte < upper_.size(); ++byte) {
    upper_[byte] = static_cast<char>(byte);
    code_page.UpperCase(&upper_[byte], 1);
  }
  entries_.reserve(table.size());
  for (const std::string& text : table) {
    size_t equals = text.find('=');
    std::string_view name;
    std::string_view value = text;
    if (equals != std::string::npos) {
      name = std::string_view(text).substr(0, equals);
      value = std::string_view(text).substr(equals + 1);
    }
    Entry entry;
    entry.placeholder.append("%").append(name).append("%");
    entry.upper_name.assign(name);
    code_page.UpperCase(entry.upper_name.data(), entry.upper_name.size());
    entry.escaped_value =
        StringReplace(value, "\\", "\\\\", CaseRule::kExact, code_page);

    entry.searched = name.find('%') != std::string_view::npos;
    auto index = static_cast<uint32_t>(entries_.size());
    if (!entry.searched) {
      indexed_[entry.upper_name].push_back(index);
      longest_indexed_name_ = std::max(longest_indexed_name_, name.size());
    } else {
      searched_.push_back(index);
    }
    entries_.push_back(std::move(entry));
  }
}

std::string_view LineExpander::ExpandLine(std::string_view line) {
  // Nothing after a zero byte is searched, and no name or value holds one.
  std::string_view searched = line.substr(0, line.find('\0'));
  if (searched.find('%') == std::string_view::npos) return line;

  working_.assign(searched);
  if (!byte_wise_) {
    for (const Entry& entry : entries_) ApplySearchedEntry(entry);
  } else {
    CollectCandidates(0);
    for (size_t next = 0; next < candidates_.size();) {
      uint32_t index = candidates_[next++];
      const Entry& entry = entries_[index];
      bool changed = entry.searched ? ApplySearchedEntry(entry)
                                    : ApplyIndexedEntry(entry);
      if (changed) {
        CollectCandidates(index + 1);
        next = 0;
      }
    }
  }
  working_.append(line.substr(searched.size()));
  return working_;
}

// Gathers, in table order, the entries from `first_index` on that can match
// the working text: those whose names stand between two neighbouring percent
// signs, and those that have to be searched for.
void LineExpander::CollectCandidates(uint32_t first_index) {
  candidates_.clear();
  size_t open = working_.find('%');
  while (open != std::string::npos) {
    size_t close = working_.find('%', open + 1);
    if (close == std::string::npos) break;
    size_t length = close - open - 1;
    if (length <= longest_indexed_name_) {
      key_.resize(length);
      for (size_t i = 0; i < length; ++i) {
        key_[i] = upper_[static_cast<unsigned char>(working_[open + 1 + i])];
      }
      auto found = indexed_.find(std::string_view(key_));
      if (found != indexed_.end()) {
        for (uint32_t index : found->second) {
          if (index >= first_index) candidates_.push_back(index);
        }
      }
    }
    open = close;
  }
  for (uint32_t index : searched_) {
    if (index >= first_index) candidates_.push_back(index);
  }
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()),
                    candidates_.end());
}

// Replaces the placeholders of an entry whose name holds no percent sign:
// each occupies a pair of neighbouring percent signs, and a taken pair's
// closing sign cannot open the next.
bool LineExpander::ApplyIndexedEntry(const Entry& entry) {
  const std::string& name = entry.upper_name;
  scratch_.clear();
  size_t copied = 0;
  size_t open = working_.find('%');
  while (open != std::string::npos) {
    size_t close = working_.find('%', open + 1);
    if (close == std::string::npos) break;
    bool matches = close - open - 1 == name.size() &&
                   std::equal(name.begin(), name.end(),
                              working_.begin() + static_cast<ptrdiff_t>(open + 1),
                              [this](char wanted, char actual) {
                                return upper_[static_cast<unsigned char>(
                                           actual)] == wanted;
                              });
    if (matches) {
      scratch_.append(working_, copied, open - copied);
      scratch_.append(entry.escaped_value);
      copied = close + 1;
      open = working_.find('%', copied);
    } else {
      open = close;
    }
  }
  if (copied == 0) return false;
  scratch_.append(working_, copied);
  working_.swap(scratch_);
  return true;
}

bool LineExpander::ApplySearchedEntry(const Entry& entry) {
  std::string replaced =
      StringReplace(working_, entry.placeholder, entry.escaped_value,
                    CaseRule::kIgnoreCase, code_page_);
  if (replaced == working_) return false;
  working_.swap(replaced);
  return true;
}

}  // namespace envfill

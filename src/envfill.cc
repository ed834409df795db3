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
    // Lines without a percent sign expand to themselves, and those that end
    // in CR LF already are what the output gets.
    std::string_view unchanged = input.ReadCrLfLinesWithout('%');
    if (!unchanged.empty()) {
      output.WriteLines(unchanged);
      continue;
    }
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
    entry.value_has_sign = value.find('%') != std::string_view::npos;
    entry.same_name = nullptr;

    auto index = static_cast<uint32_t>(entries_.size());
    if (name.find('%') == std::string_view::npos) {
      SameName& same_name = names_[entry.upper_name];
      same_name.push_back(index);
      entry.same_name = &same_name;
      longest_name_ = std::max(longest_name_, name.size());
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
    FindSigns();
    for (uint32_t index = NextCandidate(0); index != kNoEntry;
         index = NextCandidate(index + 1)) {
      const Entry& entry = entries_[index];
      if (entry.same_name == nullptr) {
        if (ApplySearchedEntry(entry)) FindSigns();
      } else {
        ApplyIndexedEntry(entry);
      }
    }
  }
  working_.append(line.substr(searched.size()));
  return working_;
}

void LineExpander::FindSigns() {
  signs_.clear();
  for (size_t sign = working_.find('%'); sign != std::string::npos;
       sign = working_.find('%', sign + 1)) {
    signs_.push_back(sign);
  }
  pairs_.clear();
  for (size_t pair = 0; pair + 1 < signs_.size(); ++pair) {
    pairs_.push_back(LookUp(signs_[pair], signs_[pair + 1]));
  }
}

// The entries named by the working text between two percent signs.
const LineExpander::SameName* LineExpander::LookUp(size_t open, size_t close) {
  size_t length = close - open - 1;
  if (length > longest_name_) return nullptr;
  key_.resize(length);
  for (size_t i = 0; i < length; ++i) {
    key_[i] = upper_[static_cast<unsigned char>(working_[open + 1 + i])];
  }
  auto found = names_.find(std::string_view(key_));
  return found == names_.end() ? nullptr : &found->second;
}

// The first entry from `first_index` on that can match the working text.
uint32_t LineExpander::NextCandidate(uint32_t first_index) const {
  uint32_t next = kNoEntry;
  auto consider = [&](const std::vector<uint32_t>& indices) {
    auto found = std::lower_bound(indices.begin(), indices.end(), first_index);
    if (found != indices.end()) next = std::min(next, *found);
  };
  for (const SameName* same_name : pairs_) {
    if (same_name != nullptr) consider(*same_name);
  }
  consider(searched_);
  return next;
}

// Replaces the placeholders of an entry whose name holds no percent sign:
// each is a pair of neighbouring signs naming the entry, and the closing
// sign of a replaced pair cannot open the next one. Signs that survive keep
// their pairs unless a replacement now stands between them.
void LineExpander::ApplyIndexedEntry(const Entry& entry) {
  scratch_.clear();
  new_signs_.clear();
  old_sign_of_.clear();
  size_t copied = 0;
  for (size_t sign = 0; sign < signs_.size();) {
    if (sign + 1 < signs_.size() && pairs_[sign] == entry.same_name) {
      scratch_.append(working_, copied, signs_[sign] - copied);
      scratch_.append(entry.escaped_value);
      copied = signs_[sign + 1] + 1;
      sign += 2;
    } else {
      new_signs_.push_back(scratch_.size() + signs_[sign] - copied);
      old_sign_of_.push_back(sign);
      sign += 1;
    }
  }
  scratch_.append(working_, copied);
  working_.swap(scratch_);

  if (entry.value_has_sign) {
    FindSigns();
    return;
  }
  signs_.swap(new_signs_);
  size_t kept = 0;
  for (size_t pair = 0; pair + 1 < signs_.size(); ++pair) {
    const SameName* same_name =
        old_sign_of_[pair + 1] == old_sign_of_[pair] + 1
            ? pairs_[old_sign_of_[pair]]
            : LookUp(signs_[pair], signs_[pair + 1]);
    pairs_[kept++] = same_name;
  }
  pairs_.resize(kept);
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

#include "envfill.h"

#include <algorithm>
#include <array>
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
  CopyExpandedLines(template_path, output_path, platform,
                    [&expander](std::string_view line) { return expander.ExpandLine(line); });
}

void CopyExpandedLines(const std::string& template_path,
                       const std::string& output_path, Platform& platform,
                       const LineExpansion& expand) {
  std::unique_ptr<File> file;
  CheckIo(platform.OpenForReading(template_path, &file));
  TextFileReader input(std::move(file));
  CheckIo(platform.CreateForWriting(output_path, &file));
  TextFileWriter output(std::move(file));
  // Lines without a percent sign expand to themselves, and those that end
  // in CR LF already are what the output gets. Such runs are looked for
  // after a line without a sign: placeholders tend to come line after line.
  bool look_for_run = true;
  while (!input.AtEnd()) {
    if (look_for_run) {
      std::string_view unchanged = input.ReadCrLfLinesWithout('%');
      if (!unchanged.empty()) {
        output.WriteLines(unchanged);
        continue;
      }
    }
    std::string_view line = input.ReadLine();
    std::string_view expanded = expand(line);
    look_for_run = expanded.data() == line.data();
    output.WriteLine(expanded);
  }
  input.Close();
  output.Close();
}

namespace {

std::array<char, 256> UpperTable(const CodePage& code_page) {
  std::array<char, 256> upper;
  for (size_t byte = 0; byte < upper.size(); ++byte) {
    upper[byte] = static_cast<char>(byte);
    code_page.UpperCase(&upper[byte], 1);
  }
  return upper;
}

}  // namespace

LineExpander::LineExpander(const VariableTable& table,
                           const CodePage& code_page)
    : code_page_(code_page),
      names_(UpperTable(code_page)),
      byte_wise_(!code_page.IsDoubleByte()) {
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
    entry.escaped_value =
        StringReplace(value, "\\", "\\\\", CaseRule::kExact, code_page);
    entry.value_has_sign = value.find('%') != std::string_view::npos;
    entry.name = kNone;

    auto index = static_cast<uint32_t>(entries_.size());
    if (name.find('%') == std::string_view::npos) {
      entry.name = names_.Add(name);
      if (entry.name == name_entries_.size()) name_entries_.emplace_back();
      name_entries_[entry.name].push_back(index);
    } else {
      searched_.push_back(index);
    }
    entries_.push_back(std::move(entry));
  }
}

std::string_view LineExpander::ExpandLine(std::string_view line) {
  // Nothing after a zero byte is searched, and no name or value holds one.
  std::string_view searched = line.substr(0, line.find('\0'));
  size_t first_sign = searched.find('%');
  if (first_sign == std::string_view::npos) return line;

  if (byte_wise_ && searched_.empty() && ExpandInOnePass(searched, first_sign)) {
    Put(line.data() + searched.size(), line.size() - searched.size());
    return {expanded_.data(), expanded_size_};
  }
  working_.assign(searched);
  if (!byte_wise_) {
    for (const Entry& entry : entries_) ApplySearchedEntry(entry);
  } else {
    FindSigns();
    for (uint32_t index = NextCandidate(0); index != kNone;
         index = NextCandidate(index + 1)) {
      const Entry& entry = entries_[index];
      if (entry.name == kNone) {
        if (ApplySearchedEntry(entry)) FindSigns();
      } else {
        ApplyIndexedEntry(entry);
      }
    }
  }
  working_.append(line.substr(searched.size()));
  return working_;
}

// Replaces each pair of neighbouring signs that names an entry by the value
// of the first entry with that name, and answers true, as long as that gives
// what applying the entries one by one would; otherwise answers false.
bool LineExpander::ExpandInOnePass(std::string_view text, size_t first_sign) {
  expanded_size_ = 0;
  size_t copied = 0;
  size_t previous = std::string_view::npos;  // the sign before `open`
  bool previous_replaced = false;
  // For a replaced pair with a sign before it: the length of what lies
  // between that sign and the sign after the pair, but for the text after.
  size_t joined_length = std::string_view::npos;
  size_t open = first_sign;
  for (size_t close = text.find('%', open + 1); close != std::string_view::npos;
       open = close, close = text.find('%', open + 1)) {
    uint32_t name = names_.Find(text.substr(open + 1, close - open - 1));
    if (name == kNone) {
      if (previous_replaced && joined_length != std::string_view::npos &&
          joined_length + (close - open - 1) <= names_.longest()) {
        return false;  // the joined text could be a name
      }
      previous_replaced = false;
    } else {
      const Entry& entry = entries_[name_entries_[name].front()];
      if (previous_replaced || entry.value_has_sign) return false;
      Put(text.data() + copied, open - copied);
      Put(entry.escaped_value.data(), entry.escaped_value.size());
      copied = close + 1;
      joined_length = previous == std::string_view::npos
                          ? std::string_view::npos
                          : open - previous - 1 + entry.escaped_value.size();
      previous_replaced = true;
    }
    previous = open;
  }
  Put(text.data() + copied, text.size() - copied);
  return true;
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

// The name that the working text between two signs is, or kNone.
uint32_t LineExpander::LookUp(size_t open, size_t close) {
  return names_.Find(std::string_view(working_).substr(open + 1, close - open - 1));
}

// The first entry from `first_index` on that can match the working text.
uint32_t LineExpander::NextCandidate(uint32_t first_index) const {
  uint32_t next = kNone;
  auto consider = [&](const std::vector<uint32_t>& indices) {
    auto found = std::lower_bound(indices.begin(), indices.end(), first_index);
    if (found != indices.end()) next = std::min(next, *found);
  };
  for (uint32_t name : pairs_) {
    if (name != kNone) consider(name_entries_[name]);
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
    if (sign + 1 < signs_.size() && pairs_[sign] == entry.name) {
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
    pairs_[kept++] = old_sign_of_[pair + 1] == old_sign_of_[pair] + 1
                         ? pairs_[old_sign_of_[pair]]
                         : LookUp(signs_[pair], signs_[pair + 1]);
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

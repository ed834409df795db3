#include "envfill.h"

#include <algorithm>
#include <bit>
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

LineExpander::LineExpander(const VariableTable& table,
                           const CodePage& code_page)
    : code_page_(code_page), byte_wise_(!code_page.IsDoubleByte()) {
  for (size_t byte = 0; byte < upper_.size(); ++byte) {
    upper_[byte] = static_cast<char>(byte);
    code_page.UpperCase(&upper_[byte], 1);
    bool lower = byte >= 'a' && byte <= 'z';
    if (byte < 0x80 && upper_[byte] != static_cast<char>(lower ? byte - 32 : byte)) {
      ascii_folds_ = false;
    }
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
    entry.escaped_value =
        StringReplace(value, "\\", "\\\\", CaseRule::kExact, code_page);
    entry.value_has_sign = value.find('%') != std::string_view::npos;
    entry.name = kNone;
    entries_.push_back(std::move(entry));

    auto index = static_cast<uint32_t>(entries_.size() - 1);
    if (name.find('%') == std::string_view::npos) {
      IndexName(name, index);
    } else {
      searched_.push_back(index);
    }
  }
}

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x80 * kEveryByte;

}  // namespace

uint64_t LineExpander::UpperWord(uint64_t word) const {
  if (ascii_folds_ && (word & kHighBits) == 0) {
    // The high bit of each byte tells whether it lies in 'a' to 'z'.
    uint64_t from_a = word + (0x80 - 'a') * kEveryByte;
    uint64_t past_z = word + (0x80 - 'z' - 1) * kEveryByte;
    uint64_t lower = from_a & ~past_z & kHighBits;
    return word - (lower >> 2);
  }
  unsigned char bytes[8];
  std::memcpy(bytes, &word, 8);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(upper_[byte]);
  std::memcpy(&word, bytes, 8);
  return word;
}

namespace {

// The bytes of a text of at most eight bytes as one word, zero-filled. Two
// loads that may overlap spare a loop; the overlapping bytes agree.
uint64_t LoadShort(const char* text, size_t length) {
  static_assert(std::endian::native == std::endian::little);
  if (length >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + length - 4, 4);
    return head | (uint64_t{tail} << ((length - 4) * 8));
  }
  if (length >= 2) {
    uint16_t head, tail;
    std::memcpy(&head, text, 2);
    std::memcpy(&tail, text + length - 2, 2);
    return head | (uint64_t{tail} << ((length - 2) * 8));
  }
  return length == 0 ? 0 : static_cast<unsigned char>(*text);
}

}  // namespace

// A text's key is its upper-cased words: whole words from the start, and a
// last one that ends with the text and may overlap the one before.
inline uint64_t LineExpander::MakeKey(const char* text, size_t length) {
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15;
  uint64_t hash = length * kMultiplier;
  auto add = [&](size_t index, uint64_t word) {
    word = UpperWord(word);
    key_[index] = word;
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  };
  // Spreads the high bits, where the last bytes of a word land, over the
  // low ones, which pick the slot.
  auto finish = [&hash] {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccd;
    hash ^= hash >> 33;
    return hash;
  };
  if (length <= 8) {
    add(0, LoadShort(text, length));
    return finish();
  }
  size_t words = (length + 7) / 8;
  for (size_t index = 0; index + 1 < words; ++index) {
    uint64_t word;
    std::memcpy(&word, text + index * 8, 8);
    add(index, word);
  }
  uint64_t last;
  std::memcpy(&last, text + length - 8, 8);
  add(words - 1, last);
  return finish();
}

void LineExpander::IndexName(std::string_view name, uint32_t entry) {
  size_t word_count = std::max<size_t>(1, (name.size() + 7) / 8);
  if (key_.size() < word_count) key_.resize(word_count);
  uint64_t hash = MakeKey(name.data(), name.size());
  auto key_end = key_.begin() + static_cast<ptrdiff_t>(word_count);
  if (slots_.size() < 2 * (names_.size() + 1)) {
    // Grow to keep the index at most half full.
    std::vector<uint32_t> slots(std::bit_ceil(4 * (names_.size() + 1)));
    slots_.swap(slots);
    for (uint32_t index = 0; index < names_.size(); ++index) {
      size_t slot = SlotOf(names_[index].hash);
      while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = index + 1;
    }
  }
  size_t slot = SlotOf(hash);
  for (; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
    Name& known = names_[slots_[slot] - 1];
    if (known.hash == hash && known.length == name.size() &&
        std::equal(key_.begin(), key_end,
                   name_words_.begin() + static_cast<ptrdiff_t>(known.first_word))) {
      known.entries.push_back(entry);
      entries_[entry].name = slots_[slot] - 1;
      return;
    }
  }
  slots_[slot] = static_cast<uint32_t>(names_.size() + 1);
  entries_[entry].name = static_cast<uint32_t>(names_.size());
  names_.push_back({name.size(), hash, name_words_.size(), {entry}});
  name_words_.insert(name_words_.end(), key_.begin(), key_end);
  longest_name_ = std::max(longest_name_, name.size());
  size_t start = StartIndex(name.data(), name.size());
  if (name_starts_.size() <= start) name_starts_.resize(start + 1);
  name_starts_[start] = true;
}

size_t LineExpander::SlotOf(uint64_t hash) const {
  return static_cast<size_t>(hash & (slots_.size() - 1));
}

size_t LineExpander::StartIndex(const char* text, size_t length) const {
  unsigned char first = length == 0 ? 0 : static_cast<unsigned char>(upper_[static_cast<unsigned char>(*text)]);
  return length * 256 + first;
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
    uint32_t name = LookUp(text.data() + open + 1, close - open - 1);
    if (name == kNone) {
      if (previous_replaced && joined_length != std::string_view::npos &&
          joined_length + (close - open - 1) <= longest_name_) {
        return false;  // the joined text could be a name
      }
      previous_replaced = false;
    } else {
      const Entry& entry = entries_[names_[name].entries.front()];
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
    pairs_.push_back(LookUp(working_.data() + signs_[pair] + 1,
                            signs_[pair + 1] - signs_[pair] - 1));
  }
}

// The name that `text` is, or kNone.
uint32_t LineExpander::LookUp(const char* text, size_t length) {
  if (length > longest_name_ || names_.empty()) return kNone;
  size_t start = StartIndex(text, length);
  if (start >= name_starts_.size() || !name_starts_[start]) return kNone;
  uint64_t hash = MakeKey(text, length);
  for (size_t slot = SlotOf(hash); slots_[slot] != 0;
       slot = (slot + 1) & (slots_.size() - 1)) {
    const Name& name = names_[slots_[slot] - 1];
    if (name.hash != hash || name.length != length) continue;
    // Names are short: a plain loop beats a call to compare memory.
    const uint64_t* words = name_words_.data() + name.first_word;
    bool equal = true;
    for (size_t word = 0; word * 8 < length || word == 0; ++word) {
      equal &= words[word] == key_[word];
    }
    if (equal) return slots_[slot] - 1;
  }
  return kNone;
}

// The first entry from `first_index` on that can match the working text.
uint32_t LineExpander::NextCandidate(uint32_t first_index) const {
  uint32_t next = kNone;
  auto consider = [&](const std::vector<uint32_t>& indices) {
    auto found = std::lower_bound(indices.begin(), indices.end(), first_index);
    if (found != indices.end()) next = std::min(next, *found);
  };
  for (uint32_t name : pairs_) {
    if (name != kNone) consider(names_[name].entries);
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
                         : LookUp(working_.data() + signs_[pair] + 1,
                                  signs_[pair + 1] - signs_[pair] - 1);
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

#include "name_index.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace envfill {

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x80 * kEveryByte;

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

size_t WordCount(size_t length) { return std::max<size_t>(1, (length + 7) / 8); }

}  // namespace

NameIndex::NameIndex(const std::array<char, 256>& upper) : upper_(upper) {
  for (size_t byte = 0; byte < 0x80; ++byte) {
    bool lower = byte >= 'a' && byte <= 'z';
    if (upper_[byte] != static_cast<char>(lower ? byte - 32 : byte)) ascii_folds_ = false;
  }
}

uint64_t NameIndex::UpperWord(uint64_t word) const {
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

// Upper-cases `text` into key_ and answers its hash.
uint64_t NameIndex::MakeKey(std::string_view text) {
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15;
  uint64_t hash = text.size() * kMultiplier;
  auto add = [&](size_t index, uint64_t word) {
    word = UpperWord(word);
    key_[index] = word;
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  };
  if (text.size() <= 8) {
    add(0, LoadShort(text.data(), text.size()));
  } else {
    size_t words = WordCount(text.size());
    for (size_t index = 0; index + 1 < words; ++index) {
      uint64_t word;
      std::memcpy(&word, text.data() + index * 8, 8);
      add(index, word);
    }
    uint64_t last;
    std::memcpy(&last, text.data() + text.size() - 8, 8);
    add(words - 1, last);
  }
  // Spreads the high bits, where the last bytes of a word land, over the
  // low ones, which pick the slot.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccd;
  hash ^= hash >> 33;
  return hash;
}

size_t NameIndex::SlotOf(uint64_t hash) const {
  return static_cast<size_t>(hash & (slots_.size() - 1));
}

// The number of the name whose key is key_, or kNone.
uint32_t NameIndex::Probe(uint64_t hash, size_t length) const {
  for (size_t slot = SlotOf(hash); slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1)) {
    const Name& name = names_[slots_[slot] - 1];
    if (name.hash != hash || name.length != length) continue;
    // Names are short: a plain loop beats a call to compare memory.
    const uint64_t* words = words_.data() + name.first_word;
    bool equal = true;
    for (size_t word = 0; word < WordCount(length); ++word) equal &= words[word] == key_[word];
    if (equal) return slots_[slot] - 1;
  }
  return kNone;
}

// Keeps the slots at most half full.
void NameIndex::Grow() {
  std::vector<uint32_t> slots(std::bit_ceil(4 * (names_.size() + 1)));
  slots_.swap(slots);
  for (uint32_t number = 0; number < names_.size(); ++number) {
    size_t slot = SlotOf(names_[number].hash);
    while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = number + 1;
  }
}

uint32_t NameIndex::Add(std::string_view name) {
  if (slots_.size() < 2 * (names_.size() + 1)) Grow();
  if (key_.size() < WordCount(name.size())) key_.resize(WordCount(name.size()));
  uint64_t hash = MakeKey(name);
  uint32_t known = Probe(hash, name.size());
  if (known != kNone) return known;

  size_t slot = SlotOf(hash);
  while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
  auto number = static_cast<uint32_t>(names_.size());
  slots_[slot] = number + 1;
  names_.push_back({name.size(), hash, words_.size()});
  words_.insert(words_.end(), key_.begin(),
                key_.begin() + static_cast<ptrdiff_t>(WordCount(name.size())));
  longest_ = std::max(longest_, name.size());
  size_t start = StartOf(name);
  if (starts_.size() <= start) starts_.resize(start + 1);
  starts_[start] = 1;
  return number;
}

}  // namespace envfill

// An index of names that finds the name a text is, without regard to case,
// at the cost of a hash of a few words: the expansion asks it about every
// text between two percent signs.
#ifndef ENVFILL_NAME_INDEX_H_
#define ENVFILL_NAME_INDEX_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace envfill {

class NameIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // `upper` gives the upper case of every byte.
  explicit NameIndex(const std::array<char, 256>& upper);

  // Numbers names from 0 in the order they are first added; a name that
  // differs from a known one only in case gets the known one's number.
  uint32_t Add(std::string_view name);
  // The number of the name that `text` is, or kNone.
  uint32_t Find(std::string_view text) {
    size_t start = StartOf(text);
    if (start >= starts_.size() || starts_[start] == 0) return kNone;
    return Probe(MakeKey(text), text.size());
  }
  size_t longest() const { return longest_; }

 private:
  // A name's key is its upper-cased text in words of eight bytes, the last
  // of which ends with the text and may overlap the one before.
  struct Name {
    size_t length;
    uint64_t hash;
    size_t first_word;  // in words_
  };

  uint64_t MakeKey(std::string_view text);
  uint64_t UpperWord(uint64_t word) const;
  size_t StartOf(std::string_view text) const {
    unsigned char first =
        text.empty() ? 0 : static_cast<unsigned char>(upper_[static_cast<unsigned char>(text[0])]);
    return text.size() * 256 + first;
  }
  size_t SlotOf(uint64_t hash) const;
  uint32_t Probe(uint64_t hash, size_t length) const;
  void Grow();

  std::array<char, 256> upper_;
  // The code page upper-cases ASCII as ASCII does, so that words of ASCII
  // letters can be upper-cased at once.
  bool ascii_folds_ = true;
  std::vector<Name> names_;
  std::vector<uint64_t> words_;
  // Open addressing: each slot holds a name's number + 1, or 0 when free.
  std::vector<uint32_t> slots_;
  size_t longest_ = 0;
  // For each length and upper-cased first byte, whether some name has them:
  // most texts between percent signs are no name, and this tells at once.
  std::vector<unsigned char> starts_;
  std::vector<uint64_t> key_;  // the key of the text last made one
};

}  // namespace envfill

#endif  // ENVFILL_NAME_INDEX_H_

/*
 * Exercises NameIndex through its public calls: numbering in order of first addition, matching
 * without regard to case, and growth of the slots. The names reach both ways of upper-casing,
 * eight bytes at once for ASCII words and byte by byte for others.
 */
#include "name_index.h"

#include <gtest/gtest.h>

#include <string>

namespace envfill {
namespace {

std::array<char, 256> AsciiUpper() {
  std::array<char, 256> upper;
  for (size_t byte = 0; byte < upper.size(); ++byte) {
    upper[byte] = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 32 : byte);
  }
  return upper;
}

TEST(NameIndexTest, FindsNamesOfEveryLengthInAnyCase) {
  NameIndex index(AsciiUpper());
  std::vector<std::string> names;
  // Lengths around the word size, where the key's last word overlaps.
  for (size_t length = 0; length <= 25; ++length) {
    std::string name;
    for (size_t i = 0; i < length; ++i) name.push_back(static_cast<char>('a' + (i * 7 + length) % 26));
    EXPECT_EQ(index.Add(name), names.size());
    names.push_back(name);
  }
  EXPECT_EQ(index.longest(), 25u);
  for (size_t number = 0; number < names.size(); ++number) {
    std::string upper = names[number];
    for (char& c : upper) c = static_cast<char>(c - 32);
    EXPECT_EQ(index.Find(names[number]), number);
    EXPECT_EQ(index.Find(upper), number);
    if (!upper.empty()) {
      // Changing only the last byte keeps the length and, from two characters on, the first byte,
      // so such a text passes the starts_ check and must be told apart by its key.
      upper.back() = '_';
      EXPECT_EQ(index.Find(upper), NameIndex::kNone) << upper;
    }
  }
  EXPECT_EQ(index.Find(std::string(26, 'a')), NameIndex::kNone);
}

TEST(NameIndexTest, NamesDifferingInCaseShareANumber) {
  NameIndex index(AsciiUpper());
  EXPECT_EQ(index.Add("Path"), 0u);
  EXPECT_EQ(index.Add("PATH"), 0u);
  EXPECT_EQ(index.Add("path2"), 1u);
  EXPECT_EQ(index.Find("pAtH"), 0u);
}

TEST(NameIndexTest, OtherBytesFoldAsTheTableSays) {
  // As in code page 1252: e-acute folds to E-acute, and '@' stays itself.
  std::array<char, 256> upper = AsciiUpper();
  upper[0xe9] = '\xc9';
  NameIndex index(upper);
  EXPECT_EQ(index.Add("caf\xe9"), 0u);
  EXPECT_EQ(index.Add("a@b"), 1u);
  EXPECT_EQ(index.Find("CAF\xc9"), 0u);
  EXPECT_EQ(index.Find("Caf\xe9"), 0u);
  // The backquote lies 32 above '@', just as 'a' lies above 'A', so folding has to test for
  // letters and not merely clear one bit.
  EXPECT_EQ(index.Find("a`b"), NameIndex::kNone);
}

TEST(NameIndexTest, ManyNames) {
  NameIndex index(AsciiUpper());
  // The slots grow from 4 to 16 to 64 and onwards, and numbers given out earlier must survive each
  // rebuilding.
  for (int number = 0; number < 10000; ++number) {
    ASSERT_EQ(index.Add("VAR_" + std::to_string(number)), static_cast<uint32_t>(number));
  }
  for (int number = 0; number < 10000; ++number) {
    ASSERT_EQ(index.Find("var_" + std::to_string(number)), static_cast<uint32_t>(number));
  }
  EXPECT_EQ(index.Find("var_10000"), NameIndex::kNone);
}

}  // namespace
}  // namespace envfill

// envfill's own routines, in the order a run uses them: the drive probe and
// the variable table, the copying of the template to the output, and the
// expansion of one line.
#ifndef ENVFILL_ENVFILL_H_
#define ENVFILL_ENVFILL_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "name_index.h"
#include "platform.h"

namespace envfill {

// NAME=VALUE texts in the order they were appended; duplicates allowed.
using VariableTable = std::vector<std::string>;

// The upper-case letters of the logical drives, in the system's order.
std::string ListDriveLetters(Platform& platform);

// The first of `letters` that names a CD-ROM drive, or '\0' when none does.
char FindCdRomDrive(std::string_view letters, Platform& platform);

// Empties `table`, then appends the `cd` entry and the environment.
void BuildVariableTable(VariableTable& table, Platform& platform);

// Copies the template to the output line by line, expanding each line.
// Raises EInOutError on any I/O failure.
void TransformFile(const std::string& template_path,
                   const std::string& output_path, const VariableTable& table,
                   Platform& platform);

// What TransformFile does, with any expansion that leaves lines without a
// percent sign as they are and answers them as the very same text. The
// expanded line need only stay valid until the next call.
using LineExpansion = std::function<std::string_view(std::string_view line)>;
void CopyExpandedLines(const std::string& template_path,
                       const std::string& output_path, Platform& platform,
                       const LineExpansion& expand);

// Replaces the %NAME% placeholders of a line with the table's values, entry
// by entry in table order, each value with its backslashes doubled.
//
// Whatever can be derived from the table is derived once. A placeholder of a
// name without a percent sign can only stand between two neighbouring percent
// signs of the line, so the expander keeps the line's percent signs and, for
// each neighbouring pair, the entries named by the text between them. Only
// those entries are applied, in table order; after each, only the pairs it
// joined are looked up again. The result is the same as applying every entry
// of the table to the whole line in turn.
//
// Most lines need less: when no two placeholders share a percent sign, no
// inserted value holds one, and no pair of signs joined by a replacement can
// enclose a name, every placeholder is replaced in one pass.
class LineExpander {
 public:
  LineExpander(const VariableTable& table, const CodePage& code_page);
  LineExpander(const LineExpander&) = delete;
  LineExpander& operator=(const LineExpander&) = delete;

  // The expanded line stays valid until the next call. A line without a
  // percent sign is answered as itself.
  std::string_view ExpandLine(std::string_view line);

 private:
  static constexpr uint32_t kNone = NameIndex::kNone;

  struct Entry {
    std::string placeholder;    // %NAME%
    std::string escaped_value;  // VALUE with every backslash doubled
    bool value_has_sign;        // the value holds a percent sign
    uint32_t name;              // kNone when the name holds a percent sign
  };

  bool ExpandInOnePass(std::string_view text, size_t first_sign);
  // Appends to expanded_; defined here so that the one pass inlines it.
  void Put(const char* data, size_t size) {
    if (size == 0) return;  // the buffer may not exist yet
    if (size > expanded_.size() - expanded_size_) {
      expanded_.resize(std::max(2 * expanded_.size(), expanded_size_ + size));
    }
    std::memcpy(expanded_.data() + expanded_size_, data, size);
    expanded_size_ += size;
  }
  void FindSigns();
  uint32_t LookUp(size_t open, size_t close);
  uint32_t NextCandidate(uint32_t first_index) const;
  void ApplyIndexedEntry(const Entry& entry);
  bool ApplySearchedEntry(const Entry& entry);

  const CodePage& code_page_;
  std::vector<Entry> entries_;
  // The names without a percent sign, and for each the entries that have
  // it, in table order.
  NameIndex names_;
  std::vector<std::vector<uint32_t>> name_entries_;
  // Entries whose names hold a percent sign, searched for in every line.
  std::vector<uint32_t> searched_;
  // A double-byte code page upper-cases characters, not bytes, and marks
  // trail bytes; there every entry is searched for.
  bool byte_wise_;

  // The line being expanded, its percent signs, and for each neighbouring
  // pair of signs the name between them, or kNone.
  std::string working_;
  std::vector<size_t> signs_;
  std::vector<uint32_t> pairs_;
  // The result of ExpandInOnePass, appended to without the checks and calls
  // of std::string.
  std::vector<char> expanded_;
  size_t expanded_size_ = 0;
  // Scratch kept to spare allocations.
  std::string scratch_;
  std::vector<size_t> new_signs_;
  std::vector<size_t> old_sign_of_;
};

}  // namespace envfill

#endif  // ENVFILL_ENVFILL_H_

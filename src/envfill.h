// envfill's own routines, in the order a run uses them: the drive probe and
// the variable table, the copying of the template to the output, and the
// expansion of one line.
#ifndef ENVFILL_ENVFILL_H_
#define ENVFILL_ENVFILL_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
class LineExpander {
 public:
  LineExpander(const VariableTable& table, const CodePage& code_page);
  LineExpander(const LineExpander&) = delete;
  LineExpander& operator=(const LineExpander&) = delete;

  // The expanded line stays valid until the next call.
  std::string_view ExpandLine(std::string_view line);

 private:
  // Indices of the entries that share an upper-cased name, in table order.
  using SameName = std::vector<uint32_t>;

  struct Entry {
    std::string placeholder;    // %NAME%
    std::string upper_name;     // NAME upper-cased
    std::string escaped_value;  // VALUE with every backslash doubled
    bool value_has_sign;        // the value holds a percent sign
    const SameName* same_name;  // null when the name holds a percent sign
  };

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  static constexpr uint32_t kNoEntry = UINT32_MAX;

  void FindSigns();
  const SameName* LookUp(size_t open, size_t close);
  uint32_t NextCandidate(uint32_t first_index) const;
  void ApplyIndexedEntry(const Entry& entry);
  bool ApplySearchedEntry(const Entry& entry);

  const CodePage& code_page_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, SameName, TextHash, std::equal_to<>> names_;
  size_t longest_name_ = 0;
  // Entries whose names hold a percent sign, searched for in every line.
  std::vector<uint32_t> searched_;
  std::array<char, 256> upper_{};
  // A double-byte code page upper-cases characters, not bytes, and marks
  // trail bytes; there every entry is searched for.
  bool byte_wise_;

  // The line being expanded, its percent signs, and for each neighbouring
  // pair of signs the entries named between them, or null.
  std::string working_;
  std::vector<size_t> signs_;
  std::vector<const SameName*> pairs_;
  // Scratch for ApplyIndexedEntry, kept to spare allocations.
  std::string scratch_;
  std::vector<size_t> new_signs_;
  std::vector<size_t> old_sign_of_;
  std::string key_;
};

}  // namespace envfill

#endif  // ENVFILL_ENVFILL_H_

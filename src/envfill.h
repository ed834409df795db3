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
// Whatever can be derived from the table is derived once. Placeholders of
// names without a percent sign can only sit between two neighbouring percent
// signs of the line, so only the entries whose names appear there are
// applied, in table order, looking again after each one that changed the
// line. The result is the same as applying every entry in turn.
class LineExpander {
 public:
  LineExpander(const VariableTable& table, const CodePage& code_page);

  // The expanded line stays valid until the next call.
  std::string_view ExpandLine(std::string_view line);

 private:
  struct Entry {
    std::string placeholder;    // %NAME%
    std::string upper_name;     // NAME upper-cased
    std::string escaped_value;  // VALUE with every backslash doubled
    bool searched;              // the name holds a percent sign
  };

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  void CollectCandidates(uint32_t first_index);
  bool ApplyIndexedEntry(const Entry& entry);
  bool ApplySearchedEntry(const Entry& entry);

  const CodePage& code_page_;
  std::vector<Entry> entries_;
  // Entries by upper-cased name, for names without a percent sign.
  std::unordered_map<std::string, std::vector<uint32_t>, TextHash,
                     std::equal_to<>>
      indexed_;
  size_t longest_indexed_name_ = 0;
  // Entries whose names hold a percent sign, searched for in every line.
  std::vector<uint32_t> searched_;
  std::array<char, 256> upper_{};
  // A double-byte code page upper-cases characters, not bytes, and marks
  // trail bytes; there every entry is searched for.
  bool byte_wise_;

  std::string working_;
  std::string scratch_;
  std::string key_;
  std::vector<uint32_t> candidates_;
};

}  // namespace envfill

#endif  // ENVFILL_ENVFILL_H_

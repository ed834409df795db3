/*
 * Fills %name% placeholders one table entry at a time across the whole line, so an earlier entry's
 * value may bring in placeholders that later entries replace.
 */
#include "expand_oracle.h"

#include "runtime.h"

namespace envfill {

std::optional<std::string> OracleExpandLineWithin(std::string_view line,
                                                  const VariableTable& table,
                                                  const CodePage& code_page,
                                                  size_t max_size) {
  std::string working(line);
  for (const std::string& entry : table) {
    size_t equals = entry.find('=');
    // An entry without an equals sign becomes, whole, the value for %%.
    std::string name = equals == std::string::npos ? "" : entry.substr(0, equals);
    std::string value =
        equals == std::string::npos ? entry : entry.substr(equals + 1);
    // Only inserted values get their backslashes doubled; those already in the line stay single.
    std::string escaped =
        StringReplace(value, "\\", "\\\\", CaseRule::kExact, code_page);
    working = StringReplace(working, "%" + name + "%", escaped,
                            CaseRule::kIgnoreCase, code_page);
    if (working.size() > max_size) return std::nullopt;
  }
  return working;
}

std::string OracleExpandLine(std::string_view line, const VariableTable& table,
                             const CodePage& code_page) {
  // No string outgrows SIZE_MAX, so the optional always holds a line.
  return *OracleExpandLineWithin(line, table, code_page, SIZE_MAX);
}

}  // namespace envfill

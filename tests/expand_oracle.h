// Line expansion written the plain way: every entry of the table, in order,
// replaced on the whole line. The reference the fast expander must match.
#ifndef ENVFILL_TESTS_EXPAND_ORACLE_H_
#define ENVFILL_TESTS_EXPAND_ORACLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "envfill.h"

namespace envfill {

// Each entry can multiply the line's length, so a run over random tables
// gives up, with nullopt, once the line outgrows `max_size`.
std::optional<std::string> OracleExpandLineWithin(std::string_view line,
                                                  const VariableTable& table,
                                                  const CodePage& code_page,
                                                  size_t max_size);

std::string OracleExpandLine(std::string_view line, const VariableTable& table,
                             const CodePage& code_page);

}  // namespace envfill

#endif  // ENVFILL_TESTS_EXPAND_ORACLE_H_

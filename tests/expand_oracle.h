// Line expansion written the plain way: every entry of the table, in order,
// replaced on the whole line. The reference the fast expander must match.
#ifndef ENVFILL_TESTS_EXPAND_ORACLE_H_
#define ENVFILL_TESTS_EXPAND_ORACLE_H_

#include <string>
#include <string_view>

#include "envfill.h"

namespace envfill {

std::string OracleExpandLine(std::string_view line, const VariableTable& table,
                             const CodePage& code_page);

}  // namespace envfill

#endif  // ENVFILL_TESTS_EXPAND_ORACLE_H_

#include "expand_oracle.h"

#include "runtime.h"

namespace envfill {

std::string OracleExpandLine(std::string_view line, const VariableTable& table,
                             const CodePage& code_page) {
  std::string working(line);
  for (const std::string& entry : table) {
    size_t equals = entry.find('=');
    std::string name = equals == std::string::npos ? "" : entry.substr(0, equals);
    std::string value =
        equals == std::string::npos ? entry : entry.substr(equals + 1);
    std::string escaped =
        StringReplace(value, "\\", "\\\\", CaseRule::kExact, code_page);
    working = StringReplace(working, "%" + name + "%", escaped,
                            CaseRule::kIgnoreCase, code_page);
  }
  return working;
}

}  // namespace envfill

// envfill with the plain expansion: every entry of the table applied to the
// whole line in turn. For measuring the fast expansion against it.
#include <string>
#include <vector>

#include "envfill.h"
#include "expand_oracle.h"
#include "platform.h"
#include "runtime.h"

int main(int argc, char** argv) {
  std::unique_ptr<envfill::Platform> platform = envfill::MakeRealPlatform(argc, argv);
  return envfill::RunReportingFailures(*platform, [&platform] {
    envfill::VariableTable table;
    envfill::BuildVariableTable(table, *platform);
    std::vector<std::string> arguments = platform->Arguments();
    if (arguments.size() < 3 || arguments[1].empty() || arguments[2].empty()) return;
    std::string expanded;
    envfill::CopyExpandedLines(
        arguments[1], arguments[2], *platform, [&](std::string_view line) {
          expanded = envfill::OracleExpandLine(line, table, platform->AnsiCodePage());
          return expanded == line ? line : std::string_view(expanded);
        });
  });
}

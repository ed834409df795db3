// envfill TEMPLATE OUTPUT: writes OUTPUT as TEMPLATE with every %NAME%
// replaced by the environment variable NAME, and %cd% by the first CD-ROM
// drive.
#include <string>
#include <vector>

#include "envfill.h"
#include "platform.h"
#include "runtime.h"

int main(int argc, char** argv) {
  std::unique_ptr<envfill::Platform> platform =
      envfill::MakeRealPlatform(argc, argv);
  return envfill::RunReportingFailures(*platform, [&platform] {
    envfill::VariableTable table;
    envfill::BuildVariableTable(table, *platform);
    std::vector<std::string> arguments = platform->Arguments();
    arguments.resize(std::max<size_t>(arguments.size(), 3));
    const std::string& template_path = arguments[1];
    const std::string& output_path = arguments[2];
    if (template_path.empty() || output_path.empty()) return;
    envfill::TransformFile(template_path, output_path, table, *platform);
  });
}

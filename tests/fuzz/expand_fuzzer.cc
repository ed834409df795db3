// Checks the fast line expansion against the plain one. The input is a
// table and a line: entries separated by 0x01 bytes, the line after the
// last one; the first byte picks the code page.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "envfill.h"
#include "expand_oracle.h"
#include "fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  envfill::FakeCodePage code_page((data[0] & 1) != 0);
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  envfill::VariableTable table;
  for (size_t separator = input.find('\x01'); separator != std::string_view::npos;
       separator = input.find('\x01')) {
    std::string entry(input.substr(0, separator));
    // No name or value from the environment holds a zero byte.
    std::erase(entry, '\0');
    table.push_back(entry);
    input.remove_prefix(separator + 1);
  }
  // Entries whose values repeat placeholders grow the line exponentially;
  // such lines say nothing more once they are large.
  std::optional<std::string> plain =
      envfill::OracleExpandLineWithin(input, table, code_page, 1 << 20);
  if (!plain) return 0;
  envfill::LineExpander expander(table, code_page);
  if (expander.ExpandLine(input) != *plain) {
    std::fprintf(stderr, "fast and plain expansion differ\n");
    std::abort();
  }
  return 0;
}

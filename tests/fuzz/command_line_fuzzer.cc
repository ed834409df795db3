// Checks the command-line splitter: arguments are never empty, and joined
// they are the command line without its quotes and without the white space
// outside quotes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\0'));
  std::string expected;
  bool quoted = false;
  for (char c : line) {
    bool space = static_cast<unsigned char>(c) <= 32;
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted || !space) {
      expected.push_back(c);
    }
  }
  std::string joined;
  for (const std::string& argument : envfill::SplitCommandLine(line)) {
    if (argument.empty()) {
      std::fprintf(stderr, "an empty argument\n");
      std::abort();
    }
    joined += argument;
  }
  if (joined != expected) {
    std::fprintf(stderr, "the arguments do not join to the command line\n");
    std::abort();
  }
  return 0;
}

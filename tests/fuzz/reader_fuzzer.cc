// Checks the template reader against a plain model of the line rules, both
// line by line and with runs of CR LF lines. The first byte picks the size
// of the reads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "runtime.h"

namespace {

// The text ends at the first SUB; a line ends at CR, which takes an LF
// right after it along.
std::vector<std::string> ModelLines(std::string_view text) {
  text = text.substr(0, text.find('\x1a'));
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t cr = text.find('\r');
    lines.emplace_back(text.substr(0, cr));
    if (cr == std::string_view::npos) break;
    text.remove_prefix(cr + 1);
    if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  }
  return lines;
}

std::unique_ptr<envfill::TextFileReader> Open(envfill::FakePlatform& platform,
                                              std::string_view text, size_t read_size) {
  platform.read_size = read_size;
  platform.files["in"] = std::string(text);
  std::unique_ptr<envfill::File> file;
  platform.OpenForReading("in", &file);
  return std::make_unique<envfill::TextFileReader>(std::move(file));
}

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t read_size = 1 + data[0] % 16;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> expected = ModelLines(text);
  std::string expected_copy;
  for (const std::string& line : expected) expected_copy += line + "\r\n";

  envfill::FakePlatform platform;
  auto reader = Open(platform, text, read_size);
  std::vector<std::string> lines;
  while (!reader->AtEnd()) lines.emplace_back(reader->ReadLine());
  if (lines != expected) Fail("lines differ from the model");

  reader = Open(platform, text, read_size);
  std::string copy;
  while (!reader->AtEnd()) {
    std::string_view run = reader->ReadCrLfLinesWithout('%');
    if (!run.empty()) {
      if (run.find('%') != std::string_view::npos) Fail("a run holds the stop byte");
      copy.append(run);
      continue;
    }
    copy.append(reader->ReadLine()).append("\r\n");
  }
  if (copy != expected_copy) Fail("the copy with runs differs from the model");
  return 0;
}

// A platform for unit tests: files in memory, a crafted environment block,
// crafted drives, and a choice of code page.
#ifndef ENVFILL_TESTS_FAKE_PLATFORM_H_
#define ENVFILL_TESTS_FAKE_PLATFORM_H_

#include <map>
#include <set>
#include <string>

#include "platform.h"

namespace envfill {

// ASCII letters fold; with `double_byte`, bytes 81-9F and E0-FC lead a
// two-byte character whose bytes are left as they are, as in Shift JIS.
class FakeCodePage : public CodePage {
 public:
  explicit FakeCodePage(bool double_byte = false) : double_byte_(double_byte) {}
  void UpperCase(char* text, size_t length) const override {
    for (size_t i = 0; i < length; ++i) {
      if (IsLeadByte(static_cast<unsigned char>(text[i]))) {
        ++i;
      } else if (text[i] >= 'a' && text[i] <= 'z') {
        text[i] = static_cast<char>(text[i] - 'a' + 'A');
      }
    }
  }
  bool IsDoubleByte() const override { return double_byte_; }
  bool IsLeadByte(unsigned char byte) const override {
    return double_byte_ &&
           ((byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc));
  }

 private:
  bool double_byte_;
};

class FakePlatform : public Platform {
 public:
  // Zero-terminated strings ended by an empty one, as the system gives them.
  std::string environment{"\0", 1};
  std::string drive_strings;  // what the drive query writes, zeros included
  std::set<std::string> cd_rom_roots;
  std::vector<std::string> probed_roots;
  std::map<std::string, std::string> files;
  // Reads give at most this many bytes, so that lines and line ends
  // straddle the reader's refills.
  size_t read_size = 7;
  // Writes beyond this many bytes of a file fail as a full disk would.
  size_t disk_space = std::string::npos;
  bool output_is_character_device = false;
  std::vector<size_t> write_sizes;  // each Write the output received
  FakeCodePage code_page;
  std::vector<std::string> arguments{"C:\\bin\\envfill.exe"};
  std::string standard_output;

  const char* EnvironmentStrings() override { return environment.c_str(); }
  size_t LogicalDriveStrings(char* buffer, size_t length) override;
  bool IsCdRomDrive(const std::string& root) override {
    probed_roots.push_back(root);
    return cd_rom_roots.count(root) != 0;
  }
  int OpenForReading(const std::string& path,
                     std::unique_ptr<File>* file) override;
  int CreateForWriting(const std::string& path,
                       std::unique_ptr<File>* file) override;
  const CodePage& AnsiCodePage() const override { return code_page; }
  std::vector<std::string> Arguments() override { return arguments; }
  std::string ProgramName() override { return "envfill.exe"; }
  void WriteStandardOutput(std::string_view text) override {
    standard_output.append(text);
  }
};

}  // namespace envfill

#endif  // ENVFILL_TESTS_FAKE_PLATFORM_H_

// The platform on 32-bit Windows: the kernel's environment block, drives and
// files, the ANSI code page of user32, and the console for the report.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform.h"
#include "runtime.h"

namespace envfill {

namespace {

// Windows has two codes for a full disk; the report names both as one.
int WriteErrorCode(DWORD error) {
  // Win32 codes 112 and 39 both come out as 101; any other code passes through unchanged.
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
    return io_code::kDiskFull;
  }
  return static_cast<int>(error);
}

class AnsiCodePageOfSystem : public CodePage {
 public:
  AnsiCodePageOfSystem() {
    CPINFO info;
    // When the query fails, info is not looked at and the code page counts as single-byte, so
    // StringReplace takes plain byte matches without walking characters.
    double_byte_ = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  }
  void UpperCase(char* text, size_t length) const override {
    // The length must not change: StringReplace uses offsets found in the upper-cased copy to cut
    // the original text.
    if (length > 0) CharUpperBuffA(text, static_cast<DWORD>(length));
  }
  bool IsDoubleByte() const override { return double_byte_; }
  bool IsLeadByte(unsigned char byte) const override {
    return IsDBCSLeadByte(byte) != FALSE;
  }

 private:
  bool double_byte_;
};

class Win32File : public File {
 public:
  Win32File(HANDLE handle, bool is_character_device)
      : handle_(handle), is_character_device_(is_character_device) {}
  ~Win32File() override {
    // Close leaves INVALID_HANDLE_VALUE behind, so this closes only a file dropped without Close.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  int Read(char* buffer, size_t capacity, size_t* count) override {
    // A broken pipe answers 0 with a count of 0, which TextFileReader takes as the end of the
    // text.
    DWORD read = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(capacity), &read, nullptr)) {
      DWORD error = GetLastError();
      // The writer of a pipe has gone: the text ends there.
      if (error != ERROR_BROKEN_PIPE) return static_cast<int>(error);
    }
    *count = read;
    return 0;
  }

  int Write(std::string_view data) override {
    while (!data.empty()) {
      // A request's size must fit a DWORD, so large data goes out in pieces: 2.5 GiB as 1, 1 and
      // 0.5 GiB.
      constexpr size_t kLargestWrite = 1 << 30;
      auto size = static_cast<DWORD>(std::min(data.size(), kLargestWrite));
      DWORD written = 0;
      if (!WriteFile(handle_, data.data(), size, &written, nullptr)) {
        return WriteErrorCode(GetLastError());
      }
      // Without this, a write that succeeds but takes no byte would repeat forever.
      if (written == 0) return io_code::kDiskFull;
      data.remove_prefix(written);
    }
    return 0;
  }

  int Close() override {
    // Cleared before closing, so the destructor does not close the handle a second time even when
    // CloseHandle fails.
    HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return CloseHandle(handle) ? 0 : static_cast<int>(GetLastError());
  }

  bool IsCharacterDevice() const override { return is_character_device_; }

 private:
  HANDLE handle_;
  bool is_character_device_;
};

class Win32Platform : public Platform {
 public:
  const char* EnvironmentStrings() override {
    // Read in place and kept until the process ends.
    return GetEnvironmentStringsA();
  }

  size_t LogicalDriveStrings(char* buffer, size_t length) override {
    return GetLogicalDriveStringsA(static_cast<DWORD>(length), buffer);
  }

  bool IsCdRomDrive(const std::string& root) override {
    return GetDriveTypeA(root.c_str()) == DRIVE_CDROM;
  }

  int OpenForReading(const std::string& path,
                     std::unique_ptr<File>* file) override {
    // Sharing for reading only makes the open fail while someone holds the file open for writing,
    // and keeps writers out until this handle is closed.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    *file = std::make_unique<Win32File>(handle, false);
    return 0;
  }

  int CreateForWriting(const std::string& path,
                       std::unique_ptr<File>* file) override {
    // An existing file is emptied by the open itself, but a file still held by OpenForReading is
    // refused first and keeps its contents.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN) {
      // No Win32File owns the handle yet, so it has to be closed by hand.
      CloseHandle(handle);
      return io_code::kUnknownFileType;
    }
    *file = std::make_unique<Win32File>(handle, type == FILE_TYPE_CHAR);
    return 0;
  }

  const CodePage& AnsiCodePage() const override { return code_page_; }

  // The C run-time's argv splits by other rules, so the command line is
  // split here.
  std::vector<std::string> Arguments() override {
    return SplitCommandLine(GetCommandLineA());
  }

  std::string ProgramName() override {
    std::string path(MAX_PATH, '\0');
    while (true) {
      DWORD length = GetModuleFileNameA(nullptr, path.data(),
                                        static_cast<DWORD>(path.size()));
      if (length == 0) return "envfill.exe";
      // A path that does not fit is cut and the answer equals the buffer size, so only a smaller
      // length proves it whole; otherwise 260 grows to 520 and so on.
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(path.size() * 2);
    }
    // With no separator, npos + 1 wraps to 0 and the whole path is the name.
    return path.substr(path.find_last_of("\\/:") + 1);
  }

  void WriteStandardOutput(std::string_view text) override {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!text.empty()) {
      DWORD written = 0;
      // Failure ends the output silently, since RunReportingFailures sends its report through here
      // and has no other place to report to.
      if (!WriteFile(output, text.data(), static_cast<DWORD>(text.size()),
                     &written, nullptr) ||
          written == 0) {
        return;
      }
      text.remove_prefix(written);
    }
  }

 private:
  AnsiCodePageOfSystem code_page_;
};

}  // namespace

// The arguments go unused because Arguments reads the command line from the system.
std::unique_ptr<Platform> MakeRealPlatform(int, char**) {
  return std::make_unique<Win32Platform>();
}

}  // namespace envfill

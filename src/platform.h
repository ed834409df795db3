// Everything envfill asks of the operating system, behind one interface so
// that the tool's logic never sees which system it runs on and tests can
// stand in for the disk, the drives and the environment.
#ifndef ENVFILL_PLATFORM_H_
#define ENVFILL_PLATFORM_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace envfill {

// Error codes as the Windows kernel and the text-file layer give them. The
// POSIX layer maps its errno values onto these, so both builds report the
// same failure with the same message.
namespace io_code {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kSharingViolation = 32;
constexpr int kDiskFull = 101;
constexpr int kUnknownFileType = 105;
}  // namespace io_code

// An open file. Every call answers 0 on success or one of the codes above.
class File {
 public:
  virtual ~File() = default;
  // Reads at most `capacity` bytes; `*count` is 0 at the end of the file.
  virtual int Read(char* buffer, size_t capacity, size_t* count) = 0;
  // Writes all of `data`, or fails.
  virtual int Write(std::string_view data) = 0;
  virtual int Close() = 0;
  // A console or other character device, which gets each line as it ends.
  virtual bool IsCharacterDevice() const = 0;
};

// The system's single-byte (ANSI) code page.
class CodePage {
 public:
  virtual ~CodePage() = default;
  // Upper-cases in place; the length never changes.
  virtual void UpperCase(char* text, size_t length) const = 0;
  // True when the code page has double-byte characters at all.
  virtual bool IsDoubleByte() const = 0;
  virtual bool IsLeadByte(unsigned char byte) const = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The environment as a sequence of zero-terminated NAME=VALUE strings
  // ended by an empty one. It stays valid until the process ends.
  virtual const char* EnvironmentStrings() = 0;
  // Fills `buffer` with one "X:\" root per logical drive, each followed by
  // a zero byte, and one more zero byte after the last. Answers the count
  // of characters written without that last zero, or 0 on failure.
  virtual size_t LogicalDriveStrings(char* buffer, size_t length) = 0;
  virtual bool IsCdRomDrive(const std::string& root) = 0;

  // Opens an existing file for reading; others may read it but not write it.
  virtual int OpenForReading(const std::string& path,
                             std::unique_ptr<File>* file) = 0;
  // Creates a file, or truncates an existing one, for writing; others may
  // read it but not write it.
  virtual int CreateForWriting(const std::string& path,
                               std::unique_ptr<File>* file) = 0;

  virtual const CodePage& AnsiCodePage() const = 0;
  // Argument 0 is the program itself.
  virtual std::vector<std::string> Arguments() = 0;
  // The last component of the running program's path.
  virtual std::string ProgramName() = 0;
  virtual void WriteStandardOutput(std::string_view text) = 0;
};

// The platform this program was built for; `argc` and `argv` are main's.
std::unique_ptr<Platform> MakeRealPlatform(int argc, char** argv);

}  // namespace envfill

#endif  // ENVFILL_PLATFORM_H_

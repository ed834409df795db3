// The platform on POSIX systems. There are no drive letters, the code page
// folds ASCII letters only, and the share modes of the Windows build are
// emulated with advisory locks.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform.h"

extern char** environ;

namespace envfill {

namespace {

// UTF-8 and the other multi-byte encodings of POSIX systems must never have
// their bytes folded into each other, so only a-z are upper-cased.
class AsciiCodePage : public CodePage {
 public:
  void UpperCase(char* text, size_t length) const override {
    for (size_t i = 0; i < length; ++i) {
      if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
  }
  bool IsDoubleByte() const override { return false; }
  bool IsLeadByte(unsigned char) const override { return false; }
};

bool IsDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ParentDirectory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Maps errno onto the error codes the Windows build reports for the same
// failure; errors Windows has no counterpart for get a code of their own.
int ErrorCode(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      return IsDirectory(ParentDirectory(path)) ? io_code::kFileNotFound
                                                : io_code::kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return io_code::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return io_code::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return io_code::kTooManyOpenFiles;
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY:
      return io_code::kSharingViolation;
    case ENOSPC:
    case EDQUOT:
      return io_code::kDiskFull;
    case ENOMEM: return 8;
    case ENXIO:
    case ENODEV: return 21;
    case EINVAL: return 87;
    case EPIPE: return 109;
    case EFBIG: return 223;
    case EIO: return 1117;
    default: return 31;
  }
}

class PosixFile : public File {
 public:
  PosixFile(int descriptor, std::string path, bool is_character_device)
      : descriptor_(descriptor),
        path_(std::move(path)),
        is_character_device_(is_character_device) {}
  ~PosixFile() override {
    if (descriptor_ >= 0) close(descriptor_);
  }

  int Read(char* buffer, size_t capacity, size_t* count) override {
    ssize_t result;
    do {
      result = read(descriptor_, buffer, capacity);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return ErrorCode(errno, path_);
    *count = static_cast<size_t>(result);
    return 0;
  }

  int Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t result = write(descriptor_, data.data(), data.size());
      if (result < 0 && errno == EINTR) continue;
      if (result < 0) return ErrorCode(errno, path_);
      if (result == 0) return io_code::kDiskFull;
      data.remove_prefix(static_cast<size_t>(result));
    }
    return 0;
  }

  int Close() override {
    int result = close(descriptor_);
    descriptor_ = -1;
    return result == 0 || errno == EINTR ? 0 : ErrorCode(errno, path_);
  }

  bool IsCharacterDevice() const override { return is_character_device_; }

 private:
  int descriptor_;
  std::string path_;
  bool is_character_device_;
};

class PosixPlatform : public Platform {
 public:
  PosixPlatform(int argc, char** argv) : arguments_(argv, argv + argc) {
    // Entries without "=" are no variables.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      if (text.find('=') == std::string_view::npos) continue;
      environment_.append(text).push_back('\0');
    }
    environment_.push_back('\0');
  }

  const char* EnvironmentStrings() override { return environment_.c_str(); }

  size_t LogicalDriveStrings(char*, size_t) override { return 0; }

  bool IsCdRomDrive(const std::string&) override { return false; }

  int OpenForReading(const std::string& path,
                     std::unique_ptr<File>* file) override {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return ErrorCode(errno, path);
    struct stat status;
    int error = Describe(descriptor, path, &status);
    // A directory is no file to read, as on Windows.
    if (error == 0 && S_ISDIR(status.st_mode)) error = io_code::kAccessDenied;
    if (error == 0) error = Lock(descriptor, status, LOCK_SH);
    if (error != 0) {
      close(descriptor);
      return error;
    }
    open_for_reading_.emplace_back(status.st_dev, status.st_ino);
    *file = std::make_unique<PosixFile>(descriptor, path, S_ISCHR(status.st_mode));
    return 0;
  }

  int CreateForWriting(const std::string& path,
                       std::unique_ptr<File>* file) override {
    // Not truncated on opening: the file may be one that is being read.
    int descriptor =
        open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor < 0) return ErrorCode(errno, path);
    struct stat status;
    int error = Describe(descriptor, path, &status);
    if (error == 0 && S_ISREG(status.st_mode) && IsOpenForReading(status)) {
      error = io_code::kSharingViolation;
    }
    if (error == 0) error = Lock(descriptor, status, LOCK_EX);
    // Truncating an empty file would still make some file systems write it
    // out on closing.
    if (error == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        ftruncate(descriptor, 0) != 0) {
      error = ErrorCode(errno, path);
    }
    if (error != 0) {
      close(descriptor);
      return error;
    }
    *file = std::make_unique<PosixFile>(descriptor, path, S_ISCHR(status.st_mode));
    return 0;
  }

  const CodePage& AnsiCodePage() const override { return code_page_; }

  std::vector<std::string> Arguments() override { return arguments_; }

  std::string ProgramName() override {
    std::string path = arguments_.empty() ? std::string() : arguments_[0];
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.empty() ? "envfill" : name;
  }

  void WriteStandardOutput(std::string_view text) override {
    while (!text.empty()) {
      ssize_t result = write(STDOUT_FILENO, text.data(), text.size());
      if (result < 0 && errno == EINTR) continue;
      if (result <= 0) return;
      text.remove_prefix(static_cast<size_t>(result));
    }
  }

 private:
  static int Describe(int descriptor, const std::string& path,
                      struct stat* status) {
    return fstat(descriptor, status) == 0 ? 0 : ErrorCode(errno, path);
  }

  // Locks a regular file the way the Windows build shares it: a reader
  // keeps writers out, a writer keeps everyone out. Where locks are not
  // supported the file goes unlocked; pipes and devices are never locked.
  static int Lock(int descriptor, const struct stat& status, int mode) {
    if (!S_ISREG(status.st_mode)) return 0;
    if (flock(descriptor, mode | LOCK_NB) == 0) return 0;
    return errno == EWOULDBLOCK ? io_code::kSharingViolation : 0;
  }

  // Advisory locks of one process need not exclude each other on every
  // file system, so the process also remembers what it has opened to read.
  bool IsOpenForReading(const struct stat& status) const {
    return std::find(open_for_reading_.begin(), open_for_reading_.end(),
                     std::pair(status.st_dev, status.st_ino)) !=
           open_for_reading_.end();
  }

  std::vector<std::string> arguments_;
  std::string environment_;
  AsciiCodePage code_page_;
  std::vector<std::pair<dev_t, ino_t>> open_for_reading_;
};

}  // namespace

std::unique_ptr<Platform> MakeRealPlatform(int argc, char** argv) {
  // A closed pipe is reported as a failed write, as on Windows, rather
  // than ending the process without a word.
  signal(SIGPIPE, SIG_IGN);
  return std::make_unique<PosixPlatform>(argc, argv);
}

}  // namespace envfill

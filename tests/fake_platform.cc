/*
 * Backs the test platform's files with strings in a map. Opening for reading copies the stored
 * content, whereas a writer appends straight to the map entry, so a test sees each accepted write
 * at once. Failures come back as io_code values, success as 0.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>

namespace envfill {

namespace {

class MemoryReader : public File {
 public:
  MemoryReader(std::string content, size_t read_size)
      : content_(std::move(content)), read_size_(read_size) {}
  // At the end of the content this still returns 0, with a count of zero.
  int Read(char* buffer, size_t capacity, size_t* count) override {
    *count = std::min({capacity, content_.size() - position_, read_size_});
    std::memcpy(buffer, content_.data() + position_, *count);
    position_ += *count;
    return 0;
  }
  int Write(std::string_view) override { return io_code::kAccessDenied; }
  int Close() override { return 0; }
  bool IsCharacterDevice() const override { return false; }

 private:
  std::string content_;
  size_t read_size_;
  size_t position_ = 0;
};

class MemoryWriter : public File {
 public:
  MemoryWriter(FakePlatform& platform, std::string& content)
      : platform_(platform), content_(content) {}
  int Read(char*, size_t, size_t*) override { return io_code::kAccessDenied; }
  int Write(std::string_view data) override {
    // Recorded before the space check, so a refused write is listed too.
    platform_.write_sizes.push_back(data.size());
    // A write that does not fit is refused whole, with nothing stored.
    if (content_.size() + data.size() > platform_.disk_space) {
      return io_code::kDiskFull;
    }
    content_.append(data);
    return 0;
  }
  int Close() override { return 0; }
  bool IsCharacterDevice() const override {
    return platform_.output_is_character_device;
  }

 private:
  FakePlatform& platform_;
  // Stays valid while other files are added, since std::map does not move its elements.
  std::string& content_;
};

}  // namespace

size_t FakePlatform::LogicalDriveStrings(char* buffer, size_t length) {
  size_t count = std::min(drive_strings.size(), length);
  std::memcpy(buffer, drive_strings.data(), count);
  // The count leaves out the zero that ends the list.
  return count == 0 ? 0 : count - 1;
}

int FakePlatform::OpenForReading(const std::string& path,
                                 std::unique_ptr<File>* file) {
  auto found = files.find(path);
  if (found == files.end()) return io_code::kFileNotFound;
  *file = std::make_unique<MemoryReader>(found->second, read_size);
  return 0;
}

int FakePlatform::CreateForWriting(const std::string& path,
                                   std::unique_ptr<File>* file) {
  // Makes the entry if it is missing; an existing file is emptied.
  std::string& content = files[path];
  content.clear();
  *file = std::make_unique<MemoryWriter>(*this, content);
  return 0;
}

}  // namespace envfill

#include "maths/input_file.h"

#include <filesystem>
#include <system_error>

#include "crt/crt.h"

namespace rillora {

namespace {

// What the file system says of the path before anything is opened.
InputFileStatus LookAt(const char* path, uint64_t maxBytes) {
  namespace fs = std::filesystem;
  try {
    const fs::path where(path);
    std::error_code error;
    // status follows links; a dangling or looping link is an error here.
    if (!fs::is_regular_file(fs::status(where, error)) || error) return InputFileStatus::kCannotOpen;
    const uintmax_t bytes = fs::file_size(where, error);
    if (error) return InputFileStatus::kCannotOpen;
    if (bytes > maxBytes) return InputFileStatus::kTooLarge;
    return InputFileStatus::kOpened;
  } catch (...) {
    // Only the path's own allocation can throw.
    return InputFileStatus::kCannotOpen;
  }
}

}  // namespace

InputFileStatus OpenInputFile(const char* path, uint64_t maxBytes, FILE** file, size_t* size) {
  *file = nullptr;
  *size = 0;
  if (path == nullptr || path[0] == '\0') return InputFileStatus::kCannotOpen;
  const InputFileStatus before = LookAt(path, maxBytes);
  if (before != InputFileStatus::kOpened) return before;

  // The file may have been replaced since: the platform's fopen refuses what
  // would block, and the size is taken again from the open file.
  FILE* opened = crt::fopen(path, "rb");
  if (opened == nullptr) return InputFileStatus::kCannotOpen;
  long end = -1;
  if (std::fseek(opened, 0, SEEK_END) == 0) end = std::ftell(opened);
  if (end < 0 || std::fseek(opened, 0, SEEK_SET) != 0) {
    std::fclose(opened);
    return InputFileStatus::kNoSize;
  }
  if (static_cast<unsigned long>(end) > maxBytes) {
    std::fclose(opened);
    return InputFileStatus::kTooLarge;
  }
  *file = opened;
  *size = static_cast<size_t>(end);
  return InputFileStatus::kOpened;
}

}  // namespace rillora

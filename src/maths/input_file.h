// input_file.h — opening the files the plug-in reads from outside (presets
// and pictures) with a bound on what reading them may cost.
//
// Only a regular file is opened (a link is followed to one): a FIFO would
// make the host wait for a writer, a device node may act on being opened, a
// folder has no bytes to read. Its size is checked twice against the
// caller's limit: from the file system before the file is opened, so an
// over-large file is never opened at all, and from the seek to its end once
// it is open, so a file that grew in between is refused too. The caller then
// reads at most that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace rillora {

// The largest preset file read: a preset is a few hundred bytes of XML; a
// thousand times the longest one written by hand still fits, and reading and
// scanning this much costs milliseconds inside Start.
constexpr uint64_t kMaxPresetFileBytes = uint64_t{1} << 20;
// The largest picture file read: the raw pixels of the largest picture the
// texture creation accepts (8192 x 8192 at 4 bytes). A compressed file that
// is larger is no sensible picture, and reading it would cost a frame far
// more than decoding the largest accepted picture.
constexpr uint64_t kMaxPictureFileBytes = uint64_t{256} << 20;

enum class InputFileStatus {
  kOpened,      // *file is open at its first byte and *size bytes long
  kCannotOpen,  // missing, not a regular file, or refused by fopen
  kTooLarge,    // more than the limit, from either size
  kNoSize,      // opened, but the seek to its end gave no size
};

// Opens `path` with crt::fopen in mode "rb" when it names a regular file of
// at most maxBytes bytes. On kOpened the caller owns *file and closes it;
// on any other result nothing is left open and *file is null.
InputFileStatus OpenInputFile(const char* path, uint64_t maxBytes, FILE** file, size_t* size);

// An opened input file, closed on every way out.
struct CloseInputFile {
  void operator()(FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<FILE, CloseInputFile>;

}  // namespace rillora

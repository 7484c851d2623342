// output_file.h — a file written whole or not at all, without ever removing
// what was there before.
//
// A regular target (or a new name) is written to a temporary file in the
// target's own folder, which Commit renames over the target: a reader sees
// the old file or the complete new one, and a failed write leaves the old
// file as it was. A symbolic link is followed, so the link stays and its
// file is replaced. Character devices (/dev/null, a terminal) and FIFOs are
// written directly, and on failure nothing is removed; folders, block
// devices, sockets and links to missing files are refused.
//
// Only the temporary file this object made is ever removed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace soft {

class OutputFile {
 public:
  OutputFile() = default;
  // An uncommitted file is abandoned: its temporary file is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares to write path. False and a one-line reason ("cannot create
  // PATH: <why>") when it cannot be written. tempSuffix ends the temporary
  // file's name, for a writer that goes by the extension.
  bool Open(const std::string& path, std::string* error, const std::string& tempSuffix = ".tmp");
  // Appends bytes (buffered). False and a reason with the system's error
  // text on failure; later writes fail too.
  bool Write(const void* data, size_t size, std::string* error);
  // Flushes and closes; a temporary file then replaces the target. False
  // and a reason on failure, after which the temporary file is gone.
  bool Commit(std::string* error);
  // Closes and removes the temporary file (a direct target is left as is).
  void Abandon();

  const std::string& Path() const { return path_; }
  // Where the bytes go until Commit: the temporary file, or the target
  // itself when it is written directly. For a writer of its own (another
  // program) that opens this path instead of calling Write.
  const std::string& WritePath() const { return temp_.empty() ? target_ : temp_; }

 private:
  bool Flush(std::string* error);
  std::string Failure(const std::string& what, int err) const;

  std::string path_;    // as the caller gave it, for messages
  std::string target_;  // what Commit renames onto (links resolved)
  std::string temp_;    // empty when writing directly
  int fd_ = -1;
  bool noReplace_ = false;  // the target was new: never rename over one that appeared meanwhile
  bool failed_ = false;
  std::vector<char> buffer_;
};

// Writes text to path through an OutputFile.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace soft

// frame_sinks.cpp — PNG frames, the contact sheet, one chosen frame, video.

#include "frame_sinks.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>  // memfd_create
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "soft/output_file.h"
#include "soft/png_writer.h"
#include "stop_signal.h"

extern char** environ;

namespace preview {
namespace {

std::string Errno() { return std::strerror(errno); }

// The writer's reason names the path and says why.
bool WritePng(const std::string& path, const uint32_t* pixels, int width, int height, std::string* error) {
  return soft::WritePng(path, pixels, width, height, error);
}

// Writes all of data, through short writes and interruptions.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      // A signal to stop ends the wait for a reader that takes no more.
      if (errno == EINTR && !StopRequested()) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), s.rbegin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

bool MakeFolders(const std::string& dir, std::string* error) {
  std::string path;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    path = dir.substr(0, next);
    pos = next + 1;
    if (path.empty()) continue;  // the leading '/' of an absolute path
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = "cannot create the folder " + path + ": " + Errno();
      return false;
    }
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "not a folder: " + dir;
    return false;
  }
  return true;
}

std::string FrameFileName(int frame, int totalFrames) {
  int digits = std::max(4, static_cast<int>(std::to_string(totalFrames).size()));
  std::string number = std::to_string(frame);
  if (static_cast<int>(number.size()) < digits) number.insert(0, digits - number.size(), '0');
  return "frame-" + number + ".png";
}

// [SECTION] PNG frames

PngFrameWriter::PngFrameWriter(std::string dir, int every, int totalFrames)
    : dir_(std::move(dir)), every_(every), totalFrames_(totalFrames) {}

bool PngFrameWriter::Consume(int frame, const uint32_t* pixels, int width, int height, std::string* error) {
  if (frame % every_ != 0) return true;
  std::string path = dir_ + "/" + FrameFileName(frame, totalFrames_);
  if (!WritePng(path, pixels, width, height, error)) return false;
  if (written_ == 0) first_ = path;
  last_ = path;
  ++written_;
  return true;
}

std::string PngFrameWriter::Summary() const {
  if (written_ == 0) return "no frames written to " + dir_;
  return "frames: " + std::to_string(written_) + " PNG files in " + dir_ + "/ (" + first_.substr(dir_.size() + 1) +
         (written_ > 1 ? " to " + last_.substr(dir_.size() + 1) : "") + ")";
}

// [SECTION] Contact sheet

ContactSheetWriter::ContactSheetWriter(std::string path, std::vector<int> frames)
    : path_(std::move(path)), wanted_(frames.begin(), frames.end()) {}

bool ContactSheetWriter::Consume(int frame, const uint32_t* pixels, int width, int height, std::string*) {
  if (wanted_.count(frame) == 0) return true;
  if (thumbnails_.empty()) {
    frameWidth_ = width;
    frameHeight_ = height;
  } else if (width != frameWidth_ || height != frameHeight_) {
    return true;  // one sheet holds frames of one size
  }
  SheetLayout layout = LayoutSheet(width, height, 1);
  thumbnails_.push_back(Thumbnail(pixels, width, height, layout.thumbWidth, layout.thumbHeight));
  taken_.push_back(frame);
  return true;
}

bool ContactSheetWriter::Finish(std::string* error) {
  if (thumbnails_.empty() || written_) return true;
  // An interrupted run shows what it got, on a sheet sized for that.
  SheetLayout layout = LayoutSheet(frameWidth_, frameHeight_, static_cast<int>(thumbnails_.size()));
  std::vector<uint32_t> sheet = ComposeSheet(layout, thumbnails_);
  if (!WritePng(path_, sheet.data(), layout.width, layout.height, error)) return false;
  written_ = true;
  return true;
}

std::string ContactSheetWriter::Summary() const {
  if (!written_) return "contact sheet: nothing to show, " + path_ + " not written";
  std::string frames;
  for (int f : taken_) frames += (frames.empty() ? "" : ",") + std::to_string(f);
  return "contact sheet: " + path_ + " (" + std::to_string(taken_.size()) + " frames: " + frames + ")";
}

// [SECTION] One frame

SingleFrameWriter::SingleFrameWriter(std::string path, int frame) : path_(std::move(path)), frame_(frame) {}

bool SingleFrameWriter::Consume(int frame, const uint32_t* pixels, int width, int height, std::string*) {
  if (frame != frame_) return true;
  pixels_.assign(pixels, pixels + static_cast<size_t>(width) * height);
  width_ = width;
  height_ = height;
  return true;
}

bool SingleFrameWriter::Finish(std::string* error) {
  if (pixels_.empty()) return true;
  return WritePng(path_, pixels_.data(), width_, height_, error);
}

std::string SingleFrameWriter::Summary() const { return "frame " + std::to_string(frame_) + ": " + path_; }

// [SECTION] Video

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string all = path;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t next = all.find(':', pos);
    if (next == std::string::npos) next = all.size();
    std::string dir = all.substr(pos, next - pos);
    pos = next + 1;
    if (dir.empty()) continue;  // an empty entry would mean the current folder: not searched
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

std::vector<std::string> FfmpegArguments(const std::string& path, int width, int height, int fps) {
  static_assert(std::endian::native == std::endian::little,
                "frames are piped as the bytes of little-endian 0xAARRGGBB words (B, G, R, unused)");
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "bgr0",
                                   "-video_size", std::to_string(width) + "x" + std::to_string(height),
                                   "-framerate", std::to_string(fps), "-i", "pipe:0", "-an"};
  // The common players want 4:2:0 chroma, which needs even sides.
  for (const char* ext : {".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi"}) {
    if (EndsWith(path, ext)) {
      args.insert(args.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p"});
      break;
    }
  }
  // "file:" keeps ffmpeg from reading the name as an option or a protocol.
  args.push_back("file:" + path);
  return args;
}

std::unique_ptr<VideoWriter> VideoWriter::Start(const std::string& path, int width, int height, int fps,
                                                std::string* error) {
  std::string ffmpeg = FindOnPath("ffmpeg");
  if (ffmpeg.empty()) {
    *error = "--video needs ffmpeg, which is not on the PATH (install it, e.g. sudo apt-get install ffmpeg)";
    return nullptr;
  }
  // ffmpeg writes a temporary file beside the target, with the target's
  // extension (it picks the format by it), renamed over the target only
  // when the whole video is written.
  auto output = std::make_unique<soft::OutputFile>();
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const std::string extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(dot) : "";
  if (!output->Open(path, error, extension)) return nullptr;
  // ffmpeg's messages are kept to say why it failed: with -loglevel error,
  // anything it prints is an error, even when it exits 0 (it does after a
  // failed write of the file's end).
  const int messages = memfd_create("ffmpeg-messages", MFD_CLOEXEC);
  if (messages < 0) {
    *error = "cannot start ffmpeg: " + Errno();
    return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "cannot start ffmpeg: " + Errno();
    close(messages);
    return nullptr;
  }
  std::vector<std::string> args = FfmpegArguments(path, width, height, fps);
  args.back() = "file:" + output->WritePath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(ffmpeg.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  // Its stdout is not ours to fill.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, messages, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The preview ignores SIGPIPE (it checks its writes); ffmpeg gets the default.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A group of its own: Ctrl-C at the terminal reaches the preview alone,
  // which then ends the input and lets ffmpeg finish the video.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, ffmpeg.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    close(messages);
    *error = "cannot start " + ffmpeg + ": " + std::strerror(rc);
    return nullptr;
  }
  return std::unique_ptr<VideoWriter>(new VideoWriter(path, pid, fds[1], messages, std::move(output), width, height));
}

VideoWriter::VideoWriter(std::string path, int pid, int fd, int messages, std::unique_ptr<soft::OutputFile> output,
                         int width, int height)
    : path_(std::move(path)),
      pid_(pid),
      fd_(fd),
      messages_(messages),
      output_(std::move(output)),
      width_(width),
      height_(height) {}

VideoWriter::~VideoWriter() {
  std::string ignored;
  Finish(&ignored);
}

bool VideoWriter::Consume(int, const uint32_t* pixels, int width, int height, std::string* error) {
  if (fd_ < 0) return true;
  if (width != width_ || height != height_) {
    std::string ignored;
    End(false, &ignored);
    *error = "the video's frame size changed";
    return false;
  }
  if (!WriteAll(fd_, pixels, static_cast<size_t>(width) * height * sizeof(uint32_t))) {
    const int err = errno;
    if (err == EINTR && StopRequested()) return true;  // the run ends; Finish ends the video
    if (End(false, error)) *error = "ffmpeg stopped taking frames (" + std::string(std::strerror(err)) + ")";
    return false;
  }
  ++frames_;
  return true;
}

bool VideoWriter::Finish(std::string* error) {
  if (fd_ < 0) return true;
  return End(true, error);
}

bool VideoWriter::End(bool complete, std::string* error) {
  if (fd_ < 0) return true;
  close(fd_);  // end of input: ffmpeg finishes the file
  fd_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = "lost track of ffmpeg: " + Errno();
      close(messages_);
      output_->Abandon();
      return false;
    }
  }
  std::string said = LastMessage();
  close(messages_);
  messages_ = -1;
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (exited && said.empty()) {
    // ffmpeg did its part; an incomplete video is still not kept.
    if (!complete) {
      output_->Abandon();
      return true;
    }
    return output_->Commit(error);
  }
  output_->Abandon();
  std::string how = exited ? "" :
                    WIFEXITED(status) ? " (exit " + std::to_string(WEXITSTATUS(status)) + ")"
                                      : " (signal " + std::to_string(WTERMSIG(status)) + ")";
  *error = "ffmpeg failed" + how + " writing " + path_ + (said.empty() ? "" : ": " + said);
  return false;
}

// The last line ffmpeg printed, with the temporary file's name put back to
// the one the user gave.
std::string VideoWriter::LastMessage() const {
  std::string text;
  char buffer[4096];
  if (lseek(messages_, 0, SEEK_SET) == 0) {
    for (ssize_t n; (n = read(messages_, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20);) {
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const size_t newline = text.find_last_of("\r\n");
  if (newline != std::string::npos) text.erase(0, newline + 1);
  const std::string temp = output_->WritePath();
  if (temp != path_) {
    for (size_t at = text.find(temp); at != std::string::npos; at = text.find(temp, at + path_.size())) {
      text.replace(at, temp.size(), path_);
    }
  }
  return text;
}

std::string VideoWriter::Summary() const {
  return "video: " + path_ + " (" + std::to_string(frames_) + " frames)";
}

}  // namespace preview

// frame_sinks.h — where a headless run's frames go: PNG files, a contact
// sheet, a video. Each sink sees every frame and keeps what it wants.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "soft/output_file.h"

namespace preview {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // frame: 1-based number of the Render that drew the pixels.
  virtual bool Consume(int frame, const uint32_t* pixels, int width, int height, std::string* error) = 0;
  // After the last frame (also after an interrupted run): writes what is left.
  virtual bool Finish(std::string* error) = 0;
  // One line for the summary: what was written where.
  virtual std::string Summary() const = 0;
};

// Creates dir and its missing parents; false with a reason when it cannot.
bool MakeFolders(const std::string& dir, std::string* error);

// The file name of a frame: frame-0001.png, with at least as many digits as
// the run's last frame number needs.
std::string FrameFileName(int frame, int totalFrames);

// dir/frame-NNNN.png for every k-th frame.
class PngFrameWriter final : public FrameSink {
 public:
  PngFrameWriter(std::string dir, int every, int totalFrames);
  bool Consume(int frame, const uint32_t* pixels, int width, int height, std::string* error) override;
  bool Finish(std::string*) override { return true; }
  std::string Summary() const override;
  const std::string& FirstFile() const { return first_; }

 private:
  std::string dir_;
  int every_, totalFrames_;
  int written_ = 0;
  std::string first_, last_;
};

// Thumbnails of the chosen frames, tiled into one PNG at Finish.
class ContactSheetWriter final : public FrameSink {
 public:
  ContactSheetWriter(std::string path, std::vector<int> frames);
  bool Consume(int frame, const uint32_t* pixels, int width, int height, std::string* error) override;
  bool Finish(std::string* error) override;
  std::string Summary() const override;

 private:
  std::string path_;
  std::set<int> wanted_;
  std::vector<int> taken_;
  std::vector<std::vector<uint32_t>> thumbnails_;
  int frameWidth_ = 0, frameHeight_ = 0;
  bool written_ = false;
};

// Keeps a copy of one frame (the last one by default) and writes it as a PNG.
class SingleFrameWriter final : public FrameSink {
 public:
  SingleFrameWriter(std::string path, int frame);
  bool Consume(int frame, const uint32_t* pixels, int width, int height, std::string* error) override;
  bool Finish(std::string* error) override;
  std::string Summary() const override;

 private:
  std::string path_;
  int frame_;
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
};

// Pipes raw frames to ffmpeg, which encodes them into a temporary file that
// replaces path when the video is complete. A failure (ffmpeg's exit status,
// or any message it prints at its error level) is reported with ffmpeg's
// last message, and the temporary file is removed.
class VideoWriter final : public FrameSink {
 public:
  // Starts ffmpeg; null and a reason when it is not on the PATH or cannot start.
  static std::unique_ptr<VideoWriter> Start(const std::string& path, int width, int height, int fps,
                                            std::string* error);
  ~VideoWriter() override;
  bool Consume(int frame, const uint32_t* pixels, int width, int height, std::string* error) override;
  bool Finish(std::string* error) override;
  std::string Summary() const override;

 private:
  VideoWriter(std::string path, int pid, int fd, int messages, std::unique_ptr<soft::OutputFile> output, int width,
              int height);
  // Ends ffmpeg's input and waits for it. Its file replaces the target
  // when complete and ffmpeg succeeded; otherwise it is removed. True when
  // ffmpeg succeeded; false with its reason when it failed.
  bool End(bool complete, std::string* error);
  std::string LastMessage() const;
  std::string path_;
  int pid_;
  int fd_;
  int messages_;  // ffmpeg's stderr: an anonymous file in memory
  std::unique_ptr<soft::OutputFile> output_;
  int width_, height_;
  int frames_ = 0;
};

// The full path of program found on $PATH, or empty.
std::string FindOnPath(const std::string& program);

// The argument list handed to ffmpeg (without the program name) for raw BGRA
// frames of width x height at fps on standard input, encoded into path.
std::vector<std::string> FfmpegArguments(const std::string& path, int width, int height, int fps);

}  // namespace preview

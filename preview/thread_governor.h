// thread_governor.h — the thread count of an on-screen run: the fewest
// threads that draw each frame with room to spare before the next is due.
//
// It starts at one thread and ignores the first kWarmUpFrames frames. A
// frame is late when drawing and showing it took
// more than kBusyShare of the frame period; when kLateToGrow of the last
// kWindow frames were late, the count grows to what the recent frames say
// would bring the load down to kTargetShare (at least one more thread). It
// shrinks by one only after kCalmFrames frames in a row that one thread
// fewer would still have drawn within kTargetShare. After any change the
// window starts afresh, so one slow frame, or the first frames on the new
// count, never move it; and the gap between the two thresholds keeps it
// from going back and forth. When more threads did not make the frames
// faster (the time goes elsewhere: presentation, the plug-in's own work), it
// stops growing there.
#pragma once

#include <chrono>
#include <deque>

namespace preview {

class ThreadGovernor {
 public:
  static constexpr double kBusyShare = 0.75;
  static constexpr double kTargetShare = 0.5;
  static constexpr int kWindow = 8;
  static constexpr int kLateToGrow = 3;
  static constexpr int kCalmFrames = 60;
  // The first frames of a run are not counted: they touch the target's
  // memory for the first time and load the textures, and are slow on any
  // number of threads.
  static constexpr int kWarmUpFrames = 10;

  // maxThreads: the most it will choose (at least 1); period: the time from
  // one frame to the next.
  ThreadGovernor(int maxThreads, std::chrono::nanoseconds period);

  int Threads() const { return threads_; }
  // After each frame: how long it took to draw and show. Returns the count
  // for the next frame (Threads()).
  int Observe(std::chrono::nanoseconds busy);

 private:
  void SetThreads(int threads);

  int maxThreads_;
  double period_;  // seconds
  int threads_ = 1;
  std::deque<double> recent_;  // busy seconds of the last frames on this count
  int calm_ = 0;
  int warmUp_ = kWarmUpFrames;  // frames still to ignore
  int ceiling_;             // the most it grows to; lowered when growing did not help
  double grownFrom_ = 0.0;  // mean busy seconds before the last growth, until a window after it is seen
};

}  // namespace preview

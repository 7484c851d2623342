// The on-screen thread count, driven with made-up frame times: a frame's
// time is its work shared over the threads plus a part that does not
// shrink with them (showing the frame), as the software device's frames
// behave. The governor must start at one thread, grow only while frames
// come late, settle on a count that keeps them within the period with room
// to spare, give threads back when the work shrinks, and never flap.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "thread_governor.h"

namespace preview {
namespace {

using std::chrono::microseconds;

constexpr microseconds kPeriod{33'333};  // 30 frames a second

// Frame time in microseconds on `threads` threads.
struct Load {
  double work;   // what one thread takes for the shared part
  double fixed;  // what no thread count changes
  microseconds On(int threads) const {
    return microseconds(static_cast<long long>(work / threads + fixed));
  }
};

// Runs `frames` frames of `load`; returns the counts chosen, frame by frame.
std::vector<int> Drive(ThreadGovernor& g, Load load, int frames) {
  std::vector<int> counts;
  for (int k = 0; k < frames; ++k) counts.push_back(g.Observe(load.On(g.Threads())));
  return counts;
}

int Changes(const std::vector<int>& counts) {
  int n = 0;
  for (size_t k = 1; k < counts.size(); ++k) n += counts[k] != counts[k - 1];
  return n;
}

TEST(ThreadGovernor, StaysOnOneThreadWhileFramesAreOnTime) {
  for (const double work : {1'000.0, 12'000.0, 22'000.0}) {
    ThreadGovernor g(15, kPeriod);
    EXPECT_EQ(g.Threads(), 1);
    const std::vector<int> counts = Drive(g, {work, 1'000}, 600);
    EXPECT_EQ(Changes(counts), 0) << work;
    EXPECT_EQ(g.Threads(), 1) << work;
  }
}

// Heavy frames: it grows within a few windows to a count that holds the
// frame rate with room to spare, then stays there.
TEST(ThreadGovernor, GrowsWhenLateAndSettlesWithRoomToSpare) {
  struct Case {
    double work;
    int most;  // no more than this many threads for it
  };
  for (const Case c : {Case{40'000, 4}, Case{100'000, 8}, Case{300'000, 15}}) {
    ThreadGovernor g(15, kPeriod);
    const Load load{c.work, 1'000};
    const std::vector<int> counts = Drive(g, load, 900);
    const int settled = g.Threads();
    EXPECT_GT(settled, 1) << c.work;
    EXPECT_LE(settled, c.most) << c.work;
    // Within the period with room: at most the late threshold.
    if (settled < 15) {
      EXPECT_LE(load.On(settled).count(), ThreadGovernor::kBusyShare * kPeriod.count()) << c.work;
    }
    // Settled within the first 100 frames, and no change after.
    for (size_t k = 100; k < counts.size(); ++k) ASSERT_EQ(counts[k], settled) << c.work << " frame " << k;
    // Every change before was a growth.
    for (size_t k = 1; k < 100; ++k) EXPECT_GE(counts[k], counts[k - 1]) << c.work;
  }
}

TEST(ThreadGovernor, NeverExceedsItsLimit) {
  ThreadGovernor g(4, kPeriod);
  Drive(g, {10'000'000, 0}, 300);
  EXPECT_EQ(g.Threads(), 4);
  ThreadGovernor one(1, kPeriod);
  Drive(one, {10'000'000, 0}, 300);
  EXPECT_EQ(one.Threads(), 1);
}

// A run's first frames are slow on any count (first touches of the
// target, textures loading): they are not a reason to grow.
TEST(ThreadGovernor, IgnoresTheFirstFramesOfARun) {
  ThreadGovernor g(15, kPeriod);
  for (int k = 0; k < ThreadGovernor::kWarmUpFrames; ++k) g.Observe(microseconds(90'000));
  Drive(g, {20'000, 1'000}, 300);
  EXPECT_EQ(g.Threads(), 1);
}

// A late frame now and then (a page fault, the machine busy elsewhere) is
// not a reason to grow.
TEST(ThreadGovernor, IgnoresSingleLateFrames) {
  ThreadGovernor g(15, kPeriod);
  for (int k = 0; k < 600; ++k) {
    const bool spike = k % 10 == 0;
    g.Observe(microseconds(spike ? 60'000 : 8'000));
  }
  EXPECT_EQ(g.Threads(), 1);
}

// When the work shrinks, threads are given back one at a time, but only
// after a long calm, and it ends on a count that still holds the rate.
TEST(ThreadGovernor, GivesThreadsBackWhenTheWorkShrinks) {
  ThreadGovernor g(15, kPeriod);
  Drive(g, {150'000, 1'000}, 300);
  const int busy = g.Threads();
  ASSERT_GT(busy, 3);
  const Load light{15'000, 1'000};
  const std::vector<int> counts = Drive(g, light, 1'500);
  EXPECT_LT(g.Threads(), busy);
  EXPECT_LE(light.On(g.Threads()).count(), ThreadGovernor::kBusyShare * kPeriod.count());
  // Down in steps of one, each after at least the calm stretch.
  int previous = busy;
  int since = 0;  // frames observed on the current count
  for (size_t k = 0; k < counts.size(); ++k) {
    ++since;
    if (counts[k] == previous) continue;
    EXPECT_EQ(counts[k], previous - 1) << "frame " << k;
    EXPECT_GE(since, ThreadGovernor::kCalmFrames) << "frame " << k;
    previous = counts[k];
    since = 0;
  }
  // And it stays there.
  const int settled = g.Threads();
  Drive(g, light, 600);
  EXPECT_EQ(g.Threads(), settled);
}

// Frames whose time does not shrink with threads (slow presentation): it
// tries more threads, sees no gain and stops instead of taking every core.
TEST(ThreadGovernor, StopsGrowingWhenThreadsDoNotHelp) {
  ThreadGovernor g(15, kPeriod);
  Drive(g, {2'000, 40'000}, 600);
  EXPECT_LE(g.Threads(), 4);
}

// On the edge of the late threshold, with frame times that wander a little
// either side of it, the count does not go back and forth.
TEST(ThreadGovernor, DoesNotFlapAtTheThreshold) {
  ThreadGovernor g(15, kPeriod);
  std::vector<int> counts;
  for (int k = 0; k < 3'000; ++k) {
    const double jitter = (k * 7919 % 100) / 100.0 - 0.5;  // -0.5 .. 0.5
    const Load load{26'000 + 4'000 * jitter, 500};
    counts.push_back(g.Observe(load.On(g.Threads())));
  }
  EXPECT_LE(Changes(counts), 2);
}

}  // namespace
}  // namespace preview

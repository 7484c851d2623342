// thread_governor.cpp — see thread_governor.h.

#include "thread_governor.h"

#include <algorithm>
#include <cmath>

namespace preview {

ThreadGovernor::ThreadGovernor(int maxThreads, std::chrono::nanoseconds period)
    : maxThreads_(std::max(maxThreads, 1)),
      period_(std::max(std::chrono::duration<double>(period).count(), 1e-6)),
      ceiling_(maxThreads_) {}

void ThreadGovernor::SetThreads(int threads) {
  threads_ = std::clamp(threads, 1, maxThreads_);
  recent_.clear();
  calm_ = 0;
}

int ThreadGovernor::Observe(std::chrono::nanoseconds busyTime) {
  if (warmUp_ > 0) {
    --warmUp_;
    return threads_;
  }
  const double busy = std::max(std::chrono::duration<double>(busyTime).count(), 0.0);
  recent_.push_back(busy);
  if (recent_.size() > static_cast<size_t>(kWindow)) recent_.pop_front();

  double mean = 0.0;
  for (double b : recent_) mean += b;
  mean /= static_cast<double>(recent_.size());
  if (grownFrom_ > 0.0 && recent_.size() == static_cast<size_t>(kWindow)) {
    // A window on the new count: if it gained less than a tenth, more
    // threads do not help here.
    if (mean > 0.9 * grownFrom_) ceiling_ = threads_;
    grownFrom_ = 0.0;
  }
  const int late = static_cast<int>(
      std::count_if(recent_.begin(), recent_.end(), [&](double b) { return b > kBusyShare * period_; }));
  if (recent_.size() == static_cast<size_t>(kWindow) && late >= kLateToGrow && threads_ < ceiling_) {
    // The recent frames' work, if it scales with threads, on as many as
    // bring it to the target share.
    const double wanted = std::ceil(threads_ * mean / (kTargetShare * period_));
    grownFrom_ = mean;
    SetThreads(std::max(threads_ + 1, static_cast<int>(std::min(wanted, static_cast<double>(ceiling_)))));
    return threads_;
  }
  // One thread fewer would take busy * t / (t - 1), if the work scales.
  if (threads_ > 1 && busy * threads_ / (threads_ - 1) <= kTargetShare * period_) {
    if (++calm_ >= kCalmFrames) {
      ceiling_ = maxThreads_;  // the load fell: growing may help again later
      SetThreads(threads_ - 1);
    }
  } else {
    calm_ = 0;
  }
  return threads_;
}

}  // namespace preview

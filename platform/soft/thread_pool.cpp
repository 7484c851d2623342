// thread_pool.cpp — workers take indices from one atomic counter while a job
// runs; between jobs they spin for a short while, then sleep on a condition
// variable.

#include "soft/thread_pool.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>  // _mm_pause: a polite spin
#endif

namespace soft {
namespace {

// How long an idle worker (or the waiting caller) polls before sleeping:
// long enough to span the gaps between the jobs of one flush, short enough
// that workers sleep between frames instead of burning the host's time.
constexpr std::chrono::microseconds kSpin{25};

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Polls ready() for up to kSpin; true when it became true.
template <class Ready>
bool SpinUntil(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (ready()) return true;
      Relax();
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
  for (int k = 1; k < threads; ++k) workers_.emplace_back([this, k] { WorkerLoop(k); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    stopping_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::Claim(uint32_t generation, int thread) {
  const Slot& slot = slots_[generation & 1];
  const JobRef* job = slot.job.load(std::memory_order_acquire);
  const uint32_t count = slot.count.load(std::memory_order_acquire);
  uint64_t s = state_.load(std::memory_order_acquire);
  while ((s >> 32) == generation && static_cast<uint32_t>(s) < count) {
    if (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    (*job)(static_cast<int>(static_cast<uint32_t>(s)), thread);
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
      // The last item: tell a caller that may have gone to sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
    s = state_.load(std::memory_order_acquire);
  }
}

void ThreadPool::WorkerLoop(int thread) {
  uint32_t seen = 0;
  for (;;) {
    auto fresh = [&] {
      return static_cast<uint32_t>(state_.load(std::memory_order_acquire) >> 32) != seen ||
             stopping_.load(std::memory_order_acquire);
    };
    if (!SpinUntil(fresh)) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++sleepers_;
      wake_.wait(lock, [&] { return stop_ || static_cast<uint32_t>(state_.load() >> 32) != seen; });
      --sleepers_;
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = static_cast<uint32_t>(state_.load(std::memory_order_acquire) >> 32);
    Claim(seen, thread);
  }
}

void ThreadPool::RunJob(int count, const JobRef& job) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int i = 0; i < count; ++i) job(i, 0);
    return;
  }
  const uint32_t generation = static_cast<uint32_t>(state_.load(std::memory_order_relaxed) >> 32) + 1;
  slots_[generation & 1].job.store(&job, std::memory_order_release);
  slots_[generation & 1].count.store(static_cast<uint32_t>(count), std::memory_order_release);
  finished_.store(0, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.store(static_cast<uint64_t>(generation) << 32, std::memory_order_release);
    if (sleepers_ > 0) wake_.notify_all();
  }
  Claim(generation, 0);
  auto finished = [&] { return finished_.load(std::memory_order_acquire) == static_cast<uint32_t>(count); };
  if (!SpinUntil(finished)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
  }
}

}  // namespace soft

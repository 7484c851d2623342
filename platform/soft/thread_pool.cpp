// thread_pool.cpp — workers take indices from one atomic counter while a job
// runs; between jobs they spin for a short while, then sleep on an atomic
// wait (a futex).

#include "soft/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

namespace soft {
namespace {

// How long an idle worker (or the waiting caller) polls before sleeping:
// long enough to span the gaps between the jobs of one flush, short enough
// that workers sleep between frames instead of burning the host's time.
constexpr std::chrono::microseconds kSpin{25};

// Polls ready() for up to kSpin; true when it became true.
template <class Ready>
bool SpinUntil(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (ready()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

}  // namespace

ThreadPool::ThreadPool(int threads) : requested_(std::max(threads, 1)) {
  // A system short of threads or memory (a process limit, a small address
  // space) refuses some: the pool runs with the workers it got, down to
  // none, and the job then runs on the caller's thread alone.
  try {
    workers_.reserve(static_cast<size_t>(requested_ - 1));
    for (int k = 1; k < requested_; ++k) workers_.emplace_back([this, k] { WorkerLoop(k); });
  } catch (const std::system_error& e) {
    startFailure_ = e.code().message();
  } catch (const std::bad_alloc&) {
    startFailure_ = std::strerror(ENOMEM);
  }
}

ThreadPool::~ThreadPool() {
  stopping_.store(true);
  wake_.fetch_add(1);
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
  // Sequentially consistent loads, which the sleep below relies on.
  auto fresh = [&] { return static_cast<uint32_t>(state_.load() >> 32) != seen || stopping_.load(); };
  for (;;) {
    if (!SpinUntil(fresh)) {
      // Counted as a sleeper before the last look, so a job started after
      // that look sees the count and wakes this worker (all seq_cst).
      sleepers_.fetch_add(1);
      for (;;) {
        const uint32_t ticket = wake_.load();
        if (fresh()) break;
        wake_.wait(ticket);
      }
      sleepers_.fetch_sub(1);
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
  StartJob(count, job);
  Wait();
}

void ThreadPool::StartJob(int count, const JobRef& job) {
  if (count <= 0) return;
  startedCount_ = static_cast<uint32_t>(count);
  if (workers_.empty()) {
    inlineJob_ = job;
    return;
  }
  const uint32_t generation = static_cast<uint32_t>(state_.load(std::memory_order_relaxed) >> 32) + 1;
  startedGeneration_ = generation;
  refs_[generation & 1] = job;
  slots_[generation & 1].job.store(&refs_[generation & 1], std::memory_order_release);
  slots_[generation & 1].count.store(static_cast<uint32_t>(count), std::memory_order_release);
  finished_.store(0, std::memory_order_relaxed);
  state_.store(static_cast<uint64_t>(generation) << 32);
  if (sleepers_.load() > 0) {
    wake_.fetch_add(1);
    wake_.notify_all();
  }
}

void ThreadPool::Wait() {
  const uint32_t count = startedCount_;
  if (count == 0) return;
  startedCount_ = 0;
  if (workers_.empty()) {
    for (uint32_t i = 0; i < count; ++i) inlineJob_(static_cast<int>(i), 0);
    return;
  }
  Claim(startedGeneration_, 0);
  auto finished = [&] { return finished_.load(std::memory_order_acquire) == count; };
  if (!SpinUntil(finished)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, finished);
  }
}

bool ThreadPool::Done() const {
  return startedCount_ == 0 ||
         (!workers_.empty() && finished_.load(std::memory_order_acquire) == startedCount_);
}

}  // namespace soft

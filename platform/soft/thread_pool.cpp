// thread_pool.cpp — workers take indices from one atomic counter while a job
// runs; between jobs each sleeps on a futex word of its own (std::atomic
// wait), and polls for a few microseconds only when the job it finished said
// another follows.

#include "soft/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace soft {
namespace {

// Sleeping on a word and waking its sleeper, straight through the kernel's
// futex where there is one. std::atomic's wait first spins and calls
// sched_yield four times, which on a busy machine hands the core to another
// process each time, and it counts its waiters in a table shared by every
// word whose address hashes alike (all of the pool's, which are aligned
// alike), one cache line all threads write to. The pool keeps its own
// record of who sleeps, so it needs neither.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// Returns when *word is not `expected`, or after a wake-up (spurious ones
// too: callers look again).
void SleepWhile(std::atomic<uint32_t>& word, uint32_t expected) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
  word.wait(expected);
#endif
}

// Wakes one thread sleeping on word.
void WakeOne(std::atomic<uint32_t>& word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
  word.notify_one();
#endif
}

// A worker's futex word.
constexpr uint32_t kIdle = 0;      // running a job, or polling for the next
constexpr uint32_t kSleeping = 1;  // asleep on the word
constexpr uint32_t kPosted = 2;    // a job asked for it

// How long a worker polls for the job that follows a moreFollows job (the
// caller's own work between the two, sorting the flush into tiles, takes a
// few microseconds to a few tens), and the caller for such a job's last
// items: about what the wake-up it saves costs in processor time (the waker's
// and the woken's, some 30 us on a virtual machine), so that a poll that
// comes out empty costs no more than sleeping would have. With spinning on
// (SetSpinning), workers poll longer.
constexpr std::chrono::microseconds kFollowWait{30};
constexpr std::chrono::microseconds kFollowSpin{50};
// How long the caller polls for the workers' last items before it sleeps:
// about one item's time, the tail of a job split into many.
constexpr std::chrono::microseconds kTailSpin{20};

// Polls ready() for up to `limit`; true when it became true.
template <class Ready>
bool SpinUntil(std::chrono::microseconds limit, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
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
    signals_ = std::make_unique<Signal[]>(static_cast<size_t>(requested_));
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
  for (int k = 1; k <= static_cast<int>(workers_.size()); ++k) Post(k);
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::Post(int thread) {
  Signal& signal = signals_[static_cast<size_t>(thread - 1)];
  if (signal.value.exchange(kPosted) == kSleeping) {
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    WakeOne(signal.value);
  }
}

void ThreadPool::Claim(uint32_t generation, int thread) {
  const Slot& slot = slots_[generation & 1];
  const JobRef* job = slot.job.load(std::memory_order_acquire);
  const uint32_t count = slot.count.load(std::memory_order_acquire);
  uint64_t s = state_.load(std::memory_order_acquire);
  while ((s >> 32) == generation && static_cast<uint32_t>(s) < count) {
    if (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    (*job)(static_cast<int>(static_cast<uint32_t>(s)), thread);
    // The last item: wake the caller if it went to sleep. Both sides use
    // sequentially consistent operations, so either the caller sees the
    // count or this thread sees that it sleeps.
    if (finished_.fetch_add(1) + 1 == count && callerSleeps_.load()) WakeOne(finished_);
    s = state_.load(std::memory_order_acquire);
  }
}

void ThreadPool::WorkerLoop(int thread) {
  Signal& signal = signals_[static_cast<size_t>(thread - 1)];
  uint32_t seen = 0;
  bool follow = false;  // the job just done said another follows
  auto generation = [&] { return static_cast<uint32_t>(state_.load(std::memory_order_acquire) >> 32); };
  for (;;) {
    const bool polled =
        follow && SpinUntil(spinning_.load(std::memory_order_relaxed) ? kFollowSpin : kFollowWait, [&] {
          return generation() != seen || signal.value.load(std::memory_order_relaxed) == kPosted ||
                 stopping_.load(std::memory_order_relaxed);
        });
    if (!polled) {
      for (;;) {
        uint32_t v = signal.value.load();
        if (v == kPosted) break;
        // A post between the load and the exchange leaves kPosted: look again.
        if (v == kIdle && !signal.value.compare_exchange_strong(v, kSleeping)) continue;
        SleepWhile(signal.value, kSleeping);
      }
    }
    // Consumes a post made before this point; a later one stays for the
    // next turn of the loop, so none is lost.
    signal.value.exchange(kIdle);
    if (stopping_.load()) return;
    seen = generation();
    follow = slots_[seen & 1].moreFollows.load(std::memory_order_acquire);
    Claim(seen, thread);
  }
}

void ThreadPool::RunJob(int count, const JobRef& job, JobHints hints) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int i = 0; i < count; ++i) job(i, 0);
    return;
  }
  StartJob(count, job, hints, /*callerWorks=*/true);
  Wait();
}

void ThreadPool::StartJob(int count, const JobRef& job, JobHints hints, bool callerWorks) {
  if (count <= 0) return;
  startedCount_ = static_cast<uint32_t>(count);
  if (workers_.empty()) {
    inlineJob_ = job;
    return;
  }
  const uint32_t generation = static_cast<uint32_t>(state_.load(std::memory_order_relaxed) >> 32) + 1;
  startedGeneration_ = generation;
  startedMoreFollows_ = hints.moreFollows;
  Slot& slot = slots_[generation & 1];
  refs_[generation & 1] = job;
  slot.job.store(&refs_[generation & 1], std::memory_order_release);
  slot.count.store(static_cast<uint32_t>(count), std::memory_order_release);
  slot.moreFollows.store(hints.moreFollows, std::memory_order_release);
  finished_.store(0, std::memory_order_relaxed);
  state_.store(static_cast<uint64_t>(generation) << 32);
  // Workers still polling after the last job join in by themselves; the
  // rest are woken, lowest first, as many as the job has use for.
  const int useful = count - (callerWorks ? 1 : 0);
  const int helpers = std::min({hints.helpers < 0 ? useful : hints.helpers, useful, static_cast<int>(workers_.size())});
  for (int k = 1; k <= helpers; ++k) Post(k);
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
  if (finished()) return;
  if (spinning_.load(std::memory_order_relaxed) && SpinUntil(kTailSpin, finished)) return;
  if (startedMoreFollows_ && SpinUntil(kFollowWait, finished)) return;
  callerSleeps_.store(true);
  for (;;) {
    const uint32_t done = finished_.load();
    if (done == count) break;
    SleepWhile(finished_, done);
  }
  callerSleeps_.store(false, std::memory_order_relaxed);
}

bool ThreadPool::Done() const {
  return startedCount_ == 0 ||
         (!workers_.empty() && finished_.load(std::memory_order_acquire) == startedCount_);
}

}  // namespace soft

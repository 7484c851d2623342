// thread_pool.h — a fixed set of worker threads that run one indexed job at a
// time: Run(count, job) calls job(i) once for every i in [0, count), spread
// over the workers and the calling thread, and returns when all are done.
//
// Idle workers cost nothing: each sleeps on a futex of its own until a job
// wakes it, and a job wakes only as many workers as it has use for (the
// lowest-numbered first, so a light load keeps landing on the same few
// threads and the other cores stay idle). A job may say that another job
// follows within microseconds (JobHints::moreFollows): its workers then poll
// for that next job for a few microseconds before they sleep, which saves
// waking them again. Between frames nothing spins.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>  // _mm_pause
#endif

namespace soft {

// One step of a busy wait: a polite spin where the processor has one.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// How a job is spread: at most `helpers` workers are woken for it (the
// caller works too; -1: as many as the job has items beyond the first),
// and whether the caller starts another job right after this one, so the
// workers should wait for it awake.
struct JobHints {
  int helpers = -1;
  bool moreFollows = false;
};

class ThreadPool {
 public:
  // threads counts the caller: threads - 1 workers are started (none for 1).
  // Workers the system refuses to start are done without (see StartFailure).
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int Size() const { return static_cast<int>(workers_.size()) + 1; }
  // The threads asked for, and why fewer started (empty when all did).
  int Requested() const { return requested_; }
  const std::string& StartFailure() const { return startFailure_; }

  // Whether threads poll longer: a worker up to 50 us for the job that
  // follows a moreFollows job, the caller up to 20 us for the last items of
  // any job. Off (the default), only a moreFollows job's threads poll, for
  // its last items and the job after it, and only about as long as the
  // wake-up it saves would cost; every other wait sleeps at once: measured
  // on a frame of 15 threads, the longer polls cost more CPU time than the
  // wake-ups they saved, and gained no wall time.
  void SetSpinning(bool on) { spinning_.store(on, std::memory_order_relaxed); }
  bool Spinning() const { return spinning_.load(std::memory_order_relaxed); }

  // Not reentrant: one Run at a time, from one thread. job must not throw.
  // The job is passed by reference, never copied, so running one allocates
  // nothing. It is called as job(index), or as job(index, thread) when it
  // takes two ints: thread is 0 for the caller and 1 .. Size() - 1 for the
  // workers, so a job can keep scratch per thread.
  template <class Job>
  void Run(int count, const Job& job, JobHints hints = {}) {
    RunJob(count, MakeRef(job), hints);
  }

  // Run in two halves: Start hands the items to the workers and returns at
  // once; the caller may do other work (but start no other job), then Wait
  // runs the items no worker has taken and returns when all are done. The
  // job must live until Wait returns. With no workers, Wait runs them all.
  // Start wakes up to hints.helpers workers (-1: one per item).
  template <class Job>
  void Start(int count, const Job& job, JobHints hints = {}) {
    StartJob(count, MakeRef(job), hints, /*callerWorks=*/false);
  }
  void Wait();
  // Calls worker `thread` (1 .. Size() - 1) to the started job, to take
  // items that are left; nothing when there are no workers.
  void Recruit(int thread) {
    if (thread >= 1 && thread <= static_cast<int>(workers_.size())) Post(thread);
  }
  // True once every item of the started job is done (Wait then returns at
  // once), or when no job is started.
  bool Done() const;

  // Workers woken by jobs so far (a worker already awake is not counted);
  // for tests and measurements.
  uint64_t Wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

 private:
  // A job seen through a type-erased reference to the caller's callable.
  struct JobRef {
    const void* callable;
    void (*call)(const void* callable, int index, int thread);
    void operator()(int index, int thread) const { call(callable, index, thread); }
  };

  template <class Job>
  static JobRef MakeRef(const Job& job) {
    if constexpr (std::is_invocable_v<const Job&, int, int>) {
      return JobRef{&job, [](const void* f, int i, int t) { (*static_cast<const Job*>(f))(i, t); }};
    } else {
      return JobRef{&job, [](const void* f, int i, int) { (*static_cast<const Job*>(f))(i); }};
    }
  }

  void RunJob(int count, const JobRef& job, JobHints hints);
  void StartJob(int count, const JobRef& job, JobHints hints, bool callerWorks);

  void WorkerLoop(int thread);
  // Wakes worker `thread` (1 .. Size() - 1) if it sleeps, or marks it to
  // look for work once more if it is awake.
  void Post(int thread);

  // Claims items of the current job until none is left.
  void Claim(uint32_t generation, int thread);

  int requested_ = 1;
  std::string startFailure_;
  std::vector<std::thread> workers_;

  // The job's number in the high half, the next unclaimed index in the low
  // half: an item is claimed by one compare-and-swap, which fails for a
  // worker still holding an older job's number. A job is over when all its
  // items are done, whichever threads took them, so a worker that is slow
  // to wake never holds up the caller.
  std::atomic<uint64_t> state_{0};
  // The job, its item count and whether another follows, in the slot of the
  // job number's parity: a worker that read the number of job g reads slot
  // g % 2, which the next job leaves alone; the one after it can only start
  // once job g is over, and then the worker's claim fails on the number.
  struct Slot {
    std::atomic<const JobRef*> job{nullptr};
    std::atomic<uint32_t> count{0};
    std::atomic<bool> moreFollows{false};
  };
  Slot slots_[2];
  JobRef refs_[2] = {};  // the jobs the slots point to, kept here so Start can return
  // The started job that Wait has not yet waited for: its number and item
  // count (count 0: none), or with no workers the job itself.
  uint32_t startedGeneration_ = 0;
  uint32_t startedCount_ = 0;
  bool startedMoreFollows_ = false;
  JobRef inlineJob_ = {};
  // Items of the current job done. The caller sleeps on it (a futex) once
  // it has nothing left to do; callerSleeps_ tells the last worker to wake it.
  std::atomic<uint32_t> finished_{0};
  std::atomic<bool> callerSleeps_{false};

  // One futex word per worker, each on its own cache line: kIdle while it
  // runs or polls, kSleeping while it sleeps on it, kPosted once a job asked
  // for it.
  struct alignas(64) Signal {
    std::atomic<uint32_t> value{0};
  };
  std::unique_ptr<Signal[]> signals_;
  std::atomic<bool> spinning_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> wakeups_{0};
};

}  // namespace soft

// thread_pool.h — a fixed set of worker threads that run one indexed job at a
// time: Run(count, job) calls job(i) once for every i in [0, count), spread
// over the workers and the calling thread, and returns when all are done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace soft {

class ThreadPool {
 public:
  // threads counts the caller: threads - 1 workers are started (none for 1).
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int Size() const { return static_cast<int>(workers_.size()) + 1; }

  // Not reentrant: one Run at a time, from one thread. job must not throw.
  void Run(int count, const std::function<void(int)>& job);

 private:
  void WorkerLoop();
  void Drain();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t generation_ = 0;
  int busy_ = 0;  // workers still inside the current job
  bool stop_ = false;
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
};

}  // namespace soft

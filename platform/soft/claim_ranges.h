// claim_ranges.h — ClaimRanges: a run of work items cut into one range per
// thread. Thread k takes items from the front of range k; once that is
// empty it takes them from the back of the others' ranges, so each thread
// mostly works on the part it was given (whose data its cache holds) and no
// thread is left finishing alone while the others wait.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace soft {

class ClaimRanges {
 public:
  static constexpr int kMaxRanges = 256;  // threads beyond this share the last ones' ranges

  ClaimRanges() : ranges_(std::make_unique<Range[]>(kMaxRanges)) {}

  // Cuts items [first, first + total) into `count` ranges of (nearly) equal
  // size, count at most kMaxRanges. Call before the claiming threads start
  // (their start publishes the ranges to them).
  void Cut(int count, uint32_t first, uint32_t total) {
    for (int k = 0; k < count; ++k) {
      const uint64_t front = Start(k, count, first, total);
      const uint64_t back = Start(k + 1, count, first, total);
      ranges_[static_cast<size_t>(k)].value.store(front | (back << 32), std::memory_order_relaxed);
    }
  }
  // Where range k of Cut(count, first, total) starts (k = count: the end).
  static uint32_t Start(int k, int count, uint32_t first, uint32_t total) {
    return first + static_cast<uint32_t>(uint64_t{total} * static_cast<uint64_t>(k) / static_cast<uint64_t>(count));
  }

  // The next item for the thread whose own range is `own` of `count`: from
  // its own range's front, then from the back of the others' in turn (the
  // item before the last one taken there); -1 once every range is empty.
  // *walk is the thread's place in that order, 0 at its start.
  int Claim(int own, int count, int* walk) {
    for (; *walk < count; ++*walk) {
      std::atomic<uint64_t>& range = ranges_[static_cast<size_t>((own + *walk) % count)].value;
      uint64_t r = range.load(std::memory_order_relaxed);
      for (;;) {
        const uint32_t front = static_cast<uint32_t>(r);
        const uint32_t back = static_cast<uint32_t>(r >> 32);
        if (front >= back) break;
        const bool mine = *walk == 0;
        const uint64_t next = mine ? r + 1 : (static_cast<uint64_t>(back - 1) << 32) | front;
        if (!range.compare_exchange_weak(r, next, std::memory_order_relaxed)) continue;
        return static_cast<int>(mine ? front : back - 1);
      }
    }
    return -1;
  }

 private:
  // One cache line each: the threads claim from their own at the same time.
  struct alignas(64) Range {
    std::atomic<uint64_t> value{0};  // the next item in the low half, the end in the high half
  };
  std::unique_ptr<Range[]> ranges_;
};

}  // namespace soft

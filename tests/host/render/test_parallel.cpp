// ParallelFor: every index once, nested loops, empty ranges, failures, and the caller's
// thread limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#if !defined(__SANITIZE_THREAD__)
#include <tbb/task_arena.h>
#endif

#include "c4d.h"

namespace {

// How often each index of [begin, end) ran.
class Tally {
 public:
  Tally(Int64 begin, Int64 end) : begin_(begin), counts_(static_cast<size_t>(end - begin)) {}
  void Count(Int64 i) { counts_.at(static_cast<size_t>(i - begin_))++; }
  // The indices that did not run exactly once.
  std::vector<Int64> Wrong() const {
    std::vector<Int64> wrong;
    for (size_t k = 0; k < counts_.size(); ++k)
      if (counts_[k] != 1) wrong.push_back(begin_ + static_cast<Int64>(k));
    return wrong;
  }

 private:
  Int64 begin_;
  std::vector<std::atomic<int>> counts_;
};

TEST(ParallelFor, RunsEveryIndexExactlyOnce) {
  struct Range {
    Int32 begin, end;
  };
  for (const Range& r : {Range{0, 1}, Range{0, 1000}, Range{-500, 501}, Range{7, 9}, Range{INT32_MAX - 40, INT32_MAX},
                         Range{INT32_MIN, INT32_MIN + 40}}) {
    Tally tally(r.begin, r.end);
    ParallelFor(r.begin, r.end, [&](Int32 i) { tally.Count(i); });
    EXPECT_EQ(tally.Wrong(), std::vector<Int64>()) << r.begin << " .. " << r.end;
  }
}

TEST(ParallelFor, EmptyRangesReturnWithoutCalls) {
  std::atomic<int> calls{0};
  for (const auto& [begin, end] : {std::pair{0, 0}, std::pair{5, 2}, std::pair{INT32_MAX, INT32_MIN}}) {
    ParallelFor(begin, end, [&](Int32) { ++calls; });
  }
  EXPECT_EQ(calls, 0);
}

TEST(ParallelFor, NestedLoopsRunEveryPair) {
  constexpr Int32 kOuter = 12;
  constexpr Int32 kInner = 50;
  Tally tally(0, kOuter * kInner);
  ParallelFor(0, kOuter, [&](Int32 i) { ParallelFor(0, kInner, [&](Int32 j) { tally.Count(i * kInner + j); }); });
  EXPECT_EQ(tally.Wrong(), std::vector<Int64>());
}

TEST(ParallelFor, ExceptionReachesTheCaller) {
  std::atomic<int> calls{0};
  EXPECT_THROW(ParallelFor(0, 200,
                           [&](Int32 i) {
                             ++calls;
                             if (i == 17) throw std::runtime_error("body failed");
                           }),
               std::runtime_error);
  EXPECT_GE(calls, 1);
  // The threads are usable again afterwards.
  Tally tally(0, 100);
  ParallelFor(0, 100, [&](Int32 i) { tally.Count(i); });
  EXPECT_EQ(tally.Wrong(), std::vector<Int64>());
}

#if !defined(__SANITIZE_THREAD__)
// A render's thread setting holds for the work its threads hand out.
TEST(ParallelFor, StaysWithinTheCallersThreadLimit) {
  for (const int limit : {1, 2}) {
    tbb::task_arena arena(limit);
    std::mutex lock;
    std::set<std::thread::id> threads;
    arena.execute([&] {
      // Slow enough calls, so that free threads would take some of them.
      ParallelFor(0, 400, [&](Int32) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        const std::lock_guard<std::mutex> guard(lock);
        threads.insert(std::this_thread::get_id());
      });
    });
    EXPECT_LE(threads.size(), static_cast<size_t>(limit));
  }
}
#endif

}  // namespace

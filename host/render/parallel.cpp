// ParallelFor: the host's worker threads for plug-in work.
#if defined(__SANITIZE_THREAD__)
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#else
#include <tbb/parallel_for.h>
#endif

#include "c4d.h"

#if defined(__SANITIZE_THREAD__)

// ThreadSanitizer builds use plain threads, as the renderer does: the packaged oneTBB is not
// instrumented, and its hand-over of work would hide the callers' races behind reports about
// its own.
void ParallelFor(Int32 begin, Int32 end, const std::function<void(Int32)>& body) {
  if (begin >= end) return;
  // 64 bits, so that handing out indices past an end near the Int32 limit cannot wrap.
  std::atomic<Int64> next{begin};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (Int64 i = next++; i < end; i = next++) body(static_cast<Int32>(i));
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
      next = end;
    }
  };
  const Int64 count = Int64(end) - begin;
  const Int64 helpers = std::min<Int64>(count, std::max(1u, std::thread::hardware_concurrency())) - 1;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(helpers));
  try {
    for (Int64 i = 0; i < helpers; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads only make it slower: the calling thread takes what the others leave.
  }
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

#else

// oneTBB runs the loop in the task arena of the caller, so a render's thread limit holds for
// the work its threads hand out.
void ParallelFor(Int32 begin, Int32 end, const std::function<void(Int32)>& body) {
  if (begin >= end) return;
  tbb::parallel_for(begin, end, [&](Int32 i) { body(i); });
}

#endif

// Work spread over the host's worker threads.
#pragma once

#include <functional>

#include "c4d_types.h"

// Runs body(i) for every i in [begin, end) on the host's worker threads, the calling thread
// among them, and returns when all are done; an empty range returns at once. The threads are
// those of the work the caller runs in: called from a render thread, the render's thread
// setting applies. body runs concurrently with itself and may itself call ParallelFor. When
// body throws, the indices not yet started may be skipped, and the exception reaches the
// caller once the calls under way have ended.
void ParallelFor(Int32 begin, Int32 end, const std::function<void(Int32)>& body);

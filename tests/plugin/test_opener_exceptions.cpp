// The document opener answers false when a standard exception leaves its work. Running out of
// memory is brought about by this program's own allocator, which refuses large blocks while
// armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "DocumentOpener.h"

namespace
{
// Allocations of at least this many bytes fail; 0 lets every allocation through.
std::atomic<std::size_t> g_refuseFrom{0};
}

void* operator new(std::size_t size)
{
    const std::size_t limit = g_refuseFrom.load();
    if (limit != 0 && size >= limit)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// The matching release of the allocator above; GCC cannot see that the two belong together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(OpenUrl, OutOfMemoryWhileCopyingTheRequestAnswersFalse)
{
    constexpr std::size_t kLong = 1 << 20;
    std::string url(kLong, 'a');
    std::string parameters;
    g_refuseFrom = kLong;
    bool opened = true;
    EXPECT_NO_THROW(opened = openUrl(std::move(url), std::move(parameters)));
    g_refuseFrom = 0;
    EXPECT_FALSE(opened);
}

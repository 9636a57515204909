// The allocator's thresholds, fixed for a long run: once a large mapped
// block was freed, the allocator still hands its heap's free top back.

#include "platform/os/Memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // the checker's allocator stands in for glibc's
#else
constexpr bool kOwnAllocator = false;
#endif

TEST(MemoryTest, AFreedLargeBlockLeavesTheHeapsTopFreeSpaceBounded) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "glibc's allocator only";
#endif
    if (kOwnAllocator) {
        GTEST_SKIP() << "the checkers replace the allocator";
    }
    os::fixAllocatorThresholds();
    // A window-sized picture, mapped and freed: left to itself, the
    // allocator would now keep up to twice its size free in the heap.
    void* picture = std::malloc(3 * 1024 * 1024);
    ASSERT_NE(picture, nullptr);
    static_cast<volatile char*>(picture)[0] = 1;
    std::free(picture);
    // 4 MB of small blocks from the top of the heap, then freed: the
    // heap's top is handed back down to the allocator's pad.
    std::vector<void*> blocks;
    for (int i = 0; i < 64; ++i) {
        blocks.push_back(std::malloc(64 * 1024));
        static_cast<volatile char*>(blocks.back())[0] = 1;
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        std::free(*it);
    }
    EXPECT_LT(mallinfo2().keepcost, os::kAllocatorThresholdBytes);
}

}  // namespace

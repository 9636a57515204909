// The allocator's thresholds, fixed for a long run: once a large mapped
// block was freed, the allocator still hands its heap's free top back.
// Code mapped as it runs: clean code pages dropped, written ones kept.

#include "platform/os/Memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// The resident kB of the mapping that starts at `at`, -1 when none does.
long residentKb(const void* at) {
    FILE* maps = std::fopen("/proc/self/smaps", "re");
    if (maps == nullptr) {
        return -1;
    }
    const unsigned long wanted = reinterpret_cast<unsigned long>(at);
    bool inside = false;
    long kb = -1;
    char line[4096];
    while (kb < 0 && std::fgets(line, sizeof(line), maps) != nullptr) {
        unsigned long begin = 0;
        unsigned long end = 0;
        if (std::sscanf(line, "%lx-%lx ", &begin, &end) == 2 && std::strchr(line, ':') != nullptr &&
            std::strchr(line, '-') < std::strchr(line, ' ')) {
            inside = begin == wanted;
            continue;
        }
        long value = 0;
        if (inside && std::sscanf(line, "Rss: %ld kB", &value) == 1) {
            kb = value;
        }
    }
    std::fclose(maps);
    return kb;
}

TEST(MemoryTest, CleanCodePagesAreDroppedAndWrittenOnesKept) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t length = static_cast<size_t>(page) * 4;
    char path[] = "/tmp/zelvo-code-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>('a' + i % 23);
    }
    ASSERT_EQ(::write(fd, bytes.data(), length), static_cast<ssize_t>(length));
    // Code whose first page was written (as relocations write), and clean code.
    auto* written =
        static_cast<char*>(::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    ASSERT_NE(written, MAP_FAILED);
    written[0] = '#';
    void* clean = ::mmap(nullptr, length, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
    if (clean == MAP_FAILED || ::mprotect(written, length, PROT_READ | PROT_EXEC) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no code can be mapped from /tmp here";
    }
    const auto* cleanBytes = static_cast<const volatile char*>(clean);
    long sum = 0;
    for (size_t i = 0; i < length; i += static_cast<size_t>(page)) {
        sum += cleanBytes[i];
    }
    EXPECT_GT(sum, 0);
    ASSERT_GT(residentKb(clean), 0);

    EXPECT_GT(os::mapCodeAsItRuns(), 0);

    EXPECT_EQ(residentKb(clean), 0);
    EXPECT_EQ(std::memcmp(clean, bytes.data(), length), 0);
    EXPECT_EQ(written[0], '#');
    EXPECT_EQ(std::memcmp(written + 1, bytes.data() + 1, length - 1), 0);
    ::munmap(clean, length);
    ::munmap(written, length);
    ::close(fd);
}

}  // namespace

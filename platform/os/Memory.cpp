#include "platform/os/Memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace os {

void releaseFreeMemory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

namespace {

// One mapping of /proc/self/smaps: its range, whether it is code from a
// file, and how much of it are pages of its own (written, copied).
struct CodeMapping {
    unsigned long begin = 0;
    unsigned long end = 0;
    bool code = false;
    long ownKb = -1;
};

void adviseCode(const CodeMapping& m, int& dropped) {
    if (!m.code || m.end <= m.begin) {
        return;
    }
    void* at = reinterpret_cast<void*>(m.begin);
    const size_t length = m.end - m.begin;
    (void)::madvise(at, length, MADV_RANDOM);
    // Clean pages of a file are dropped without loss: a later run maps
    // them again from the file. Pages of its own would be lost.
    if (m.ownKb == 0 && ::madvise(at, length, MADV_DONTNEED) == 0) {
        ++dropped;
    }
}

}  // namespace

int mapCodeAsItRuns() {
    FILE* maps = std::fopen("/proc/self/smaps", "re");
    if (maps == nullptr) {
        return 0;
    }
    int dropped = 0;
    CodeMapping current;
    char line[4096];
    while (std::fgets(line, sizeof(line), maps) != nullptr) {
        // A mapping's line starts with its range; the lines of its figures
        // with a name and a colon.
        const char* space = std::strchr(line, ' ');
        if (space != nullptr && space > line && space[-1] != ':') {
            adviseCode(current, dropped);
            current = CodeMapping{};
            char perms[8] = {};
            if (std::sscanf(line, "%lx-%lx %7s", &current.begin, &current.end, perms) == 3) {
                // No field before the path holds a slash.
                current.code = perms[2] == 'x' && perms[1] != 'w' && std::strchr(line, '/');
            }
            continue;
        }
        long kb = 0;
        if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) {
            current.ownKb = kb;
        }
    }
    adviseCode(current, dropped);
    std::fclose(maps);
    return dropped;
}

void fixAllocatorThresholds() {
#if defined(__GLIBC__)
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kAllocatorThresholdBytes));
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kAllocatorThresholdBytes));
#endif
}

}  // namespace os

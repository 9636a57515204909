#include "platform/os/Memory.h"

#include <malloc.h>

namespace os {

void releaseFreeMemory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

void fixAllocatorThresholds() {
#if defined(__GLIBC__)
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kAllocatorThresholdBytes));
    (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kAllocatorThresholdBytes));
#endif
}

}  // namespace os

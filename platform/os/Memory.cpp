#include "platform/os/Memory.h"

#include <malloc.h>

namespace os {

void releaseFreeMemory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

}  // namespace os

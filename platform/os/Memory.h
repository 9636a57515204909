#pragma once
// The process's memory as the system sees it. Any thread.

namespace os {

// Hands the pages that the allocator keeps free (in every thread's arena)
// back to the system, so that memory a burst of work used and let go, such
// as an import of the address book, no longer counts as resident. Takes a
// few milliseconds; call it after such a burst, not in a loop.
void releaseFreeMemory();

}  // namespace os

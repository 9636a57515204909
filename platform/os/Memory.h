#pragma once
// The process's memory as the system sees it. Any thread.

namespace os {

// Hands the pages that the allocator keeps free (in every thread's arena)
// back to the system, so that memory a burst of work used and let go, such
// as an import of the address book, no longer counts as resident. Takes a
// few milliseconds; call it after such a burst, not in a loop.
void releaseFreeMemory();

// The size from which the allocator maps a block of its own, and the free
// space it keeps at the top of its heaps before handing it back.
inline constexpr unsigned long kAllocatorThresholdBytes = 1024 * 1024;

// Fixes both at kAllocatorThresholdBytes, for a program that runs for long:
// the allocator otherwise raises them as it goes, to the largest mapped
// block freed so far (a window-sized picture of some 2.4 MB) and twice
// that, and then keeps as much free at the top of each heap for good.
// Call it first thing in main, before other threads start.
void fixAllocatorThresholds();

// Has the code of the program and of its libraries mapped page by page as
// it runs: the system otherwise maps the pages around each one a thread
// first runs (some 64 KB each), which keeps most of every library that
// start-up touched resident for good. Drops what start-up mapped of each
// code mapping that holds no page of its own (none written, as relocations
// would), so that only what runs from now on is mapped again; a mapping
// with pages of its own is only told to map no more around. Returns how
// many code mappings were dropped. Call it first thing in main.
int mapCodeAsItRuns();

}  // namespace os

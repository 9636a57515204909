#pragma once
// Short turns of the processor for the threads a call's set-up passes its
// work along.
//
// A call is set up by some forty hand-offs between threads, one after
// another, each a wake-up of a thread that then works for tens to hundreds
// of microseconds. On a machine whose cores are all busy, a woken thread
// that lands on a core where a long-running program holds its turn waits
// for that turn to end: the fair scheduler's default slice, about 3 ms on
// a machine of this size. A few such waits a call are what spread a
// loaded machine's set-up times.
//
// The fair scheduler (Linux 6.12 and later) lets a thread ask for a
// shorter slice without any privilege. Its deadline then comes sooner, so
// a woken thread can take the core from a long-running one at once instead
// of at the end of that one's turn; its share of the processor stays what
// its weight (its nice value) gives it, so nothing else runs less for it.
// Not always: a thread that ran past its share of a crowded core in its
// last turn still waits until the scheduler counts it owed a turn again,
// and nothing a normal user may ask changes that
// (bench/platform/os/TimeSliceBench.cpp measures both). The phone gives
// the application's threads interactive scheduling of its own accord; here
// each thread on the road asks for it:
//   - the workers of the process's pool (PooledThread.h), on which the
//     SDK's threads and the media engines' run, as each worker starts;
//   - the program's main thread, which runs the SDK's timers and the
//     application's callbacks, once at the program's start.
//
// The request is the calling thread's alone: threads and processes it
// starts afterwards begin with the scheduler's defaults (the kernel's
// reset-on-fork), so a server or a child program started from a thread
// that asked does not inherit it.
//
// Threads: any thread, for itself; synchronous (one system call).

#include <chrono>

namespace os {

// The slice asked for: the shortest the kernel grants.
inline constexpr std::chrono::microseconds kShortTimeSlice{100};

// Asks for kShortTimeSlice for the calling thread. False when the kernel
// refuses the request (a kernel without sched_setattr, or a sandbox that
// forbids it); the thread then keeps what it had. A kernel older than 6.12
// takes the request and keeps its default slice.
bool askForShortTimeSlices();

// The slice the kernel holds for the calling thread: its default one when
// nobody asked, zero when the kernel does not tell (before Linux 6.6).
std::chrono::nanoseconds currentTimeSlice();

}  // namespace os

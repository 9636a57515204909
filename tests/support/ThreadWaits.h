#pragma once
// testsupport::blockedWaits(call): the threads of this process that are
// blocked in the system call numbered `call` (SYS_poll, SYS_epoll_wait)
// right now, each with its arguments as the kernel shows them
// (/proc/self/task/TID/syscall). A test asks which wait a server's thread
// is in: a thread that waits on a time-out shows it among its arguments,
// which tells an idle wait from a tick without waiting for the tick.
//
//   ASSERT_TRUE(testsupport::eventually(limit, [&] {
//       return !testsupport::blockedWaits(SYS_epoll_wait).empty();
//   }));
//   for (const auto& wait : testsupport::blockedWaits(SYS_epoll_wait)) {
//       EXPECT_EQ(wait.timeoutMs(3), -1);  // epoll_wait's fourth argument
//   }

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace testsupport {

struct BlockedWait {
    pid_t thread = 0;
    std::vector<uint64_t> arguments;
    // Argument `index` read as the int time-out poll() and epoll_wait()
    // take (the register's low 32 bits); 0 when the argument is missing.
    int timeoutMs(size_t index) const;
};

std::vector<BlockedWait> blockedWaits(long call);

}  // namespace testsupport

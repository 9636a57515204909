// testsupport::endProcess (tests/support) where the kernel gives no
// process descriptor: a process of the test's own refuses itself
// pidfd_open, ends a child of its own with it and exits with what it
// found. The wait stays bounded: a child that ignores SIGTERM is killed at
// the bound, one that ends in time gives its status; either is reaped.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <optional>

#include "tests/support/ChildProcess.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "the filter below knows the system call numbers of x86-64 and AArch64 only"
#endif

// From now on pidfd_open fails with ENOSYS in this process, as on a kernel
// without it.
bool refuseProcessDescriptors() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

enum Finding { kAsExpected = 0, kNoFilter, kDescriptorGiven, kNoChild, kNotReaped, kWrongStatus };

// Runs in the test's child: ends a child of its own (one that ignores
// SIGTERM, or not) with endProcess under `bound`.
Finding endWithoutDescriptors(bool ignoresTerm, std::chrono::milliseconds bound) {
    if (!refuseProcessDescriptors()) {
        return kNoFilter;
    }
    if (::syscall(SYS_pidfd_open, ::getpid(), 0) >= 0 || errno != ENOSYS) {
        return kDescriptorGiven;
    }
    // Inherited by the child before it could run at all.
    ::signal(SIGTERM, ignoresTerm ? SIG_IGN : SIG_DFL);
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives this process
        for (;;) {
            ::pause();
        }
    }
    if (child < 0) {
        return kNoChild;
    }
    const std::optional<int> status = testsupport::endProcess(child, child, SIGTERM, bound);
    if (::waitpid(child, nullptr, WNOHANG) >= 0 || errno != ECHILD) {
        return kNotReaped;
    }
    if (ignoresTerm) {
        return status ? kWrongStatus : kAsExpected;
    }
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM ? kAsExpected
                                                                          : kWrongStatus;
}

struct EndCase {
    const char* name;
    bool ignoresTerm;
    std::chrono::milliseconds bound;
};

TEST(ChildProcessTest, TheEndOfAProcessIsBoundedWithoutAProcessDescriptor) {
    const EndCase cases[] = {
        {"killed at the bound", true, std::chrono::milliseconds(100)},
        {"ended by SIGTERM", false, std::chrono::milliseconds(60000)},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t runner = ::fork();
        if (runner == 0) {
            ::_exit(endWithoutDescriptors(c.ignoresTerm, c.bound));
        }
        ASSERT_GT(runner, 0);
        // Signal 0 sends nothing: this only waits, and kills a runner that hangs.
        const std::optional<int> status =
            testsupport::endProcess(runner, runner, 0, std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << "the end of the child was not bounded";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), kAsExpected);
    }
}

}  // namespace

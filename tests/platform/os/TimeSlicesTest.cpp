#include "platform/os/TimeSlices.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/TimeSliceProbe.h"

using namespace std::chrono_literals;

namespace {

// Runs `body` on a thread of its own, so that what it asks for stays
// with that thread and not with the test's.
void onAThreadOfItsOwn(const std::function<void()>& body) {
    std::thread thread(body);
    thread.join();
}

TEST(TimeSlicesTest, TheThreadThatAsksGetsTheShortSliceAndWhatItStartsTheDefault) {
    if (!testsupport::kernelKeepsTimeSlices()) {
        GTEST_SKIP() << "this kernel keeps no slice of each thread's own";
    }
    onAThreadOfItsOwn([] {
        const auto before = os::currentTimeSlice();
        ASSERT_NE(before, os::kShortTimeSlice);
        ASSERT_TRUE(os::askForShortTimeSlices());
        EXPECT_EQ(os::currentTimeSlice(), os::kShortTimeSlice);

        // A thread it starts begins with the scheduler's default.
        std::chrono::nanoseconds started{};
        onAThreadOfItsOwn([&] { started = os::currentTimeSlice(); });
        EXPECT_EQ(started, before);

        // So does a child process (a server or a peer started from it).
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::_exit(os::currentTimeSlice() == before ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        // The thread itself keeps it.
        EXPECT_EQ(os::currentTimeSlice(), os::kShortTimeSlice);
    });
}

TEST(TimeSlicesTest, TheRequestKeepsTheThreadsNiceValue) {
    if (!testsupport::kernelKeepsTimeSlices()) {
        GTEST_SKIP() << "this kernel keeps no slice of each thread's own";
    }
    onAThreadOfItsOwn([] {
        const auto self = static_cast<id_t>(::syscall(SYS_gettid));
        const int nice = ::getpriority(PRIO_PROCESS, self) + 5;
        // Raising one's own nice value needs no privilege.
        ASSERT_EQ(::setpriority(PRIO_PROCESS, self, nice), 0);
        ASSERT_TRUE(os::askForShortTimeSlices());
        EXPECT_EQ(::getpriority(PRIO_PROCESS, self), nice);
        EXPECT_EQ(os::currentTimeSlice(), os::kShortTimeSlice);
    });
}

TEST(TimeSlicesTest, AskingAgainChangesNothing) {
    if (!testsupport::kernelKeepsTimeSlices()) {
        GTEST_SKIP() << "this kernel keeps no slice of each thread's own";
    }
    onAThreadOfItsOwn([] {
        ASSERT_TRUE(os::askForShortTimeSlices());
        EXPECT_TRUE(os::askForShortTimeSlices());
        EXPECT_EQ(os::currentTimeSlice(), os::kShortTimeSlice);
    });
}

}  // namespace

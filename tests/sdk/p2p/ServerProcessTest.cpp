// The servers the tests start as child processes end with the test, even
// when one of them does not end on SIGTERM.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/sdk/p2p/StunServers.h"

namespace {

std::string commandOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The program the child became, polled with a deadline: a child process
// gives nothing to wait on but its name.
bool becomes(pid_t pid, const std::string& name) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (commandOf(pid) == name) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(ServerProcessTest, AServerThatIgnoresTheEndSignalIsKilledAfterTheLimit) {
    pid_t pid = -1;
    {
        // The shell ignores SIGTERM, and so does the program it becomes.
        p2ptest::ChildProcess child({"/bin/sh", "-c", "trap '' TERM; exec sleep 600"},
                                    std::chrono::milliseconds(100));
        ASSERT_TRUE(child.running());
        pid = child.pid();
        ASSERT_TRUE(becomes(pid, "sleep"));
    }
    // Destroyed, and waited for: the process is gone, not even a zombie.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ServerProcessTest, AServerThatEndsOnTheSignalIsWaitedFor) {
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    {
        p2ptest::ChildProcess child({"/bin/sleep", "600"}, std::chrono::seconds(600));
        pid = child.pid();
        ASSERT_TRUE(becomes(pid, "sleep"));
    }
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // It ended on SIGTERM, long before the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300));
}

// A STUN server whose port another socket holds ends at once: it starts
// again on another port, and the port it gives is one it answers on.
TEST(ServerProcessTest, AStunServerWhosePortIsTakenStartsOnAnother) {
    const uint16_t taken = p2ptest::freePort(1);
    ASSERT_NE(taken, 0);
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(taken);
    const bool held = bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (held) {
        p2ptest::StundServer server(taken);
        EXPECT_NE(server.port(), taken);
        EXPECT_TRUE(server.ready());
    }
    close(holder);
    ASSERT_TRUE(held) << "port " << taken << " was taken before the test could hold it";
}

}  // namespace

// The run of free ports that the benchmarks' SIP agents take their ports
// from (tests/support/SippPeer.h): free for TCP and UDP alike, outside the
// ports the system hands to sockets bound to port 0, a port held over
// either protocol never inside it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/SippPeer.h"

namespace {

// A socket of `type` bound to 127.0.0.1:port (-1 when it cannot be).
int bound(int type, uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(PortBlockTest, EveryPortOfTheBlockIsFreeForTcpAndUdpOutsideTheEphemeralRange) {
    constexpr uint16_t kCount = 32;
    const uint16_t first = testsupport::freePortBlock(kCount);
    ASSERT_NE(first, 0);
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int last = first + kCount - 1;
    EXPECT_TRUE(last < low || first > high) << first << "-" << last;
    for (uint16_t i = 0; i < kCount; ++i) {
        for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
            const int fd = bound(type, static_cast<uint16_t>(first + i));
            EXPECT_GE(fd, 0) << "port " << first + i << " type " << type;
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
}

// A block next to a port that only one of the two protocols holds (as
// another agent's TLS transport would) starts past it.
TEST(PortBlockTest, APortHeldOverEitherProtocolIsNeverInTheBlock) {
    constexpr uint16_t kCount = 8;
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const uint16_t first = testsupport::freePortBlock(kCount);
        ASSERT_NE(first, 0);
        const auto held = static_cast<uint16_t>(first + 3);
        const int fd = bound(type, held);
        ASSERT_GE(fd, 0);
        const uint16_t next = testsupport::freePortBlock(kCount, first);
        EXPECT_GT(next, held) << "type " << type;
        ::close(fd);
    }
}

}  // namespace

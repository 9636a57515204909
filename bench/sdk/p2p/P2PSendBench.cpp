// The cost of sending one media packet through a local UDP channel and
// through the relay's TCP framing, each beside the bare socket call doing
// the same (sendto of the packet; send of the framed packet), the two
// alternating which goes first in one run. The goal: at most 1.2 times the
// bare cost (ratio_to_bare). Threads on the other ends drain what arrives,
// on the loopback network, and count it: the share of each side's bytes
// that arrived is reported beside its cost.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bench/platform/os/Alternate.h"
#include "sdk/p2p/P2PCELocalUdpChannel.h"
#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/P2PCERtspMedia.h"
#include "sdk/p2p/ZTurn.h"

namespace {

constexpr int kPacket = 172;  // a 20 ms G.711 RTP packet

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Sockets here bind to port 0, which has the kernel pick a free port; getsockname reads the pick
// back, and ntohs turns it into host order, as loopbackAddress expects.
uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// Reads and drops whatever arrives on `fd` until stopped.
class Drain {
  public:
    // The thread starts in this initialiser. thread_ is declared last, so fd_, running_ and bytes_
    // are ready before run() reads them.
    explicit Drain(int fd) : fd_(fd), thread_([this] { run(); }) {}
    // Takes ownership of the descriptor. The order matters: the flag ends the loop, join waits for
    // it, and only then is the socket closed, so the thread never polls a descriptor that is
    // closed or already reused.
    ~Drain() {
        running_ = false;
        thread_.join();
        close(fd_);
    }
    long bytes() const { return bytes_.load(); }

  private:
    void run() {
        char buffer[65536];
        while (running_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout bounds how long a quiet socket can keep the destructor waiting in
            // join. Calling recv only after poll reports something keeps the thread from blocking
            // there.
            if (poll(&p, 1, 20) > 0) {
                const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n > 0) {
                    // Bytes are counted rather than reads, since one TCP read may hold several
                    // frames or part of one. Errors (-1) and end of stream (0) stay out of the
                    // sum.
                    bytes_ += n;
                }
            }
        }
    }
    int fd_;
    std::atomic<bool> running_{true};
    std::atomic<long> bytes_{0};
    std::thread thread_;
};

int udpSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = loopbackAddress(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // 4 << 20 asks for 4 MiB, so that bursts queue instead of being dropped while the drain thread
    // is not scheduled; the kernel may grant less.
    const int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return fd;
}

// A connected TCP pair: the client's end and the accepted end.
std::pair<int, int> tcpPair(int listener) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopbackAddress(portOf(listener));
    connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // One thread can do both calls in turn because the kernel completes the connect from the
    // listener's backlog. accept returns the oldest waiting connection, so no other may be pending
    // on this listener.
    return {client, accept(listener, nullptr, nullptr)};
}

class NoOwner : public IP2PCEChannelCBBase, public IP2PCEGenericCB {
  public:
    void onConnected(int, const bool&) override {}
    void onRecvReady(int) override {}
    void onDataRcvd(int, char const*, int) override {}
    void onInfoDetected(int, const P2PCEConnectInfo*, const bool&) override {}
    void processEvent(void*, int) override {}
};

// Waits (at most two seconds) for a drain to have `bytes`; what it has.
long arrived(const Drain& drain, long bytes) {
    // UDP may lose packets, so the count may never reach `bytes`; after the limit the smaller
    // count is returned and shows as a share below 1.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (drain.bytes() < bytes && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    return drain.bytes();
}

// `library` and `bare` are totals in seconds over the run: 0.003 s over 1000 iterations gives 3 us
// per send. The ratio needs no division by n, which cancels out.
void report(benchmark::State& state, double library, double bare, double libraryShare,
            double bareShare) {
    const double n = static_cast<double>(state.iterations());
    state.counters["library_us"] = library / n * 1e6;
    state.counters["bare_us"] = bare / n * 1e6;
    state.counters["ratio_to_bare"] = library / bare;
    state.counters["library_arrived_share"] = libraryShare;
    state.counters["bare_arrived_share"] = bareShare;
}

void BM_LocalUdpChannelSend(benchmark::State& state) {
    const int receiver = udpSocket();
    const uint16_t port = portOf(receiver);
    const int bareReceiver = udpSocket();
    const sockaddr_in to = loopbackAddress(portOf(bareReceiver));
    // The drains and the owner are declared before the channel, so the channel is destroyed first,
    // while its owner and the receiving socket still exist.
    Drain drain(receiver);
    Drain bareDrain(bareReceiver);
    NoOwner owner;
    P2PCEChannel_ d;
    d.channelType = PCT_localUdp;
    P2PCEConnectInfo_ local;
    local.host = "127.0.0.1";
    P2PCELocalUdpChannel channel(&d, &local, 0, &owner, nullptr);
    channel.detectConnectionInfo();
    P2PCEConnectInfo_ peer;
    peer.host = "127.0.0.1";
    peer.port = port;
    P2PCEConnectInfoList peers{peer};
    channel.connect(&peers, false, ICE_VERSION_1, 0);
    const std::string packet(kPacket, '\x80');
    const int bare = udpSocket();

    double library = 0;
    double plain = 0;
    benchsupport::alternate(
        state, [&] { benchmark::DoNotOptimize(channel.sendData(packet.data(), kPacket)); },
        [&] {
            benchmark::DoNotOptimize(sendto(bare, packet.data(), kPacket, 0,
                                            reinterpret_cast<const sockaddr*>(&to), sizeof to));
        },
        library, plain);
    // 1000 iterations expect 172000 bytes; if 171140 arrive, that is 995 packets and a share of
    // 0.995.
    const long expected = static_cast<long>(state.iterations()) * kPacket;
    const double libraryShare = double(arrived(drain, expected)) / double(expected);
    const double bareShare = double(arrived(bareDrain, expected)) / double(expected);
    close(bare);
    report(state, library, plain, libraryShare, bareShare);
}
BENCHMARK(BM_LocalUdpChannelSend);

void BM_TcpRelayFramingSend(benchmark::State& state) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in any = loopbackAddress(0);
    bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    listen(listener, 4);

    P2PCENetManager manager(1);
    NoOwner owner;
    P2PCEConnectInfo_ session;
    session.channelType = PCT_RelayTcp;
    session.host = "127.0.0.1";
    P2PCEChannel_ d;
    d.channelType = PCT_RelayTcp;
    const unsigned short serverPort = portOf(listener);
    const unsigned int contentType = 1;
    P2PCERtspMedia media(&owner, nullptr, session, "bench-token", serverPort, contentType, &manager,
                         d);
    // The listener must already be listening here. The accept below takes the session's connection
    // before tcpPair opens another on the same listener; the other way round, the two ends could
    // be swapped.
    media.allocate();
    const int relaySide = accept(listener, nullptr, nullptr);
    const auto [client, accepted] = tcpPair(listener);
    const std::string packet(kPacket, '\x80');
    char frame[kPacket + 4];
    // The bare side's frame is 4 bytes of length and 172 of packet, 176 in all. It is built once,
    // outside the measured calls, so that side pays for the send alone.
    ZTurn::Instance().Encode32(frame, kPacket);
    std::memcpy(frame + 4, packet.data(), kPacket);
    double library = 0;
    double plain = 0;
    double libraryShare = 0;
    double bareShare = 0;
    {
        Drain drain(relaySide);
        Drain bareDrain(accepted);
        // The session's request shows that its connection is up.
        while (drain.bytes() == 0) {
            std::this_thread::yield();
        }
        // The request's bytes must not count as media. With 120 bytes before and 1000 sends, the
        // wait is for 176120, and 120 is taken off again before dividing by 176000.
        const long before = drain.bytes();
        benchsupport::alternate(
            state, [&] { benchmark::DoNotOptimize(media.write(packet.data(), kPacket)); },
            [&] { benchmark::DoNotOptimize(send(client, frame, sizeof frame, MSG_NOSIGNAL)); },
            library, plain);
        const long expected = static_cast<long>(state.iterations()) * long(sizeof frame);
        libraryShare = double(arrived(drain, before + expected) - before) / double(expected);
        bareShare = double(arrived(bareDrain, expected)) / double(expected);
        // Runs after both shares are taken and inside the block, so the drains are still reading
        // while the manager shuts down; their destructors then close relaySide and accepted.
        manager.shutdown();
    }
    close(client);
    close(listener);
    report(state, library, plain, libraryShare, bareShare);
}
BENCHMARK(BM_TcpRelayFramingSend);

}  // namespace

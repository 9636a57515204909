// The cost of sending one RTP packet through a connected media-transport
// component (rm_network_send_data, on to the peer's component, which hands
// it to its client), beside the bare sendto of the same packet to a socket
// drained on the loopback network, the two alternating in one run
// (ratio_to_bare). Each side's packets are counted where they arrive, and
// the cost of a packet that arrived is compared too
// (ratio_to_bare_per_arrived). The two components connect on a local UDP
// path first (real time).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/platform/os/Alternate.h"
#include "sdk/include/rm_network/rm_network.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/rm_network/records.h"
#include "sdk/zcl/zelvo_extension_helper.h"

namespace {

constexpr int kPacket = 172;  // a 20 ms G.711 RTP packet

// One component and what it heard.
struct component {
    tag_service_handle* handle = nullptr;
    tag_service_handle* rtcp = nullptr;
    std::atomic<bool> local{false};
    std::atomic<bool> connected{false};
    std::atomic<long> received{0};
    std::string address;
    uint16_t port = 0;
    zelvo_extension_helper attributes;

    static void callback(int code, void* data, void* context) {
        auto* self = static_cast<component*>(context);
        if (code == rm_network_cb_local_info) {
            auto* r = static_cast<tag_rm_network_local_info*>(data);
            self->address = rm_network::text_of(r->default_address);
            self->port = r->default_port;
            self->attributes = zelvo_extension_helper(r->attributes);
            self->local = r->result == 0;
        } else if (code == rm_network_cb_connection) {
            self->connected = static_cast<tag_rm_network_connection_info*>(data)->reason_code == 0;
        } else if (code == rm_network_cb_data) {
            ++self->received;
        }
    }
};

template <class P>
bool waitFor(P predicate) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A callee towards a peer without ICE, with no NAT: one local UDP channel.
bool make(component& c) {
    static const std::string local = "127.0.0.1";
    tag_rm_network_create_info info{};
    info.thread_priority = 1;
    info.stream_profile.local_peer = {0, true, {0, nullptr}, 0};
    info.stream_profile.remote_peer = {3, false, {0, nullptr}, 7};
    info.stream_profile.host.local_address = rm_network::pod_of(local);
    info.stream_profile.host.network_choice = 1;
    tag_rm_network_handle_list* list = rm_network_create_rtp(&info);
    if (list == nullptr) {
        return false;
    }
    c.handle = list->rtp;
    c.rtcp = list->rtcp;
    std::free(list);
    rm_network_register_callback(c.handle, &component::callback, &c);
    rm_network_start(c.handle);
    rm_network_get_local_connection_info(c.handle, nullptr, 5000);
    return waitFor([&] { return c.local.load(); });
}

void connect(component& from, const component& to) {
    tag_rm_network_remote_dest_info peer{};
    peer.remote_context = 1;
    peer.default_address = rm_network::pod_of(to.address);
    peer.default_port = to.port;
    peer.attributes = to.attributes.getList();
    rm_network_set_remote_dest(from.handle, &peer, 5000);
}

void release(component& c) {
    for (tag_service_handle* h : {c.handle, c.rtcp}) {
        rm_network_stop(h);
        rm_network_release(h);
    }
}

int udpSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void BM_RtpThroughConnectedComponents(benchmark::State& state) {
    P2PCEConfig::instance()->setLocalIp("127.0.0.1");
    component a;
    component b;
    if (!make(a) || !make(b)) {
        state.SkipWithError("no candidates");
        return;
    }
    connect(a, b);
    connect(b, a);
    if (!waitFor([&] { return a.connected.load() && b.connected.load(); })) {
        state.SkipWithError("not connected");
        release(a);
        release(b);
        return;
    }
    const std::string packet(kPacket, '\x80');
    const tag_rm_network_raw_data raw{kPacket, packet.data()};

    // The bare call: sendto to a socket that a thread drains and counts.
    const int receiver = udpSocket();
    sockaddr_in to{};
    socklen_t size = sizeof to;
    getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &size);
    std::atomic<bool> draining{true};
    std::atomic<long> bareReceived{0};
    std::thread drain([&] {
        char buffer[2048];
        while (draining) {
            pollfd p{receiver, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && recv(receiver, buffer, sizeof buffer, 0) > 0) {
                ++bareReceived;
            }
        }
    });
    const int bare = udpSocket();

    double library = 0;
    double plain = 0;
    benchsupport::alternate(
        state, [&] { benchmark::DoNotOptimize(rm_network_send_data(a.handle, &raw)); },
        [&] {
            benchmark::DoNotOptimize(sendto(bare, packet.data(), kPacket, 0,
                                            reinterpret_cast<const sockaddr*>(&to), sizeof to));
        },
        library, plain);
    // What arrives: each side's packets, counted once they stop coming.
    const long sent = static_cast<long>(state.iterations());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((b.received.load() < sent || bareReceived.load() < sent) &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    draining = false;
    drain.join();
    close(bare);
    close(receiver);

    const double n = static_cast<double>(state.iterations());
    const double libraryShare = double(b.received.load()) / n;
    const double bareShare = double(bareReceived.load()) / n;
    state.counters["library_us"] = library / n * 1e6;
    state.counters["bare_us"] = plain / n * 1e6;
    state.counters["ratio_to_bare"] = library / plain;
    state.counters["library_arrived_share"] = libraryShare;
    state.counters["bare_arrived_share"] = bareShare;
    // The cost of each packet that arrived, side against side.
    state.counters["ratio_to_bare_per_arrived"] =
        (library / std::max(libraryShare, 1e-9)) / (plain / std::max(bareShare, 1e-9));
    release(a);
    release(b);
}
BENCHMARK(BM_RtpThroughConnectedComponents)->Iterations(20000);

}  // namespace

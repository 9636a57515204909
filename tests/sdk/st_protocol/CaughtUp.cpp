#include "tests/sdk/st_protocol/CaughtUp.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sip/Statistics.h"
#include "sdk/st_protocol/RsipConnection.h"
#include "sdk/st_protocol/service.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/barrier.h"

namespace prototest {

namespace {

using Clock = std::chrono::steady_clock;

// What a protocol service's machine saw as it took a barrier.
struct ProtocolView {
    bool taken = false;     // the service was there to take the barrier
    size_t open = 0;        // a stack timer running, and bytes not yet written
    uint64_t messages = 0;  // SIP messages sent and received so far
    uint64_t received = 0;  // bytes its connections handed in
    uint64_t sent = 0;      // bytes its connection's socket took
    bool operator==(const ProtocolView&) const = default;
};

// On the protocol service's thread, which owns its stack.
ProtocolView view_of(zcl::sf::service& s) {
    const st_protocol_rsip_runloop& loop = static_cast<st_protocol::service&>(s).runloop();
    ProtocolView v;
    v.taken = true;
    // Every transaction that awaits an answer runs a timer of the stack.
    v.open = loop.pump_timer_ms() ? 1 : 0;
    if (const resip::RsipConnection* c = loop.connection()) {
        v.open += c->pending_bytes();
        v.sent = c->bytes_written();
    }
    const sip::Statistics& st = loop.statistics();
    v.messages = st.requestsSent + st.requestsReceived + st.responsesSent + st.responsesReceived;
    v.received = loop.bytes_received();
    return v;
}

// Whether nothing is on its way between a service that took its barrier
// and its server: the service was handed what the server wrote to it (a
// message the stack absorbs, such as the ACK of a refusal, counts all the
// same), and the server passed on what the service wrote.
bool nothing_on_the_way(const std::vector<ProtocolView>& views,
                        const std::vector<ServerTraffic>& traffic) {
    for (size_t i = 0; i < views.size() && i < traffic.size(); ++i) {
        if (views[i].taken &&
            (views[i].received < traffic[i].written || traffic[i].read < views[i].sent)) {
            return false;
        }
    }
    return true;
}

// Shared with the barriers' calls, which may outlive a wait that ran out.
struct Gate {
    std::mutex mutex;
    std::condition_variable passed;
    size_t count = 0;
    bool protocols = false;
    std::vector<ProtocolView> views;
};

// Posts a barrier through each service (a released one is passed over)
// and pumps until all have passed; false when that takes past `limit`.
bool pass_barriers(const std::vector<tag_service_handle*>& services, bool protocols,
                   const std::function<size_t()>& pump, Clock::time_point limit, size_t& performed,
                   std::vector<ProtocolView>& views) {
    auto gate = std::make_shared<Gate>();
    gate->protocols = protocols;
    gate->views.resize(services.size());
    size_t posted = 0;
    for (size_t i = 0; i < services.size(); ++i) {
        (void)zcl::sf::service::use(services[i], [&](zcl::sf::service& s) {
            ++posted;
            zcl::sf::service* service = &s;
            zcl::smx::post_barrier(s.get_queue(), [gate, service, i](bool taken) {
                const ProtocolView v =
                    taken && gate->protocols ? view_of(*service) : ProtocolView{};
                std::lock_guard<std::mutex> lock(gate->mutex);
                gate->views[i] = v;
                ++gate->count;
                gate->passed.notify_all();
            });
        });
    }
    std::unique_lock<std::mutex> lock(gate->mutex);
    while (gate->count < posted) {
        // A machine may wait for the main loop: keep it turning.
        lock.unlock();
        performed += pump();
        lock.lock();
        if (Clock::now() > limit) {
            return false;
        }
        (void)gate->passed.wait_for(lock, std::chrono::milliseconds(1),
                                    [&] { return gate->count >= posted; });
    }
    views = gate->views;
    return true;
}

}  // namespace

bool caught_up(const std::vector<tag_service_handle*>& upper,
               const std::vector<tag_service_handle*>& protocols,
               const std::function<size_t()>& pump, Requests requests,
               const std::function<std::vector<ServerTraffic>()>& traffic) {
    constexpr int kQuietRounds = 2;
    const auto limit = Clock::now() + std::chrono::seconds(10);
    std::vector<ProtocolView> before;
    int quiet = 0;
    while (quiet < kQuietRounds) {
        std::vector<ProtocolView> none;
        std::vector<ProtocolView> views;
        size_t performed = pump();
        if (!pass_barriers(upper, false, pump, limit, performed, none) ||
            !pass_barriers(protocols, true, pump, limit, performed, views)) {
            return false;
        }
        const bool answered = requests == Requests::mayStayOpen ||
                              std::all_of(views.begin(), views.end(),
                                          [](const ProtocolView& v) { return v.open == 0; });
        // Read after the views: what the server wrote since counts against
        // them, and what it read since was written before them.
        const bool arrived = !traffic || nothing_on_the_way(views, traffic());
        quiet = performed == 0 && answered && arrived && views == before ? quiet + 1 : 0;
        before = std::move(views);
    }
    return true;
}

}  // namespace prototest

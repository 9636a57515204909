/*
 * Records what components report to their client and takes two ends of a call over the loopback
 * network from creation to exchanged packets. The components run on threads of their own, so their
 * reports are stored under a mutex and the test polls copies of them. An end is first created,
 * then detection fills its local reports, and connecting builds each peer record from the other
 * end's first report; packets can be exchanged only after that. Waiting for timers moves the
 * manual clock, while waiting for packets uses real time.
 */
#include "tests/sdk/rm_network/RmNetworkTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/UserDefaults.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/rm_network/network_config.h"
#include "sdk/rm_network/records.h"

namespace rmnettest {

// `context` is the recorder given at registration and must outlive it. The lock is needed because
// the component's thread may be adding a report while the test reads.
void reports::callback(int code, void* data, void* context) {
    auto* self = static_cast<reports*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    switch (code) {
        case rm_network_cb_local_info: {
            auto* r = static_cast<tag_rm_network_local_info*>(data);
            // The texts become strings of the recorder's own, so they stay readable after the
            // callback returns.
            self->locals_.push_back({r->result, rm_network::text_of(r->error),
                                     rm_network::text_of(r->default_address), r->default_port,
                                     zelvo_extension_helper(r->attributes)});
            break;
        }
        case rm_network_cb_connection: {
            auto* r = static_cast<tag_rm_network_connection_info*>(data);
            self->connections_.push_back(
                {r->remote_context, rm_network::text_of(r->reason), r->reason_code});
            break;
        }
        case rm_network_cb_channel_status: {
            auto* r = static_cast<tag_rm_network_channel_status*>(data);
            self->statuses_.push_back({r->channel, r->active != 0, r->connected != 0});
            break;
        }
        case rm_network_cb_data: {
            auto* r = static_cast<tag_rm_network_raw_data*>(data);
            // The explicit length keeps a packet whole even when it contains zero bytes.
            self->data_.emplace_back(r->data, static_cast<size_t>(r->length));
            break;
        }
        default:
            break;
    }
}

// Like the other accessors, returns a copy made under the lock, so the caller can walk it while
// more reports arrive. A later call may return more entries.
std::vector<reports::local> reports::locals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return locals_;
}
std::vector<reports::connection> reports::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}
std::vector<reports::status> reports::statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}
std::vector<std::string> reports::data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

tag_rm_network_create_info create_info(const profile_texts& t, bool callee, int local_ice,
                                       int remote_ice, int nat, int choice, int priority) {
    // Static because the record keeps only a pointer to these bytes and is returned to the caller.
    static const uint8_t kKeepAlive[12] = {};
    // Zeroed first: the server ports, the early allocation time-out and relay_later stay 0 unless
    // the caller sets them.
    tag_rm_network_create_info info{};
    info.thread_priority = priority;
    tag_rm_network_stream_profile& p = info.stream_profile;
    p.local_peer = {local_ice, callee, rm_network::pod_of(t.token), nat};
    // The remote peer takes the opposite role and has no token. The `nat` argument describes the
    // local peer only; the remote type is fixed at 7.
    p.remote_peer = {remote_ice, !callee, {0, nullptr}, 7};
    p.host.relay_address = rm_network::pod_of(t.relay);
    p.host.stun_address = rm_network::pod_of(t.stun);
    p.host.local_address = rm_network::pod_of(t.local);
    p.host.network_choice = choice;
    info.keep_alive_length = sizeof kKeepAlive;
    info.keep_alive_payload = kKeepAlive;
    info.keep_alive_period = 25000;
    info.media_kind = 0;
    return info;
}

std::set<int> channelTypes(const reports::local& l) {
    std::set<int> types;
    const tag_zelvo_extension_data_list list = l.attributes.getList();
    for (int i = 0; i < list.count; ++i) {
        const std::string text = rm_network::text_of(list.data[i].value);
        const size_t blank = text.rfind(' ');
        if (rm_network::text_of(list.data[i].key) == "candidate" && blank != std::string::npos) {
            types.insert(std::atoi(text.c_str() + blank + 1));
        }
    }
    return types;
}

// `info` points into this object's own address and attributes, which is why they are copied from
// the report first and why the record cannot be copied: a copy would still point into the source.
peer_record::peer_record(const reports::local& l, int context)
    : address(l.address), attributes(l.attributes) {
    info.remote_context = context;
    info.default_address = rm_network::pod_of(address);
    info.default_port = static_cast<uint16_t>(l.port);
    info.attributes = attributes.getList();
}

void StreamFixture::SetUp() {
    zcltest::ZclFixture::SetUp();
    // Taken before any component exists; TearDown expects to come back to this number.
    threads_before_ = zcltest::live_threads_after_reaping();
    // Everything is logged: no secret may show up in it.
    configureLog(1, 1, 1 << 26);
    P2PCEConfig::P2PCEChutdown();
    P2PCEConfig::instance()->setLocalIp("127.0.0.1");
    rm_network::network_config::reset();
}

// Both ends are released before anything is checked, so that the log covers their shutdown too and
// their threads have had the chance to end.
void StreamFixture::TearDown() {
    release(caller);
    release(callee);
    EXPECT_EQ(count(texts.token), 0);
    // Every thread of the released components (machines, network loops,
    // name look-ups) is joined once the reaper has been drained.
    EXPECT_EQ(zcltest::live_threads_after_reaping(), threads_before_);
    // The configuration is shared by the whole process, so it is dropped here as well and the next
    // test does not inherit this one's address or ports.
    rm_network::network_config::reset();
    P2PCEConfig::P2PCEChutdown();
    zcltest::ZclFixture::TearDown();
}

void StreamFixture::release(end& e) {
    for (tag_service_handle* h : {e.rtp, e.rtcp}) {
        // An end that was never created, or was released before, passes null handles through these
        // calls. Clearing the handles below is what makes a second release harmless.
        rm_network_stop(h);
        rm_network_release(h);
    }
    e.rtp = nullptr;
    e.rtcp = nullptr;
}

void StreamFixture::relay_ports(const std::string& text) {
    os::UserDefaults::standard().setString("CsTurnPortStr", text);
    // The reset follows the write, so that the next choice of a port starts from the new list.
    // Call this before creating the ends that should use it.
    rm_network::network_config::reset();
}

void StreamFixture::create(end& e, bool callee_end, int choice, uint16_t stun_port,
                           uint16_t relay_port, uint32_t early_allocation, bool relay_later) {
    tag_rm_network_create_info info = create_info(texts, callee_end, 0, 0, 7, choice, 1);
    info.early_allocation_timeout = early_allocation;
    info.stream_profile.host.stun_port = stun_port;
    info.stream_profile.host.relay_port = relay_port;
    // Takes back the relay address, port and token filled in above, so `relay_port` has no effect
    // here; giveRelay supplies all three later.
    if (relay_later) {
        info.relay_later = 1;
        info.stream_profile.host.relay_address = {0, nullptr};
        info.stream_profile.host.relay_port = 0;
        info.stream_profile.local_peer.relay_token = {0, nullptr};
    }
    tag_rm_network_handle_list* list = rm_network_create_rtp(&info);
    // A failed assertion leaves only this function, with the handles still null.
    ASSERT_NE(list, nullptr);
    e.rtp = list->rtp;
    e.rtcp = list->rtcp;
    std::free(list);
    // The address of the end's recorder is registered, so the end must stay where it is until it
    // has been released.
    ASSERT_NE(rm_network_register_callback(e.rtp, &reports::callback, &e.rtp_seen), nullptr);
    ASSERT_NE(rm_network_register_callback(e.rtcp, &reports::callback, &e.rtcp_seen), nullptr);
}

int StreamFixture::giveRelay(end& e, uint16_t relay_port) {
    // Kept in a named string because the relay record only points to the text, which must last
    // through the call.
    const std::string address = "127.0.0.1";
    const tag_rm_network_relay_info relay{rm_network::pod_of(address), relay_port,
                                          rm_network::pod_of(texts.token)};
    return rm_network_set_relay(e.rtp, &relay);
}

void StreamFixture::askCandidates(end& e) {
    for (tag_service_handle* h : {e.rtp, e.rtcp}) {
        rm_network_start(h);
        // The time-out is in milliseconds of the manual clock: a request that gets no answer ends
        // after 10 seconds of advance().
        ASSERT_EQ(rm_network_get_local_connection_info(h, nullptr, 10000), 1);
    }
}

// Tests `done` before each step, so a condition that already holds moves no clock. The defaults
// cover 400 steps of 10 ms, or 4 seconds of manual time. `done` runs on the test's thread while
// components work, so it should read only guarded state.
bool StreamFixture::drive(const std::function<bool()>& done, int step_ms, int steps) {
    for (int i = 0; i < steps; ++i) {
        if (done()) {
            return true;
        }
        advance(std::chrono::milliseconds(step_ms));
        // Measured on the real clock, since the manual one stands still while other threads work
        // on what the step set off. The wait ends early once `done` holds.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
    }
    // Catches a condition that became true during the last step.
    return done();
}

void StreamFixture::detectBoth() {
    for (end* e : {&caller, &callee}) {
        for (tag_service_handle* h : {e->rtp, e->rtcp}) {
            rm_network_start(h);
            ASSERT_EQ(rm_network_get_local_connection_info(h, nullptr, 10000), 1);
        }
    }
    // 1000 steps of 20 ms make 20 seconds, twice the requests' time-out. A request that times out
    // therefore still reports, and its error text shows in the check below.
    ASSERT_TRUE(drive(
        [&] {
            return !caller.rtp_seen.locals().empty() && !caller.rtcp_seen.locals().empty() &&
                   !callee.rtp_seen.locals().empty() && !callee.rtcp_seen.locals().empty();
        },
        20, 1000));
    for (reports* r : {&caller.rtp_seen, &caller.rtcp_seen, &callee.rtp_seen, &callee.rtcp_seen}) {
        ASSERT_EQ(r->locals()[0].result, 0) << r->locals()[0].error;
    }
}

void StreamFixture::connectBoth() {
    // Needs a completed detectBoth, as the first report is taken without a check. The name tells
    // who receives the record: `to_caller_rtp` carries the callee's candidates to the caller.
    peer_record to_caller_rtp(callee.rtp_seen.locals()[0]);
    peer_record to_caller_rtcp(callee.rtcp_seen.locals()[0]);
    peer_record to_callee_rtp(caller.rtp_seen.locals()[0]);
    peer_record to_callee_rtcp(caller.rtcp_seen.locals()[0]);
    ASSERT_EQ(rm_network_set_connection_mode(caller.rtp, 2), 1);
    ASSERT_EQ(rm_network_set_connection_mode(callee.rtp, 2), 1);
    ASSERT_EQ(rm_network_set_remote_dest(caller.rtp, &to_caller_rtp.info, 10000), 1);
    ASSERT_EQ(rm_network_set_remote_dest(caller.rtcp, &to_caller_rtcp.info, 10000), 1);
    ASSERT_EQ(rm_network_set_remote_dest(callee.rtp, &to_callee_rtp.info, 10000), 1);
    ASSERT_EQ(rm_network_set_remote_dest(callee.rtcp, &to_callee_rtcp.info, 10000), 1);
    ASSERT_TRUE(drive(
        [&] {
            return !caller.rtp_seen.connections().empty() &&
                   !caller.rtcp_seen.connections().empty() &&
                   !callee.rtp_seen.connections().empty() &&
                   !callee.rtcp_seen.connections().empty();
        },
        100, 200));
    for (reports* r : {&caller.rtp_seen, &caller.rtcp_seen, &callee.rtp_seen, &callee.rtcp_seen}) {
        ASSERT_EQ(r->connections()[0].code, 0) << r->connections()[0].reason;
        // The context is peer_record's default of 1, handed back by the component.
        EXPECT_EQ(r->connections()[0].context, 1);
    }
}

bool StreamFixture::has(reports& r, const std::string& packet) {
    // One copy is searched, because the begin and end of two data() calls would belong to
    // different vectors.
    const auto d = r.data();
    return std::find(d.begin(), d.end(), packet) != d.end();
}

// Gives the number of bytes sent, or -1 when the component refuses. The record points into
// `packet` for the length of the call.
int StreamFixture::send(tag_service_handle* h, const std::string& packet) {
    tag_rm_network_raw_data raw{static_cast<int32_t>(packet.size()), packet.data()};
    return rm_network_send_data(h, &raw);
}

void StreamFixture::exchange(const std::string& tag) {
    struct Leg {
        tag_service_handle* from;
        reports* to;
        const char* name;
    };
    const Leg legs[] = {{caller.rtp, &callee.rtp_seen, "rtp a->b"},
                        {callee.rtp, &caller.rtp_seen, "rtp b->a"},
                        {caller.rtcp, &callee.rtcp_seen, "rtcp a->b"},
                        {callee.rtcp, &caller.rtcp_seen, "rtcp b->a"}};
    for (const Leg& l : legs) {
        // The tag and leg make each text unique, such as "first rtp a->b" after the leading byte.
        // has() searches everything received so far, so a tag used twice would match the earlier
        // packet. The blank after \x80 also ends the hex escape.
        const std::string packet = "\x80 " + tag + " " + l.name;
        EXPECT_EQ(send(l.from, packet), static_cast<int>(packet.size()));
        EXPECT_TRUE(zcltest::eventually([&] { return has(*l.to, packet); })) << packet;
    }
}

bool StreamFixture::activeOn(reports& r, std::vector<int> channels) {
    // Looks through all status reports so far, not just the latest, so a channel that was active
    // once still counts after it has gone inactive.
    return zcltest::eventually([&] {
        for (const reports::status& s : r.statuses()) {
            if (s.active && s.connected &&
                std::find(channels.begin(), channels.end(), s.channel) != channels.end()) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace rmnettest

/*
 * Drives call sessions for the tests and records what they report. Events enter through the log's
 * callback, which turns each payload into a plain record under a mutex, and the test thread reads
 * copies of those records while it waits. The fixture builds sessions on top of the two protocol
 * parties, always in the order create, register the log, start. Its waits pump the loop until a
 * count in a log or at the relay is reached, and those counts are cumulative. Sessions have to be
 * stopped and released before the base fixture takes the parties down.
 */
#include "tests/sdk/st_session/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "sdk/zcl/strings.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace sesstest {

using prototest::pod;

// `context` is the log given at registration, so that log must outlive the session's reports. The
// code alone decides which type `data` is cast to, so a case placed in the wrong group would read
// the wrong struct. Header texts are copied into strings here, and the lock is taken only for the
// final append.
void CallLog::callback(int code, void* data, void* context) {
    auto* log = static_cast<CallLog*>(context);
    Report r;
    r.code = code;
    auto take_custom = [&](const tag_zelvo_custom_data& c) {
        // A negative count becomes 0: cast directly, -1 would turn into a huge size_t and the code
        // below would read an entry that isn't there.
        r.headers = c.headers.count > 0 ? static_cast<size_t>(c.headers.count) : 0;
        if (r.headers > 0) {
            r.first_header = zcl::pod::copy(c.headers.data[0].key) + ": " +
                             zcl::pod::copy(c.headers.data[0].value);
        }
    };
    switch (code) {
        case st_session_cb_allocation_fail: {
            const auto* f = static_cast<const tag_st_session_allocation_fail*>(data);
            r.permanent = f->permanent;
            r.status = f->status_code;
            break;
        }
        case st_session_cb_ringing:
        case st_session_cb_progress:
        case st_session_cb_connected:
        case st_session_cb_connected_ringing:
        case st_session_cb_connected_progress:
        case st_session_cb_update_ok:
        case st_session_cb_remote_update: {
            const auto* m = static_cast<const tag_st_session_event_mid_session*>(data);
            r.media = m->media.media.count;
            take_custom(m->custom);
            break;
        }
        case st_session_cb_released:
        case st_session_cb_update_fail:
        case st_session_cb_remote_update_fail: {
            const auto* f = static_cast<const tag_st_session_event_fail*>(data);
            r.reason = f->reason;
            r.status = f->status_code;
            take_custom(f->custom);
            break;
        }
        case st_session_cb_allocation_ok:
        case st_session_cb_auth_challenge:
        case st_session_cb_custom_msg:
            take_custom(*static_cast<const tag_zelvo_custom_data*>(data));
            break;
        case st_session_cb_custom_msg_ok:
        case st_session_cb_custom_msg_fail:
            // Here `data` points to a pointer: one dereference gives back the context passed when
            // the message was sent, which tests compare by address.
            r.context = *static_cast<void* const*>(data);
            break;
        // Codes without a case must carry no payload. The report is still recorded, but a code
        // that brings data fails the test until it gets a case above.
        default:
            EXPECT_EQ(data, nullptr) << "code " << code;
            break;
    }
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->reports_.push_back(std::move(r));
}

std::vector<Report> CallLog::reports() const {
    // Returns a snapshot, so callers iterate without holding the lock. The readers below go
    // through here and must not hold the mutex themselves, since it isn't recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::vector<int> CallLog::codes() const {
    std::vector<int> out;
    for (const Report& r : reports()) {
        out.push_back(r.code);
    }
    return out;
}

size_t CallLog::count(int code) const {
    size_t n = 0;
    for (const Report& r : reports()) {
        n += r.code == code ? 1 : 0;
    }
    return n;
}

Report CallLog::last(int code) const {
    Report found;
    for (const Report& r : reports()) {
        // No early exit: each later match overwrites the earlier one, so the newest report wins.
        if (r.code == code) {
            found = r;
        }
    }
    return found;
}

void CallLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
}

Media::Media(int mode, const std::string& header, const std::string& pstn)
    : header_value(header), pstn_value(pstn) {
    // Built from the member strings, not the constructor's parameters, so the texts belong to this
    // object.
    headers.push_back({pod("Z-Call-Kind"), pod(header_value)});
    if (!pstn_value.empty()) {
        headers.push_back({pod("Z-PSTN-Info"), pod(pstn_value)});
    }
    audio.type = st_media_audio;
    audio.mode = mode;
    audio.address = pod("192.0.2.10");
    audio.port = 4000;
    plain.media.address = pod("192.0.2.10");
    plain.media.media = {1, sizeof(tag_st_media_info), &audio};
    // Set last, because a further push_back could move the array and leave this pointer dangling.
    // This pointer and the one to `audio` point into the object itself, which is why it can't be
    // copied.
    plain.custom.headers = {static_cast<int32_t>(headers.size()), headers.data()};
}

st_session::service& Session::service() const {
    // Needs a live handle of this service type, as the cast's result is dereferenced at once.
    return *dynamic_cast<st_session::service*>(zcl::sf::service::from_handle(handle));
}

st_session::system& Session::sys() const {
    return service().get_system();
}

// A fatal assertion only returns from this function, so callers have to check for failure
// themselves. Each step waits for its report before the next begins, which keeps one update from
// overlapping another.
void hold_resume_and_message(Session& caller, Session& callee, const ReportWait& wait) {
    const Media hold(st_media_sendonly, "hold");
    ASSERT_TRUE(st_session_update_media(caller.handle, &hold.plain));
    ASSERT_TRUE(wait(callee, st_session_cb_remote_update));
    EXPECT_EQ(callee.log.last(st_session_cb_remote_update).first_header, "Z-Call-Kind: hold");
    EXPECT_EQ(callee.log.last(st_session_cb_remote_update).media, 1u);
    const Media held(st_media_recvonly, "held");
    ASSERT_TRUE(st_session_accept_update(callee.handle, &held.plain));
    ASSERT_TRUE(wait(caller, st_session_cb_update_ok));
    ASSERT_TRUE(wait(callee, st_session_cb_remote_update_ok));
    EXPECT_EQ(caller.log.last(st_session_cb_update_ok).first_header, "Z-Call-Kind: held");

    // One record serves both ends, since sendrecv reads the same from either side, unlike the
    // sendonly and recvonly pair above.
    const Media resume(st_media_sendrecv, "resume");
    ASSERT_TRUE(st_session_update_media(callee.handle, &resume.plain));
    ASSERT_TRUE(wait(caller, st_session_cb_remote_update));
    ASSERT_TRUE(st_session_accept_update(caller.handle, &resume.plain));
    ASSERT_TRUE(wait(callee, st_session_cb_update_ok));
    ASSERT_TRUE(wait(caller, st_session_cb_remote_update_ok));

    tag_zelvo_extension_data note{pod("Z-Note"), pod("typing")};
    tag_zelvo_custom_data custom{};
    custom.headers = {1, &note};
    int context = 7;
    ASSERT_TRUE(st_session_send_custom_msg(caller.handle, &custom, &context));
    ASSERT_TRUE(wait(callee, st_session_cb_custom_msg));
    EXPECT_EQ(callee.log.last(st_session_cb_custom_msg).first_header, "Z-Note: typing");
    ASSERT_TRUE(wait(caller, st_session_cb_custom_msg_ok));
    EXPECT_EQ(caller.log.last(st_session_cb_custom_msg_ok).context, &context);
    ASSERT_TRUE(st_session_send_custom_msg(callee.handle, &custom, &context));
    ASSERT_TRUE(wait(caller, st_session_cb_custom_msg));
}

void SessionFixture::SetUp() {
    dialogtest::DialogFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(make_parties());
}

void SessionFixture::TearDown() {
    // Covers only the two member sessions, and skips those never made or already released. A test
    // with a Session of its own must release it itself.
    for (Session* s : {&caller, &callee}) {
        if (s->handle != nullptr) {
            stop_and_release(*s);
        }
    }
    dialogtest::DialogFixture::TearDown();
}

void SessionFixture::make_outgoing(Session& s, dialogtest::Party& p, const std::string& remote) {
    tag_st_session_create_info info{};
    info.thread_priority = 1;
    info.version_major = 1;
    info.protocol = p.handle;
    info.session_dir = st_session_dir_outgoing;
    info.local_number = pod(p.user);
    info.local_display_name = pod(p.user + " L");
    info.remote_number = pod(remote);
    info.remote_display_name = pod(remote + " R");
    s.handle = st_session_create(&info);
    ASSERT_NE(s.handle, nullptr);
    // Registered before the start, so that no early report is missed.
    ASSERT_NE(st_session_register_callback(s.handle, &CallLog::callback, &s.log), nullptr);
    ASSERT_TRUE(st_session_start(s.handle));
}

void SessionFixture::make_incoming(Session& s, dialogtest::Party& p) {
    const dialogtest::SessionNotice n = p.log.last(st_protocol_register_incoming_session);
    // With no incoming call in the party's log the session is null and this stops the set-up, so
    // wait for that notice before calling.
    ASSERT_NE(n.session, nullptr);
    tag_st_session_create_info info{};
    info.thread_priority = 1;
    info.version_major = 1;
    info.protocol = p.handle;
    info.session_dir = st_session_dir_incoming;
    info.local_number = pod(p.user);
    info.remote_number = pod(n.remote_id);
    info.protocol_session = n.session;
    info.session_refresher = n.local_refresher;
    // Zero or a negative timer gives 0; a plain cast would make -1 into 4294967295.
    info.session_expires = n.session_timer > 0 ? static_cast<uint32_t>(n.session_timer) : 0;
    s.handle = st_session_create(&info);
    ASSERT_NE(s.handle, nullptr);
    ASSERT_NE(st_session_register_callback(s.handle, &CallLog::callback, &s.log), nullptr);
    ASSERT_TRUE(st_session_start(s.handle));
}

void SessionFixture::call_between_sessions() {
    ASSERT_NO_FATAL_FAILURE(make_outgoing(caller, alice, "bob"));
    const Media m;
    ASSERT_TRUE(st_session_make_outgoing(caller.handle, &m.plain));
    ASSERT_TRUE(wait_code(bob, st_protocol_register_incoming_session));
    ASSERT_NO_FATAL_FAILURE(make_incoming(callee, bob));
}

void SessionFixture::connect_sessions() {
    ASSERT_NO_FATAL_FAILURE(call_between_sessions());
    const Media m;
    ASSERT_TRUE(st_session_ring_incoming(callee.handle, &m.plain));
    ASSERT_TRUE(wait_report(caller, st_session_cb_ringing));
    ASSERT_TRUE(st_session_accept_incoming(callee.handle, &m.plain));
    ASSERT_TRUE(wait_report(caller, st_session_cb_connected));
    // Waiting for the acknowledgement too means tests start with the handshake finished at both
    // ends.
    ASSERT_TRUE(wait_report(callee, st_session_cb_acknowledged));
}

void SessionFixture::call_peer() {
    ASSERT_NO_FATAL_FAILURE(make_outgoing(caller, alice, "bob"));
    const Media m;
    ASSERT_TRUE(st_session_make_outgoing(caller.handle, &m.plain));
    ASSERT_TRUE(wait_code(bob, st_protocol_register_incoming_session));
    peer = bob.log.last(st_protocol_register_incoming_session).session;
    ASSERT_NE(peer, nullptr);
}

// Stops before the ACK on purpose: a test wanting an established call must acknowledge with
// `caller_session`, and one testing the missing ACK just moves the clock.
void SessionFixture::accept_from_peer(void*& caller_session) {
    ASSERT_NO_FATAL_FAILURE(call(caller_session, peer));
    ASSERT_NO_FATAL_FAILURE(make_incoming(callee, bob));
    const Media m;
    ASSERT_TRUE(st_session_accept_incoming(callee.handle, &m.plain));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_connected));
}

bool SessionFixture::wait_report(Session& s, int code, size_t times) {
    // Counts from the log's start or last clear, so an earlier report of the same code satisfies
    // it at once; pass `times` to wait for a further one.
    return pump_until([&] { return s.log.count(code) >= times; });
}

void SessionFixture::advance_seconds(int seconds, int step) {
    for (int moved = 0; moved < seconds; moved += step) {
        // The last step is cut to fit: 59 seconds in steps of 10 are five tens and a nine.
        // Settling after each step lets due timers take effect before the clock moves again.
        // `step` must be positive or the loop never ends.
        advance(std::chrono::seconds(std::min(step, seconds - moved)));
        settle();
    }
}

std::vector<tag_service_handle*> SessionFixture::upper_services() {
    std::vector<tag_service_handle*> made;
    for (const Session* s : {&caller, &callee}) {
        if (s->handle != nullptr) {
            made.push_back(s->handle);
        }
    }
    return made;
}

size_t SessionFixture::seen_of(const std::string& what) const {
    size_t n = 0;
    for (const std::string& s : relay.summary()) {
        // Compares the whole summary, so "UPDATE" doesn't count "200 UPDATE".
        n += s == what ? 1 : 0;
    }
    return n;
}

bool SessionFixture::wait_seen_of(const std::string& what, size_t n) {
    // Met by n or more; to show that nothing extra was sent, check seen_of afterwards.
    return pump_until([&] { return seen_of(what) >= n; });
}

void SessionFixture::stop(Session& s) {
    // Stopping blocks until the session is done, which may need the loop and clock that this
    // thread drives, so it runs on another thread. The future's destructor waits for that thread,
    // so a stop that never returns would hang here.
    auto stopped = std::async(std::launch::async, [&s] { return st_session_stop(s.handle); });
    // The clock moves on meanwhile: a release that gets no answer ends
    // with its disconnect timer.
    EXPECT_TRUE(pump_until([&] {
        advance(std::chrono::milliseconds(10));
        return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << "stop returns";
    // Asked again because the pumping may have given up before the stop returned.
    if (stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        EXPECT_TRUE(stopped.get());
    } else {
        // Nothing more can be done safely: the wait would outlive the test.
        std::abort();
    }
}

void SessionFixture::stop_and_release(Session& s) {
    stop(s);
    EXPECT_TRUE(st_session_release(s.handle));
    // Cleared so that TearDown and upper_services pass over this session.
    s.handle = nullptr;
}

}  // namespace sesstest

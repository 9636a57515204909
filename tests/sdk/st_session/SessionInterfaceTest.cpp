// The call session's function interface: what it refuses (null records,
// null, forged and released handles, the wrong direction, a version it
// does not have), creation and release with the session table, the
// protocol callback's filter, and the cause and reason tables.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "sdk/st_session/session_table.h"
#include "tests/sdk/st_session/SessionTestSupport.h"

namespace {

using sesstest::Media;

class SessionInterfaceTest : public sesstest::SessionFixture {
  protected:
    // The least that creation needs here: major version 1, alice's protocol service and a
    // direction. Priority 1 gives the session a thread of its own; tests that want another
    // version, protocol or priority overwrite the field before they create.
    tag_st_session_create_info record(int dir) const {
        tag_st_session_create_info info{};
        info.thread_priority = 1;
        info.version_major = 1;
        info.protocol = alice.handle;
        info.session_dir = dir;
        return info;
    }
};

TEST_F(SessionInterfaceTest, VersionAndCreationRefusals) {
    tag_st_session_version v{};
    EXPECT_TRUE(st_session_get_version(&v));
    EXPECT_EQ(v.version_major, 1);
    EXPECT_EQ(v.version_minor, 0);
    EXPECT_FALSE(st_session_get_version(nullptr));

    // The table is shared by the whole process, so later sizes are compared with this starting
    // count and not with zero.
    const size_t attached = st_session::g_Sessions().size();
    EXPECT_EQ(st_session_create(nullptr), nullptr);
    tag_st_session_create_info info = record(st_session_dir_outgoing);
    info.version_major = 2;
    EXPECT_EQ(st_session_create(&info), nullptr);
    EXPECT_GE(count("the required service version is not supported"), 1);
    info.version_major = 1;
    // Neither null nor a handle that was ever given out, so a plain null check would not be enough
    // to refuse it. The version is put back to 1 first, so that the protocol handle is the only
    // thing wrong.
    info.protocol = reinterpret_cast<tag_service_handle*>(0x5a5a);
    EXPECT_EQ(st_session_create(&info), nullptr) << "no protocol session";
    EXPECT_GE(count("Could not create Session Internal Handle"), 1);
    // Three creations have been refused by now, for the null record, for version 2 and for the
    // forged protocol handle, and each of them logs this line.
    EXPECT_GE(count("service create failed"), 3);
    EXPECT_EQ(st_session::g_Sessions().size(), attached) << "nothing left attached";

    // Major version 0 is taken with either minor: 0.0 and 0.7 both create a session, where major 2
    // was refused above.
    for (int minor : {0, 7}) {
        info = record(st_session_dir_outgoing);
        info.version_major = 0;
        info.version_minor = minor;
        tag_service_handle* h = st_session_create(&info);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(st_session::g_Sessions().size(), attached + 1);
        sesstest::Session s;
        s.handle = h;
        stop(s);  // never started: the stop still returns
        EXPECT_TRUE(st_session_release(h));
        EXPECT_EQ(st_session::g_Sessions().size(), attached);
    }
    // Releasing null counts as success, unlike the calls of the next test, which answer false to a
    // null handle.
    EXPECT_TRUE(st_session_release(nullptr));
}

TEST_F(SessionInterfaceTest, EveryCallRefusesNullForgedAndReleasedHandlesAndNullRecords) {
    const tag_st_session_create_info info = record(st_session_dir_outgoing);
    // Released before the calls are tried, so its value was a real handle once. That makes it a
    // different case from null and from 0x1234, which never was one.
    tag_service_handle* stale = st_session_create(&info);
    ASSERT_NE(stale, nullptr);
    EXPECT_TRUE(st_session_release(stale));
    // A live session for the null records further down: with a good handle, a refusal there can
    // only come from the null argument.
    ASSERT_NO_FATAL_FAILURE(make_outgoing(caller, alice, "bob"));

    const Media m;
    tag_zelvo_custom_data custom{};
    using Call = std::function<bool(tag_service_handle*)>;
    // Each entry brings its call down to a bool, so that one loop can try them all; the
    // registration returns a handle and is compared with null for that. The media and custom
    // records passed along are real ones, which leaves the handle as the reason for a refusal.
    // Some lambdas hold m and custom by reference, so both must outlive this list.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"start", [](tag_service_handle* h) { return st_session_start(h); }},
        {"stop", [](tag_service_handle* h) { return st_session_stop(h); }},
        {"register",
         [](tag_service_handle* h) {
             return st_session_register_callback(h, &sesstest::CallLog::callback, nullptr) !=
                    nullptr;
         }},
        {"unregister",
         [](tag_service_handle* h) {
             return st_session_unregister_callback(
                 h, reinterpret_cast<tag_service_callback_handle*>(0x77));
         }},
        {"make_outgoing",
         [&](tag_service_handle* h) { return st_session_make_outgoing(h, &m.plain); }},
        {"ring", [&](tag_service_handle* h) { return st_session_ring_incoming(h, &m.plain); }},
        {"accept", [&](tag_service_handle* h) { return st_session_accept_incoming(h, &m.plain); }},
        {"reject", [](tag_service_handle* h) { return st_session_reject_incoming(h, 0); }},
        {"terminate", [](tag_service_handle* h) { return st_session_terminate(h); }},
        {"update", [&](tag_service_handle* h) { return st_session_update_media(h, &m.plain); }},
        {"accept_update",
         [&](tag_service_handle* h) { return st_session_accept_update(h, &m.plain); }},
        {"reject_update", [](tag_service_handle* h) { return st_session_reject_update(h, 1); }},
        {"custom",
         [&](tag_service_handle* h) { return st_session_send_custom_msg(h, &custom, nullptr); }},
        {"allocate",
         [&](tag_service_handle* h) { return st_session_get_allocation_info(h, &custom); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(nullptr));
        EXPECT_FALSE(call(reinterpret_cast<tag_service_handle*>(0x1234)));
        EXPECT_FALSE(call(stale));
    }

    // Unlike the table above, these calls run while the list is being built, against the live
    // session. The loop after it only reads the results.
    const std::vector<std::pair<const char*, bool>> null_records = {
        {"make_outgoing", st_session_make_outgoing(caller.handle, nullptr)},
        {"ring", st_session_ring_incoming(caller.handle, nullptr)},
        {"accept", st_session_accept_incoming(caller.handle, nullptr)},
        {"update", st_session_update_media(caller.handle, nullptr)},
        {"accept_update", st_session_accept_update(caller.handle, nullptr)},
        {"custom", st_session_send_custom_msg(caller.handle, nullptr, nullptr)},
        {"allocate", st_session_get_allocation_info(caller.handle, nullptr)},
        {"register", st_session_register_callback(caller.handle, nullptr, nullptr) != nullptr},
        {"unregister", st_session_unregister_callback(caller.handle, nullptr)},
    };
    for (const auto& [name, result] : null_records) {
        EXPECT_FALSE(result) << name;
    }
    // Nothing to wait for exists when the expected outcome is silence, so the test lets things
    // settle before it looks at the relay and the log.
    settle();
    EXPECT_EQ(relay.seen_count(), 0u) << "nothing reached the peer";
    EXPECT_TRUE(caller.log.reports().empty());
}

TEST_F(SessionInterfaceTest, DirectionBoundCallsTakeOnlyTheirDirection) {
    const Media m;
    struct Row {
        const char* name;
        std::function<bool(tag_service_handle*)> call;
        int dir;
    };
    // The last column is the direction a call belongs to: 1 for outgoing, 0 for incoming.
    // Direction 2 in the loop below matches no row, so all four calls must refuse it, although the
    // session itself can still be created.
    const Row rows[] = {
        {"st_session_make_outgoing",
         [&](tag_service_handle* h) { return st_session_make_outgoing(h, &m.plain); }, 1},
        {"st_session_ring_incoming",
         [&](tag_service_handle* h) { return st_session_ring_incoming(h, &m.plain); }, 0},
        {"st_session_accept_incoming",
         [&](tag_service_handle* h) { return st_session_accept_incoming(h, &m.plain); }, 0},
        {"st_session_reject_incoming",
         [](tag_service_handle* h) { return st_session_reject_incoming(h, 5); }, 0},
    };
    // Never started: what is queued is not taken.
    for (int dir : {0, 1, 2}) {
        tag_st_session_create_info info = record(dir);
        // Only direction 1 goes without a protocol session; the others get a handle made by
        // alice's service.
        void* session = dir == 1 ? nullptr : st_protocol_create_session_handle(alice.handle);
        info.protocol_session = session;
        tag_service_handle* h = st_session_create(&info);
        ASSERT_NE(h, nullptr);
        for (const Row& row : rows) {
            // A call of the right direction returns true even though the session was never
            // started: the result tells that the call was queued, not that it was carried out.
            EXPECT_EQ(row.call(h), row.dir == dir) << row.name << " dir " << dir;
        }
        EXPECT_TRUE(st_session_release(h));
    }
    // One line for each wrong direction: make_outgoing is refused for 0 and 2, ring_incoming for 1
    // and 2.
    EXPECT_EQ(count("***st_session_make_outgoing Invalid SessionDir"), 2);
    EXPECT_EQ(count("***st_session_ring_incoming Invalid SessionDir"), 2);
}

TEST_F(SessionInterfaceTest, TheProtocolCallbackPostsOnlyToItsAttachedSession) {
    ASSERT_NO_FATAL_FAILURE(call_peer());
    auto& table = st_session::g_Sessions();
    // The address of the session's service object is both its key in the table and the context
    // that the protocol callback is given.
    const void* service = &caller.service();
    st_session::tag_st_sess_rec found;
    ASSERT_TRUE(table.get_entry(service, found));
    EXPECT_EQ(found.protocol_session, caller.sys().protocol_session());
    // The address of a local variable serves as a key that cannot be in the table.
    EXPECT_FALSE(table.get_entry(&found, found)) << "never attached";

    // Another session's code, a registration code and a stranger's context
    // reach nobody.
    tag_st_protocol_session_event_info other{&found, nullptr};
    // The context is right but the protocol session is not: &found differs from the one in the
    // table entry. The zero count of released reports at the end covers this call.
    st_session::st_sess_protocol_callback_fn(st_protocol_session_cancel, &other,
                                             const_cast<void*>(service));
    tag_st_protocol_session_event_info mine{found.protocol_session, nullptr};
    st_session::st_sess_protocol_callback_fn(st_protocol_register_ok, &mine,
                                             const_cast<void*>(service));
    // Here the session and the code are right, but the context is the address of a local record,
    // which has no table entry. A report let through would make the trying count 2.
    st_session::st_sess_protocol_callback_fn(st_protocol_session_trying, &mine, &other);
    const dialogtest::Params p = params("alice");
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, peer, &p.plain));
    // Waiting for a report that is caused later gives the counts below their meaning: whatever the
    // three calls might have posted was posted before it.
    ASSERT_TRUE(wait_report(caller, st_session_cb_connected));
    EXPECT_EQ(caller.log.count(st_session_cb_released), 0u);
    EXPECT_EQ(caller.log.count(st_session_cb_trying), 1u) << "only the real one";
}

// A session without a thread of its own runs on this thread's loop, only
// while the test pumps it: a registration that waited for the machine
// could never return here. Each callback still hears every report from the
// first on, and one unregistered (from another thread, queued behind what
// is queued) hears nothing once the unregistration has returned.
TEST_F(SessionInterfaceTest, CallbacksAreRegisteredWithoutWaitingForTheMachine) {
    tag_st_session_create_info info = record(st_session_dir_outgoing);
    info.thread_priority = 0;
    const std::string remote = "bob";
    info.local_number = prototest::pod(alice.user);
    info.remote_number = prototest::pod(remote);
    caller.handle = st_session_create(&info);
    ASSERT_NE(caller.handle, nullptr);
    sesstest::CallLog second;
    // Both callbacks are registered before the start, so that neither can miss the first report.
    // With no thread running the session yet, the registration has to finish by itself.
    tag_service_callback_handle* const first_handle =
        st_session_register_callback(caller.handle, &sesstest::CallLog::callback, &caller.log);
    tag_service_callback_handle* const second_handle =
        st_session_register_callback(caller.handle, &sesstest::CallLog::callback, &second);
    ASSERT_NE(first_handle, nullptr);
    ASSERT_NE(second_handle, nullptr);
    // The function is the same and only the context differs, yet each registration gets its own
    // handle; that handle later picks which one of the two to remove.
    EXPECT_NE(first_handle, second_handle);
    ASSERT_TRUE(st_session_start(caller.handle));
    const Media m;
    ASSERT_TRUE(st_session_make_outgoing(caller.handle, &m.plain));
    ASSERT_TRUE(wait_code(bob, st_protocol_register_incoming_session));
    ASSERT_TRUE(wait_report(caller, st_session_cb_trying));
    EXPECT_EQ(caller.log.codes(), std::vector<int>{st_session_cb_trying});
    EXPECT_EQ(second.codes(), std::vector<int>{st_session_cb_trying});

    // The unregistration waits for the machine, and the machine moves only while this thread pumps
    // its loop. So another thread makes the call while this one goes on pumping.
    auto unregistered = std::async(std::launch::async, [&] {
        return st_session_unregister_callback(caller.handle, second_handle);
    });
    if (!pump_until([&] {
            // A wait of zero seconds only asks whether the result is there and never blocks the
            // pumping.
            return unregistered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        })) {
        // The wait would outlive the test: nothing more can be done safely.
        ADD_FAILURE() << "the unregistration returns";
        // A future from std::async blocks in its destructor until the task has ended, so merely
        // leaving the test would hang on the stuck call.
        std::abort();
    }
    EXPECT_TRUE(unregistered.get());
    peer = bob.log.last(st_protocol_register_incoming_session).session;
    const dialogtest::Params ringing = params("alice");
    ASSERT_TRUE(st_protocol_alert_incoming_session(bob.handle, peer, &ringing.plain, false));
    ASSERT_TRUE(wait_report(caller, st_session_cb_ringing));
    // The ringing report reached the first callback, so a second entry here would mean that the
    // removed one was still called.
    EXPECT_EQ(second.codes(), std::vector<int>{st_session_cb_trying}) << "unregistered";
}

TEST(SessionTablesTest, CausesReasonsAndTheTable) {
    // Causes 0 to 5 have their statuses; 6 and 99 show that other numbers end at 480, which is
    // also the status of cause 1.
    const std::pair<int, int> statuses[] = {{0, 486}, {1, 480}, {2, 415}, {3, 488},
                                            {4, 600}, {5, 603}, {6, 480}, {99, 480}};
    for (const auto& [cause, status] : statuses) {
        EXPECT_EQ(st_session::reject_status(cause), status) << cause;
    }
    // The negative kind tries a value below the range: it gives 9, as kinds 1 and 5 do.
    const std::pair<int, int> reasons[] = {{0, 0}, {1, 9}, {2, 5}, {3, 6}, {4, 4}, {5, 9}, {-1, 9}};
    for (const auto& [kind, reason] : reasons) {
        EXPECT_EQ(st_session::failure_kind_to_reason(kind), reason) << kind;
    }
    // A table of its own, apart from the global one, so live sessions cannot disturb it. The
    // addresses of two ints serve both as keys and as protocol sessions.
    st_session::st_sess_globals table;
    int a = 0, b = 0;
    table.append({&a, &a, nullptr});
    table.append({&b, &b, nullptr});
    EXPECT_TRUE(table.remove(&a));
    // A key can be removed once only; the second attempt finds nothing and leaves the entry of b
    // alone.
    EXPECT_FALSE(table.remove(&a));
    st_session::tag_st_sess_rec r;
    EXPECT_TRUE(table.get_entry(&b, r));
    EXPECT_EQ(r.protocol_session, &b);
    EXPECT_FALSE(table.get_entry(&a, r));
}

}  // namespace

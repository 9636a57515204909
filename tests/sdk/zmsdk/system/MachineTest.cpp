// The SDK manager's machine over doubles of its components, pumped on the
// test's thread under the manual clock: what each event does in each state,
// the relogin back-off and its failure reports, the stop at the front of
// the queue, the shutdown with calls that stop, one that never does and
// none, the registrations served while stopping, a failing entry action,
// the caller of an outgoing call, the statistics answer, the cap on
// incoming calls and the answer to one that comes outside idle.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zmsdk/in/incoming_record.h"
#include "tests/sdk/zmsdk/in/InviteRecord.h"
#include "tests/sdk/zmsdk/system/MachineFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace machinetest;

// Drives the manager's state machine with post() and wait() and reads the result from the state
// name, the log, the client's recorded callbacks and the recorded operations. A post() handles its
// event, and what that puts in the queue, before it returns, so a check can follow on the next
// line without threads or sleeps. The tests use go() to reach a starting state and call make()
// again where rounds must not share counters, timers or calls. A table crosses events with states;
// the other tests cover what one event in one state cannot show, such as delays, order and the end
// of a shutdown.
class MachineTest : public MachineFixture {};

// What an event does in each state, in the order of kStates: a state's
// name (the transition), "*" (a handler; no state change, nothing
// unexpected), "!" (unexpected: logged and dropped), "" (dropped silently).
struct Row {
    // Used only in the trace text, to tell which row failed.
    const char* event;
    // Takes the fixture as an argument, because the rows are built once while make() renews the
    // machine for each cell.
    std::function<void(MachineTest&)> post;
    // The number the machine logs after "unexpected event: "; with a wrong one a "!" cell would
    // find no matching line.
    int id;
    // Read with the index of kStates, so a new state needs a new column in each row. A row with
    // fewer texts would leave null pointers, from which no std::string may be built.
    const char* outcome[10];
};

// Each cell runs on a new machine: go to the state, note the log counts, add a call that will not
// stop, post, compare. For example, api::stop in idle must end in shutdown, held there by that
// call, while api::stop in shutdown must end in final without waiting for it.
TEST_F(MachineTest, EachEventOfEachStateTransitsIsServedLoggedOrDropped) {
    int sip_session = 0;
    invitetest::InviteRecord invite;
    invite.session(&sip_session);
    // Makes a new pending call for each post, so that no cell gets one which an earlier cell has
    // already dealt with. Its answer function does nothing, as this test looks only at the state
    // and the log.
    const auto incoming = [&] {
        return std::make_shared<zmsdk::in::pending_call>(
            zmsdk::in::make_incoming_record(nullptr, invite.record()),
            [](tag_service_handle*, void*, short) {});
    };
    // clang-format off
    const Row rows[] = {
        {"fatal_error", [](MachineTest& t) { t.post(ev::fatal_error("x")); }, 3,
         {"fatal_error", "fatal_error", "fatal_error", "fatal_error", "fatal_error", "fatal_error", "fatal_error", "", "", "!"}},
        {"relogin_timeout", [](MachineTest& t) { t.post(ev::relogin_timeout()); }, 4,
         {"!", "!", "!", "!", "!", "!", "login", "", "", "!"}},
        {"challenge_reply_timeout", [](MachineTest& t) { t.post(ev::challenge_reply_timeout()); }, 6,
         {"!", "!", "relogin", "!", "!", "!", "!", "", "", "!"}},
        {"notify_session_state", [](MachineTest& t) { t.post(ev::notify_session_state(zmsdk_call_calling)); }, 8,
         {"!", "*", "*", "*", "*", "*", "*", "*", "", "!"}},
        {"nat_type_detected", [](MachineTest& t) { t.post(ev::nat_type_detected(1, PNT_FullCone, "198.51.100.1")); }, 12,
         {"!", "!", "!", "!", "*", "!", "!", "", "", "!"}},
        {"nat_type_detection_error", [](MachineTest& t) { t.post(ev::nat_type_detection_error(1)); }, 13,
         {"!", "!", "!", "!", "*", "!", "!", "", "", "!"}},
        {"notify_pstn_billing", [](MachineTest& t) { t.post(ev::notify_pstn_billing(zmsdk_pstn_call_billing_info_data{})); }, 27,
         {"!", "!", "!", "!", "*", "!", "!", "", "", "!"}},
        {"notify_session_info", [](MachineTest& t) { t.post(ev::notify_session_info(static_cast<zmsdk_call_info>(4))); }, 7,
         {"*", "*", "*", "*", "*", "*", "*", "*", "*", "*"}},
        {"api::create_conf_session", [](MachineTest& t) { t.post(api::create_conf_session(nullptr, call_record(3, "", "", "bob"))); }, 1007,
         {"*", "*", "*", "*", "*", "*", "*", "", "*", "*"}},
        {"api::hangup", [](MachineTest& t) { t.post(api::hangup(nullptr)); }, 1025,
         {"*", "*", "*", "*", "*", "*", "*", "", "*", "*"}},
        {"rmch::channel_error", [](MachineTest& t) { t.post(ev::rmch::channel_error(nullptr, 12105)); }, 6002,
         {"*", "*", "*", "*", "*", "*", "*", "", "*", "*"}},
        {"session_stopped", [](MachineTest& t) { t.post(ev::session_stopped(nullptr)); }, 22,
         {"!", "*", "*", "*", "*", "*", "*", "*", "", "!"}},
        {"sdk_stopped", [](MachineTest& t) { t.post(ev::sdk_stopped()); }, 24,
         {"!", "!", "!", "!", "!", "!", "!", "final", "", "!"}},
        {"api::start", [](MachineTest& t) { t.post(api::start()); }, 1002,
         {"login", "!", "!", "!", "!", "!", "!", "", "", "!"}},
        {"api::challenge_reply", [](MachineTest& t) { t.post(api::challenge_reply("z", "t", "c", "", 2)); }, 1005,
         {"!", "!", "authenticate", "!", "!", "!", "!", "", "", "!"}},
        {"api::connect_ack", [](MachineTest& t) { t.post(api::connect_ack(nullptr)); }, 1009,
         {"*", "*", "*", "*", "*", "*", "*", "*", "*", "*"}},
        {"api::destroy_session", [](MachineTest& t) { t.post(api::destroy_session(nullptr)); }, 1022,
         {"!", "*", "*", "*", "*", "*", "*", "", "", "!"}},
        {"api::stop", [](MachineTest& t) { t.post(api::stop()); }, 1033,
         {"shutdown", "shutdown", "shutdown", "shutdown", "shutdown", "shutdown", "shutdown", "final", "", "shutdown"}},
        {"api::register_callback", [](MachineTest& t) { t.post(api::register_callback(&Client::callback, &t.client)); }, 1003,
         {"*", "*", "*", "*", "*", "*", "*", "*", "*", "*"}},
        {"api::network_changed", [](MachineTest& t) { t.post(api::network_changed()); }, 1050,
         {"*", "*", "relogin", "relogin", "*", "*", "login", "", "*", "*"}},
        {"api::network_changed_force_relogin", [](MachineTest& t) { t.post(api::network_changed_force_relogin()); }, 1049,
         {"*", "relogin", "relogin", "relogin", "relogin", "*", "login", "", "*", "*"}},
        {"streg::authenticating", [](MachineTest& t) { t.post(ev::streg::authenticating("n")); }, 2003,
         {"!", "challenge_reply", "!", "!", "!", "!", "!", "", "", "!"}},
        {"streg::login_ok", [](MachineTest& t) { t.post(ev::streg::login_ok("a", 1, 58, 598)); }, 2004,
         {"!", "idle", "!", "idle", "!", "!", "!", "", "", "!"}},
        {"streg::new_incoming_session", [&](MachineTest& t) { t.post(ev::streg::new_incoming_session(incoming())); }, 2005,
         {"*", "*", "*", "*", "*", "*", "*", "*", "*", "*"}},
        {"streg::logout_ok", [](MachineTest& t) { t.post(ev::streg::logout_ok()); }, 2006,
         {"!", "!", "!", "!", "!", "relogin_timeout", "!", "", "", "!"}},
        {"streg::login_failed", [](MachineTest& t) { t.post(ev::streg::login_failed(7)); }, 2007,
         {"!", "relogin", "relogin", "relogin", "relogin", "!", "!", "", "", "!"}},
        {"streg::network_error", [](MachineTest& t) { t.post(ev::streg::network_error(1)); }, 2008,
         {"!", "relogin", "relogin", "relogin", "relogin", "!", "!", "", "", "!"}},
        {"stacct::account_info", [](MachineTest& t) { t.post(ev::stacct::account_info("<b/>")); }, 4002,
         {"!", "!", "!", "!", "*", "!", "!", "", "", "!"}},
    };
    // clang-format on
    for (const Row& row : rows) {
        for (size_t i = 0; i < std::size(kStates); ++i) {
            const std::string from = kStates[i];
            const std::string outcome = row.outcome[i];
            SCOPED_TRACE(std::string(row.event) + " in " + from);
            make();
            ASSERT_NO_FATAL_FAILURE(go(from));
            // The way to the state may log lines of its own, so the counts are taken after go()
            // and only the differences are compared.
            const std::string unexpected = "unexpected event: " + std::to_string(row.id);
            const int logged = count(unexpected);
            const int lines = static_cast<int>(logLines().size());
            // A call that does not stop keeps a shutdown where it is.
            auto call = std::make_shared<FakeSession>();
            ops->sessions_hang = true;
            // Added only after go(), so that the way to final is not held up by it.
            system->sessions().emplace(call.get(), call);
            row.post(*this);
            // What is left after the three marks is a state's name. For the marks the state must
            // stay the one the cell started in.
            const bool transits = outcome != "*" && outcome != "!" && !outcome.empty();
            EXPECT_EQ(state(), transits ? outcome : from);
            EXPECT_EQ(count(unexpected) - logged, outcome == "!" ? 1 : 0);
            if (outcome.empty()) {
                // Only the event's own "firing event" line.
                EXPECT_EQ(static_cast<int>(logLines().size()), lines + 1)
                    << "dropped with a log line";
            }
        }
    }
}

// Each round goes from login through relogin and relogin_timeout back to login on the same
// machine. The attempts therefore add up from 1 to 7, and the steps have to stay in this order.
TEST_F(MachineTest, TheReloginBackOffGrowsWithTheFailuresAndTheClientHearsFromTheSecondOn) {
    struct Step {
        double random;
        unsigned int attempts;  // before the failure, counted by the sign-ins
        int delay_ms;           // of the back-off that follows
        bool reported;          // zmsdk_cb_authentication {1}
    };
    // The delay is 500 ms plus the random share of 60 s x 1.5^(n - 1),
    // at most 600 s; n = 0 (a loss after a success) is 10 ms.
    const Step steps[] = {
        {1.0, 1, 60500, false}, {0.5, 2, 45500, true},  {1.0, 3, 135500, true}, {0.0, 4, 500, true},
        {1.0, 5, 304250, true}, {1.0, 6, 456125, true}, {1.0, 7, 600500, true},
    };
    go("login");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.attempts);
        // Set before the failure, so that whichever later step draws the number finds this round's
        // share.
        random = step.random;
        EXPECT_EQ(system->login_attempts(), step.attempts);
        client.codes.clear();
        post(ev::streg::login_failed(7));
        EXPECT_EQ(client.codes.size(), step.reported ? 1u : 0u);
        if (step.reported) {
            EXPECT_EQ(client.codes[0], (std::pair<int, int32_t>{3, 1}));
        }
        // The failure alone does not start the delay: relogin first waits for the logout to be
        // confirmed, and the clock stands still until then.
        post(ev::streg::logout_ok());
        ASSERT_EQ(state(), "relogin_timeout");
        // Stopping one millisecond short pins the delay exactly. For n = 3 and random 1.0, 60 s x
        // 1.5^2 is 135 s, and 500 ms more make 135500. For n = 7 the share would be about 683 s;
        // it is cut to 600 s and the 500 ms still come on top, hence 600500.
        wait(std::chrono::milliseconds(step.delay_ms - 1));
        EXPECT_EQ(state(), "relogin_timeout");
        wait(1ms);
        ASSERT_EQ(state(), "login");
    }
}

TEST_F(MachineTest, ALostSignInIsRetriedAfterTenMillisecondsAndAProxyRetriesToo) {
    // The values are proxy types for make(); the retry must be the same for both.
    for (int proxy : {0, 2}) {
        SCOPED_TRACE(proxy);
        make(proxy);
        go("idle");
        // The successful sign-in has put the count back to 0, and this selects the 10 ms delay.
        // With random at its default of 1.0, a failure at a count of 1 would wait 60500 ms
        // instead.
        EXPECT_EQ(system->login_attempts(), 0u);
        client.codes.clear();
        post(ev::streg::network_error(1));
        EXPECT_EQ(state(), "relogin");
        EXPECT_TRUE(client.codes.empty()) << "a loss after a success is not reported";
        // Entering relogin logs the registration out; the next reg.login comes only after
        // logout_ok and the delay.
        EXPECT_EQ(fake.calls_of("reg").back(), "reg.logout");
        post(ev::streg::logout_ok());
        wait(9ms);
        EXPECT_EQ(state(), "relogin_timeout");
        wait(1ms);
        EXPECT_EQ(state(), "login");
        EXPECT_EQ(fake.calls_of("reg").back(), "reg.login");
    }
}

// The first half passes through login, challenge_reply, authenticate and idle. The second half
// leaves the challenge without a reply until its timer fires.
TEST_F(MachineTest, TheSignInReportsItsCodesInOrderAndAnUnansweredChallengeTimesOut) {
    go("login");
    post(ev::streg::authenticating("\"n1\""));
    post(api::challenge_reply("z", "t", "crumb", "", 2));
    post(ev::streg::login_ok("192.0.2.10", 5061, 58, 598));
    // The list was not cleared after go(), so it covers the whole sign-in, and a missing,
    // additional or swapped report fails the comparison.
    EXPECT_EQ(client.codes, (std::vector<std::pair<int, int32_t>>{{1, 1}, {2, 0}, {3, 0}, {1, 2}}));

    make();
    go("challenge_reply");
    client.codes.clear();
    // Read from the settings, so the test keeps up with a changed timeout.
    wait(std::chrono::milliseconds(system->get_settings().verify_login_timeout_ms));
    EXPECT_EQ(state(), "relogin");
    // Reported at once, although the test posted no failure before it; in the back-off test the
    // first login_failed stays silent.
    EXPECT_EQ(client.codes, (std::vector<std::pair<int, int32_t>>{{3, 1}}));
}

TEST_F(MachineTest, AStopAtTheFrontOfTheQueueGoesBeforeWhatWasQueued) {
    go("login");
    // Put into the queue directly, because the fixture's post() would run the machine at once and
    // leave nothing for the stop to overtake.
    queue.post(ev::streg::authenticating("\"n1\""));
    queue.post(api::stop(), zcl::smx::priority::front);
    machine->transit();
    EXPECT_EQ(state(), "final");
    // Handled first, authenticating would have moved login to challenge_reply and left this line
    // in the log. Handled after the stop it is dropped silently, as the table has it for shutdown
    // and final.
    EXPECT_EQ(count("-> [state::challenge_reply]"), 0);
    EXPECT_TRUE(system->final_event()->completed());
}

TEST_F(MachineTest, TheShutdownWaitsForItsCallsAtMostTheStopDelay) {
    struct Case {
        const char* name;
        int sessions;
        bool hang;
        int wait_ms;  // until final
    };
    const Case cases[] = {{"no call", 0, false, 0},
                          {"calls that stop", 2, false, 0},
                          {"a call that never stops", 1, true, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        go("idle");
        ops->sessions_hang = c.hang;
        // The test's own shares keep the calls alive after the manager has let them go, so that
        // their stops can still be read at the end.
        std::vector<std::shared_ptr<FakeSession>> sessions;
        for (int i = 0; i < c.sessions; ++i) {
            sessions.push_back(std::make_shared<FakeSession>());
            system->sessions().emplace(sessions.back().get(), sessions.back());
        }
        post(api::stop());
        // With no call, or with calls that stop when told to, final is reached within the post()
        // above and the clock is not moved at all.
        if (c.wait_ms > 0) {
            EXPECT_EQ(state(), "shutdown");
            wait(std::chrono::milliseconds(c.wait_ms - 1));
            EXPECT_EQ(state(), "shutdown");
            wait(1ms);
        }
        EXPECT_EQ(state(), "final");
        EXPECT_TRUE(system->final_event()->completed());
        for (const auto& s : sessions) {
            // This holds for the hanging call too: it is told once and then only waited for.
            EXPECT_EQ(s->stops, 1);
        }
        // A call that never stopped is removed as well once the delay has run out.
        EXPECT_TRUE(system->sessions().empty());
    }
}

// A caller may be waiting for the completion, so it has to be signalled even if the machine is
// stopping or has stopped; otherwise that caller would wait for ever.
TEST_F(MachineTest, RegistrationsAreAnsweredWhileStoppingAndAfter) {
    for (const char* target : {"shutdown", "final"}) {
        SCOPED_TRACE(target);
        make();
        go(target);
        // Lives for one round only, so its registration has to be taken off before the round ends.
        Client other;
        api::register_callback added(&Client::callback, &other);
        post(added);
        EXPECT_TRUE(added.completion().completed());
        api::unregister_callback removed(&Client::callback, &other);
        post(removed);
        EXPECT_TRUE(removed.completion().completed());
    }
}

// The double makes the entry action of login fail during the very first transition. The error must
// end in fatal_error, logged once, with the machine still able to handle events and to be stopped.
TEST_F(MachineTest, AFailingEntryActionLeadsToFatalErrorAndTheMachineGoesOn) {
    fake.throw_on_login = true;
    post(api::start());
    EXPECT_EQ(state(), "fatal_error");
    EXPECT_EQ(count("transition failed"), 1);
    post(ev::streg::login_ok("a", 1, 58, 598));  // served by nobody: logged
    post(api::stop());
    // With a second stop the outcome does not depend on whether the first one got to final: it
    // ends a shutdown that still waits, and in final it is dropped.
    post(api::stop());
    EXPECT_EQ(state(), "final");
    EXPECT_TRUE(system->final_event()->completed());
}

// For a telephone callee the caller id becomes the display name, and goes along as the id unless
// it reads "anonymous", which is matched without regard to case. For a computer callee the caller
// id is ignored and the identity is the name. An empty identity falls back to "alice".
TEST_F(MachineTest, TheCallerOfAnOutgoingCallFollowsTheCalleeKind) {
    struct Case {
        int call_type;
        const char* identity;
        const char* caller_id;
        int kind;
        const char* number;
        const char* name;
        // Empty where no id goes along: the caller is anonymous or the callee is a computer.
        const char* shown_id;
    };
    const Case cases[] = {
        {zmsdk_call_type_telephone, "", "+14085551212", 0, "alice", "+14085551212", "+14085551212"},
        {zmsdk_call_type_telephone, "alice2", "ANONYMOUS", 0, "alice2", "anonymous", ""},
        {zmsdk_call_type_telephone, "", "Anonymous", 0, "alice", "anonymous", ""},
        {zmsdk_call_type_computer, "", "+14085551212", 1, "alice", "alice", ""},
        {zmsdk_call_type_computer, "alice2", "", 1, "alice2", "alice2", ""},
    };
    // A call is set up before the sign-in has succeeded too, with the same caller; only the
    // signed_in flag differs.
    for (const std::string where : {"login", "idle"}) {
        make();
        go(where);
        for (const Case& c : cases) {
            SCOPED_TRACE(where + ": " + c.caller_id + " as " + std::to_string(c.call_type));
            // Zeroed first, so that the fields not set below have defined values. The texts are
            // literals and outlive the record, which holds only pointers to them.
            tag_zmsdk_call_create_info record{};
            record.call_type = c.call_type;
            record.local_identity = {static_cast<uint32_t>(std::strlen(c.identity)), c.identity};
            record.caller_id_number = {static_cast<uint32_t>(std::strlen(c.caller_id)),
                                       c.caller_id};
            record.remote_identity = {3, "bob"};
            post(api::create_outgoing_session(nullptr, record));
            // A single record and not a list, so it is read after each post, before the next case
            // replaces it.
            EXPECT_EQ(ops->from.kind, c.kind);
            EXPECT_EQ(ops->from.number, c.number);
            EXPECT_EQ(ops->from.display_name, c.name);
            EXPECT_EQ(ops->from.caller_id, c.shown_id);
            EXPECT_EQ(ops->signed_in, where == "idle");
        }
    }
}

// The text is cut to the caller's size less one byte for the ending zero. The length returned is
// that of the full text in each case, so a caller can see that its buffer was too small.
TEST_F(MachineTest, TheStatisticsAnswerFitsTheCallersBuffer) {
    callstat_addstats(system->callstat_handle(), 7, "abcdef");
    // The whole text: the start's own entries, then "7=abcdef&".
    std::string full;
    std::string details;
    callstat_getstats(system->callstat_handle(), full, details);
    ASSERT_NE(full.find("7=abcdef&"), std::string::npos);
    // Strictly less, so that the ending zero still fits into the 256 bytes of the last case.
    ASSERT_LT(full.size(), 256u);
    struct Case {
        int size;
        bool buffer;
        std::optional<std::string> text;  // none: untouched
    };
    // Size 4 takes three characters and the ending zero, and size 1 only the zero, hence the empty
    // text. Size 0 writes nothing, with a buffer or without.
    const Case cases[] = {{0, false, std::nullopt},
                          {0, true, std::nullopt},
                          {1, true, ""},
                          {4, true, full.substr(0, 3)},
                          {256, true, full}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[256];
        // The fill makes it visible whether the buffer was written to.
        std::memset(buffer, 'x', sizeof buffer);
        // No text has this length, so an answer that leaves it unwritten is noticed.
        int length = -1;
        api::get_session_stat request(0, c.buffer ? buffer : nullptr, c.size, &length);
        post(request);
        EXPECT_TRUE(request.completion().completed());
        EXPECT_EQ(length, static_cast<int>(full.size()));
        if (!c.text) {
            EXPECT_EQ(buffer[0], 'x');
        } else {
            EXPECT_EQ(std::string(buffer), *c.text);
        }
    }
}

TEST_F(MachineTest, AnIncomingCallIsTakenInIdleWithinTheCapAndRefusedBeyondIt) {
    go("idle");
    std::vector<short> refused;
    // The answer function captures nothing, so it reaches the list through this static pointer.
    static std::vector<short>* seen = nullptr;
    seen = &refused;
    int sip_session = 0;
    invitetest::InviteRecord invite;
    invite.session(&sip_session).from("bob", "Bob").content("z-custom-data", "hi");
    const auto incoming = [&] {
        return std::make_shared<zmsdk::in::pending_call>(
            zmsdk::in::make_incoming_record(nullptr, invite.record()),
            [](tag_service_handle*, void*, short status) {
                if (seen != nullptr) {
                    seen->push_back(status);
                }
            });
    };
    // The first call fills the cap, which puts the second one over it.
    system->get_settings().CsMaxSessions = 1;
    // The call is taken even with no audio input on the double.
    fake.audio_inputs = 0;
    ops->next_incoming = std::make_shared<FakeSession>();
    client.codes.clear();
    post(ev::streg::new_incoming_session(incoming()));
    EXPECT_EQ(ops->calls,
              (std::vector<std::string>{"make_incoming_session", "setup_incoming_session"}));
    EXPECT_EQ(client.codes, (std::vector<std::pair<int, int32_t>>{{7, 0}, {6, 0}}));
    EXPECT_EQ(system->sessions().size(), 1u);

    ops->calls.clear();
    post(ev::streg::new_incoming_session(incoming()));
    // The cap is checked before the other parts are asked to make a session.
    EXPECT_TRUE(ops->calls.empty());
    // 486 is SIP's Busy Here. The single entry also shows that the call taken before was not
    // refused.
    EXPECT_EQ(refused, std::vector<short>{486});
    // The list ends with the test but the static pointer does not; an answer given later finds
    // null and is ignored.
    seen = nullptr;
}

// An INVITE is never left without its answer: outside idle it is refused as
// unavailable (480), and while the SDK stops the caller is told to come
// back later (503); in idle the call is taken.
TEST_F(MachineTest, AnIncomingCallOutsideIdleIsRefusedAndWhileStoppingToldToComeBack) {
    // The answer in each state of kStates; 0: the call is taken.
    const short answers[] = {480, 480, 480, 480, 0, 480, 480, 503, 480, 480};
    // The answers are read with the index of kStates, so a state added to only one of the two
    // stops the build.
    static_assert(std::size(answers) == std::size(kStates));
    static std::vector<short>* seen = nullptr;
    for (size_t i = 0; i < std::size(kStates); ++i) {
        SCOPED_TRACE(kStates[i]);
        make();
        ASSERT_NO_FATAL_FAILURE(go(kStates[i]));
        std::vector<short> refused;
        // Each round has its own list. The pointer is cleared at the end of the round, before the
        // list is destroyed.
        seen = &refused;
        int sip_session = 0;
        invitetest::InviteRecord invite;
        invite.session(&sip_session).from("bob", "Bob");
        // Set after make(), so that the operations of this round's machine have a session to hand
        // out if the call is taken.
        ops->next_incoming = std::make_shared<FakeSession>();
        post(ev::streg::new_incoming_session(std::make_shared<zmsdk::in::pending_call>(
            zmsdk::in::make_incoming_record(nullptr, invite.record()),
            [](tag_service_handle*, void*, short status) {
                if (seen != nullptr) {
                    seen->push_back(status);
                }
            })));
        // The 0 is a mark and not a status: in idle the answer function must not be called at all.
        const std::vector<short> expected =
            answers[i] == 0 ? std::vector<short>{} : std::vector<short>{answers[i]};
        EXPECT_EQ(refused, expected);
        // The pending call reaches the other parts only where it is taken; a refusal is given
        // without them.
        EXPECT_EQ(ops->services.size(), answers[i] == 0 ? 1u : 0u);
        seen = nullptr;
    }
}

}  // namespace

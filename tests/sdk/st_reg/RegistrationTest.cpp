// The registration service end to end, through its function interface,
// over a protocol service and a registrar of the test's own on 127.0.0.1:
// sign-in with the challenge, keep-alive and refresh under the manual
// clock, sign-out, the retries over the server ports, the time limits, a
// connection that breaks, incoming sessions and stop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/znet/dns/dns_lookup.h"
#include "tests/sdk/st_reg/RegTestSupport.h"

namespace {

using regtest::Registrar;
using regtest::Script;

// An INVITE from the server to alice.
std::string invite(const std::string& call_id) {
    // The Call-ID also ends the Via branch, so INVITEs with different ids belong to different
    // transactions. The user part of From, bob, is what the incoming-session report should name.
    return "INVITE sip:alice@127.0.0.1;transport=tcp SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5061;branch=z9hG4bK" +
           call_id +
           "\r\n"
           "From: <sip:bob@127.0.0.1>;tag=b1\r\n"
           "To: <sip:alice@127.0.0.1>\r\n"
           "Call-ID: " +
           call_id +
           "\r\n"
           "CSeq: 1 INVITE\r\n"
           "Max-Forwards: 70\r\n"
           "Content-Length: 0\r\n\r\n";
}

class RegistrationTest : public regtest::RegFixture {
  protected:
    // Signs in against the registrar (the challenge answered).
    void sign_in() {
        // The port is read at this moment, so a test that replaces the registrar has to do so
        // before signing in.
        make_services(std::to_string(registrar->port()));
        login();
        ASSERT_TRUE(settle_code(st_reg_cb_registered));
    }
    // Hides the count that infos_answered() calls; name lookup there starts in RegFixture and does
    // not see this one.
    size_t count(const std::string& method) { return registrar->requests(method).size(); }
};

TEST_F(RegistrationTest, SignsInKeepsAliveRefreshesAndSignsOut) {
    Script script;
    // Compared with the default script, the refresh comes at 300 s instead of 600 s, and
    // Z-Keepalive-Expires is left out so that the 120 s pinhole sets the keep-alive.
    script.authorised_extra = "Z-Ping-Expires: 300\r\nZ-Keepalive: min=60, max=600\r\n";
    registrar->set_script(script);
    sign_in();

    const std::vector<sip::Message> registers = registrar->requests("REGISTER");
    // The first REGISTER goes without credentials and is challenged; the second repeats it under
    // the same Call-ID with the cookie and the digest.
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_FALSE(registers[0].header("Authorization"));
    EXPECT_EQ(registers[0].expires(), 3600u);
    EXPECT_TRUE(registers[0].header("Z-User-Agent"));
    ASSERT_TRUE(registers[1].header("Authorization"));
    EXPECT_NE(registers[1].header("Authorization")->find(regtest::kNonce), std::string::npos);
    EXPECT_EQ(registers[1].header("Z-Cookie"), std::string(regtest::kCookie));
    EXPECT_EQ(registers[1].callId(), registers[0].callId());

    const auto reports = log.reports();
    ASSERT_EQ(log.codes(), (std::vector<int>{st_reg_cb_auth_challenge, st_reg_cb_registered}));
    // The challenge text is the nonce with its quotation marks still on.
    EXPECT_EQ(reports[0].text, std::string("\"") + regtest::kNonce + "\"");
    EXPECT_EQ(reports[1].port, registrar->port());
    EXPECT_EQ(regtest::preference("CsServerPrefPort"), registrar->port());
    for (int file : {0, 1}) {
        EXPECT_EQ(logText(file).find(regtest::kCookie), std::string::npos) << "never logged";
    }

    // The known pinhole (120 s) keeps the connection open; the refresh
    // comes every "Z-Ping-Expires" (300 s), well before the expiry.
    const std::vector<std::pair<double, size_t>> checkpoints = {
        {115, 0}, {10, 1}, {110, 1}, {10, 2}, {50, 2}, {10, 3}, {50, 3}, {10, 4}};
    // Added up, the checks fall at 115, 125, 235, 245, 295, 305, 355 and 365 s. The INFO count
    // rises around 120, 240, 300 and 360 s: three keep-alives and, at 300 s, the refresh, which
    // does not shift the keep-alive rhythm.
    for (const auto& [seconds, expected] : checkpoints) {
        const size_t infos = expected;
        advance_seconds(seconds);
        ASSERT_TRUE(pump_until([&] { return count("INFO") >= infos; })) << infos;
        // The wait above ends at the expected count or more; this exact check catches an INFO too
        // many.
        EXPECT_EQ(count("INFO"), infos);
    }

    ASSERT_EQ(st_reg_logout(reg), 1);
    ASSERT_TRUE(pump_until_code(st_reg_cb_logged_out));
    const std::vector<sip::Message> after = registrar->requests("REGISTER");
    // Two from the sign-in and one from the sign-out, which also shows that the refresh went out
    // as an INFO and not as another REGISTER.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].expires(), 0u) << "sign-out removes the binding";
    // 700 s spans both the 120 s and the 300 s interval more than twice, so a timer left armed
    // would show up as an INFO.
    advance_seconds(700);
    EXPECT_EQ(count("INFO"), 4u) << "no keep-alive after sign-out";
    EXPECT_FALSE(sys().re_register_timer_armed());
    EXPECT_FALSE(sys().pinhole_timer_armed());
}

TEST_F(RegistrationTest, TheExpiryIsNeverZero) {
    // LoginKeepAlive -> the expiry of the first REGISTER.
    const std::vector<std::pair<int, uint32_t>> cases = {
        {0, 3600}, {-5, 3600}, {20000, 3600}, {30, 60}, {1800, 1800}};
    // 0, -5 and 20000 fall back to 3600, 30 is raised to 60, and 1800 is taken as it is.
    for (const auto& [keepalive, expiry] : cases) {
        (void)zcl::sys::settings("CallService").SetIntValue("LoginKeepAlive", keepalive);
        registrar = std::make_unique<Registrar>();
        // Without this the previous round's report would satisfy the wait in sign_in() at once.
        log.clear();
        sign_in();
        const auto registers = registrar->requests("REGISTER");
        ASSERT_FALSE(registers.empty());
        EXPECT_EQ(registers[0].expires(), expiry) << keepalive;
        stop_and_release();
        st_protocol_stop(protocol);
        EXPECT_TRUE(st_protocol_release(protocol));
        // make_services does not release an old protocol service, and TearDown releases what is
        // still set here, so each round has to clear the pointer itself.
        protocol = nullptr;
    }
}

TEST_F(RegistrationTest, AConnectionThatBreaksIsReportedAndSignInWorksAgain) {
    sign_in();
    EXPECT_EQ(regtest::preference("LoginPinholeDuration"), 120);
    registrar->server().close_client();
    ASSERT_TRUE(pump_until_code(st_reg_cb_network_failed));
    EXPECT_EQ(log.reports().back().reason, 0);
    // -1 is what preference() gives for a missing key: the break has dropped the stored pinhole
    // duration.
    EXPECT_EQ(regtest::preference("LoginPinholeDuration"), -1)
        << "the next network is measured again";

    // The client signs out and in again; the server is back.
    ASSERT_EQ(st_reg_logout(reg), 1);
    ASSERT_TRUE(pump_until_code(st_reg_cb_logged_out));
    (void)zcl::sys::settings("CallService").SetIntValue("LoginPinholeDuration", 120);
    login();
    // The log still holds the first sign-in, hence 2.
    ASSERT_TRUE(settle_code(st_reg_cb_registered, 2));
    // The second sign-in opened a connection of its own.
    EXPECT_EQ(registrar->server().connections(), 2u);
    // Just past the 120 s stored again before this login, so one keep-alive is due on the new
    // connection.
    advance_seconds(125);
    EXPECT_TRUE(pump_until([&] { return count("INFO") >= 1; }));
}

TEST_F(RegistrationTest, FailedPortsAreRetriedUnlessTheAnswerForbidsIt) {
    struct Case {
        int status;
        std::string extra;
        size_t first, second;  // REGISTERs at the two servers
        int reason, retry_after;
    };
    // 403, and 503 with Retry-After, end the attempt at the first port; 480, 408 and 500 move on
    // to the second. The Retry-After value reaches the client as retry_after, 30 here, and is 0
    // without the header.
    const std::vector<Case> cases = {
        {403, "", 1, 0, 4, 0}, {503, "Retry-After: 30\r\n", 1, 0, 1, 30},
        {480, "", 1, 1, 1, 0}, {408, "", 1, 1, 3, 0},
        {500, "", 1, 1, 7, 0},
    };
    for (const Case& c : cases) {
        Registrar other;
        registrar = std::make_unique<Registrar>();
        Script script;
        script.unauthorised = c.status;
        script.unauthorised_extra = c.extra;
        registrar->set_script(script);
        other.set_script(script);
        // With no preferred port the order of the list decides, so registrar is tried before
        // other.
        os::UserDefaults::standard().removeObjectForKey("CsServerPrefPort");
        make_services(std::to_string(registrar->port()) + ", " + std::to_string(other.port()));
        login();
        ASSERT_TRUE(settle_code(st_reg_cb_register_failed)) << c.status;
        EXPECT_EQ(registrar->requests("REGISTER").size(), c.first) << c.status;
        EXPECT_EQ(other.requests("REGISTER").size(), c.second) << c.status;
        const auto report = log.reports().back();
        EXPECT_EQ(report.reason, c.reason) << c.status;
        EXPECT_EQ(report.retry_after, c.retry_after) << c.status;
        // A 480, for instance, is met at both ports, yet the client hears of one failure for the
        // whole attempt.
        EXPECT_EQ(log.count(st_reg_cb_register_failed), 1u) << "reported once";
        stop_and_release();
        st_protocol_stop(protocol);
        EXPECT_TRUE(st_protocol_release(protocol));
        protocol = nullptr;
        log.clear();
    }
}

TEST_F(RegistrationTest, ThePortThatWorkedIsTriedFirstNextTime) {
    Registrar other;
    Script refusing;
    // A 503 without Retry-After lets the client go on to the next port, where other accepts it
    // with the default script.
    refusing.unauthorised = 503;
    registrar->set_script(refusing);
    make_services(std::to_string(registrar->port()) + "," + std::to_string(other.port()));
    login();
    ASSERT_TRUE(settle_code(st_reg_cb_registered));
    EXPECT_EQ(log.reports().back().port, other.port());
    EXPECT_EQ(regtest::preference("CsServerPrefPort"), other.port());

    ASSERT_EQ(st_reg_logout(reg), 1);
    ASSERT_TRUE(pump_until_code(st_reg_cb_logged_out));
    login();
    ASSERT_TRUE(settle_code(st_reg_cb_registered, 2));
    // Still the one REGISTER of the first sign-in: the second went straight to the stored port.
    EXPECT_EQ(registrar->requests("REGISTER").size(), 1u) << "not tried again";
    // Stopped while the server that holds the binding still runs: the stop
    // removes the binding there (once `other` is gone, the un-REGISTER would
    // meet a closed connection and wait out its timer on the test's clock).
    stop_and_release();
    // Has to stop the test when empty, because back() on an empty vector is undefined.
    ASSERT_FALSE(other.requests("REGISTER").empty());
    EXPECT_EQ(other.requests("REGISTER").back().expires(), 0) << "the binding is removed";
}

TEST_F(RegistrationTest, AnUnansweredChallengeEndsInTime) {
    // Set before the login, since the callback reads it as soon as the challenge arrives.
    log.answer_challenges = false;
    make_services(std::to_string(registrar->port()));
    login();
    ASSERT_TRUE(settle_code(st_reg_cb_auth_challenge));
    // Nothing is reported after 19 s and the failure is there after 21 s, so the limit lies
    // between the two; reason 5 is what the client gets for it.
    advance_seconds(19);
    EXPECT_EQ(log.count(st_reg_cb_register_failed), 0u);
    advance_seconds(2);
    ASSERT_TRUE(pump_until_code(st_reg_cb_register_failed));
    EXPECT_EQ(log.reports().back().reason, 5);
}

TEST_F(RegistrationTest, AnUnansweredSignOutEndsInTimeAndStopStillReturns) {
    Script script;
    script.answer_unregister = false;
    registrar->set_script(script);
    sign_in();
    ASSERT_EQ(st_reg_logout(reg), 1);
    // Waits for the third REGISTER, the un-REGISTER after the two of the sign-in, so that the time
    // moved below counts from a request that has really gone out.
    ASSERT_TRUE(pump_until([&] { return count("REGISTER") == 3; }));
    advance_seconds(2.5);
    EXPECT_EQ(log.count(st_reg_cb_logout_failed), 0u) << "a slow link has a few seconds";
    // Makes 3.5 s in all: no failure at 2.5 s, one by now.
    advance_seconds(1);
    ASSERT_TRUE(pump_until_code(st_reg_cb_logout_failed));
    // This only pumps and does not move the clock, so the stop must return without waiting for
    // another time-out, although the registrar still leaves un-REGISTERs unanswered.
    stop_and_release();
}

// A registrar may challenge the un-REGISTER: it goes again once with the
// client's answer; a second challenge ends the sign-out as failed at once.
TEST_F(RegistrationTest, AChallengedSignOutIsAnsweredOnce) {
    struct Case {
        int challenges;
        int code;
    };
    // With one challenge the repeated un-REGISTER gets 200; with two it gets 401 again.
    for (const Case c : {Case{1, st_reg_cb_logged_out}, Case{2, st_reg_cb_logout_failed}}) {
        SCOPED_TRACE(c.challenges);
        Script script;
        script.unregister_challenges = c.challenges;
        registrar->set_script(script);
        sign_in();
        ASSERT_EQ(st_reg_logout(reg), 1);
        ASSERT_TRUE(pump_until([&] {
            // Either result ends the wait, so a wrong one fails at the code comparison below
            // instead of running into the pump's limit.
            return log.count(st_reg_cb_logged_out) + log.count(st_reg_cb_logout_failed) > 0;
        }));
        EXPECT_EQ(log.codes().back(), c.code);
        const auto registers = registrar->requests("REGISTER");
        // Four in both cases: two for the sign-in, the un-REGISTER and its repeat. After a second
        // 401 there is no fifth.
        ASSERT_EQ(registers.size(), 4u);
        EXPECT_EQ(registers[3].expires(), 0u);
        EXPECT_EQ(registers[3].header("Z-Cookie").value_or(""), regtest::kCookie);
        EXPECT_TRUE(registers[3].header("Authorization"));
        stop_and_release();
        st_protocol_stop(protocol);
        EXPECT_TRUE(st_protocol_release(protocol));
        protocol = nullptr;
        log.clear();
        // A fresh registrar brings the next round's request count back to zero; it is replaced
        // only after both services are gone.
        registrar = std::make_unique<Registrar>();
    }
}

TEST_F(RegistrationTest, StopWhileRegisteredRemovesTheBinding) {
    sign_in();
    stop_and_release();
    const auto registers = registrar->requests("REGISTER");
    // The stop itself sends the third REGISTER, with Expires 0, though nobody called
    // st_reg_logout.
    ASSERT_EQ(registers.size(), 3u);
    EXPECT_EQ(registers[2].expires(), 0u);
}

TEST_F(RegistrationTest, IncomingSessionsAreReportedWhenRegisteredAndAnsweredOtherwise) {
    Script silent;
    silent.unauthorised = 0;  // the REGISTER stays unanswered: registering
    registrar->set_script(silent);
    make_services(std::to_string(registrar->port()));
    login();
    // Once the REGISTER has arrived there is a connection on which the server can send its INVITE.
    ASSERT_TRUE(settle([&] { return count("REGISTER") == 1; }));
    ASSERT_TRUE(registrar->server().send_raw(invite("early-call")));
    ASSERT_TRUE(pump_until([&] {
        for (const sip::Message& m : registrar->answers()) {
            // Matched by Call-ID as well as status, so that another response of the client cannot
            // pass for this one.
            if (m.statusCode() == 480 && m.callId() == "early-call") {
                return true;
            }
        }
        return false;
    })) << "answered, not dropped";
    // The client hears nothing of a call that was turned away before registration.
    EXPECT_EQ(log.count(st_reg_cb_incoming_session), 0u);
    stop_and_release();
    st_protocol_stop(protocol);
    EXPECT_TRUE(st_protocol_release(protocol));
    protocol = nullptr;

    // The new registrar has the default script, so this time the sign-in goes through.
    registrar = std::make_unique<Registrar>();
    sign_in();
    ASSERT_TRUE(registrar->server().send_raw(invite("call-1")));
    ASSERT_TRUE(pump_until_code(st_reg_cb_incoming_session));
    const auto report = log.reports().back();
    EXPECT_NE(report.session, nullptr);
    EXPECT_EQ(report.remote_id, "bob");
}

TEST_F(RegistrationTest, ADomainWithoutAddressIsReportedAndTheNextLoginWorks) {
    // Replaces the fixture's lookup, so that kDomain fails too.
    znet::dns::set_lookup_function([](const std::string&) {
        return znet::dns::lookup_result{-2, {}, {}};
    });
    make_services(std::to_string(registrar->port()));
    login();
    ASSERT_TRUE(settle_code(st_reg_cb_register_failed));
    EXPECT_EQ(log.reports().back().reason, 6);
    // The attempt ended at the lookup; nothing was sent to the registrar although it was
    // listening.
    EXPECT_EQ(count("REGISTER"), 0u);
    znet::dns::set_lookup_function([](const std::string&) {
        return znet::dns::lookup_result{0, {"127.0.0.1"}, {}};
    });
    // The same services are used without a restart, so the failed lookup must leave no state
    // behind that blocks a new login.
    login();
    ASSERT_TRUE(settle_code(st_reg_cb_registered));
}

TEST_F(RegistrationTest, ReleaseWithdrawsTheNotificationCallback) {
    sign_in();
    // Only the registration service goes; the protocol service runs on until TearDown, so its
    // callback slot can still be tried.
    stop_and_release();
    // The protocol service's slot is free again: nothing of the released
    // service stays behind with it.
    EXPECT_TRUE(st_protocol_register_notification_callback(
        protocol, [](int, void*, void*) {}, nullptr));
}

}  // namespace

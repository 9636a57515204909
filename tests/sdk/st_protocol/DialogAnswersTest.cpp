// The answers to our call requests as a scripted SIP server on 127.0.0.1
// gives them: relay allocations, challenges, refusals, retransmissions and
// the answers to requests inside the dialog.

#include <gtest/gtest.h>

#include "tests/sdk/st_protocol/DialogTestSupport.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using prototest::answer;
using prototest::pod;

// A complete header line with its closing CRLF, as it is inserted among the headers of the answer.
constexpr const char* kChallenge =
    "WWW-Authenticate: Digest realm=\"zelvo.test\", nonce=\"n-call\", qop=\"auth\", "
    "algorithm=MD5\r\n";

// Starts every test with a connected and registered service, so that a test deals with calls
// alone. The server's answers are scripted, the service is pumped from the test body, and what the
// callback reports collects in calls, which the tests then compare with the requests the server
// received.
class DialogAnswersTest : public prototest::InterfaceFixture {
  protected:
    void SetUp() override {
        prototest::InterfaceFixture::SetUp();
        // A fatal assertion inside the helper would leave just the helper; this wrapper ends SetUp
        // too.
        ASSERT_NO_FATAL_FAILURE(make_service());
        ASSERT_NE(st_protocol_register_callback(handle, &dialogtest::SessionLog::callback, &calls),
                  nullptr);
        const st_login_info l = login();
        ASSERT_TRUE(st_protocol_register(handle, &l, nullptr));
        ASSERT_TRUE(connect());
        // Waiting for the REGISTER here keeps it out of the message counts that the tests take
        // later.
        ASSERT_TRUE(pump_until_messages(1));  // the REGISTER, answered 200
        params.remote_id = pod("bob");
    }

    // The server answers each INVITE with what `script` gives for it (by
    // the number of INVITEs so far), every other request with 200.
    void script(std::function<std::string(const sip::Message&, int)> by_invite) {
        // The counter lives in the closure, so each call of script() starts again at INVITE number
        // 0. The lambda must be mutable to advance it.
        server->set_answer([by_invite, invites = 0](const sip::Message& m) mutable {
            if (m.isRequest() && m.method() == sip::Method::Invite) {
                return by_invite(m, invites++);
            }
            return prototest::LoopbackSipServer::ok(m);
        });
    }

    bool wait_codes(size_t n) {
        // The number is the total since the fixture began, not the new ones; a test with several
        // rounds adds the count it noted before.
        return pump_until([&] { return calls.codes().size() >= n; });
    }

    // The requests the server received of that method, parsed.
    std::vector<sip::Message> requests(const std::string& method) const {
        std::vector<sip::Message> out;
        // Parses the stored texts anew on each call and returns copies in order of arrival, so
        // indexes such as at(2) mean the third request of that method. Responses and texts that do
        // not parse are passed over.
        for (const std::string& text : server->messages()) {
            auto m = sip::Message::parse(text);
            if (m && m->isRequest() && m->methodName() == method) {
                out.push_back(*m);
            }
        }
        return out;
    }

    dialogtest::SessionLog calls;
    st_session_params params{};
};

TEST_F(DialogAnswersTest, RelayAllocationAnswers) {
    struct Case {
        std::vector<int> statuses;
        int code;
    };
    // A 401 is the success here, as it brings the relay data in its Z-Relay header, and the 183
    // before it does not settle the matter. A 200 counts as failure just like a 404.
    const Case cases[] = {
        {{183, 401}, st_protocol_allocation_ok},
        {{404}, st_protocol_allocation_fail},
        {{200}, st_protocol_allocation_fail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statuses.back());
        script([&](const sip::Message& m, int) {
            std::string out;
            for (int status : c.statuses) {
                // The answers are joined into one text, so the service gets them back to back for
                // a single INVITE.
                out += answer(m, status, status == 401 ? "Z-Relay: token=r1\r\n" : "");
            }
            return out;
        });
        // Notices pile up across the cases, so each one waits for a single notice beyond those
        // already there.
        const size_t before = calls.codes().size();
        void* session = st_protocol_create_session_handle(handle);
        ASSERT_TRUE(st_protocol_get_allocation_info(handle, session, &params));
        ASSERT_TRUE(wait_codes(before + 1));
        const auto n = calls.notices().back();
        EXPECT_EQ(n.code, c.code);
        EXPECT_EQ(n.session, session);
        if (c.code == st_protocol_allocation_ok) {
            std::string token;
            EXPECT_TRUE(n.custom.headers.get(token, "Z-Relay"));
            EXPECT_EQ(token, "token=r1");
        } else {
            EXPECT_EQ(n.status, c.statuses.back());
        }
        // The final answer ends the allocation whatever its outcome, and it has not been turned
        // into a call.
        EXPECT_EQ(service->sess_utl().allocation_count(), 0u);
        EXPECT_EQ(service->sess_utl().call_count(), 0u);
        st_protocol_destroy_session_handle(handle, session);
    }
    // The allocation INVITE has no session-timer headers and no Allow.
    const sip::Message allocation = requests("INVITE").front();
    EXPECT_FALSE(allocation.hasHeader("Session-Expires"));
    EXPECT_FALSE(allocation.hasHeader("Min-SE"));
    EXPECT_FALSE(allocation.hasHeader("Supported"));
    EXPECT_FALSE(allocation.hasHeader("Allow"));
}

TEST_F(DialogAnswersTest, ChallengeAnsweredWithCredentialsThenTheDialogsOwnRequests) {
    script([](const sip::Message& m, int n) {
        // INVITE 0 meets the challenge, INVITE 1 is the repeat with credentials, and later ones
        // are media updates inside the dialog.
        if (n == 0) {
            return answer(m, 401, kChallenge);
        }
        if (n == 1) {  // the 200, and the same 200 again
            const std::string ok = answer(m, 200, "Session-Expires: 1800\r\n");
            // The doubled 200 imitates a retransmission. It must be recognised as such: connected
            // is reported once, and the log line is counted at the end of the test.
            return ok + ok;
        }
        return answer(m, 180);  // the re-INVITE
    });
    void* session = st_protocol_create_session_handle(handle);
    ASSERT_TRUE(st_protocol_create_outgoing_session(handle, session, &params));
    ASSERT_TRUE(wait_codes(1));
    EXPECT_EQ(calls.codes().back(), st_protocol_session_authenticating);
    // The service reports the challenge and waits; the INVITE with credentials goes out when the
    // application makes this call.
    ASSERT_TRUE(st_protocol_session_auth_response(handle, session, &params));
    ASSERT_TRUE(pump_until([&] { return calls.count(st_protocol_session_connected) == 1; }));
    const auto connected = calls.last(st_protocol_session_connected);
    // Half of the 1800 seconds in the Session-Expires header of the 200, which leaves time to
    // refresh before the session expires.
    EXPECT_EQ(connected.session_timer, 900);
    EXPECT_FALSE(connected.local_refresher);  // no refresher named

    const auto invites = requests("INVITE");
    ASSERT_EQ(invites.size(), 2u);
    // The repeat stays in the same call, with equal Call-ID and From tag, but is a new
    // transaction, so its CSeq rises from 1 to 2 and its branch changes.
    EXPECT_EQ(invites[1].cseq(), 2u);
    EXPECT_EQ(invites[1].callId(), invites[0].callId());
    EXPECT_EQ(invites[1].fromTag(), invites[0].fromTag());
    EXPECT_NE(invites[1].branch(), invites[0].branch());
    const std::string authorization = invites[1].header("Authorization").value_or("");
    EXPECT_NE(authorization.find("username=\"alice\""), std::string::npos);
    // The digest response is computed over this URI, so it has to match the one in the request
    // line.
    EXPECT_NE(authorization.find("uri=\"" + invites[1].requestUri()->toString() + "\""),
              std::string::npos);
    EXPECT_FALSE(invites[0].hasHeader("Authorization"));

    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(handle, session));
    ASSERT_TRUE(st_protocol_update_session_media(handle, session, &params));
    ASSERT_TRUE(pump_until([&] { return calls.count(st_protocol_session_update_fail) == 1; }));
    const auto refused = calls.last(st_protocol_session_update_fail);
    // For a re-INVITE the 180 is reported as a failed update, with the status passed on to the
    // application.
    EXPECT_EQ(refused.reason, 5);
    EXPECT_EQ(refused.status, 180);
    EXPECT_EQ(requests("INVITE").at(2).cseq(), 3u);
    const sip::Message ack = requests("ACK").back();  // after the 401's own
    // An ACK carries the number of the INVITE it acknowledges, here the second, and uses up no
    // number of its own.
    EXPECT_EQ(ack.cseq(), 2u);
    EXPECT_EQ(ack.maxForwards(), 70u);
    EXPECT_EQ(ack.branch(), invites[1].branch());

    // The refresh: built once, then sent with the next number and a new branch.
    ASSERT_TRUE(st_protocol_send_session_timer(handle, session));
    ASSERT_TRUE(st_protocol_send_session_timer(handle, session));
    // Two refreshes were sent without waiting in between, so both answers are awaited together.
    ASSERT_TRUE(pump_until([&] { return calls.count(st_protocol_session_timer_ok) == 2; }));
    const auto updates = requests("UPDATE");
    ASSERT_EQ(updates.size(), 2u);
    // The three INVITEs used 1 to 3, so the refreshes continue with 4 and 5.
    EXPECT_EQ(updates[0].cseq(), 4u);
    EXPECT_EQ(updates[1].cseq(), 5u);
    EXPECT_NE(updates[0].branch(), updates[1].branch());
    EXPECT_EQ(updates[0].sessionExpires()->refresher, "uac");

    // Comparing the whole sequence also rules out extra notices, such as a second connected for
    // the repeated 200.
    EXPECT_EQ(calls.codes(),
              (std::vector<int>{st_protocol_session_authenticating, st_protocol_session_connected,
                                st_protocol_session_update_fail, st_protocol_session_timer_ok,
                                st_protocol_session_timer_ok}));
    EXPECT_EQ(count("Retransmission Received"), 1);
}

TEST_F(DialogAnswersTest, RefusalsAndIgnoredAnswersOfTheInvite) {
    struct Case {
        std::vector<int> statuses;
        std::vector<int> codes;
    };
    // A 407 ends the call where the other test's 401 led to authentication. The 182 gives no
    // notice before the 603, the 181 is reported as ringing, and a 202 is not reported at all.
    const Case cases[] = {
        {{407}, {st_protocol_session_connect_fail}},
        {{182, 603}, {st_protocol_session_connect_fail}},
        {{100, 181}, {st_protocol_session_trying, st_protocol_session_ringing}},
        {{202}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statuses.back());
        script([&](const sip::Message& m, int) {
            std::string out;
            for (int status : c.statuses) {
                out += answer(m, status);
            }
            return out;
        });
        const size_t messages = server->messages().size();
        const size_t before = calls.codes().size();
        void* session = st_protocol_create_session_handle(handle);
        ASSERT_TRUE(st_protocol_create_outgoing_session(handle, session, &params));
        ASSERT_TRUE(pump_until_messages(messages + 1));
        // For the 202 no code is expected, so this is true at once; the wait for the INVITE above
        // and the pumping below give that case its meaning.
        ASSERT_TRUE(wait_codes(before + c.codes.size()));
        // Keeps the service running for a while so that a notice too many would show up in the
        // comparison.
        for (int i = 0; i < 20; ++i) {
            pump();
            service->pump_messages();
        }
        const auto codes = calls.codes();
        // Cuts off the notices of earlier cases. With before = 1, the comparison starts at the
        // second code.
        EXPECT_EQ(std::vector<int>(codes.begin() + static_cast<long>(before), codes.end()),
                  c.codes);
        if (!c.codes.empty() && c.codes.back() == st_protocol_session_connect_fail) {
            EXPECT_EQ(calls.notices().back().status, c.statuses.back());
            EXPECT_EQ(calls.notices().back().reason, 4);
        }
        st_protocol_destroy_session_handle(handle, session);
    }
}

TEST_F(DialogAnswersTest, RefusedRefreshAndMessage) {
    // Set directly instead of through script(), because the UPDATE and the MESSAGE need answers of
    // their own here.
    server->set_answer([](const sip::Message& m) {
        // Responses get no reply.
        if (!m.isRequest()) {
            return std::string();
        }
        switch (m.method()) {
            case sip::Method::Invite:
                return answer(m, 200);
            case sip::Method::Update:
                // Both answers belong to the one UPDATE. Each is reported as a failed refresh, so
                // a single request gives two notices, with statuses 100 and 491 in that order.
                return answer(m, 100) + answer(m, 491);
            case sip::Method::Message:
                return answer(m, 404);
            default:
                return prototest::LoopbackSipServer::ok(m);
        }
    });
    void* session = st_protocol_create_session_handle(handle);
    ASSERT_TRUE(st_protocol_create_outgoing_session(handle, session, &params));
    ASSERT_TRUE(pump_until([&] { return calls.count(st_protocol_session_connected) == 1; }));
    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(handle, session));

    ASSERT_TRUE(st_protocol_send_session_timer(handle, session));
    ASSERT_TRUE(pump_until([&] { return calls.count(st_protocol_session_timer_fail) == 2; }));
    std::vector<int> statuses;
    for (const auto& n : calls.notices()) {
        if (n.code == st_protocol_session_timer_fail) {
            EXPECT_EQ(n.reason, 3);
            statuses.push_back(n.status);
        }
    }
    EXPECT_EQ(statuses, (std::vector<int>{100, 491}));

    // Its value is never used; the address alone serves as a mark that must come back unchanged in
    // the notice, which lets an application match a failure to the message it sent.
    int context = 0;
    ASSERT_TRUE(st_protocol_send_session_custom_msg(handle, session, nullptr, &context));
    ASSERT_TRUE(pump_until([&] { return calls.count(st_protocol_session_custom_msg_fail) == 1; }));
    const auto refused = calls.last(st_protocol_session_custom_msg_fail);
    EXPECT_EQ(refused.session, session);
    EXPECT_EQ(refused.reason, 4);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.context, &context);
    const sip::Message message = requests("MESSAGE").at(0);
    EXPECT_EQ(message.cseq(), 3u);  // after the INVITE's 1 and the UPDATE's 2
    // These headers are absent from a MESSAGE even though it is sent inside the established
    // dialog.
    EXPECT_FALSE(message.hasHeader("Allow"));
    EXPECT_FALSE(message.hasHeader("Session-Expires"));
}

}  // namespace

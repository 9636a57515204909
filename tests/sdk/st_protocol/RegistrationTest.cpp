// The registration utility through the function interface, against a
// scripted SIP server on 127.0.0.1.

#include <gtest/gtest.h>

#include "platform/sip/Digest.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/support/TextPattern.h"

namespace {

using prototest::answer;
using prototest::pod;

const std::string kChallenge =
    "WWW-Authenticate: Digest realm=\"zelvo.test\", nonce=\"abc\", qop=\"auth\", "
    "algorithm=MD5\r\n";

// The value of a parameter of an Authorization header.
std::string auth_param(const std::string& header, const std::string& name) {
    const testsupport::TextPattern quoted("(?:^|[ ,])" + name + "=\"([^\"]*)\"");
    const testsupport::TextPattern bare("(?:^|[ ,])" + name + "=([^, ]*)");
    auto m = quoted.search(header);
    if (!m) {
        m = bare.search(header);
    }
    return m ? (*m)[1] : std::string();
}

class RegistrationTest : public prototest::InterfaceFixture {
  protected:
    // Registers alice (the server's answer must be a 200).
    void register_plainly() {
        auto l = login();
        ASSERT_TRUE(st_protocol_register(handle, &l, nullptr));
        ASSERT_TRUE(connect());
        ASSERT_TRUE(pump_until_notices(1));
        ASSERT_EQ(log.codes(), std::vector<int>{st_protocol_register_ok});
    }
};

TEST_F(RegistrationTest, ChallengeIsAnsweredWithTheCookieAndAuthorised) {
    make_service();
    int authorised = 0;
    server->set_answer([&](const sip::Message& r) -> std::string {
        if (!r.hasHeader("Authorization")) {
            return answer(r, 401, kChallenge);
        }
        // The first answer is challenged again with the same nonce; the
        // second gets a 100 Trying ahead of its 200.
        if (++authorised == 1) {
            return answer(r, 401, kChallenge);
        }
        return answer(r, 100) + answer(r, 200, "Z-Ping-Expires: 60\r\nZ-Keepalive: 30\r\n");
    });
    tag_zelvo_extension_data agent[1] = {{pod("Z-User-Agent"), pod("intl=us")}};
    const st_custom_params custom{{0, nullptr}, {1, agent}};
    auto l = login();
    ASSERT_TRUE(st_protocol_register(handle, &l, &custom));
    ASSERT_TRUE(connect());
    ASSERT_TRUE(pump_until_notices(1));
    EXPECT_EQ(log.notices()[0].code, st_protocol_register_authenticating);
    EXPECT_EQ(log.notices()[0].text, "\"abc\"");

    const sip::Message first = received(0);
    const std::string port = std::to_string(server->port());
    EXPECT_EQ(first.requestUri()->toString(), "sip:127.0.0.1:" + port + ";transport=tcp");
    EXPECT_EQ(first.to()->uri.toString(), "sip:alice@127.0.0.1:" + port + ";transport=tcp");
    EXPECT_EQ(first.from()->uri.toString(), "sip:alice@127.0.0.1:" + port);
    EXPECT_FALSE(first.fromTag().empty());
    ASSERT_EQ(first.contacts().size(), 1u);
    EXPECT_EQ(first.contacts()[0].uri.toString(), "sip:alice@127.0.0.1:" + port + ";transport=tcp");
    EXPECT_EQ(first.expires(), 3600u);
    EXPECT_EQ(first.userAgent(), "Zelvo Voice,2.0");
    EXPECT_FALSE(first.topViaHasParam("rport"));
    EXPECT_TRUE(testsupport::matchesPattern(first.branch(), "z9hG4bK-[0-9a-f-]{36}"));
    EXPECT_TRUE(
        testsupport::matchesPattern(first.callId(), "[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"));
    EXPECT_EQ(first.header("Z-User-Agent"), "intl=us");
    EXPECT_FALSE(first.hasHeader("Authorization"));

    tag_zelvo_extension_data cookie[1] = {{pod("Z-Cookie"), pod("Z=zc; T=tc")}};
    const st_auth_response response{{0, nullptr}, {1, cookie}};
    std::vector<std::string> cnonces;
    for (size_t answered = 1; answered <= 2; ++answered) {
        ASSERT_TRUE(st_protocol_register_auth_response(handle, &response));
        ASSERT_TRUE(pump_until_notices(answered + 1));
        const sip::Message again = received(answered);
        EXPECT_EQ(again.callId(), first.callId());
        EXPECT_EQ(again.fromTag(), first.fromTag());
        EXPECT_EQ(again.cseq(), 1 + answered);
        EXPECT_NE(again.branch(), first.branch());
        EXPECT_EQ(again.header("Z-Cookie"), "Z=zc; T=tc");
        EXPECT_FALSE(again.hasHeader("Z-User-Agent")) << "the first REGISTER's custom headers go";
        const std::string auth = again.header("Authorization").value_or("");
        const std::string nc = auth_param(auth, "nc");
        const std::string cnonce = auth_param(auth, "cnonce");
        EXPECT_EQ(nc, answered == 1 ? "00000001" : "00000002");
        EXPECT_GE(cnonce.size(), 8u);
        cnonces.push_back(cnonce);
        const std::string uri = auth_param(auth, "uri");
        EXPECT_EQ(uri, again.requestUri()->toString());
        EXPECT_EQ(auth_param(auth, "response"),
                  sip::digestResponse("MD5", "alice", "zelvo.test", "s3cret-pass", "REGISTER", uri,
                                      "abc", nc, cnonce, "auth"));
    }
    EXPECT_NE(cnonces[0], cnonces[1]);
    // The 100 Trying raised nothing: challenge, challenge, registered.
    const auto notices = log.notices();
    ASSERT_EQ(log.codes(),
              (std::vector<int>{st_protocol_register_authenticating,
                                st_protocol_register_authenticating, st_protocol_register_ok}));
    EXPECT_EQ(notices[2].port, server->port());
    EXPECT_EQ(notices[2].text, "127.0.0.1");
    std::string ping;
    EXPECT_TRUE(notices[2].custom.headers.get(ping, "Z-Ping-Expires"));
    EXPECT_EQ(ping, "60");
}

TEST_F(RegistrationTest, InfoKeepsTheRegistrationAlive) {
    make_service();
    int infos = 0;
    server->set_answer([&](const sip::Message& r) -> std::string {
        if (r.method() == sip::Method::Info && ++infos == 3) {
            return answer(r, 500);
        }
        return answer(r, 200);
    });
    register_plainly();
    const sip::Message reg = received(0);
    ASSERT_TRUE(st_protocol_register_keepalive(handle));
    ASSERT_TRUE(pump_until_messages(2));
    ASSERT_TRUE(st_protocol_register_refresh(handle));
    ASSERT_TRUE(pump_until_messages(3));
    const sip::Message first = received(1);
    const sip::Message second = received(2);
    for (const sip::Message* info : {&first, &second}) {
        EXPECT_EQ(info->methodName(), "INFO");
        EXPECT_EQ(info->to()->uri, reg.to()->uri);
        EXPECT_FALSE(info->hasBody());
        EXPECT_TRUE(info->extensionHeaders().empty());
    }
    EXPECT_EQ(first.requestUri(), reg.to()->uri);
    EXPECT_EQ(second.requestUri(), reg.requestUri());
    EXPECT_EQ(first.cseq(), 1u);
    EXPECT_EQ(second.cseq(), 2u);
    EXPECT_EQ(first.callId(), second.callId());
    EXPECT_NE(first.callId(), reg.callId());
    EXPECT_EQ(first.fromTag(), second.fromTag());
    EXPECT_NE(first.branch(), second.branch());
    ASSERT_TRUE(pump_until([&] { return count("INFO response success") >= 2; }));
    EXPECT_EQ(log.size(), 1u) << "a 200 to an INFO raises nothing";

    // An INFO that fails reports the connection as broken.
    ASSERT_TRUE(st_protocol_register_keepalive(handle));
    ASSERT_TRUE(pump_until_notices(2));
    EXPECT_EQ(log.codes().back(), st_protocol_register_connection_fail);
}

TEST_F(RegistrationTest, FailuresAreReportedWithTheirReason) {
    struct Case {
        int status;
        std::string extra;
        int reason;
        uint32_t retry_after;
    };
    const Case cases[] = {
        {503, "Retry-After: 120\r\nZ-Reason: busy\r\n", st_register_fail_unavailable, 120},
        {500, "", st_register_fail_other, 0},
        {403, "", st_register_fail_forbidden, 0},
        {408, "", st_register_fail_timeout, 0},
        {486, "", st_register_fail_unavailable, 0},
        {401, "", st_register_fail_unauthorised, 0},
    };
    make_service();
    const Case* current = nullptr;
    server->set_answer(
        [&](const sip::Message& r) { return answer(r, current->status, current->extra); });
    std::string first_call_id;
    for (size_t i = 0; i < std::size(cases); ++i) {
        current = &cases[i];
        auto l = login();
        ASSERT_TRUE(st_protocol_register(handle, &l, nullptr));
        ASSERT_TRUE(connect()) << cases[i].status;
        ASSERT_TRUE(pump_until_notices(i + 1)) << cases[i].status;
        const prototest::Notice n = log.notices()[i];
        EXPECT_EQ(n.code, st_protocol_register_fail) << cases[i].status;
        EXPECT_EQ(n.reason, cases[i].reason) << cases[i].status;
        EXPECT_EQ(n.retry_after, cases[i].retry_after) << cases[i].status;
        std::string reason_header;
        EXPECT_EQ(n.custom.headers.get(reason_header, "Z-Reason"), i == 0) << cases[i].status;
        // Each registration starts over with a new Call-ID.
        const std::string call_id = received(i).callId();
        EXPECT_NE(call_id, first_call_id);
        first_call_id = call_id;
    }
}

TEST_F(RegistrationTest, RequestsItCannotTakeAreAnsweredAndTheConnectionCarriesOn) {
    make_service();
    server->set_answer([](const sip::Message& r) { return answer(r, 200); });
    register_plainly();
    server->set_answer([](const sip::Message&) { return std::string(); });
    const size_t notices = log.size();
    auto with = [](const std::string& text, const std::string& from, const std::string& to) {
        std::string out = text;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    const std::string info = prototest::server_request("INFO", "server-info");
    const std::pair<std::string, int> requests[] = {
        {with(info, "SIP/2.0\r\n", "SIP/3.0\r\n"), 505},
        {with(info, "Max-Forwards: 70", "Max-Forwards: 70\r\nRequire: 100rel"), 420},
        {with(info, "Max-Forwards: 70", "Max-Forwards: 70 hops"), 400},
        {with(info, "Call-ID: server-info\r\n", ""), 400},
        {with(info, "Max-Forwards: 70", "Max-Forwards: 70\r\nExpires: 99999999999"), 400},
        {info, 481},
    };
    for (size_t i = 0; i < std::size(requests); ++i) {
        ASSERT_TRUE(server->send_raw(requests[i].first));
        ASSERT_TRUE(pump_until_messages(2 + i)) << requests[i].first << logText();
        // As written: an answer to a request without Call-ID has none either.
        const std::string answer = server->messages()[1 + i];
        EXPECT_EQ(answer.substr(0, 12), "SIP/2.0 " + std::to_string(requests[i].second) + " ")
            << requests[i].first;
    }
    EXPECT_EQ(received(2).headerValues("Unsupported"), std::vector<std::string>{"100rel"});
    EXPECT_EQ(log.size(), notices) << "no connection failure";
    EXPECT_EQ(server->connections(), 1u);
}

TEST_F(RegistrationTest, UnregisterSendsExpiresZeroAndForgetsTheCallId) {
    make_service();
    server->set_answer([](const sip::Message& r) { return answer(r, 200); });
    register_plainly();
    ASSERT_TRUE(st_protocol_unregister(handle));
    ASSERT_TRUE(pump_until_notices(2));
    EXPECT_EQ(log.codes().back(), st_protocol_unregister_ok);
    const sip::Message reg = received(0);
    const sip::Message unreg = received(1);
    EXPECT_EQ(unreg.expires(), 0u);
    EXPECT_EQ(unreg.callId(), reg.callId());
    EXPECT_EQ(unreg.cseq(), 2u);
    EXPECT_FALSE(unreg.hasHeader("Authorization"));

    // Requests of these methods from the server: a REGISTER is no business
    // of ours, an INFO is taken only within a dialog of ours (there is none).
    server->set_answer([](const sip::Message&) { return std::string(); });
    std::string outside = prototest::server_request("INFO", "server-info-2");
    outside.replace(outside.find(";tag=a1"), 7, "");
    const std::pair<std::string, int> requests[] = {
        {prototest::server_request("REGISTER", "server-register"), 405},
        {prototest::server_request("INFO", "server-info-1"), 481},
        {outside, 481},
    };
    for (size_t i = 0; i < std::size(requests); ++i) {
        ASSERT_TRUE(server->send_raw(requests[i].first));
        ASSERT_TRUE(pump_until_messages(3 + i));
        EXPECT_EQ(received(2 + i).statusCode(), requests[i].second) << i;
    }
    st_protocol_destroy_register(handle);
    EXPECT_FALSE(service->runloop().running());
}

TEST_F(RegistrationTest, CustomHeadersThatCouldInjectAreRefused) {
    make_service();
    tag_zelvo_extension_data headers[] = {
        {pod("Z-Evil"), pod("1\r\nVia: SIP/2.0/TCP forged")},
        {pod("Bad Name"), pod("1")},
        {pod("Content-Length"), pod("0")},
        {pod("Z-Good"), pod("fine; a=b")},
    };
    const st_custom_params custom{{0, nullptr}, {4, headers}};
    auto l = login();
    ASSERT_TRUE(st_protocol_register(handle, &l, &custom));
    ASSERT_TRUE(connect());
    ASSERT_TRUE(pump_until_notices(1));
    const std::string wire = server->messages()[0];
    EXPECT_EQ(wire.find("forged"), std::string::npos);
    EXPECT_EQ(wire.find("Bad Name"), std::string::npos);
    const sip::Message reg = received(0);
    EXPECT_EQ(reg.vias().size(), 1u);
    EXPECT_EQ(reg.headerValues("Content-Length"), std::vector<std::string>{"0"});
    EXPECT_EQ(reg.extensionHeaders(), (std::vector<sip::HeaderField>{{"Z-Good", "fine; a=b"}}));
    EXPECT_GE(count("refused custom header"), 2);
}

}  // namespace

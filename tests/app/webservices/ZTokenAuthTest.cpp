#include "app/webservices/ZTokenAuth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "platform/os/Device.h"
#include "platform/os/RunLoop.h"
#include "platform/os/URLConnection.h"
#include "tests/support/MessengerStandIn.h"
#include "tests/support/OsFixture.h"

namespace {

using testsupport::MessengerStandIn;
using testsupport::ScriptedHttpServer;
using Scheme = testsupport::LoopbackHttpServer::Scheme;

// One delegate callback in flattened form. Only the fields that belong to kind are filled and the
// rest keep their defaults. A kind of "" means that no callback came, because next() returns such
// a value when its wait runs out.
struct Result {
    std::string kind;  // "token", "tokenFailed", "cookies", "loginFailed"
    std::string token;
    os::Dictionary cookies;
    std::optional<std::string> crumb;
    os::Date expiration;
    os::Error error;
};

// Adds exactly one entry per callback, so the size of results is also the number of callbacks.
// Tests use this to show that a cancelled request stayed silent. The braced lists follow the field
// order of Result, so a new field there has to be added here in the same position.
struct TokenAuthRecorder : ZTokenAuthDelegate {
    std::vector<Result> results;
    void tokenAuthDidReceiveToken(ZTokenAuth&, const std::string& token) override {
        results.push_back({"token", token, {}, {}, {}, {}});
    }
    void tokenAuthDidFailTokenRequest(ZTokenAuth&, const os::Error& e) override {
        results.push_back({"tokenFailed", "", {}, {}, {}, e});
    }
    void tokenAuthDidReceiveCookies(ZTokenAuth&, const os::Dictionary& cookies,
                                    const std::optional<std::string>& crumb,
                                    os::Date expiration) override {
        results.push_back({"cookies", "", cookies, crumb, expiration, {}});
    }
    void tokenAuthDidFailAuthentication(ZTokenAuth&, const os::Error& e) override {
        results.push_back({"loginFailed", "", {}, {}, {}, e});
    }
};

class ZTokenAuthTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        auth = std::make_unique<ZTokenAuth>("qbtrnk");
        auth->setLoginServer(standIn.host());
        // The client reports to a member of the fixture, which outlives it: auth is declared after
        // recorder and is also reset first in TearDown.
        auth->setDelegate(&recorder);
        alice = standIn.addAccount("alice", "s3cret");
    }
    void TearDown() override {
        // The client goes before the base fixture is torn down, so a request that a failed test
        // left under way ends here first.
        auth.reset();
        OsFixture::TearDown();
    }
    // Waits for the next result.
    Result next() {
        // Only results that arrive after this point count. Call next() directly after starting a
        // request, since a result that was already delivered by an earlier pump would not be seen
        // and the wait would run out.
        const size_t before = recorder.results.size();
        if (!pumpUntil([&] { return recorder.results.size() > before; })) {
            return {};
        }
        return recorder.results.back();
    }
    // The expected value of the .rand parameter: the whole seconds since 1970 followed by the
    // letter l, so 1000.7 gives "1000l". It matches a request only while the clock still shows the
    // second in which that request was built.
    std::string rand() const {
        return std::to_string(
                   static_cast<uint32_t>(std::floor(os::Date::now().timeIntervalSince1970()))) +
               "l";
    }

    MessengerStandIn standIn;
    TokenAuthRecorder recorder;
    std::unique_ptr<ZTokenAuth> auth;
    MessengerStandIn::Account alice;
};

TEST_F(ZTokenAuthTest, TokenRequestThenTokenLogin) {
    EXPECT_EQ(auth->identifier(), "qbtrnk");
    EXPECT_EQ(auth->timeout(), 30.0);
    EXPECT_EQ(auth->tokenPrefix(), "qbtrnk=");
    // A client that was never given a server falls back to the default one. No request is started
    // on it.
    EXPECT_EQ(ZTokenAuth("x").loginServer(), ZTokenAuth::defaultLoginServer());

    auth->requestTokenForUserID("alice", "s3cret");
    // The state has to be read before next(), because it is back to idle once the result has been
    // delivered.
    EXPECT_EQ(auth->state(), kZTokenAuthStateTokenRequest);
    Result r = next();
    EXPECT_EQ(r.kind, "token");
    EXPECT_EQ(r.token, alice.token);
    EXPECT_EQ(auth->state(), kZTokenAuthStateIdle);
    EXPECT_EQ(auth->httpStatusCode(), 200);
    auto seen = standIn.requestsTo("/config/pwtoken_get");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].query, "src=qbtrnk&login=alice&passwd=s3cret&.rand=" + rand());
    EXPECT_EQ(seen[0].header("X-Client-ID"), os::Device::uniqueIdentifier());
    EXPECT_EQ(seen[0].header("Cookie"), "");

    auth->authenticateWithToken(r.token);
    EXPECT_EQ(auth->state(), kZTokenAuthStateTokenLogin);
    r = next();
    EXPECT_EQ(r.kind, "cookies");
    EXPECT_EQ(r.cookies, (os::Dictionary{{"Z", alice.z}, {"T", alice.t}}));
    EXPECT_EQ(r.crumb, std::optional<std::string>(alice.crumb));
    // This reply is expected to last 1209600 seconds, which is 14 days of 86400 seconds.
    EXPECT_EQ(r.expiration, os::Date::now().addingTimeInterval(1209600));
    seen = standIn.requestsTo("/config/pwtoken_login");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, "src=qbtrnk&token=" + alice.token + "&.rand=" + rand());
}

TEST_F(ZTokenAuthTest, IdsAndPasswordsReachTheServerIntact) {
    auto odd = standIn.addAccount("a&b+c d@x", "p&w=1+ %");
    auth->requestTokenForUserID("a&b+c d@x", "p&w=1+ %");
    Result r = next();
    EXPECT_EQ(r.kind, "token");
    EXPECT_EQ(r.token, odd.token);
    // The query has to be form encoded: a space becomes + and a real + becomes %2B. Left as it is,
    // the & in the ID would end the login parameter early, and the server would look up "a"
    // instead of the full ID.
    EXPECT_EQ(standIn.requests().back().query,
              "src=qbtrnk&login=a%26b%2Bc+d%40x&passwd=p%26w%3D1%2B+%25&.rand=" + rand());
}

TEST_F(ZTokenAuthTest, ServerStatusesBecomeErrors) {
    auth->requestTokenForUserID("alice", "wrong");
    Result r = next();
    EXPECT_EQ(r.kind, "tokenFailed");
    EXPECT_EQ(r.error.domain(), ZTokenAuthErrorDomain);
    EXPECT_EQ(r.error.code(), 1212);
    EXPECT_EQ(r.error.localizedDescription(), "Invalid user ID or password");
    // The HTTP exchange itself succeeded with 200. The failure code comes from the reply body, and
    // the error carries both numbers.
    EXPECT_EQ(r.error.userInfo().valueFor(kZTokenAuthHTTPStatusCodeKey), os::Value(200));

    // An unknown ID gets the answer of a wrong password.
    auth->requestTokenForUserID("nobody", "x");
    EXPECT_EQ(next().error.code(), 1212);

    auth->authenticateWithToken("stale");
    r = next();
    EXPECT_EQ(r.kind, "loginFailed");
    EXPECT_EQ(r.error.code(), 1212);

    standIn.failTokenLogins(1236);
    auth->authenticateWithToken(alice.token);
    EXPECT_EQ(next().error.localizedDescription(), "System is momemtarily down");

    // These texts are looked up directly, without a request. The code -1 is the one the client
    // reports for replies it can't use, and 4711 shows the text for a code that has none of its
    // own.
    const std::pair<int, const char*> texts[] = {
        {100, "General server error"},
        {200, "UDB is down"},
        {1213, "Account is in antibot state"},
        {1214, "Account is in antibot state, maximum tries reached"},
        {1218,
         "Your account has been locked. Please use 'Forgot Password...' flow on the Zelvo! "
         "Messenger client on your desktop to start the unlocking process."},
        {1221, "Special handling flag is set, try to login from web"},
        {1238, "User is under age"},
        {-1, "Failed to retrieve data from the server"},
        {4711, "Failed due to an unknown reason"},
    };
    for (const auto& [code, text] : texts) {
        EXPECT_EQ(ZTokenAuth::descriptionForErrorCode(code), text) << code;
    }
}

TEST_F(ZTokenAuthTest, ReplyFormats) {
    struct Case {
        const char* step;  // "pwtoken_get" or "pwtoken_login"
        std::string body;
        std::string kind;
        // Zero marks a row that expects success, and the error checks are then skipped.
        int code = 0;
        std::string token = "";
        std::string z = "";
        std::string t = "";
        // A reply without a crumb line gives no value, while an empty crumb line gives an empty
        // string. The rows keep the two apart.
        std::optional<std::string> crumb = std::nullopt;
        double expiresIn = 0;
    };
    // The rows fix the parsing rules. A first line that is a nonzero number fails the request even
    // if a token follows, but one that isn't a number does no harm by itself: "not a number" still
    // yields t1, and the HTML page fails because it holds no token. Of two token lines the last
    // wins. Cookie values end at the first semicolon, so "zv; expires=..." gives zv. A missing or
    // empty cookie, or bytes that aren't valid UTF-8, gives -1. Without an Expiration line the
    // lifetime is 1209600 seconds.
    const Case cases[] = {
        {"pwtoken_get", "0\r\nqbtrnk=abc\r\n", "token", 0, "abc"},
        {"pwtoken_get", "0\r\nqbtrnk=first\r\nother=x\r\nqbtrnk=second", "token", 0, "second"},
        {"pwtoken_get", "not a number\r\nqbtrnk=t1\r\n", "token", 0, "t1"},
        {"pwtoken_get", "1212\r\nqbtrnk=abc\r\n", "tokenFailed", 1212},
        {"pwtoken_get", "0\r\n", "tokenFailed", -1},
        {"pwtoken_get", "<html>Internal error</html>", "tokenFailed", -1},
        {"pwtoken_get", "0\r\nqbtrnk=\xFF\xFE\r\n", "tokenFailed", -1},
        {"pwtoken_login",
         "0\r\ncrumb=cr1\r\nZ=zv; expires=Fri, 01 Jan 2038; path=/\r\nT=tv;path=/\r\n"
         "Expiration=86400\r\n",
         "cookies", 0, "", "zv", "tv", "cr1", 86400},
        {"pwtoken_login", "0\r\nZ=zv\r\nT=tv\r\n", "cookies", 0, "", "zv", "tv", std::nullopt,
         1209600},
        {"pwtoken_login", "0\r\ncrumb=\r\nZ=zv\r\nT=tv\r\nExpiration=60\r\n", "cookies", 0, "",
         "zv", "tv", "", 60},
        {"pwtoken_login", "0\r\ncrumb=cr1\r\nZ=zv\r\n", "loginFailed", -1},
        {"pwtoken_login", "0\r\nZ=;path=/\r\nT=tv\r\n", "loginFailed", -1},
        {"pwtoken_login", "1214\r\n", "loginFailed", 1214},
        {"pwtoken_login", "0\r\nZ=z\xC0\r\nT=t\r\n", "loginFailed", -1},
    };
    for (const auto& c : cases) {
        // The reply has to be in place before the request starts. One client serves all rows,
        // which works because next() waits for each request to end.
        standIn.scriptTokenReply(c.step, c.body);
        if (std::string(c.step) == "pwtoken_get") {
            auth->requestTokenForUserID("alice", "s3cret");
        } else {
            auth->authenticateWithToken(alice.token);
        }
        const Result r = next();
        SCOPED_TRACE(c.body);
        EXPECT_EQ(r.kind, c.kind);
        if (c.code != 0) {
            EXPECT_EQ(r.error.domain(), ZTokenAuthErrorDomain);
            EXPECT_EQ(r.error.code(), c.code);
        }
        EXPECT_EQ(r.token, c.token);
        if (c.kind == "cookies") {
            EXPECT_EQ(r.cookies, (os::Dictionary{{"Z", c.z}, {"T", c.t}}));
            EXPECT_EQ(r.crumb, c.crumb);
            EXPECT_EQ(r.expiration, os::Date::now().addingTimeInterval(c.expiresIn));
        }
    }
}

// A login server that takes a request and answers only when the test
// opens the gate (what it answers then is a good token reply).
struct HeldLoginServer {
    // The handler blocks until the test opens the gate, so it can't run on the test's own thread,
    // and the counter has to be atomic. It is declared before the server so that it exists for as
    // long as the handler may use it.
    std::atomic<int> received{0};
    ScriptedHttpServer server{Scheme::Https, [this](ScriptedHttpServer::Connection& c) {
                                  // A connection that brings no request isn't counted, so received
                                  // stays the number of real requests.
                                  if (c.readRequest().empty()) {
                                      return;
                                  }
                                  ++received;
                                  if (c.waitForGate()) {
                                      // The announced length has to match the body: 3 bytes for
                                      // the status line, 11 for "qbtrnk=held" and 2 for the line
                                      // end make 16.
                                      c.write(
                                          "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n"
                                          "0\r\nqbtrnk=held\r\n");
                                  }
                              }};
    std::string host() const { return server.hostAndPort(); }
};

TEST_F(ZTokenAuthTest, ANewRequestCancelsTheOneUnderWay) {
    HeldLoginServer held;
    auth->setLoginServer(held.host());
    auth->requestTokenForUserID("alice", "s3cret");
    pumpUntil([&] { return held.received == 1; });  // the first request is under way
    // Changing the server affects the next request only. The first one stays with the held server,
    // and starting the login is what cancels it.
    auth->setLoginServer(standIn.host());
    auth->authenticateWithToken(alice.token);
    const Result r = next();
    // The kind tells the two requests apart, as the held one could only have produced "token".
    EXPECT_EQ(r.kind, "cookies");
    // Whatever the first request could still deliver is dropped.
    held.server.openGate();
    // Once no load is left, one more pump delivers whatever might still be queued. Without both
    // steps the count below could pass merely because it was taken too early.
    pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; });
    pump();
    EXPECT_EQ(recorder.results.size(), 1u);

    // So is the result of a request under way when the client goes.
    auth->setLoginServer(held.host());
    auth->requestTokenForUserID("alice", "s3cret");
    // The counter runs on from the first half of the test, so the second held request brings it to
    // 2.
    pumpUntil([&] { return held.received == 2; });
    auth.reset();
    held.server.openGate();
    pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; });
    pump();
    EXPECT_EQ(recorder.results.size(), 1u);
}

TEST_F(ZTokenAuthTest, ARequestEndsWithinTheTimeOutHoweverTheServerTrickles) {
    // The reply promises 64 body bytes but sends only a little at a time, so it never completes
    // within the test.
    ScriptedHttpServer slow(
        Scheme::Https,
        ScriptedHttpServer::trickle("HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n0", "\r"));
    auth->setLoginServer(slow.hostAndPort());
    auth->requestTokenForUserID("alice", "s3cret");
    pumpUntil([&] { return slow.connectionsStarted() == 1; });
    // Three steps of 9 seconds make 27, still under the 30 second timeout, and the server may send
    // more after each step. The last 3 seconds reach 30. A limit that restarted with each piece of
    // data would have seen only 3 seconds of silence by then, so this shows that the whole request
    // is timed.
    for (int i = 0; i < 3; ++i) {
        advance(std::chrono::seconds(9));
        slow.openGate();
    }
    EXPECT_TRUE(recorder.results.empty());
    advance(std::chrono::seconds(3));
    const Result r = next();
    EXPECT_EQ(r.kind, "tokenFailed");
    // Transport failures keep the domain of the URL loader, unlike status codes from a reply body,
    // which use ZTokenAuthErrorDomain.
    EXPECT_EQ(r.error.domain(), os::kURLErrorDomain);
    EXPECT_EQ(r.error.code(), os::kURLErrorTimedOut);
    EXPECT_EQ(auth->state(), kZTokenAuthStateIdle);
    EXPECT_FALSE(auth->hasPendingRequest());
}

TEST_F(ZTokenAuthTest, RedirectsElsewhereAndOversizedRepliesAreErrors) {
    // Where a redirect would lead: the real token service under another name.
    const std::string elsewhere = "https://localhost:" + std::to_string(standIn.http().port()) +
                                  "/config/pwtoken_get?src=qbtrnk&login=alice&passwd=s3cret";
    struct Case {
        std::string reply;
        int code;
    };
    // The redirects cover another host name over HTTPS and a switch to plain HTTP. The last reply
    // announces one byte more than the maximum but carries only 3, so the announced length alone
    // has to cause the error.
    const Case cases[] = {
        {"HTTP/1.1 302 Found\r\nLocation: " + elsewhere + "\r\nContent-Length: 0\r\n\r\n",
         os::kURLErrorRedirectRefused},
        {"HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:" +
             std::to_string(standIn.http().port()) + "/\r\nContent-Length: 0\r\n\r\n",
         os::kURLErrorRedirectRefused},
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kZTokenAuthMaximumReplyLength + 1) +
             "\r\n\r\n0\r\n",
         os::kURLErrorDataLengthExceedsMaximum},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(Scheme::Https, ScriptedHttpServer::reply(c.reply));
        auth->setLoginServer(server.hostAndPort());
        auth->requestTokenForUserID("alice", "s3cret");
        const Result r = next();
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(r.kind, "tokenFailed");
        EXPECT_EQ(r.error.code(), c.code) << r.error.localizedDescription();
    }
    EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(ZTokenAuthTest, ConnectionFailuresComeWithoutSecrets) {
    // Nothing listens on this port, so the connection fails before any reply exists.
    auth->setLoginServer("127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()));
    auth->requestTokenForUserID("alice", "s3cret");
    Result r = next();
    EXPECT_EQ(r.kind, "tokenFailed");
    EXPECT_EQ(r.error.domain(), os::kURLErrorDomain);
    EXPECT_EQ(r.error.code(), os::kURLErrorCannotConnectToHost);
    const std::string failing = r.error.userInfo().stringFor(os::kURLErrorFailingURLStringKey);
    // The failing URL stays in the error with the password masked. The next check searches the
    // text of the entire userInfo, so a copy of the password under another key would be found too.
    EXPECT_NE(failing.find("passwd=********"), std::string::npos) << failing;
    EXPECT_EQ(os::Value(r.error.userInfo()).description().find("s3cret"), std::string::npos);

    auth->authenticateWithToken(alice.token);
    r = next();
    EXPECT_EQ(r.kind, "loginFailed");
    // The login step carries its secret in the token parameter, which has to be kept out of the
    // error in the same way.
    EXPECT_EQ(os::Value(r.error.userInfo()).description().find(alice.token), std::string::npos);
    EXPECT_EQ(auth->state(), kZTokenAuthStateIdle);
}

}  // namespace

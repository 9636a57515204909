// The stand-in's web services in the test's process, spoken to as clients
// and as an attacker would: texts that are not UTF-8, bodies sent before
// the caller is known, deep JSON, idle and slow connections, password
// guessing; and as buddies: a new session told its buddies' presence at
// once, an address-book change merged into the stored record. The server's
// deadlines run on the manual clock.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "platform/os/URLConnection.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/OsFixture.h"
#include "tools/network/common/NetworkCertificate.h"
#include "tools/network/web/WebService.h"

namespace {

using Json = nlohmann::ordered_json;
using network::WebService;

// A client that speaks raw bytes to the server, over TLS or not at all.
class RawClient {
  public:
    RawClient(int port, bool handshake) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A watchdog on every read, so that a test fails instead of hanging.
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (connected_ && handshake) {
            context_ = SSL_CTX_new(TLS_client_method());
            ssl_ = SSL_new(context_);
            SSL_set_fd(ssl_, fd_);
            connected_ = SSL_connect(ssl_) == 1;
        }
    }
    ~RawClient() {
        SSL_free(ssl_);
        SSL_CTX_free(context_);
        ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                          static_cast<int>(bytes.size())
                    : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(bytes.size());
    }
    // The status of the next answer (its body in `body`), or 0 when none
    // comes.
    int answer(std::string* body = nullptr) {
        std::string in;
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(in)) {
                return 0;
            }
        }
        const size_t lengthAt = in.find("Content-Length: ");
        const size_t length = lengthAt < end ? std::stoul(in.substr(lengthAt + 16)) : 0;
        while (in.size() < end + 4 + length) {
            if (!readMore(in)) {
                return 0;
            }
        }
        if (body) {
            *body = in.substr(end + 4, length);
        }
        return std::stoi(in.substr(9, 3));
    }
    // Whether the server closes the connection (before the watchdog).
    bool closedByServer() {
        std::string in;
        while (readMore(in)) {
        }
        return !timedOut_;
    }

  private:
    bool readMore(std::string& in) {
        char buffer[4096];
        const int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer)
                           : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
        if (n <= 0) {
            timedOut_ = errno == EAGAIN || errno == EWOULDBLOCK;
            ERR_clear_error();
            return false;
        }
        in.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
    bool timedOut_ = false;
};

class WebServiceTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        std::string error;
        certificate = network::NetworkCertificate::loadOrMake(root, &error);
        ASSERT_TRUE(certificate) << error;
        os::URLConnection::setAdditionalTrustedCertificates(certificate->certificatePEM(), false);
        context.stateFolder = os::joinPath(root, "state");
        context.certificate = certificate.get();
        context.users = {{"alice", "alice-pw"}, {"bob", "bob-pw"}};
    }
    void start() {
        service = std::make_unique<WebService>(context, 0, settings, server);
        std::string error;
        ASSERT_TRUE(service->start(&error)) << error;
        base = "https://127.0.0.1:" + std::to_string(service->port());
    }
    void TearDown() override {
        if (service) {
            service->stop();
        }
        OsFixture::TearDown();
    }

    struct Answer {
        int status = 0;
        std::string body;
    };
    Answer send(const std::string& path, const std::string& method = "GET",
                const std::string& body = "", const std::string& cookies = "",
                const std::string& type = "application/json; charset=utf-8") {
        os::URLRequest request(base + path, 30.0);
        request.setHTTPMethod(method);
        if (!body.empty()) {
            request.setHTTPBody(body);
            request.setValue(type, "Content-Type");
        }
        if (!cookies.empty()) {
            request.setValue(cookies, "Cookie");
        }
        os::HTTPURLResponse response;
        os::Error error;
        auto reply = os::URLConnection::sendSynchronousRequest(request, &response, &error);
        return {response.statusCode(), reply.value_or("")};
    }
    struct Signed {
        std::string cookies;
        std::string query;
    };
    // Signed in with a session, as the client does it.
    Signed signIn(const std::string& user) {
        const auto credentials = *service->routes()->credentials(user);
        Signed s{"Z=" + credentials.z + "; T=" + credentials.t, ""};
        const auto login = send("/v1/session?c=" + credentials.crumb, "POST",
                                R"({"presenceState":0,"clientCapabilities":[]})", s.cookies);
        s.query = "?c=" + credentials.crumb +
                  "&sid=" + Json::parse(login.body, nullptr, false).value("sessionId", "");
        return s;
    }
    static int errorCode(const Answer& a) {
        const Json body = Json::parse(a.body, nullptr, false);
        return body.is_object() && body.contains("error") ? body["error"].value("code", 0) : 0;
    }
    // What bob's poll finds now.
    std::string bobsNotifications(const Signed& bob) {
        return send("/v1/notifications" + bob.query + "&seq=0&count=100", "GET", "", bob.cookies)
            .body;
    }
    // A message from `from` to bob, and whether bob's next poll has it.
    bool messageArrives(const Signed& from, const Signed& bob, const std::string& text) {
        return send("/v1/message/zelvo/bob" + from.query, "POST", Json{{"message", text}}.dump(),
                    from.cookies)
                       .status == 200 &&
               bobsNotifications(bob).find(text) != std::string::npos;
    }

    std::unique_ptr<network::NetworkCertificate> certificate;
    network::NetworkContext context;
    network::WebServiceSettings settings;
    network::WebServerSettings server;
    std::unique_ptr<WebService> service;
    std::string base;
};

TEST_F(WebServiceTest, TextsThatAreNotUTF8AreRefusedWhereTheyEnter) {
    start();
    const Signed alice = signIn("alice");
    const Signed bob = signIn("bob");
    struct Case {
        std::string path;
        std::string method;
        std::string body;
        std::string type;
    };
    const Case cases[] = {
        {"/upload?bn=1&r=%FF&f=log", "POST", "the log", "application/octet-stream"},
        {"/config/pwtoken_get?src=qbtrnk&login=%FF&passwd=x&.rand=1", "GET", "", ""},
        {"/v1/group/%FF" + alice.query, "PUT", "{}", "application/json"},
        {"/v1/message/zelvo/bob" + alice.query + "&%FE=1", "POST", R"({"message":"hi"})",
         "application/json"},
        {"/app/abuse/1.0/report", "POST", "entity-id=bob&category=spam&description=%FF",
         "application/x-www-form-urlencoded"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send(c.path, c.method, c.body, alice.cookies, c.type).status, 400) << c.path;
    }
    // Nothing of them is in the state: every user's changes are written as
    // before, and the one refused message was not delivered.
    EXPECT_TRUE(messageArrives(alice, bob, "after the refusals"));
    EXPECT_EQ(bobsNotifications(bob).find(R"("msg":"hi")"), std::string::npos);
}

TEST_F(WebServiceTest, ABodyIsReadOnlyForAKnownCallerAndWithinItsRouteLimit) {
    settings.requestLimit = 4096;
    start();
    const Signed alice = signIn("alice");
    // Without cookies: answered from the head, the body never sent.
    RawClient anonymous(service->port(), true);
    ASSERT_TRUE(
        anonymous.send("POST /v1/abuse/spim HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Content-Type: application/json\r\n"
                       "Content-Length: 52428800\r\n\r\n"));
    std::string body;
    EXPECT_EQ(anonymous.answer(&body), 400);
    EXPECT_EQ(Json::parse(body, nullptr, false)["error"]["code"], 4);
    EXPECT_TRUE(anonymous.closedByServer());

    // A user's body past the route's limit: refused before it is read.
    RawClient user(service->port(), true);
    ASSERT_TRUE(user.send("PUT /v1/presence" + alice.query +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + alice.cookies +
                          "\r\nContent-Type: application/json\r\nContent-Length: 4097\r\n"
                          "Expect: 100-continue\r\n\r\n"));
    EXPECT_EQ(user.answer(), 413);

    // A head that never ends, past its limit.
    RawClient endless(service->port(), true);
    ASSERT_TRUE(endless.send("GET / HTTP/1.1\r\nX: " + std::string(20000, 'x')));
    EXPECT_EQ(endless.answer(), 431);
}

TEST_F(WebServiceTest, JsonNestedPastTheBoundIsRefusedAndTheServiceGoesOn) {
    start();
    const Signed alice = signIn("alice");
    const Signed bob = signIn("bob");
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    const Answer report =
        send("/v1/abuse/spim" + alice.query, "POST",
             R"({"spammerId":"bob","spims":[{"message":"x","deep":)" + deep + "}]}", alice.cookies);
    EXPECT_EQ(report.status, 400);
    EXPECT_EQ(errorCode(report), -1005);
    // An invitation whose file list another client could not read.
    const Answer invite =
        send("/v1/filetransfer/relay" + alice.query, "POST",
             R"({"action":"invite","ftSessionId":"f1","target":"bob","files":)" + deep + "}",
             alice.cookies);
    EXPECT_EQ(invite.status, 400);
    EXPECT_TRUE(messageArrives(alice, bob, "still here"));
}

TEST_F(WebServiceTest, IdleAndSlowConnectionsDenyNobodyAndMeetTheirDeadlines) {
    server.connectionsPerAddress = 64;
    start();
    // More than the old server's threads: silent, mid-handshake and mid-head.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 12; ++i) {
        idle.push_back(std::make_unique<RawClient>(service->port(), i % 2 == 0));
        ASSERT_TRUE(idle.back()->connected());
        if (i % 2 == 0) {
            ASSERT_TRUE(idle.back()->send("GET /v1/summaries HTTP/1.1\r\nHost: "));
        }
    }
    const Signed alice = signIn("alice");
    const Signed bob = signIn("bob");
    EXPECT_TRUE(messageArrives(alice, bob, "through the crowd"));

    // Each deadline closes its connections: the idle ones were seen before
    // the sign-ins were answered; the one kept alive waits from its answer
    // (which the server may finish after the client has it).
    RawClient kept(service->port(), true);
    ASSERT_TRUE(kept.send("GET /config/pwtoken_login?src=x HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_EQ(kept.answer(), 200);
    advance(server.headerTimeout);
    for (auto& c : idle) {
        EXPECT_TRUE(c->closedByServer());
    }
    advance(server.idleTimeout);
    EXPECT_TRUE(kept.closedByServer());
}

TEST_F(WebServiceTest, OneAddressHasABoundedNumberOfConnections) {
    server.connectionsPerAddress = 3;
    start();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(service->port(), true));
        ASSERT_TRUE(held.back()->connected());
    }
    RawClient refused(service->port(), false);
    EXPECT_TRUE(refused.closedByServer());
    held.pop_back();
    ASSERT_TRUE(zcltest::eventually([&] { return service->connections() == 2; }));
    RawClient taken(service->port(), true);
    ASSERT_TRUE(taken.send("GET /config/pwtoken_login?src=x HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(taken.answer(), 200);
}

TEST_F(WebServiceTest, PasswordGuessingIsSlowedAndSaysNothingOfTheUser) {
    start();
    const auto token = [&](const std::string& user, const std::string& password) {
        return send("/config/pwtoken_get?src=qbtrnk&login=" + user + "&passwd=" + password +
                    "&.rand=1")
            .body.substr(0, 4);
    };
    EXPECT_EQ(token("nobody", "x"), "1212");
    EXPECT_EQ(token("alice", "wrong"), "1212");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(token("alice", "wrong"), "1212");
    }
    // Past the free failures, a try must wait, whatever its password.
    EXPECT_EQ(token("alice", "alice-pw"), "1213");
    advance(std::chrono::seconds(1));
    EXPECT_EQ(token("alice", "alice-pw").substr(0, 1), "0");
    // Another user is not held up by alice's failures.
    EXPECT_EQ(token("bob", "bob-pw").substr(0, 1), "0");
}

// Alice and Bob buddies of each other, both signed in; Alice's session
// has read and acknowledged everything it was told.
class WebServiceBuddiesTest : public WebServiceTest {
  protected:
    void SetUp() override {
        WebServiceTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start());
        alice = signIn("alice");
        ASSERT_EQ(send("/v1/group/Friends/contact/zelvo/bob" + alice.query, "PUT",
                       R"({"addressbook":{"firstname":"Bob","lastname":"Berg"}})", alice.cookies)
                      .status,
                  200);
        bob = signIn("bob");
        ASSERT_EQ(
            send("/v1/buddyrequest/zelvo/alice" + bob.query, "POST", "{}", bob.cookies).status,
            200);
    }
    std::string notificationsOf(const Signed& s) {
        return send("/v1/notifications" + s.query + "&seq=0&count=100", "GET", "", s.cookies).body;
    }
    Json contactOfAlice(const std::string& who) {
        return Json::parse(send("/v1/contact/zelvo/" + who + alice.query + "&fields=%2Baddressbook",
                                "GET", "", alice.cookies)
                               .body,
                           nullptr, false);
    }
    Signed alice;
    Signed bob;
};

TEST_F(WebServiceBuddiesTest, ANewSessionHearsItsBuddiesPresenceAtOnce) {
    ASSERT_NE(notificationsOf(alice).find("buddyStatus"), std::string::npos);
    ASSERT_EQ(send("/v1/session" + alice.query, "DELETE", "", alice.cookies).status, 200);

    alice = signIn("alice");
    const Json told = Json::parse(notificationsOf(alice), nullptr, false);
    const std::string text = told.dump();
    ASSERT_NE(text.find("buddyInfo"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("sender":"bob","presenceState":0)"), std::string::npos) << text;
}

TEST_F(WebServiceBuddiesTest, AChangedAddressBookFieldKeepsTheOthers) {
    ASSERT_EQ(send("/v1/contact/zelvo/bob" + alice.query, "PUT",
                   R"({"addressbook":{"nickname":"B","lastname":null}})", alice.cookies)
                  .status,
              200);
    const Json book = contactOfAlice("bob")["contact"]["addressbook"];
    EXPECT_EQ(book.value("firstname", ""), "Bob") << book.dump();
    EXPECT_EQ(book.value("nickname", ""), "B") << book.dump();
    EXPECT_FALSE(book.contains("lastname")) << "a field sent as null goes";
    EXPECT_TRUE(book.contains("lastModified"));
}

}  // namespace

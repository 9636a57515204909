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
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <nlohmann/json.hpp>

#include "app/webservices/ZMService.h"
#include "platform/os/Files.h"
#include "platform/os/URLConnection.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/HttpRequest.h"
#include "tests/support/OsFixture.h"
#include "tests/support/ThreadWaits.h"
#include "tools/network/common/NetworkCertificate.h"
#include "tools/network/web/WebLoginThrottle.h"
#include "tools/network/web/WebService.h"

namespace {

using Json = nlohmann::ordered_json;
using network::WebService;

// A client that speaks raw bytes to the server, over TLS or not at all,
// from 127.0.0.1 or another loopback address (`from`).
class RawClient {
  public:
    // `receiveBuffer`: the socket's receive buffer, when not the system's.
    RawClient(int port, bool handshake, const char* from = nullptr, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        // A watchdog on every read, so that a test fails instead of hanging.
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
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
        if (!connected_) {
            return false;
        }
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
    // Reads until `in` holds `size` bytes; false when the connection ends
    // (or the watchdog fires) first.
    bool readAtLeast(std::string& in, size_t size) {
        while (in.size() < size) {
            if (!readMore(in)) {
                return false;
            }
        }
        return true;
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
        // A raw client's TLS may write on a connection the server closed:
        // an error to its caller, not the end of the test program.
        std::signal(SIGPIPE, SIG_IGN);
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

    using Answer = testsupport::Answer;
    Answer send(const std::string& path, const std::string& method = "GET",
                const std::string& body = "", const std::string& cookies = "",
                const std::string& type = "application/json; charset=utf-8") {
        return testsupport::send(base + path, method, body, cookies, type);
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
    // A request answered on a connection of its own: the server's loop has
    // taken in every byte that reached it before.
    void barrier() {
        RawClient probe(service->port(), true);
        ASSERT_TRUE(probe.send("GET /config/pwtoken_login?src=x HTTP/1.1\r\nHost: a\r\n\r\n"));
        ASSERT_EQ(probe.answer(), 200);
    }
    // The head of a presence update of `length` bytes from alice, sent
    // on `client`; true once the server has admitted it and waits for the
    // body.
    static bool startBody(RawClient& client, const Signed& alice, size_t length) {
        return client.send("PUT /v1/presence" + alice.query +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + alice.cookies +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n") &&
               client.answer() == 100;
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

TEST_F(WebServiceTest, ABodyThatTricklesInMeetsTheDeadlineOfItsAverageRate) {
    start();
    const Signed alice = signIn("alice");
    RawClient slow(service->port(), true, "127.0.0.2");
    ASSERT_TRUE(startBody(slow, alice, 1000));
    ASSERT_TRUE(slow.send("{"));
    // A byte after 20 s: within the deadline of a byte, far below the rate.
    advance(std::chrono::seconds(20));
    ASSERT_TRUE(slow.send(" "));
    barrier();
    advance(std::chrono::seconds(11));
    EXPECT_TRUE(slow.closedByServer());

    // A body at a fair rate goes through in as many steps.
    RawClient steady(service->port(), true, "127.0.0.3");
    const std::string body = R"({"presenceState":0})";
    ASSERT_TRUE(startBody(steady, alice, body.size() + 2048));
    ASSERT_TRUE(steady.send(body));
    for (int i = 0; i < 2; ++i) {
        advance(std::chrono::seconds(1));
        ASSERT_TRUE(steady.send(std::string(1024, ' ')));
        barrier();
    }
    EXPECT_NE(steady.answer(), 0);
}

TEST_F(WebServiceTest, AFullServerMakesRoomByClosingTheLeastActiveConnection) {
    server.maxConnections = 4;
    server.connectionsPerAddress = 2;
    start();
    const Signed alice = signIn("alice");
    ASSERT_TRUE(zcltest::eventually([&] { return service->connections() == 0; }));
    // Two addresses fill the server with bodies that stall.
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
        stalled.push_back(std::make_unique<RawClient>(service->port(), true, from));
        ASSERT_TRUE(startBody(*stalled.back(), alice, 1000));
        advance(std::chrono::seconds(1));
    }
    // A newcomer from a third address is served; the oldest stalled
    // connection made way for it.
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (const char* from : {"127.0.0.4", "127.0.0.5"}) {
        newcomers.push_back(std::make_unique<RawClient>(service->port(), true, from));
        ASSERT_TRUE(
            newcomers.back()->send("GET /config/pwtoken_login?src=x HTTP/1.1\r\nHost: a\r\n\r\n"));
        EXPECT_EQ(newcomers.back()->answer(), 200) << from;
    }
    EXPECT_TRUE(stalled[0]->closedByServer());
    EXPECT_TRUE(stalled[1]->closedByServer());
    EXPECT_EQ(service->connections(), 4u);
}

TEST_F(WebServiceTest, OutOfDescriptorsTheServerPausesAcceptingUntilOneFrees) {
    std::atomic<int> accepts{0};
    std::atomic<bool> exhausted{false};
    server.accept = [&](int listener, sockaddr* from, socklen_t* size, int flags) {
        ++accepts;
        if (exhausted) {
            errno = EMFILE;
            return -1;
        }
        return ::accept4(listener, from, size, flags);
    };
    start();
    RawClient held(service->port(), true);
    ASSERT_TRUE(held.send("GET /config/pwtoken_login?src=x HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_EQ(held.answer(), 200);

    const int before = accepts;
    exhausted = true;
    RawClient waiting(service->port(), false);
    ASSERT_TRUE(waiting.connected());
    ASSERT_TRUE(zcltest::eventually([&] { return accepts > before; }));
    // The connection it holds is served while the newcomer waits, and the
    // listener is not tried again meanwhile.
    const int tried = accepts;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(held.send("GET /config/pwtoken_login?src=x HTTP/1.1\r\nHost: a\r\n\r\n"));
        ASSERT_EQ(held.answer(), 200);
    }
    EXPECT_EQ(accepts, tried);

    // A sweep later it tries again, and takes the newcomer.
    exhausted = false;
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(zcltest::eventually([&] { return service->connections() == 2; }));
}

// Deadlines belong to connections (and to a paused listener): with none
// open the server's thread waits for its descriptors alone, where it used
// to wake ten times a second.
TEST_F(WebServiceTest, AServerWithNoConnectionOpenWaitsWithoutATimeOut) {
    start();
    // epoll_wait(fd, events, count, timeout): the fourth argument.
    const auto serverWaits = [](bool endless) {
        const auto waits = testsupport::blockedWaits(SYS_epoll_wait);
        return !waits.empty() && std::all_of(waits.begin(), waits.end(), [&](const auto& w) {
            return (w.timeoutMs(3) == -1) == endless;
        });
    };
    {
        RawClient client(service->port(), true);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(zcltest::eventually([&] { return service->connections() == 1; }));
        // Its deadline is looked for.
        ASSERT_TRUE(zcltest::eventually([&] { return serverWaits(false); }));
    }
    ASSERT_TRUE(zcltest::eventually([&] { return service->connections() == 0; }));
    EXPECT_TRUE(zcltest::eventually([&] { return serverWaits(true); }));
}

TEST_F(WebServiceTest, ASlowButSteadyDownloadArrivesWholeHoweverLongItTakes) {
    start();
    const Signed alice = signIn("alice");
    ASSERT_EQ(send("/v1/filetransfer/relay" + alice.query, "POST",
                   R"({"action":"send","ftSessionId":"f1","target":"bob","fileName":"big.bin"})",
                   alice.cookies)
                  .status,
              200);
    const std::string notes =
        send("/v1/notifications" + alice.query + "&seq=0&count=100", "GET", "", alice.cookies).body;
    const size_t at = notes.find(R"("token":")");
    ASSERT_NE(at, std::string::npos) << notes;
    const std::string token = notes.substr(at + 9, notes.find('"', at + 9) - at - 9);
    const std::string where = "?token=" + token + "&sender=alice&recver=bob";
    constexpr size_t kFile = 30 * 1024 * 1024;
    std::string file(kFile, '\0');
    for (size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<char>(i * 7 % 251);
    }
    ASSERT_EQ(send("/relay" + where, "POST", file, "", "application/octet-stream").status, 200);

    // Taken 5 MiB (more than can be on its way) every 10 s: well past the
    // deadline of a transfer in all, never past one without progress.
    RawClient client(service->port(), true, nullptr, 64 * 1024);
    ASSERT_TRUE(client.send("GET /" + where + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    std::string got;
    for (size_t step = 1; got.size() < kFile + 1024 && client.readAtLeast(got, step * 5 << 20);
         ++step) {
        advance(std::chrono::seconds(10));
    }
    const size_t head = got.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200");
    EXPECT_TRUE(got.substr(head + 4) == file) << got.size() - head - 4 << " bytes of " << kFile;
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

TEST_F(WebServiceTest, OneUsersStoredDataIsBoundedAndOthersAreServedAsBefore) {
    settings.userDataLimit = 64 * 1024;
    start();
    const Signed alice = signIn("alice");
    const Signed bob = signIn("bob");
    const auto withBook = [](size_t size) {
        return Json{{"addressbook", {{"notes", std::string(size, 'n')}}}}.dump();
    };
    // Address books within the bound are kept; the one past it is refused
    // whole, and the buddy it came with is not added.
    EXPECT_EQ(send("/v1/group/Friends/contact/zelvo/bob" + alice.query, "PUT", withBook(40000),
                   alice.cookies)
                  .status,
              200);
    const Answer past = send("/v1/group/Friends/contact/msn/carol" + alice.query, "PUT",
                             withBook(40000), alice.cookies);
    EXPECT_EQ(past.status, 413);
    EXPECT_EQ(errorCode(past), -1005);
    const std::string contacts = send("/v1/contacts" + alice.query, "GET", "", alice.cookies).body;
    EXPECT_NE(contacts.find("bob"), std::string::npos);
    EXPECT_EQ(contacts.find("carol"), std::string::npos);
    EXPECT_TRUE(messageArrives(alice, bob, "still served"));
}

TEST_F(WebServiceTest, EachMessageTakesALaterTimeThatBothSidesAreGiven) {
    start();
    const Signed alice = signIn("alice");
    const Signed bob = signIn("bob");
    // Sent within one millisecond or not, each is later than the one before.
    std::vector<uint64_t> taken;
    for (const char* text : {"one", "two", "three"}) {
        const Answer a = send("/v1/message/zelvo/bob" + alice.query, "POST",
                              Json{{"message", text}}.dump(), alice.cookies);
        ASSERT_EQ(a.status, 200) << a.body;
        const Json answer = Json::parse(a.body, nullptr, false);
        ASSERT_TRUE(answer.contains("timeStampMs")) << a.body;
        const auto ms = answer["timeStampMs"].get<uint64_t>();
        EXPECT_EQ(answer["timeStamp"].get<uint64_t>(), ms / 1000);
        if (!taken.empty()) {
            EXPECT_GT(ms, taken.back());
        }
        taken.push_back(ms);
    }
    // Bob is given the same times with the messages.
    const Json notes = Json::parse(bobsNotifications(bob), nullptr, false);
    std::vector<uint64_t> delivered;
    for (const auto& n : notes.value("responses", Json::array())) {
        if (n.contains("message")) {
            delivered.push_back(n["message"].value("timeStampMs", uint64_t{0}));
            EXPECT_EQ(n["message"].value("timeStamp", uint64_t{0}), delivered.back() / 1000);
        }
    }
    EXPECT_EQ(delivered, taken);
}

TEST_F(WebServiceTest, AnonymousProblemReportsAreBoundedPerAddressAndInAll) {
    settings.reportsPerAddressHourly = 2;
    settings.reportsHourly = 3;
    start();
    const auto report = [&](const char* from) {
        RawClient client(service->port(), true, from);
        const std::string log = "the log";
        return client.send(
                   "POST /upload?bn=1&r=x&f=log HTTP/1.1\r\nHost: a\r\n"
                   "Content-Type: application/octet-stream\r\nContent-Length: " +
                   std::to_string(log.size()) + "\r\n\r\n" + log)
                   ? client.answer()
                   : 0;
    };
    EXPECT_EQ(report("127.0.0.2"), 200);
    EXPECT_EQ(report("127.0.0.2"), 200);
    EXPECT_EQ(report("127.0.0.2"), 503);
    EXPECT_EQ(report("127.0.0.3"), 200);
    EXPECT_EQ(report("127.0.0.4"), 503);
    // An hour later there is room again.
    advance(std::chrono::hours(1));
    EXPECT_EQ(report("127.0.0.2"), 200);
}

class WebLoginThrottleTest : public testsupport::OsFixture {};

TEST_F(WebLoginThrottleTest, AStrangersFailuresSlowTheStrangerAndNotTheUser) {
    network::WebLoginThrottle throttle;
    int herOwn = 0;
    int theStrangers = 0;
    for (int second = 0; second < 60; ++second) {
        if (throttle.allows("alice", "127.0.0.9")) {
            ++theStrangers;
            throttle.failed("alice", "127.0.0.9");
        }
        if (throttle.allows("alice", "127.0.0.1")) {
            ++herOwn;
            throttle.succeeded("alice", "127.0.0.1");
        }
        advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(herOwn, 60);
    // Five free, then waits of 1, 2, 4, 8 and 16 s (and 32 s, not over).
    EXPECT_EQ(theStrangers, 10);
}

TEST_F(WebLoginThrottleTest, GuessingFromManyAddressesSlowsTheUserEverywhere) {
    network::WebLoginThrottleSettings settings;
    network::WebLoginThrottle throttle(settings);
    for (unsigned a = 0; a < settings.freeUserAddresses; ++a) {
        const std::string address = "127.0.1." + std::to_string(a);
        for (unsigned i = 0; i < settings.freePairFailures; ++i) {
            ASSERT_TRUE(throttle.allows("alice", address)) << address << " " << i;
            throttle.failed("alice", address);
        }
    }
    EXPECT_FALSE(throttle.allows("alice", "127.0.0.1"));
    EXPECT_TRUE(throttle.allows("bob", "127.0.0.1"));
    advance(settings.firstWait);
    EXPECT_TRUE(throttle.allows("alice", "127.0.0.1"));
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

TEST_F(WebServiceBuddiesTest, ALoginTellsTheWatchersTheCapabilitiesItPosts) {
    // Bob's session is taken up again by a client that has a camera now:
    // it posts its login again, with the video capabilities.
    ASSERT_EQ(send("/v1/session" + bob.query, "POST",
                   R"({"presenceState":0,"clientCapabilities":[{"clientCapability":"voice"},)"
                   R"({"clientCapability":"video"}]})",
                   bob.cookies)
                  .status,
              200);
    const Json told = Json::parse(notificationsOf(alice), nullptr, false);
    ASSERT_TRUE(told.is_object()) << told.dump();
    // Alice hears his presence with the capability bits, a number as the
    // client reads it from a notification.
    bool heard = false;
    for (const auto& n : told.value("responses", Json::array())) {
        for (const auto& entry :
             n.value("buddyInfo", Json::object()).value("contact", Json::array())) {
            heard = heard || (entry.value("sender", "") == "bob" &&
                              entry.value("clientCapabilities", Json()) ==
                                  Json(kZMClientCapabilityVoice | kZMClientCapabilityVideo));
        }
    }
    EXPECT_TRUE(heard) << told.dump();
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

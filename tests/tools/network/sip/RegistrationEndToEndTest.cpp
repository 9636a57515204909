// The registration service end to end against the network stand-in's SIP
// servers: sign-in with the challenge and the session cookie, the
// keep-alives and the refresh under the manual clock, a server that goes
// away and comes back, sign-out and stop with the binding removed, and
// refused logins; what crosses the loopback on either road; and a sign-in
// and sign-out with kamailio as the registrar.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "platform/os/Files.h"
#include "platform/os/Guarded.h"
#include "platform/os/RunLoop.h"
#include "sdk/zcl/sys/settings.h"
#include "tests/sdk/p2p/ProxyServers.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/support/KamailioRegistrar.h"
#include "tests/tools/network/sip/RegistrationFixture.h"

namespace {

using regnet::Registration;

// A TCP relay on 127.0.0.1 to a port of the stand-in that keeps every byte
// it carries either way: what a capture of the loopback traffic between
// the client and the server shows.
class RecordingRelay {
  public:
    explicit RecordingRelay(uint16_t target)
        : server_([this, target](int client, int stop) { relay(client, stop, target); }) {}
    uint16_t port() const { return server_.port(); }
    std::string recorded() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

  private:
    static int connectTo(uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void relay(int client, int stop, uint16_t target) {
        const int server = connectTo(target);
        char buffer[8192];
        for (bool open = server >= 0; open;) {
            pollfd entries[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop, POLLIN, 0}};
            if (poll(entries, 3, -1) <= 0 || entries[2].revents != 0) {
                break;
            }
            for (int i = 0; i < 2 && open; ++i) {
                if (entries[i].revents == 0) {
                    continue;
                }
                const ssize_t n = recv(entries[i].fd, buffer, sizeof buffer, 0);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    bytes_.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
                }
                open = n > 0 && prototest::send_all(entries[1 - i].fd,
                                                    std::string(buffer, static_cast<size_t>(n)));
            }
        }
        if (server >= 0) {
            ::close(server);
        }
    }

    mutable std::mutex mutex_;
    std::string bytes_;
    p2ptest::ThreadedServer server_;  // last: its threads end before the record goes
};

class RegistrationEndToEndTest : public regnet::RegistrationFixture {
  protected:
    std::vector<int> codes(Registration& r) { return r.log().codes(); }
    // The keep-alives sent ("handle_pinhole" and, when it failed, a second line).
    size_t keepalives() const {
        return static_cast<size_t>(count("handle_pinhole") - count("PINHOLE UNSUCCESSFUL"));
    }
};

std::vector<int> signedIn() {
    return {st_reg_cb_auth_challenge, st_reg_cb_registered};
}

// Seconds of CPU time the calling thread has used.
double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(RegistrationEndToEndTest, AWaitThatFollowsRealTimeSleepsUntilTheClockHasMovedOn) {
    // A timer of the main loop 300 ms ahead on the manual clock fires once
    // that much real time has passed; meanwhile the waiting thread sleeps
    // on the loop rather than spinning, leaving the core to the threads
    // whose work it waits for.
    bool fired = false;
    os::TimerHandle timer = os::RunLoop::main().makeTimerAfter(
        std::chrono::milliseconds(300), os::Duration::zero(), [&] { fired = true; });
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    ASSERT_TRUE(followRealTime([&] { return fired; }));
    const double cpu = threadCpuSeconds() - cpuStart;
    const double real =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(real, 0.3);
    EXPECT_LT(cpu, real / 2) << "the wait used " << cpu << " s of CPU in " << real << " s";
}

TEST_F(RegistrationEndToEndTest, SignsInWithTheChallengeAndTheSessionCookie) {
    Registration* alice = signIn("alice");
    ASSERT_NE(alice, nullptr);
    ASSERT_EQ(codes(*alice), signedIn());
    const auto reports = alice->log().reports();
    // The challenge is the nonce in double quotes; the registration names
    // the port that worked.
    ASSERT_GE(reports[0].text.size(), 3u);
    EXPECT_EQ(reports[0].text.front(), '"');
    EXPECT_EQ(reports[0].text.back(), '"');
    EXPECT_EQ(reports[1].port, sip->tlsPort());
    EXPECT_FALSE(reports[1].text.empty());
    EXPECT_EQ(serverNotes("alice registered for 3600 s"), 1u);
    EXPECT_EQ(alice->address(), address("alice"));
    // Over TLS, the stand-in's certificate checked for the server's name.
    EXPECT_EQ(count("TLS session open"), 1);
    EXPECT_EQ(count("localhost checked"), 1);
    EXPECT_EQ(count("plain TCP to"), 0);
}

// The REGISTER's answer to the challenge carries the session's cookies and
// crumb hash: over TLS not one of their texts crosses the loopback; over
// plain TCP (the capture shows it can see them) all of them do.
TEST_F(RegistrationEndToEndTest, TheCookieNeverCrossesTheLoopbackInClearOverTls) {
    struct Case {
        const char* user;
        tag_st_transport road;
        bool clear;
    };
    std::vector<std::unique_ptr<RecordingRelay>> relays;
    for (const Case& c :
         {Case{"alice", st_transport_tls, false}, Case{"bob", st_transport_tcp, true}}) {
        SCOPED_TRACE(c.user);
        road = c.road;
        relays.push_back(std::make_unique<RecordingRelay>(serverPort()));
        const auto credentials = routes->credentials(c.user);
        ASSERT_TRUE(credentials);
        auto cookie = sessionCookie(c.user);
        auto sent = std::make_shared<os::Guarded<std::string>>();
        Registration& r = startSignIn(
            c.user,
            [cookie, sent](const std::string& challenge) {
                const std::string text = cookie(challenge);
                sent->withLocked([&](std::string& s) { s = text; });
                return text;
            },
            {}, relays.back()->port());
        ASSERT_TRUE(settleCode(r, st_reg_cb_registered));
        const std::string crumb = sent->copy();
        const std::string hash = crumb.substr(crumb.rfind('=') + 1);
        ASSERT_FALSE(hash.empty());
        const std::string capture = relays.back()->recorded();
        ASSERT_FALSE(capture.empty());
        for (const std::string& text : {credentials->z, credentials->t, hash,
                                        std::string("Z-Cookie"), std::string("REGISTER")}) {
            EXPECT_EQ(capture.find(text) != std::string::npos, c.clear) << text;
        }
    }
}

TEST_F(RegistrationEndToEndTest, SignsInOverPlainTcpOnlyWhereTheSettingsNameIt) {
    road = st_transport_tcp;
    Registration* alice = signIn("alice");
    ASSERT_NE(alice, nullptr);
    ASSERT_EQ(codes(*alice), signedIn());
    EXPECT_EQ(alice->log().reports()[1].port, sip->port());
    EXPECT_EQ(count("plain TCP to 127.0.0.1"), 1);
    EXPECT_EQ(count("TLS session open"), 0);
}

// The server's interval values: the refresh every 240 s of a 300 s
// binding, the keep-alive every 600 s (the stored pinhole duration).
class RegistrationTimersTest : public RegistrationEndToEndTest {
  protected:
    RegistrationTimersTest() { settings.pingExpires = 240; }
    void SetUp() override {
        RegistrationEndToEndTest::SetUp();
        (void)zcl::sys::settings("CallService").SetIntValue("LoginKeepAlive", 300);
        (void)zcl::sys::settings("CallService").SetIntValue("LoginPinholeDuration", 600);
    }
    size_t refreshes() const { return static_cast<size_t>(count("handle_re_register")); }
    size_t infosAnswered() const { return static_cast<size_t>(count("INFO response success")); }
};

TEST_F(RegistrationTimersTest, RefreshesBeforeTheBindingExpiresAndKeepsTheConnectionAlive) {
    Registration* alice = signIn("alice");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(serverNotes("alice registered for 300 s"), 1u);

    advanceSeconds(239);
    EXPECT_EQ(refreshes(), 0u);
    advanceSeconds(2);
    EXPECT_EQ(refreshes(), 1u);
    EXPECT_EQ(infosAnswered(), 1u);

    // Past the first binding's 300 s: the refresh started it again.
    advanceSeconds(240);
    EXPECT_EQ(refreshes(), 2u);
    EXPECT_TRUE(sip->isRegistered("alice"));
    EXPECT_EQ(serverNotes("the registration expired"), 0u);
    EXPECT_EQ(keepalives(), 0u);

    // The keep-alive at 600 s, then the next at 1200 s.
    advanceSeconds(120);
    EXPECT_EQ(keepalives(), 1u);
    advanceSeconds(600);
    EXPECT_EQ(keepalives(), 2u);
    EXPECT_EQ(infosAnswered(), refreshes() + keepalives());
    EXPECT_TRUE(sip->isRegistered("alice"));
    EXPECT_EQ(codes(*alice), signedIn()) << "nothing else is reported while registered";
}

TEST_F(RegistrationEndToEndTest, NoticesAServerThatWentAwayAndSignsInAgainWhenItIsBack) {
    Registration* alice = signIn("alice");
    ASSERT_NE(alice, nullptr);
    sip->stop();
    // The connection's loss is reported as a network failure; the client
    // logs out, and a login while the server is away fails to connect.
    ASSERT_TRUE(settleCode(*alice, st_reg_cb_network_failed));
    EXPECT_EQ(alice->log().reports().back().reason, 0) << "the connection closed";
    ASSERT_EQ(st_reg_logout(alice->handle()), 1);
    ASSERT_TRUE(settleCode(*alice, st_reg_cb_logged_out));
    tag_st_reg_login_info login{};
    login.user_name = prototest::pod("alice");
    login.second_user_name = prototest::pod("alice");
    login.password = prototest::pod("alice");
    ASSERT_EQ(st_reg_login(alice->handle(), &login), 1);
    ASSERT_TRUE(settleCode(*alice, st_reg_cb_register_failed));
    EXPECT_EQ(alice->log().reports().back().reason, 0) << "connection failed";

    // Back: the client's next try (a logout, then the login) signs in.
    std::string error;
    ASSERT_TRUE(sip->start(&error)) << error;
    ASSERT_EQ(st_reg_logout(alice->handle()), 1);
    ASSERT_TRUE(settleCode(*alice, st_reg_cb_logged_out, 2));
    ASSERT_EQ(st_reg_login(alice->handle(), &login), 1);
    ASSERT_TRUE(settleCode(*alice, st_reg_cb_registered, 2))
        << ::testing::PrintToString(codes(*alice));
    EXPECT_EQ(codes(*alice), (std::vector<int>{st_reg_cb_auth_challenge, st_reg_cb_registered,
                                               st_reg_cb_network_failed, st_reg_cb_logged_out,
                                               st_reg_cb_register_failed, st_reg_cb_logged_out,
                                               st_reg_cb_auth_challenge, st_reg_cb_registered}));
    EXPECT_TRUE(pumpUntil([&] { return sip->isRegistered("alice"); }));
}

// Logout and stop both remove the binding with a REGISTER of expiry 0.
TEST_F(RegistrationEndToEndTest, SignOutAndStopRemoveTheBinding) {
    for (const bool logout : {true, false}) {
        SCOPED_TRACE(logout ? "logout" : "stop");
        const size_t before = serverNotes("alice de-registered");
        Registration* alice = signIn("alice");
        ASSERT_NE(alice, nullptr);
        if (logout) {
            ASSERT_TRUE(signOut(*alice));
            EXPECT_EQ(codes(*alice).back(), st_reg_cb_logged_out);
        }
        stopRegistration(*alice);
        EXPECT_TRUE(pumpUntil([&] { return serverNotes("alice de-registered") == before + 1; }));
        EXPECT_FALSE(sip->isRegistered("alice"));
        EXPECT_GE(count("unregister message"), 1);
    }
}

// A refused answer to the challenge is a 403 (reason 4), reported at once;
// a user the network does not know is refused before any challenge (404:
// any other failure, reason 7).
TEST_F(RegistrationEndToEndTest, ARefusedLoginIsReportedWithItsReason) {
    using Cookie = std::function<std::string(const std::string&)>;
    const Cookie alices = sessionCookie("alice");
    struct Case {
        const char* what;
        const char* user;
        Cookie cookie;
        const char* password;
        std::vector<int> codes;
        int reason;
    };
    const std::vector<int> challenged{st_reg_cb_auth_challenge, st_reg_cb_register_failed};
    const Case cases[] = {
        {"a cookie of another user's session", "alice", sessionCookie("bob"), "", challenged, 4},
        {"a wrong crumb hash", "alice",
         [alices](const std::string&) { return alices("\"another nonce\""); }, "", challenged, 4},
        {"a user without a messenger session", "dave", {}, "", challenged, 4},
        {"a wrong digest password", "bob", {}, "not-bob", challenged, 4},
        {"a user the network does not know", "eve", {}, "", {st_reg_cb_register_failed}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registration& r = startSignIn(c.user, c.cookie, c.password);
        ASSERT_TRUE(settleCode(r, st_reg_cb_register_failed));
        EXPECT_EQ(codes(r), c.codes);
        EXPECT_EQ(r.log().reports().back().reason, c.reason);
        EXPECT_FALSE(sip->isRegistered(c.user));
    }
}

// Kamailio on both roads: over TLS (its TLS module presenting the
// stand-in's certificate, which the client trusts) and over plain TCP.
TEST_F(RegistrationEndToEndTest, SignsInAndOutWithAKamailioRegistrar) {
    const std::string kamailio = testsupport::findKamailio();
    ASSERT_FALSE(kamailio.empty()) << "kamailio is installed by scripts/setup";
    const testsupport::KamailioRegistrar::Tls identity{certificate->certificatePath(),
                                                       os::joinPath(root, "key.pem")};
    int unregisters = 0;
    for (const tag_st_transport r : {st_transport_tls, st_transport_tcp}) {
        const bool tls = r == st_transport_tls;
        SCOPED_TRACE(tls ? "tls" : "tcp");
        const std::string dir = os::joinPath(root, tls ? "kamailio-tls" : "kamailio-tcp");
        ASSERT_TRUE(os::ensureDirectory(dir));
        testsupport::KamailioRegistrar registrar;
        ASSERT_TRUE(
            registrar.start(kamailio, dir, {{"alice", "alice-pass"}}, tls ? &identity : nullptr))
            << registrar.output();
        road = r;
        Registration& alice = startSignIn(
            "alice", [](const std::string&) { return std::string("Z=z; T=t"); }, "alice-pass",
            registrar.port());
        ASSERT_TRUE(settle([&] {
            return alice.log().count(st_reg_cb_registered) +
                       alice.log().count(st_reg_cb_register_failed) >
                   0;
        }));
        ASSERT_EQ(codes(alice), signedIn()) << registrar.output();
        EXPECT_EQ(alice.log().reports().back().port, registrar.port());
        // Kamailio challenges the un-REGISTER as well; the client's answer
        // goes with it again and the binding is removed.
        ASSERT_TRUE(signOut(alice)) << ::testing::PrintToString(codes(alice)) << registrar.output();
        EXPECT_EQ(count("the un-REGISTER sent with the answer"), ++unregisters);
        EXPECT_EQ(count("TLS session open"), 1);
        stopRegistration(alice);
    }
}

}  // namespace

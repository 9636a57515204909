// Two zelvo programs, each on a display server without a screen (Xvfb)
// of its own and with a data root of its own, against the network
// stand-in program, driven through their windows as a user would: clicks
// and key presses made by the X test extension. Alice signs in on her
// window's sign-in screen (Bob starts signed in), a third user's messages
// reach both and are kept in their archives, Alice writes to Bob from her
// window and Bob answers from his; both sign in to voice at the
// stand-in's SIP registrar over TLS. The test waits for what the windows
// show (their pictures settle) and for what the programs store; both end
// cleanly on SIGTERM with their state saved.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "app/shell/KLCredentialManagerZelvo.h"
#include "platform/os/Files.h"
#include "platform/os/URLConnection.h"
#include "tests/app/main/NetworkAccount.h"
#include "tests/app/main/XInput.h"
#include "tests/platform/ui/sdl/XDisplay.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OsFixture.h"

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions();

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

using uitest::eventually;
using uitest::settled;

// Points of the window (scale 1) that the user taps.
struct Point {
    int x;
    int y;
};
// The sign-in screen's ID field, once the screen has opened.
constexpr Point kIDField{215, 277};
// Its password field, once the keyboard is up.
constexpr Point kPasswordField{215, 162};
// The tab bar's chats tab.
constexpr Point kChatsTab{120, 456};
// The chats list's compose button, and the new message's "To:" field.
constexpr Point kComposeButton{297, 42};
constexpr Point kToField{160, 84};
// The chats list's first row.
constexpr Point kFirstChat{160, 132};
// The conversation's input bar while the keyboard is down.
constexpr Point kInputBar{160, 448};

// Taps the point of the settled window until the picture changes (a tap
// before the screen takes touches, such as during the opening picture,
// changes nothing), and waits for it to settle again.
bool tapped(uitest::XInput& window, Point point) {
    const auto before = settled(window);
    for (int tries = 0; !before.empty() && tries < 5; ++tries) {
        window.tap(point.x, point.y);
        const auto after = settled(window);
        if (after.empty()) {
            return false;
        }
        if (after != before) {
            return true;
        }
    }
    return false;
}

class ZelvoTwoWindowsTest : public testsupport::OsFixture {
  protected:
    using Answer = programtest::Answer;
    static Answer send(const std::string& url, const std::string& method = "GET",
                       const std::string& body = "", const std::string& cookies = "") {
        return programtest::send(url, method, body, cookies);
    }
    static std::string valueOf(const std::string& reply, const std::string& name) {
        return programtest::valueOf(reply, name);
    }
    // The login token of the user, stored in the data root as a first sign-in leaves it.
    bool storeToken(const std::string& dataRoot, const std::string& user,
                    const std::string& password) {
        return programtest::storeToken(base, dataRoot, root, user, password);
    }
    // Carol's session: her cookies, crumb and session id in a query.
    struct Session {
        std::string cookies;
        std::string query;
    };
    Session signIn(const std::string& user, const std::string& password) {
        const std::string src = kKLCredentialManagerZelvoClientIdentifier;
        const auto token = send(base + "/config/pwtoken_get?src=" + src + "&login=" + user +
                                "&passwd=" + password + "&.rand=1l");
        const auto login = send(base + "/config/pwtoken_login?src=" + src +
                                "&token=" + valueOf(token.body, src) + "&.rand=1l");
        Session s;
        s.cookies = "Z=" + valueOf(login.body, "Z") + "; T=" + valueOf(login.body, "T");
        const std::string crumb = valueOf(login.body, "crumb");
        const auto session = send(base + "/v1/session?c=" + crumb + "&.rand=1l", "POST",
                                  R"({"presenceState":0,"clientCapabilities":[]})", s.cookies);
        const auto sid =
            nlohmann::json::parse(session.body, nullptr, false).value("sessionId", std::string());
        s.query = "?c=" + crumb + "&sid=" + sid + "&.rand=1l";
        return s;
    }
    // Every byte of the user's contact store (with its write-ahead log).
    static std::string archiveOf(const std::string& dataRoot, const std::string& user) {
        const std::string file = os::joinPath(dataRoot, "Documents/zelvo-" + user + ".db");
        return os::readFile(file).value_or("") + os::readFile(file + "-wal").value_or("");
    }

    std::string base;
};

TEST_F(ZelvoTwoWindowsTest, TwoWindowsSignInAndExchangeMessagesThroughTheirTouches) {
    if (!uitest::XDisplay::available()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    const std::string users = os::joinPath(root, "users.txt");
    ASSERT_TRUE(os::writeFileAtomically(users, "alice pwa1\nbob pwb2\ncarol pwc3\n"));
    ChildProcess network({ZELVO_NETWORK_PROGRAM, "--state", os::joinPath(root, "network"),
                          "--users", users, "--web-port", "0"},
                         os::joinPath(root, "network.log"));
    auto lines = network.readUntil("ready");
    ASSERT_TRUE(lines) << os::readFile(os::joinPath(root, "network.log")).value_or("");
    base = (*lines)["web"];
    // "127.0.0.1:PORT" of the SIP registrar over TLS: the programs' voice sign-in.
    const std::string sipTls = (*lines)["sip-tls"];
    ASSERT_NE(sipTls.rfind(':'), std::string::npos);
    const std::string certificate = (*lines)["certificate"];
    os::URLConnection::setAdditionalTrustedCertificates(*os::readFile(certificate), false);

    struct Instance {
        std::string user;
        std::string password;
        // Whether it starts with a login token (else on the sign-in screen).
        bool signedIn;
        std::string dataRoot;
        uitest::XDisplay display;
        std::unique_ptr<ChildProcess> program;
        std::unique_ptr<uitest::XInput> window;
        std::string log() const { return os::readFile(dataRoot + ".log").value_or(""); }
    };
    Instance instances[2];
    instances[0].user = "alice";
    instances[0].password = "pwa1";
    instances[0].signedIn = false;
    instances[1].user = "bob";
    instances[1].password = "pwb2";
    instances[1].signedIn = true;
    // The programs carry no suppressions of their own: the leak checker is
    // told of the system libraries' caches kept for the life of a process
    // (the test programs' list), and of the TLS library's state, which the
    // HTTP workers still running at exit hold; the thread checker of the
    // text and font libraries' helper threads (the test programs' list too),
    // with the options the test itself runs under.
    const std::string suppressions = os::joinPath(root, "lsan.supp");
    ASSERT_TRUE(os::writeFileAtomically(
        suppressions, std::string(__lsan_default_suppressions()) + "leak:libcrypto.so\n"));
    const std::string threadSuppressions = os::joinPath(root, "tsan.supp");
    ASSERT_TRUE(os::writeFileAtomically(threadSuppressions, __tsan_default_suppressions()));
    const char* threadOptions = std::getenv("TSAN_OPTIONS");
    const std::string tsanOptions =
        std::string(threadOptions ? threadOptions : "") + ":suppressions=" + threadSuppressions;
    for (auto& i : instances) {
        i.dataRoot = os::joinPath(root, i.user);
        ASSERT_TRUE(os::ensureDirectory(i.dataRoot));
        ASSERT_TRUE(i.display.start()) << i.display.error();
        if (i.signedIn) {
            ASSERT_TRUE(storeToken(i.dataRoot, i.user, i.password)) << i.user;
        }
        i.program = std::make_unique<ChildProcess>(
            std::vector<std::string>{ZELVO_PROGRAM, "--network", base, "--sip-tls",
                                     sipTls.substr(sipTls.rfind(':') + 1), "--certificate",
                                     certificate, "--scale", "1"},
            i.dataRoot + ".log",
            std::map<std::string, std::string>{{"ZELVO_HOME", i.dataRoot},
                                               {"DISPLAY", i.display.name()},
                                               {"LSAN_OPTIONS", "suppressions=" + suppressions},
                                               {"TSAN_OPTIONS", tsanOptions}});
        ASSERT_TRUE(i.program->running()) << i.user;
        i.window = std::make_unique<uitest::XInput>(i.display.name());
        ASSERT_TRUE(i.window->isOpen()) << "no X test extension on " << i.display.name();
        ASSERT_TRUE(eventually([&] { return i.window->findWindow(320, 480); })) << i.log();
    }
    auto& alice = instances[0];
    auto& bob = instances[1];

    // Alice signs in on her window: the ID, the password, Return.
    ASSERT_TRUE(tapped(*alice.window, kIDField));
    alice.window->type("alice");
    ASSERT_TRUE(tapped(*alice.window, kPasswordField));
    alice.window->type(alice.password);
    alice.window->press("Return");
    // Her own store is made once she is signed in.
    ASSERT_TRUE(eventually([&] {
        return os::fileExists(os::joinPath(alice.dataRoot, "Documents/zelvo-alice.db"));
    })) << alice.log();
    // Signed in to the messenger, each signs in to voice at the registrar.
    const std::string networkLog = os::joinPath(root, "network.log");
    for (const auto& i : instances) {
        EXPECT_TRUE(eventually([&] {
            return os::readFile(networkLog).value_or("").find(i.user + " registered for") !=
                   std::string::npos;
        })) << i.log();
    }

    // Carol writes to both; each program's poll brings its message in.
    const Session carol = signIn("carol", "pwc3");
    for (auto& i : instances) {
        EXPECT_EQ(send(base + "/v1/message/zelvo/" + i.user + carol.query, "POST",
                       R"({"message":"hello )" + i.user + R"( from carol"})", carol.cookies)
                      .status,
                  200);
    }
    for (auto& i : instances) {
        SCOPED_TRACE(i.user);
        const std::string text = "hello " + i.user + " from carol";
        EXPECT_TRUE(eventually([&] {
            return archiveOf(i.dataRoot, i.user).find(text) != std::string::npos;
        })) << i.log();
    }

    // The chats tab, then a tap on one of its places.
    const auto fromTheChatsTab = [](Instance& i, Point place) {
        ASSERT_TRUE(tapped(*i.window, kChatsTab));
        ASSERT_TRUE(tapped(*i.window, place));
    };
    // Alice writes to Bob: a new message to "bob" (its conversation opens
    // the keyboard by itself), the text, Send.
    fromTheChatsTab(alice, kComposeButton);
    ASSERT_TRUE(tapped(*alice.window, kToField));
    alice.window->type("bob");
    alice.window->press("Return");
    ASSERT_FALSE(settled(*alice.window).empty());
    alice.window->type("hi bob");
    alice.window->press("Return");
    ASSERT_TRUE(eventually([&] {
        return archiveOf(bob.dataRoot, "bob").find("hi bob") != std::string::npos;
    })) << bob.log();

    // Bob answers: the chats tab, Alice's conversation (the newest), the input bar.
    fromTheChatsTab(bob, kFirstChat);
    ASSERT_TRUE(tapped(*bob.window, kInputBar));
    bob.window->type("hi alice");
    bob.window->press("Return");
    ASSERT_TRUE(eventually([&] {
        return archiveOf(alice.dataRoot, "alice").find("hi alice") != std::string::npos;
    })) << alice.log();

    for (auto& i : instances) {
        SCOPED_TRACE(i.user);
        EXPECT_EQ(i.program->stop(), 0) << i.log();
        // The state was saved at the end.
        const auto preferences =
            os::readFile(os::joinPath(i.dataRoot, "Library/Preferences/defaults.json"));
        ASSERT_TRUE(preferences);
        EXPECT_NE(preferences->find("lastRunDate"), std::string::npos);
    }
    EXPECT_EQ(network.stop(), 0);
}

}  // namespace

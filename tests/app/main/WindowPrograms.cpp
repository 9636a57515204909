#include "tests/app/main/WindowPrograms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "app/shell/KLCredentialManagerZelvo.h"
#include "platform/os/Files.h"
#include "platform/os/URLConnection.h"
#include "tests/app/main/NetworkAccount.h"

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions();

namespace programtest {

using testsupport::ChildProcess;

namespace {

// Taps the point until the settled picture from the row `fromRow` down is
// one `shows` takes: at most five taps.
bool tapUntil(uitest::XInput& window, Point point, int fromRow,
              const std::function<bool(const std::vector<uint32_t>&)>& shows) {
    for (int tries = 0; tries < 5; ++tries) {
        window.tap(point.x, point.y);
        const auto after = uitest::settled(window, fromRow);
        if (after.empty()) {
            return false;
        }
        if (shows(after)) {
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t pixelAt(const std::vector<uint32_t>& window, Point p) {
    const size_t at = size_t(p.y) * kWindowWidth + size_t(p.x);
    return at < window.size() ? window[at] : 0;
}

bool tapped(uitest::XInput& window, Point point, int fromRow) {
    const auto before = uitest::settled(window, fromRow);
    return !before.empty() &&
           tapUntil(window, point, fromRow,
                    [&](const std::vector<uint32_t>& after) { return after != before; });
}

bool tappedUntilShown(uitest::XInput& window, Point point,
                      const std::function<bool(const std::vector<uint32_t>&)>& shows) {
    return !uitest::settled(window).empty() && tapUntil(window, point, 0, shows);
}

std::string WindowProgram::log() const {
    return os::readFile(dataRoot + ".log").value_or("");
}

bool WindowProgram::logged(const std::string& text, size_t count) const {
    const std::string all = log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos;
         at = all.find(text, at + text.size())) {
        ++n;
    }
    return n >= count;
}

void WindowProgramsFixture::SetUp() {
    testsupport::OsFixture::SetUp();
    if (!uitest::XDisplay::available()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // The programs carry no suppressions of their own: the leak checker is
    // told of the system libraries' caches kept for the life of a process
    // (the test programs' list), and of the TLS library's state, which the
    // HTTP workers still running at exit hold; the thread checker of the
    // text and font libraries' helper threads (the test programs' list too),
    // with the options the test itself runs under.
    leakSuppressions_ = os::joinPath(root, "lsan.supp");
    ASSERT_TRUE(os::writeFileAtomically(
        leakSuppressions_, std::string(__lsan_default_suppressions()) + "leak:libcrypto.so\n"));
    const std::string threadSuppressions = os::joinPath(root, "tsan.supp");
    ASSERT_TRUE(os::writeFileAtomically(threadSuppressions, __tsan_default_suppressions()));
    const char* threadOptions = std::getenv("TSAN_OPTIONS");
    threadOptions_ =
        std::string(threadOptions ? threadOptions : "") + ":suppressions=" + threadSuppressions;
}

void WindowProgramsFixture::TearDown() {
    for (WindowProgram* p : started_) {
        if (p->program && p->program->running()) {
            EXPECT_EQ(p->program->stop(), 0) << p->user << ": " << p->log();
        }
    }
    if (network && network->running()) {
        EXPECT_EQ(network->stop(), 0) << networkLog();
    }
    testsupport::OsFixture::TearDown();
}

void WindowProgramsFixture::startNetwork(const std::string& users,
                                         const std::vector<std::string>& options) {
    const std::string usersFile = os::joinPath(root, "users.txt");
    ASSERT_TRUE(os::writeFileAtomically(usersFile, users));
    std::vector<std::string> arguments = {
        ZELVO_NETWORK_PROGRAM, "--state", os::joinPath(root, "network"), "--users", usersFile,
        "--web-port",          "0"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    network = std::make_unique<ChildProcess>(arguments, os::joinPath(root, "network.log"));
    auto lines = network->readUntil("ready");
    ASSERT_TRUE(lines) << networkLog();
    base = (*lines)["web"];
    // "127.0.0.1:PORT" of the SIP registrar over TLS: the programs' voice sign-in.
    const std::string sipTls = (*lines)["sip-tls"];
    ASSERT_NE(sipTls.rfind(':'), std::string::npos);
    sipTlsPort = sipTls.substr(sipTls.rfind(':') + 1);
    certificate = (*lines)["certificate"];
    // "tcp 127.0.0.1:PORT", the last of the relay's lines.
    const std::string relay = (*lines)["relay"];
    ASSERT_EQ(relay.rfind("tcp ", 0), 0u) << relay;
    relayPort = relay.substr(relay.rfind(':') + 1);
    os::URLConnection::setAdditionalTrustedCertificates(*os::readFile(certificate), false);
}

std::string WindowProgramsFixture::networkLog() const {
    return os::readFile(os::joinPath(root, "network.log")).value_or("");
}

bool WindowProgramsFixture::registered(const std::string& user) const {
    return networkLog().find(user + " registered for") != std::string::npos;
}

WindowProgramsFixture::Session WindowProgramsFixture::signIn(const std::string& user,
                                                             const std::string& password) {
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

std::string WindowProgramsFixture::dataRootOf(const std::string& user) const {
    return os::joinPath(root, user);
}

void WindowProgramsFixture::startProgram(WindowProgram& p, bool signedIn,
                                         const std::vector<std::string>& options) {
    p.dataRoot = dataRootOf(p.user);
    ASSERT_TRUE(os::ensureDirectory(p.dataRoot));
    ASSERT_TRUE(p.display.start()) << p.display.error();
    if (signedIn) {
        ASSERT_TRUE(storeToken(base, p.dataRoot, root, p.user, p.password)) << p.user;
    }
    std::vector<std::string> arguments = {ZELVO_PROGRAM, "--network", base,
                                          "--sip-tls",   sipTlsPort,  "--certificate",
                                          certificate,   "--scale",   "1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    p.program = std::make_unique<ChildProcess>(
        arguments, p.dataRoot + ".log",
        std::map<std::string, std::string>{{"ZELVO_HOME", p.dataRoot},
                                           {"DISPLAY", p.display.name()},
                                           {"LSAN_OPTIONS", "suppressions=" + leakSuppressions_},
                                           {"TSAN_OPTIONS", threadOptions_}});
    started_.push_back(&p);
    ASSERT_TRUE(p.program->running()) << p.user;
    p.window = std::make_unique<uitest::XInput>(p.display.name());
    ASSERT_TRUE(p.window->isOpen()) << "no X test extension on " << p.display.name();
    ASSERT_TRUE(uitest::eventually([&] { return p.window->findWindow(kWindowWidth, 480); }))
        << p.log();
}

}  // namespace programtest

// Two zelvo programs under a display server without a screen (Xvfb), each
// with a data root of its own, signed in to the network stand-in program
// as two users: both connect, a third user's messages reach each of them
// and are kept in its archive, and both end cleanly on SIGTERM with their
// state saved.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "platform/os/Files.h"
#include "platform/os/URLConnection.h"
#include "platform/os/UserDefaults.h"
#include "tests/platform/ui/sdl/XDisplay.h"
#include "tests/support/OsFixture.h"

extern char** environ;
extern "C" const char* __lsan_default_suppressions();

namespace {

using Clock = std::chrono::steady_clock;

// A child process with its standard output read line by line and its
// standard error in a file.
class Child {
  public:
    Child(std::vector<std::string> words, const std::map<std::string, std::string>& env,
          const std::string& logPath) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.contains(entry.substr(0, entry.find('=')))) {
                environment.push_back(entry);
            }
        }
        for (const auto& [name, value] : env) {
            environment.push_back(name + "=" + value);
        }
        std::vector<char*> argv, envp;
        for (auto& w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        stop();
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0; }
    // Lines "<word> <value>" up to the line `last`, read within a watchdog's bound.
    std::map<std::string, std::string> readUntil(const std::string& last) {
        std::map<std::string, std::string> lines;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        std::string buffer;
        while (Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) {
                continue;
            }
            char chunk[512];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                const std::string text = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (text == last) {
                    return lines;
                }
                const auto blank = text.find(' ');
                lines[text.substr(0, blank)] =
                    blank == std::string::npos ? "" : text.substr(blank + 1);
            }
        }
        lines["timed-out"] = "";
        return lines;
    }
    // SIGTERM, then the exit status (-1 when it did not exit normally).
    int stop() {
        if (pid_ <= 0) {
            return status_;
        }
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

// Waits for `condition` within a watchdog's bound, looking twice a second.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        ::poll(nullptr, 0, 500);
    }
    return condition();
}

class ZelvoTwoWindowsTest : public testsupport::OsFixture {
  protected:
    struct Answer {
        int status = 0;
        std::string body;
    };
    static Answer send(const std::string& url, const std::string& method = "GET",
                       const std::string& body = "", const std::string& cookies = "") {
        os::URLRequest request(url, 30.0);
        request.setHTTPMethod(method);
        if (!body.empty()) {
            request.setHTTPBody(body);
            request.setValue("application/json; charset=utf-8", "Content-Type");
        }
        if (!cookies.empty()) {
            request.setValue(cookies, "Cookie");
        }
        os::HTTPURLResponse response;
        os::Error error;
        auto reply = os::URLConnection::sendSynchronousRequest(request, &response, &error);
        return {response.statusCode(), reply.value_or("")};
    }
    // The value of "name=value" in a token-service reply.
    static std::string valueOf(const std::string& reply, const std::string& name) {
        const auto at = ("\n" + reply).find("\n" + name + "=");
        if (at == std::string::npos) {
            return "";
        }
        const auto start = at + name.size() + 1;
        return reply.substr(start, reply.find_first_of(";\r\n", start) - start);
    }
    // The login token of the user, stored in the data root as a first sign-in leaves it.
    bool storeToken(const std::string& dataRoot, const std::string& user,
                    const std::string& password) {
        const auto reply =
            send(base + "/config/pwtoken_get?src=" + kKLCredentialManagerZelvoClientIdentifier +
                 "&login=" + user + "&passwd=" + password + "&.rand=1l");
        const std::string token = valueOf(reply.body, kKLCredentialManagerZelvoClientIdentifier);
        if (token.empty()) {
            return false;
        }
        os::setDataRoot(dataRoot);
        KLCredentialManagerZelvo::dispose();
        KLCredentialStore::dispose();
        bool stored = false;
        {
            KLCredentialManagerZelvo manager;
            stored = KLCredentialStore::sharedInstance()->setName(user, token, manager);
        }
        KLCredentialManagerZelvo::dispose();
        KLCredentialStore::dispose();
        os::UserDefaults::resetStandard();
        os::setDataRoot(root);
        return stored;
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

TEST_F(ZelvoTwoWindowsTest, TwoProgramsUnderXvfbSignInReceiveAndEndWithTheirStateSaved) {
    if (!uitest::XDisplay::available()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    uitest::XDisplay display;
    ASSERT_TRUE(display.start()) << display.error();

    const std::string users = os::joinPath(root, "users.txt");
    ASSERT_TRUE(os::writeFileAtomically(users, "alice pw-a\nbob pw-b\ncarol pw-c\n"));
    Child network({ZELVO_NETWORK_PROGRAM, "--state", os::joinPath(root, "network"), "--users",
                   users, "--web-port", "0"},
                  {}, os::joinPath(root, "network.log"));
    auto lines = network.readUntil("ready");
    ASSERT_FALSE(lines.contains("timed-out")) << *os::readFile(os::joinPath(root, "network.log"));
    base = lines["web"];
    const std::string certificate = lines["certificate"];
    os::URLConnection::setAdditionalTrustedCertificates(*os::readFile(certificate), false);

    struct Instance {
        std::string user;
        std::string password;
        std::string dataRoot;
        std::unique_ptr<Child> program;
    };
    Instance instances[] = {{"alice", "pw-a", os::joinPath(root, "alice"), nullptr},
                            {"bob", "pw-b", os::joinPath(root, "bob"), nullptr}};
    // The programs carry no suppressions of their own: the leak checker is
    // told of the system libraries' caches kept for the life of a process
    // (the test programs' list), and of the TLS library's state, which the
    // HTTP workers still running at exit hold.
    const std::string suppressions = os::joinPath(root, "lsan.supp");
    ASSERT_TRUE(os::writeFileAtomically(
        suppressions, std::string(__lsan_default_suppressions()) + "leak:libcrypto.so\n"));
    for (auto& i : instances) {
        ASSERT_TRUE(storeToken(i.dataRoot, i.user, i.password)) << i.user;
        i.program = std::make_unique<Child>(
            std::vector<std::string>{ZELVO_PROGRAM, "--network", base, "--certificate", certificate,
                                     "--scale", "1"},
            std::map<std::string, std::string>{{"ZELVO_HOME", i.dataRoot},
                                               {"DISPLAY", display.name()},
                                               {"LSAN_OPTIONS", "suppressions=" + suppressions}},
            os::joinPath(root, i.user + ".log"));
        ASSERT_TRUE(i.program->running()) << i.user;
    }

    // Carol writes to both; each program's poll brings its message in.
    const Session carol = signIn("carol", "pw-c");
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
        })) << os::readFile(os::joinPath(root, i.user + ".log")).value_or("");
        EXPECT_EQ(i.program->stop(), 0)
            << os::readFile(os::joinPath(root, i.user + ".log")).value_or("");
        // The state was saved at the end.
        const auto preferences =
            os::readFile(os::joinPath(i.dataRoot, "Library/Preferences/defaults.json"));
        ASSERT_TRUE(preferences);
        EXPECT_NE(preferences->find("lastRunDate"), std::string::npos);
    }
    EXPECT_EQ(network.stop(), 0);
}

}  // namespace

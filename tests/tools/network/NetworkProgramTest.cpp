// The network stand-in as a program: started as a process, spoken to over
// HTTPS with its own certificate trusted, stopped and started again on the
// same state folder.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "platform/os/URLConnection.h"
#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpRequest.h"
#include "tests/support/OsFixture.h"
#include "tests/tools/network/sip/SipTestSupport.h"
#include "tools/network/NetworkProgram.h"
#include "tools/network/common/NetworkRelayToken.h"

namespace {

using Json = nlohmann::ordered_json;

// One run of zelvo-network: its output lines up to "ready" ("web" ->
// "https://127.0.0.1:<port>", "certificate" -> path), its log in a file;
// started through `launcher` (a program that runs the one after its own
// arguments) when one is given.
class ProgramRun {
  public:
    ProgramRun(const std::vector<std::string>& arguments, const std::string& logPath,
               const std::vector<std::string>& launcher = {})
        : child_(words(arguments, launcher), logPath) {
        // The program prints "ready" once it listens.
        if (auto lines = child_.readUntil("ready", std::chrono::seconds(30))) {
            ready_ = true;
            lines_ = std::move(*lines);
        }
    }

    bool ready() const { return ready_; }
    std::string line(const std::string& what) const {
        auto it = lines_.find(what);
        return it == lines_.end() ? "" : it->second;
    }
    // SIGTERM, then the exit status.
    int stop() { return child_.stop(); }
    pid_t pid() const { return child_.pid(); }

  private:
    static std::vector<std::string> words(const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& launcher) {
        std::vector<std::string> out = launcher;
        out.push_back(ZELVO_NETWORK_PROGRAM);
        out.insert(out.end(), arguments.begin(), arguments.end());
        return out;
    }

    testsupport::ChildProcess child_;
    bool ready_ = false;
    std::map<std::string, std::string> lines_;
};

class NetworkProgramTest : public testsupport::OsFixture {
  protected:
    using Answer = testsupport::Answer;
    Answer send(const std::string& url, const std::string& method = "GET",
                const std::string& body = "", const std::string& cookies = "",
                const std::string& type = "application/json; charset=utf-8") {
        Answer answer = testsupport::send(url, method, body, cookies, type);
        EXPECT_TRUE(answer.answered) << url << ": " << answer.error;
        return answer;
    }
    // The lines "name=value" of a token-service reply.
    static std::string valueOf(const std::string& reply, const std::string& name) {
        const auto at = reply.find("\n" + name + "=");
        if (at == std::string::npos) {
            return "";
        }
        const auto start = at + name.size() + 2;
        return reply.substr(start, reply.find_first_of(";\r\n", start) - start);
    }

    struct Signed {
        std::string cookies;
        std::string crumb;
        std::string sid;
        std::string token;
    };
    // The token login, the crumb and the login, as the client makes them.
    Signed signIn(const std::string& base, const std::string& user, const std::string& password) {
        Signed s;
        const auto token = send(base + "/config/pwtoken_get?src=qbtrnk&login=" + user +
                                "&passwd=" + password + "&.rand=1l");
        s.token = valueOf("\n" + token.body, "qbtrnk");
        const auto login =
            send(base + "/config/pwtoken_login?src=qbtrnk&token=" + s.token + "&.rand=1l");
        s.cookies = "Z=" + valueOf(login.body, "Z") + "; T=" + valueOf(login.body, "T");
        s.crumb = valueOf(login.body, "crumb");
        const auto session = send(base + "/v1/session?c=" + s.crumb + "&.rand=1l", "POST",
                                  R"({"presenceState":0,"clientCapabilities":[]})", s.cookies);
        s.sid = Json::parse(session.body, nullptr, false).value("sessionId", "");
        return s;
    }
    static std::string query(const Signed& s) { return "?c=" + s.crumb + "&sid=" + s.sid; }
    // The client's user registered with the SIP registrar as the calling
    // SDK does it: REGISTER, the challenge, the digest and "Z-Cookie" of
    // the user's web session.
    void registerOverSip(siptest::SipTestClient& client, const Signed& signedIn) {
        sip::Message reg = client.makeRegister();
        ASSERT_TRUE(client.send(reg));
        const auto challenge = client.next();
        ASSERT_TRUE(challenge);
        ASSERT_EQ(challenge->statusCode(), 401);
        uint32_t nc = 0;
        reg.setCSeq(2);
        reg.setBranch(sip::newBranch());
        ASSERT_TRUE(sip::addAuthorization(reg, *challenge, client.user, client.user, nc));
        const std::string nonce = sip::DigestChallenge::fromResponse(*challenge)->nonce;
        ASSERT_TRUE(
            reg.setHeader("Z-Cookie", signedIn.cookies + "; AT=2; CRUMB=" +
                                          siptest::crumbHash(signedIn.crumb, "\"" + nonce + "\"")));
        ASSERT_TRUE(client.send(reg));
        const auto ok = client.next();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->statusCode(), 200);
    }
};

TEST_F(NetworkProgramTest, KeepsItsUsersAndQueuedMessagesAcrossARestart) {
    const std::string state = os::joinPath(root, "network");
    const std::string log = os::joinPath(root, "network.log");
    const std::string users = os::joinPath(root, "users.txt");
    ASSERT_TRUE(os::writeFileAtomically(users, "# two users\nalice first-pw\nbob:second pw\n"));

    std::string certificate;
    Signed alice;
    {
        ProgramRun run({"--state", state, "--users", users, "--web-port", "0"}, log);
        ASSERT_TRUE(run.ready());
        const std::string base = run.line("web");
        ASSERT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << base;
        certificate = *os::readFile(run.line("certificate"));
        // Trusted as the one extra authority; verification stays on.
        os::URLConnection::setAdditionalTrustedCertificates(certificate, false);

        alice = signIn(base, "alice", "first-pw");
        ASSERT_FALSE(alice.sid.empty());
        EXPECT_EQ(
            send(base + "/config/pwtoken_get?src=qbtrnk&login=alice&passwd=wrong&.rand=1l").body,
            "1212\r\n");
        // Bob is away: the message waits for him.
        EXPECT_EQ(send(base + "/v1/message/zelvo/bob" + query(alice) + "&.rand=1l", "POST",
                       R"({"message":"kept for bob"})", alice.cookies)
                      .status,
                  200);
        EXPECT_EQ(run.stop(), 0);
    }
    {
        ProgramRun run({"--state", state}, log);
        ASSERT_TRUE(run.ready());
        const std::string base = run.line("web");
        EXPECT_EQ(*os::readFile(run.line("certificate")), certificate);

        // Alice's cookies and session are still good.
        const auto crumb = send(base + "/v1/session?.rand=1l", "GET", "", alice.cookies);
        EXPECT_EQ(Json::parse(crumb.body).value("crumb", ""), alice.crumb);
        EXPECT_EQ(Json::parse(crumb.body).value("loggedIn", false), true);

        const Signed bob = signIn(base, "bob", "second%20pw");
        ASSERT_FALSE(bob.sid.empty());
        const auto polled =
            send(base + "/v1/notifications" + query(bob) + "&seq=0&count=100&.rand=1l", "GET", "",
                 bob.cookies);
        const Json reply = Json::parse(polled.body, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << polled.body;
        ASSERT_EQ(reply["responses"].size(), 1u) << polled.body;
        const Json& message = reply["responses"][0]["offlineMessage"]["messages"][0]["message"];
        EXPECT_EQ(message["msg"], "kept for bob");
        EXPECT_EQ(message["sender"], "alice");
        EXPECT_EQ(run.stop(), 0);

        // The log names every request and none of the secrets.
        const std::string text = *os::readFile(log);
        EXPECT_NE(text.find("web POST /v1/message/zelvo/bob?c=********&sid=********"),
                  std::string::npos)
            << text;
        for (const std::string& secret :
             {std::string("first-pw"), std::string("second"), alice.token, alice.crumb, alice.sid,
              bob.token, bob.sid, alice.cookies.substr(2, 12)}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        }
    }
    // The state folder is the owner's alone.
    EXPECT_EQ(os::readFile(os::joinPath(state, "web/web.db"))->find("first-pw"), std::string::npos);
}

TEST_F(NetworkProgramTest, TheSipRegistrarTakesTheSessionOfTheWebSignInAndHandsOutRelayTokens) {
    const std::string users = os::joinPath(root, "users.txt");
    ASSERT_TRUE(os::writeFileAtomically(users, "alice first-pw\n"));
    // The relay's tokens come from a file of the owner's alone, one a line.
    const std::string tokens = os::joinPath(root, "relay-tokens");
    ASSERT_TRUE(os::writeFileAtomically(tokens, "program-token\r\n\nsecond.token~2\n", 0600));
    ProgramRun run({"--state", os::joinPath(root, "network"), "--users", users, "--sip-port", "0",
                    "--sip-tls-port", "0", "--relay-token-file", tokens},
                   os::joinPath(root, "network.log"));
    ASSERT_TRUE(run.ready());
    // TLS with the program's certificate, and plain TCP beside it.
    const std::string sipAt = run.line("sip-tls");
    ASSERT_EQ(sipAt.rfind("127.0.0.1:", 0), 0u) << sipAt;
    ASSERT_EQ(run.line("sip").rfind("127.0.0.1:", 0), 0u) << run.line("sip");
    const std::string certificate = *os::readFile(run.line("certificate"));
    os::URLConnection::setAdditionalTrustedCertificates(certificate, false);
    const Signed alice = signIn(run.line("web"), "alice", "first-pw");
    ASSERT_FALSE(alice.sid.empty());

    siptest::SipTestClient client(static_cast<uint16_t>(std::stoi(sipAt.substr(10))), certificate);
    ASSERT_TRUE(client.connected());
    client.user = "alice";
    ASSERT_NO_FATAL_FAILURE(registerOverSip(client, alice));

    // A relay allocation is answered with alice's own tokens, made from the
    // relay's in turn.
    sip::Message invite = client.request("INVITE", "sip:alice@" + sipAt);
    ASSERT_TRUE(invite.addHeader("Z-Need-Token", "Yes"));
    ASSERT_TRUE(invite.addHeader("Z-Token-Num", "2"));
    ASSERT_TRUE(client.send(invite));
    const auto allocation = client.next();
    ASSERT_TRUE(allocation);
    EXPECT_EQ(allocation->statusCode(), 401);
    const std::vector<std::string> keys = {"program-token", "second.token~2"};
    const std::string body = allocation->body();
    const std::regex element("<token>([^<]*)</token>");
    std::vector<std::string> held;
    std::vector<std::string> handed;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), element);
         it != std::sregex_iterator(); ++it) {
        handed.push_back((*it)[1].str());
        // The program reads the system's clock.
        const auto holder =
            network::relayTokenHolder(keys, (*it)[1].str(), std::chrono::system_clock::now());
        ASSERT_TRUE(holder) << body;
        EXPECT_EQ(holder->user, "alice");
        held.push_back(holder->key);
    }
    EXPECT_EQ(held, keys) << body;
    EXPECT_EQ(run.stop(), 0);
    // The tokens are never logged.
    const std::string log = os::readFile(os::joinPath(root, "network.log")).value_or("");
    EXPECT_EQ(log.find("program-token"), std::string::npos) << log;
    EXPECT_EQ(log.find("second.token"), std::string::npos) << log;
    for (const std::string& token : handed) {
        EXPECT_EQ(log.find(token.substr(token.rfind('.'))), std::string::npos) << log;
    }
}

// A TCP connection to 127.0.0.1:port under way or made, that sends nothing.
int idleConnection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

TEST_F(NetworkProgramTest, AtALowDescriptorLimitIdleRelayConnectionsLeaveTheWebServicesTheirShare) {
    const std::string users = os::joinPath(root, "users.txt");
    ASSERT_TRUE(os::writeFileAtomically(users, "alice first-pw\n"));
    // Soft 64, hard 256: the program raises the one to the other.
    ProgramRun run({"--state", os::joinPath(root, "network"), "--users", users},
                   os::joinPath(root, "network.log"), {"/usr/bin/prlimit", "--nofile=64:256"});
    ASSERT_TRUE(run.ready());
    const std::string limits =
        os::readFile("/proc/" + std::to_string(run.pid()) + "/limits").value_or("");
    EXPECT_TRUE(std::regex_search(limits, std::regex("Max open files +256 +256"))) << limits;
    const std::string relayAt = run.line("relay");  // "tcp 127.0.0.1:<port>", the last relay line
    ASSERT_EQ(relayAt.rfind("tcp 127.0.0.1:", 0), 0u) << relayAt;
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(idleConnection(std::stoi(relayAt.substr(14))));
    }
    os::URLConnection::setAdditionalTrustedCertificates(*os::readFile(run.line("certificate")),
                                                        false);
    const Signed alice = signIn(run.line("web"), "alice", "first-pw");
    EXPECT_FALSE(alice.sid.empty());
    for (int fd : idle) {
        ::close(fd);
    }
    EXPECT_EQ(run.stop(), 0);
}

// The voice options as the program's services take them: the features
// feed on the web port, the user's number and balance in the forwarding
// rules there and in the billing NOTIFY of the SIP registrar.
TEST_F(NetworkProgramTest, TheVoiceOptionsReachTheWebAndSipServices) {
    const std::string users = os::joinPath(root, "users.txt");
    ASSERT_TRUE(os::writeFileAtomically(users, "alice first-pw\n"));
    ProgramRun run({"--state", os::joinPath(root, "network"), "--users", users, "--sip-tls-port",
                    "0", "--phone-calling", "off", "--voice-number", "alice:+14085550100",
                    "--voice-balance", "alice:12.5"},
                   os::joinPath(root, "network.log"));
    ASSERT_TRUE(run.ready());
    // No --sip-port: the registrar listens with TLS alone.
    EXPECT_EQ(run.line("sip"), "");
    os::URLConnection::setAdditionalTrustedCertificates(*os::readFile(run.line("certificate")),
                                                        false);
    const std::string base = run.line("web");
    EXPECT_NE(send(base + "/zcontent/?feature=0").body.find("<pstn enabled=\"0\"/>"),
              std::string::npos);

    // Her own number may not be the forwarding target; that she has a
    // balance is checked before it.
    const Signed alice = signIn(base, "alice", "first-pw");
    ASSERT_FALSE(alice.sid.empty());
    const std::string page =
        send(base + "/callforward/justcrumb.php", "GET", "", alice.cookies).body;
    const size_t from = page.find("<crumb>") + 7;
    ASSERT_NE(from, std::string::npos + 7) << page;
    const std::string crumb = page.substr(from, page.find("</crumb>") - from);
    EXPECT_NE(send(base + "/callforward/api.php?_method=set", "POST",
                   "crumb=" + crumb + "&dest=%2B14085550100", alice.cookies,
                   "application/x-www-form-urlencoded")
                  .body.find("result=\"-6\""),
              std::string::npos);

    const std::string sipAt = run.line("sip-tls");
    siptest::SipTestClient client(static_cast<uint16_t>(std::stoi(sipAt.substr(10))),
                                  *os::readFile(run.line("certificate")));
    ASSERT_TRUE(client.connected());
    client.user = "alice";
    ASSERT_NO_FATAL_FAILURE(registerOverSip(client, alice));
    sip::Message subscribe = client.request("SUBSCRIBE", "sip:alice@" + sipAt);
    subscribe.setEvent("billing");
    ASSERT_TRUE(subscribe.setHeader("Expires", "600"));
    ASSERT_TRUE(client.send(subscribe));
    std::optional<sip::Message> notify;
    for (int i = 0; i < 2 && (!notify || notify->isResponse()); ++i) {
        notify = client.next();
        ASSERT_TRUE(notify);
    }
    EXPECT_EQ(notify->methodName(), "NOTIFY");
    EXPECT_NE(notify->body().find("<amount>12.50</amount>"), std::string::npos) << notify->body();
    EXPECT_NE(notify->body().find("<number>+14085550100</number>"), std::string::npos);
}

TEST_F(NetworkProgramTest, ASecondProgramOnTheSameStateFolderIsRefused) {
    const std::string state = os::joinPath(root, "state");
    const std::vector<std::string> arguments = {"--state",  state,        "--user",
                                                "alice:pw", "--web-port", "0"};
    ProgramRun first(arguments, os::joinPath(root, "first.log"));
    ASSERT_TRUE(first.ready());
    {
        const std::string log = os::joinPath(root, "second.log");
        ProgramRun second(arguments, log);
        EXPECT_FALSE(second.ready());
        EXPECT_NE(second.stop(), 0);
        EXPECT_NE(os::readFile(log).value_or("").find("another zelvo-network keeps its state in " +
                                                      state),
                  std::string::npos);
    }
    // Once the first has ended, the folder is free again.
    EXPECT_EQ(first.stop(), 0);
    ProgramRun third(arguments, os::joinPath(root, "third.log"));
    EXPECT_TRUE(third.ready());
    EXPECT_EQ(third.stop(), 0);
}

TEST_F(NetworkProgramTest, HelpPrintsTheUsage) {
    std::string usage = network::NetworkProgram::usage();
    usage.pop_back();  // its last line break
    const std::string lastLine = usage.substr(usage.rfind('\n') + 1);
    for (const char* help : {"--help", "-h"}) {
        testsupport::ChildProcess child({ZELVO_NETWORK_PROGRAM, help},
                                        os::joinPath(root, "help.log"));
        const auto lines = child.readUntil(lastLine);
        ASSERT_TRUE(lines) << help;
        EXPECT_EQ(lines->count("usage:"), 1u);
        EXPECT_EQ(child.stop(), 0);
    }
}

// The program's own options lead the usage, a line each with its help
// from the 24th column, and the services' options follow.
TEST(NetworkProgramUsageTest, TheProgramsOwnOptionsLeadTheUsage) {
    const std::string usage = network::NetworkProgram::usage();
    const std::string own =
        "usage: zelvo-network --state DIR [--users FILE] [--user ID:PASSWORD]... [options]\n"
        "  --state DIR          the folder that keeps the state across restarts\n"
        "  --users FILE         users, one \"ID PASSWORD\" a line\n"
        "  --user ID:PASSWORD   a user (visible in the process list: prefer --users)\n"
        "  --help               this text\n";
    EXPECT_EQ(usage.substr(0, own.size()), own);
    EXPECT_NE(usage.find("\n  --web-port VALUE     "), std::string::npos);
}

TEST_F(NetworkProgramTest, ABadCommandLineIsRefusedWithTheUsage) {
    // Relay token files that are refused: each name is also its file's.
    const struct {
        const char* name;
        std::string text;
        unsigned mode;
    } tokenFiles[] = {
        {"empty", "", 0600},
        {"blank", "\n\r\n\n", 0600},
        {"long", std::string(4097, 'a'), 0600},
        {"group-readable", "token\n", 0640},
        {"others-readable", "token\n", 0604},
        {"group-writable", "token\n", 0620},
        {"markup", "good\n<token>\n", 0600},
        {"spaced", "two words\n", 0600},
    };
    for (const auto& f : tokenFiles) {
        ASSERT_TRUE(os::writeFileAtomically(os::joinPath(root, f.name), f.text, f.mode));
    }
    // A pipe of the owner's: refused without waiting for a writer.
    ASSERT_EQ(::mkfifo(os::joinPath(root, "pipe").c_str(), 0600), 0);
    const auto tokenFile = [&](const char* name) {
        return std::vector<std::string>{"--state", root, "--relay-token-file",
                                        os::joinPath(root, name)};
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const Case cases[] = {
        {{"--web-port", "0"}, "--state names no folder"},
        {{"--state", root, "--web-port", "70000"}, "--web-port takes a port number"},
        {{"--state", root, "--sip-port", "five"}, "--sip-port takes a port number"},
        {{"--state", root, "--colour", "blue"}, "unknown option --colour"},
        {{"--state", root, "--user", "nopassword"}, "--user takes ID:PASSWORD"},
        {{"--state", root, "--phone-calling", "yes"}, "--phone-calling takes on or off"},
        {{"--state", root, "--voice-number", "alice:555-0100"}, "--voice-number takes ID:NUMBER"},
        {{"--state", root, "--voice-balance", "alice:12.505"}, "--voice-balance takes ID:AMOUNT"},
        {{"--state", root, "--gateway-lines-per-caller", "0"},
         "--gateway-lines-per-caller takes a count from 1 to 1000"},
        {{"--state", root, "--users", os::joinPath(root, "missing.txt")}, "cannot be read"},
        {tokenFile("missing"), "missing: cannot be read"},
        {tokenFile("empty"), "empty: is empty"},
        {tokenFile("blank"), "blank: holds no token"},
        {tokenFile("long"), "long: is longer than 4096 bytes"},
        {tokenFile("group-readable"), "group-readable: may be read or written by other users"},
        {tokenFile("others-readable"), "others-readable: may be read or written by other users"},
        {tokenFile("group-writable"), "group-writable: may be read or written by other users"},
        {tokenFile("markup"), "markup: a token of other characters than"},
        {tokenFile("spaced"), "spaced: a token of other characters than"},
        {tokenFile("pipe"), "pipe: is not a regular file"},
        {{"--state", root, "--relay-token-file", root}, root + ": is not a regular file"},
        {{"--state", root, "--relay-token", "on-the-command-line"}, "unknown option --relay-token"},
    };
    // Each case's log of its own, so that a case never passes on what another said.
    int n = 0;
    for (const auto& c : cases) {
        const std::string log = os::joinPath(root, "refused-" + std::to_string(++n) + ".log");
        ProgramRun run(c.arguments, log);
        EXPECT_FALSE(run.ready());
        EXPECT_EQ(run.stop(), 2) << c.said;
        EXPECT_NE(os::readFile(log).value_or("").find(c.said), std::string::npos) << c.said;
    }
}

}  // namespace

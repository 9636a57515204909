/*
 * Runs a real Kamailio as a child process for a test. The start writes a generated configuration,
 * plus a second file for the TLS module when an identity is given, spawns the program and polls
 * its port until a connection succeeds, the process exits or the time runs out. The configuration
 * is assembled from text pieces that depend on the user table, TLS and routesCalls, so these must
 * be settled before the start. The process id is the shared state: it is positive only while there
 * is a child to signal and reap.
 */
#include "tests/support/KamailioRegistrar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/SippPeer.h"

namespace testsupport {

namespace {

// User names and passwords are pasted between double quotes in the configuration script, so a
// quote, backslash or line break in one would change the script itself. An empty text is refused
// too, since the route takes an empty password to mean an unknown user.
bool safeText(const std::string& text) {
    return !text.empty() &&
           text.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
               std::string::npos;
}

// Where the package put its modules.
std::string moduleFolder() {
    // The first folder with a readable registrar.so wins. The fallback below is returned
    // unchecked.
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/kamailio/modules",
                            "/usr/lib/aarch64-linux-gnu/kamailio/modules",
                            "/usr/lib64/kamailio/modules", "/usr/lib/kamailio/modules"}) {
        if (::access((std::string(dir) + "/registrar.so").c_str(), R_OK) == 0) {
            return dir;
        }
    }
    return "/usr/lib/kamailio/modules";
}

// The TLS module's own file: the server's identity, TLS 1.2 or later.
std::string tlsConfiguration(const KamailioRegistrar::Tls& tls) {
    return "[server:default]\n"
           "method = TLSv1.2+\n"
           "verify_certificate = no\n"
           "require_certificate = no\n"
           "certificate = " +
           tls.certificate + "\nprivate_key = " + tls.key + "\n";
}

// The proxy's part of the route: the requests of a dialog along its
// record route, a CANCEL to its INVITE's branch, an INVITE to the
// callee's binding.
constexpr const char* kCallRoute =
    "    if (has_totag()) {\n"
    "        if (loose_route()) {\n"
    "            t_relay();\n"
    "        } else if (is_method(\"ACK\")) {\n"
    "            if (t_check_trans()) {\n"
    "                t_relay();\n"
    "            }\n"
    "        } else {\n"
    "            sl_send_reply(\"404\", \"Not Here\");\n"
    "        }\n"
    "        exit;\n"
    "    }\n"
    "    if (is_method(\"CANCEL\")) {\n"
    "        if (t_check_trans()) {\n"
    "            t_relay();\n"
    "        }\n"
    "        exit;\n"
    "    }\n"
    "    if (is_method(\"INVITE\")) {\n"
    "        record_route();\n"
    "        if (!lookup(\"location\")) {\n"
    "            sl_send_reply(\"404\", \"Not Found\");\n"
    "            exit;\n"
    "        }\n"
    "        t_relay();\n"
    "        exit;\n"
    "    }\n";

// Joins the script in the order Kamailio needs: global settings, loadmodule lines, modparam, then
// the route. An empty `tlsFile` selects plain TCP.
std::string configuration(uint16_t port, const std::map<std::string, std::string>& users,
                          const std::string& tlsFile, bool routesCalls) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string tls =
        tlsFile.empty()
            ? std::string()
            : "loadmodule \"tls.so\"\nmodparam(\"tls\", \"config\", \"" + tlsFile + "\")\n";
    std::string table;
    // Each user becomes one test on the digest user name: for alice with password pw1, `if ($au ==
    // "alice")` sets $var(password) to "pw1". The variable is cleared just before these tests, so
    // a name that matches none leaves it empty and gets a challenge, as does a wrong password.
    for (const auto& [user, password] : users) {
        table += "    if ($au == \"" + user + "\") {\n        $var(password) = \"" + password +
                 "\";\n    }\n";
    }
    // The call route is placed ahead of the REGISTER test, because that test ends the script with
    // 405 for whatever reaches it. The alias names the listening address as the proxy's own.
    return "#!KAMAILIO\n"
           "debug=2\n"
           "log_stderror=yes\n"
           "children=1\n"
           "tcp_children=1\n" +
           std::string(tlsFile.empty() ? "listen=tcp:" : "enable_tls=yes\nlisten=tls:") + address +
           "\n"
           "auto_aliases=no\n"
           "alias=\"" +
           address +
           "\"\n"
           "mpath=\"" +
           moduleFolder() + "/\"\n" + tls +
           "loadmodule \"tm.so\"\n"
           "loadmodule \"sl.so\"\n"
           "loadmodule \"pv.so\"\n"
           "loadmodule \"maxfwd.so\"\n"
           "loadmodule \"textops.so\"\n"
           "loadmodule \"siputils.so\"\n"
           "loadmodule \"usrloc.so\"\n"
           "loadmodule \"registrar.so\"\n"
           "loadmodule \"auth.so\"\n" +
           std::string(routesCalls ? "loadmodule \"rr.so\"\n" : "") +
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "request_route {\n"
           "    if (!mf_process_maxfwd_header(\"10\")) {\n"
           "        sl_send_reply(\"483\", \"Too Many Hops\");\n"
           "        exit;\n"
           "    }\n" +
           std::string(routesCalls ? kCallRoute : "") +
           "    if (!is_method(\"REGISTER\")) {\n"
           "        sl_send_reply(\"405\", \"Method Not Allowed\");\n"
           "        exit;\n"
           "    }\n"
           "    $var(password) = \"\";\n" +
           table +
           "    if ($var(password) == \"\" ||\n"
           "        !pv_www_authenticate(\"$td\", \"$var(password)\", \"0\")) {\n"
           "        www_challenge(\"$td\", \"1\");\n"
           "        exit;\n"
           "    }\n"
           "    consume_credentials();\n"
           "    if (!save(\"location\")) {\n"
           "        sl_reply_error();\n"
           "    }\n"
           "    exit;\n"
           "}\n";
}

// A bare TCP connect, closed without sending a byte. Over TLS it therefore shows that the port is
// listening, not that a handshake works.
bool accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string findKamailio() {
    return findProgram("kamailio", "/usr/sbin");
}

bool KamailioRegistrar::start(const std::string& kamailio, const std::string& dir,
                              const std::map<std::string, std::string>& users, const Tls* tls) {
    for (const auto& [user, password] : users) {
        if (!safeText(user) || !safeText(password)) {
            return false;
        }
    }
    dir_ = dir;
    port_ = freePort();
    const std::string config = dir + "/kamailio.cfg";
    std::string tlsFile;
    if (tls) {
        // Checked before anything is written or spawned, so a missing module fails at once.
        if (::access((moduleFolder() + "/tls.so").c_str(), R_OK) != 0) {
            return false;  // the TLS module is not installed
        }
        tlsFile = dir + "/kamailio-tls.cfg";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before Kamailio reads it.
        std::ofstream(tlsFile) << tlsConfiguration(*tls);
    }
    std::ofstream(config) << configuration(port_, users, tlsFile, routesCalls);
    // -DD keeps the main process from detaching, so the spawned id stays the one to signal and
    // wait for. -E logs to standard error, -Y puts the runtime files in `dir`, and -m and -M set
    // shared and private memory in megabytes.
    std::vector<std::string> args = {kamailio, "-f", config, "-DD", "-E", "-Y",
                                     dir,      "-m", "32",   "-M",  "8"};
    pid_ = spawnLogged(args, dir + "/kamailio.out");
    if (pid_ <= 0) {
        return false;
    }
    // A watchdog for its start: it listens once its processes are up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // An early exit, for instance on a configuration error, ends the wait at once instead of
        // using up the 20 s. The call has reaped the child, so the id is cleared to keep stop()
        // from signalling a number the system may reuse.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (accepts(port_)) {
            return true;
        }
        ::poll(nullptr, 0, 20);
    }
    // Still running but not listening by the deadline: it is ended here so that a failed start
    // leaves no process behind.
    stop();
    return false;
}

// Does nothing without a child, so calling it again, or from the destructor after an explicit
// stop, is harmless.
void KamailioRegistrar::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // The wait reaps the child, so no zombie is left.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

// Read afresh from the log file on each call, so it also works after stop() or a failed launch,
// when the text is most useful.
std::string KamailioRegistrar::output() const {
    std::ifstream in(dir_ + "/kamailio.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport

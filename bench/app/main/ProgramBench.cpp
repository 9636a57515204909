#include "bench/app/main/ProgramBench.h"

#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/os/Files.h"
#include "platform/os/URLConnection.h"
#include "tests/app/main/NetworkAccount.h"

namespace programbench {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds every) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        ::poll(nullptr, 0, static_cast<int>(every.count()));
    }
    return false;
}

Resident residentOf(pid_t pid) {
    Resident r;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool inLibrary = false;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string first;
        in >> first;
        if (first.empty()) {
            continue;
        }
        long kb = 0;
        if (first.back() != ':') {  // a mapping's first line: its range and its file
            inLibrary = line.find(".so") != std::string::npos;
        } else if (first == "Rss:" && (in >> kb)) {
            r.total += kb;
            r.library += inLibrary ? kb : 0;
        } else if ((first == "Private_Clean:" || first == "Private_Dirty:") && (in >> kb)) {
            r.own += kb;
        }
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            r.peak = std::stol(line.substr(6));
        }
    }
    return r;
}

bool tapped(uitest::XInput& window, int x, int y, int fromRow) {
    const auto before = uitest::settled(window, fromRow);
    for (int tries = 0; !before.empty() && tries < 5; ++tries) {
        window.tap(x, y);
        const auto after = uitest::settled(window, fromRow);
        if (after.empty()) {
            return false;
        }
        if (after != before) {
            return true;
        }
    }
    return false;
}

std::string addressBook(int people) {
    std::string vcf;
    for (int i = 0; i < people; ++i) {
        const std::string n = std::to_string(i);
        vcf += "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ZELVO-RECORD-ID:" + std::to_string(i + 1) +
               "\r\nN:Dorn" + n + ";Klara;;;\r\nTEL;TYPE=CELL:+1 555 " +
               std::to_string(100000 + i) + "\r\nEMAIL:k" + n + "@example.org\r\nEND:VCARD\r\n";
    }
    return vcf;
}

long contactsIn(const std::string& store) {
    sqlite3* db = nullptr;
    long count = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM contacts", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            count = sqlite3_column_int64(s, 0);
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return count;
}

Setting::Setting(const std::function<bool(const std::string& webStore)>& prepare,
                 const std::vector<std::string>& options) {
    char name[] = "/tmp/zelvo-program-bench-XXXXXX";
    root = ::mkdtemp(name) ? name : "";
    const std::string users = os::joinPath(root, "users.txt");
    const std::string state = os::joinPath(root, "net");
    if (root.empty() || !os::writeFileAtomically(users, "alice pwa1\n")) {
        error = "no temporary folder";
        return;
    }
    if (prepare && !prepare(os::joinPath(state, "web"))) {
        error = "the stand-in's state could not be made";
        return;
    }
    std::vector<std::string> words{ZELVO_NETWORK_PROGRAM, "--state", state, "--users", users,
                                   "--web-port",          "0"};
    words.insert(words.end(), options.begin(), options.end());
    network = std::make_unique<testsupport::ChildProcess>(words, networkLog());
    auto lines = network->readUntil("ready");
    if (!lines) {
        error = "the stand-in did not start";
        return;
    }
    base = (*lines)["web"];
    certificate = (*lines)["certificate"];
    // "127.0.0.1:PORT" of the registrar; "tcp 127.0.0.1:PORT", the relay's last line.
    sipTlsPort = (*lines)["sip-tls"].substr((*lines)["sip-tls"].rfind(':') + 1);
    relayPort = (*lines)["relay"].substr((*lines)["relay"].rfind(':') + 1);
    os::URLConnection::setAdditionalTrustedCertificates(*os::readFile(certificate), false);
    if (!display.start()) {
        error = display.error();
    }
}

Setting::~Setting() {
    display.stop();
    network.reset();
    if (!root.empty()) {
        std::system(("rm -rf '" + root + "'").c_str());
    }
}

std::string Setting::networkLog() const {
    return os::joinPath(root, "network.log");
}

std::string Setting::home(int number, const std::string& addressBook) {
    const std::string home = os::joinPath(root, "run" + std::to_string(number));
    if (!os::ensureDirectory(os::joinPath(home, "Documents")) ||
        !os::writeFileAtomically(os::joinPath(home, "Documents/AddressBook.vcf"), addressBook) ||
        !programtest::storeToken(base, home, root, "alice", "pwa1")) {
        return {};
    }
    return home;
}

std::unique_ptr<testsupport::ChildProcess> startProgram(Setting& s, const std::string& home,
                                                        int scale,
                                                        const std::vector<std::string>& options) {
    std::vector<std::string> words{ZELVO_PROGRAM,        "--network",   s.base,
                                   "--certificate",      s.certificate, "--scale",
                                   std::to_string(scale)};
    words.insert(words.end(), options.begin(), options.end());
    return std::make_unique<testsupport::ChildProcess>(
        words, home + ".log",
        std::map<std::string, std::string>{{"ZELVO_HOME", home}, {"DISPLAY", s.display.name()}});
}

}  // namespace programbench

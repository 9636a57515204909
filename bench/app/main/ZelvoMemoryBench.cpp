// The memory of the program as a user meets it: zelvo on a display server
// without a screen (Xvfb), against the network stand-in program, signed in
// by the token a first sign-in left, once with 10,000 people in its
// address book and once with none, the two started in turn. Each figure is
// read from the kernel once the window's picture and the resident size
// have settled: the resident size, its part that no other process shares
// (the heap, the stores' caches, the window's pictures) and the part that
// is mapped pages of the shared libraries, in MB; the people's run beside
// the empty one as a ratio.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/os/Files.h"
#include "platform/os/URLConnection.h"
#include "tests/app/main/NetworkAccount.h"
#include "tests/app/main/XInput.h"
#include "tests/platform/ui/sdl/XDisplay.h"
#include "tests/support/ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPeople = 10000;
constexpr int kScale = 2;

// What the kernel counts of a process, in kB.
struct Resident {
    long total = 0;    // resident pages
    long own = 0;      // of them, those no other process shares
    long library = 0;  // of them, pages of mapped shared libraries
};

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
    return r;
}

// Looks at `condition` five times a second until it holds, within 120 s.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        ::poll(nullptr, 0, 200);
    }
    return false;
}

// A value read five times a second until it was the same ten times in a row.
template <typename Read>
bool steady(Read read) {
    decltype(read()) last{};
    int same = 0;
    return eventually([&] {
        auto now = read();
        same = now == last ? same + 1 : 0;
        last = std::move(now);
        return same >= 10;
    });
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

// The stand-in, the display server and a data root per run, for the whole program.
struct Setting {
    std::string root;
    std::string base;
    std::string certificate;
    std::unique_ptr<testsupport::ChildProcess> network;
    uitest::XDisplay display;
    std::string error;

    Setting() {
        char name[] = "/tmp/zelvo-memory-XXXXXX";
        root = ::mkdtemp(name) ? name : "";
        const std::string users = os::joinPath(root, "users.txt");
        if (root.empty() || !os::writeFileAtomically(users, "alice pwa1\n")) {
            error = "no temporary folder";
            return;
        }
        network = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{ZELVO_NETWORK_PROGRAM, "--state", os::joinPath(root, "net"),
                                     "--users", users, "--web-port", "0"},
            os::joinPath(root, "network.log"));
        auto lines = network->readUntil("ready");
        if (!lines) {
            error = "the stand-in did not start";
            return;
        }
        base = (*lines)["web"];
        certificate = (*lines)["certificate"];
        os::URLConnection::setAdditionalTrustedCertificates(*os::readFile(certificate), false);
        if (!display.start()) {
            error = display.error();
        }
    }
    ~Setting() {
        display.stop();
        network.reset();
        std::system(("rm -rf '" + root + "'").c_str());
    }
};

Setting& setting() {
    static Setting s;
    return s;
}

// One run of the program with `people` in its address book: its figures once settled.
std::optional<Resident> run(int people, int number, std::string* error) {
    Setting& s = setting();
    const std::string home = os::joinPath(s.root, "run" + std::to_string(number));
    if (!os::ensureDirectory(os::joinPath(home, "Documents")) ||
        !os::writeFileAtomically(os::joinPath(home, "Documents/AddressBook.vcf"),
                                 addressBook(people)) ||
        !programtest::storeToken(s.base, home, s.root, "alice", "pwa1")) {
        *error = "the data root could not be made";
        return std::nullopt;
    }
    testsupport::ChildProcess program({ZELVO_PROGRAM, "--network", s.base, "--certificate",
                                       s.certificate, "--scale", std::to_string(kScale)},
                                      home + ".log",
                                      {{"ZELVO_HOME", home}, {"DISPLAY", s.display.name()}});
    uitest::XInput window(s.display.name());
    const pid_t pid = program.pid();
    if (!eventually([&] { return window.findWindow(320 * kScale, 480 * kScale); }) ||
        !steady([&] { return window.capture(); }) ||
        !steady([&] { return residentOf(pid).total / 256; })) {  // within a MB
        *error = "the window did not settle";
        return std::nullopt;
    }
    const Resident r = residentOf(pid);
    program.stop();
    const long stored = contactsIn(os::joinPath(home, "Documents/zelvo-alice.db"));
    if (stored < people) {
        *error = "only " + std::to_string(stored) + " contacts in the store";
        return std::nullopt;
    }
    return r;
}

void BM_SignedInProgram(benchmark::State& state) {
    if (!setting().error.empty()) {
        state.SkipWithError(setting().error.c_str());
        return;
    }
    Resident with{}, without{};
    int number = 0;
    for (auto _ : state) {
        for (const int people : {0, kPeople}) {  // in turn
            std::string error;
            const auto r = run(people, number++, &error);
            if (!r) {
                state.SkipWithError(error.c_str());
                return;
            }
            Resident& into = people ? with : without;
            into.total += r->total;
            into.own += r->own;
            into.library += r->library;
        }
    }
    const double runs = double(state.iterations()) * 1024;
    state.counters["MB_10000"] = with.total / runs;
    state.counters["MB_none"] = without.total / runs;
    state.counters["own_MB_10000"] = with.own / runs;
    state.counters["own_MB_none"] = without.own / runs;
    state.counters["library_MB_10000"] = with.library / runs;
    state.counters["ratio"] = double(with.total) / double(without.total);
}
BENCHMARK(BM_SignedInProgram)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

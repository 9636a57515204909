#pragma once
// What the benchmarks of the program as a user meets it share: the network
// stand-in program and a display server without a screen (Xvfb), started
// once for all the runs of a benchmark, a data root per run signed in by
// the token a first sign-in leaves, and waits bounded in real time.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/main/XInput.h"
#include "tests/platform/ui/sdl/XDisplay.h"
#include "tests/support/ChildProcess.h"

namespace programbench {

// Looks at `condition` every `every` until it holds, within 120 s.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds every = std::chrono::milliseconds(200));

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

// An address book of `people` (a vCard file's text), each with a name, a
// mobile number and an e-mail address.
std::string addressBook(int people);

// The rows of the contacts table of a program's store; -1 when it cannot be read.
long contactsIn(const std::string& store);

// The stand-in (its one user alice, password "pwa1"), the display server
// and a root folder for the runs' data. `prepare` may fill the stand-in's
// web store ("<state>/web") before the stand-in starts; `options` are the
// stand-in's beyond its state, users and web port; `error` tells what did
// not start.
struct Setting {
    explicit Setting(const std::function<bool(const std::string& webStore)>& prepare = {},
                     const std::vector<std::string>& options = {});
    ~Setting();
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

    // A data root for run `number`: its address book (a vCard file) and alice's login token stored;
    // "" when it could not be made.
    std::string home(int number, const std::string& addressBook);
    // The stand-in's log.
    std::string networkLog() const;

    std::string root;
    std::string base;  // the stand-in's web service, "https://127.0.0.1:<port>"
    std::string certificate;
    // The ports of its SIP registrar over TLS and of its media relay (TCP).
    std::string sipTlsPort;
    std::string relayPort;
    std::unique_ptr<testsupport::ChildProcess> network;
    uitest::XDisplay display;
    std::string error;
};

// What the kernel counts of a process's memory, in kB.
struct Resident {
    long total = 0;    // resident pages
    long own = 0;      // of them, those no other process shares
    long library = 0;  // of them, pages of mapped shared libraries
    long peak = 0;     // the highest resident size so far
};
Resident residentOf(pid_t pid);

// Taps the point of the settled window until its picture from the row
// `fromRow` down changes and waits for it to settle again (as the window
// tests do); false when it never changes or never settles.
bool tapped(uitest::XInput& window, int x, int y, int fromRow = 0);

// The program signed in at `home`, on the setting's display at `scale`,
// with `options` beyond the network, its certificate and the scale.
std::unique_ptr<testsupport::ChildProcess> startProgram(
    Setting& s, const std::string& home, int scale, const std::vector<std::string>& options = {});

}  // namespace programbench

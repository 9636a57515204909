#pragma once
// zelvo programs in windows against the network stand-in program: the
// stand-in started as a process of its own with the test's users, and
// each zelvo on a display server without a screen (Xvfb) of its own, with
// a data root of its own, driven through its window by the X test
// extension. The fixture stops every program it started that still runs
// at the end, expecting each to end cleanly. One thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/main/XInput.h"
#include "tests/platform/ui/sdl/XDisplay.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OsFixture.h"

namespace programtest {

// A point of the window (scale 1) that the user taps.
struct Point {
    int x;
    int y;
};

// The window's width (scale 1): the length of a row of its pictures.
constexpr int kWindowWidth = 320;

// The pixel (0xRRGGBB) of a picture of the window at the point; black
// where the picture has none.
uint32_t pixelAt(const std::vector<uint32_t>& window, Point p);

// A pixel's three channels.
struct Rgb {
    int r;
    int g;
    int b;
};
constexpr Rgb rgbOf(uint32_t pixel) {
    return Rgb{int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
}

// Taps the point of the settled window until the picture from the row
// `fromRow` down changes (a tap before the screen takes touches, such as
// during the opening picture, changes nothing), and waits for it to
// settle again; false when it never changes or never settles.
bool tapped(uitest::XInput& window, Point point, int fromRow = 0);

// Taps the point of the settled window until its settled picture is one
// `shows` takes, for a tap that opens a screen where the screen may change
// by itself: a list rebuilt by news while the finger is on it loses the
// tap, and changes all the same. False when five taps do not show it, or
// the window never settles.
bool tappedUntilShown(uitest::XInput& window, Point point,
                      const std::function<bool(const std::vector<uint32_t>&)>& shows);

// One zelvo program, its display and its window.
struct WindowProgram {
    std::string user;
    std::string password;
    // Set when the program starts: the test's root, then the user's ID.
    std::string dataRoot;
    uitest::XDisplay display;
    std::unique_ptr<testsupport::ChildProcess> program;
    std::unique_ptr<uitest::XInput> window;

    // What the program has written to its standard error so far.
    std::string log() const;
    // Whether its log has `text` `count` times at least.
    bool logged(const std::string& text, size_t count = 1) const;
};

class WindowProgramsFixture : public testsupport::OsFixture {
  protected:
    // Skipped without Xvfb.
    void SetUp() override;
    void TearDown() override;

    // Starts the stand-in with the users ("ID PASSWORD" lines) and the
    // options beyond its state folder, users and web port, and reads where
    // it listens.
    void startNetwork(const std::string& users, const std::vector<std::string>& options = {});
    // The stand-in's log so far.
    std::string networkLog() const;
    // Whether the user has signed in to voice at the stand-in's registrar.
    bool registered(const std::string& user) const;

    // A web session of the user: its cookies and the query of its crumb and session.
    struct Session {
        std::string cookies;
        std::string query;
    };
    Session signIn(const std::string& user, const std::string& password);

    // The data root a program of the user gets.
    std::string dataRootOf(const std::string& user) const;
    // Starts zelvo for the program's user on a display of its own, told
    // the stand-in's web service, SIP registrar over TLS and certificate,
    // with `options` beyond them; signed in with a stored login token, or
    // else on the sign-in screen. Returns once its window is there.
    void startProgram(WindowProgram& p, bool signedIn,
                      const std::vector<std::string>& options = {});

    std::unique_ptr<testsupport::ChildProcess> network;
    // "https://127.0.0.1:PORT" of the web service.
    std::string base;
    std::string sipTlsPort;
    // The stand-in's certificate file, trusted as an extra authority.
    std::string certificate;
    // The TCP port of the media relay.
    std::string relayPort;

  private:
    std::vector<WindowProgram*> started_;
    std::string leakSuppressions_;
    std::string threadOptions_;
};

}  // namespace programtest

// Photos sent from one zelvo window to another over the network stand-in's
// file relay, as a user sends them: Alice, a buddy of Bob's, opens their
// conversation, picks a photo from her pictures folder on the insert
// keyboard's Media page, Bob's open conversation asks him whether to take
// it, he accepts, and the photo is uploaded to the relay (named to the
// program as the stand-in's host and port), downloaded and shown in his
// window; a movie, sent from its file as any document is, arrives whole;
// a second photo he declines is marked declined in hers. Each
// program runs on a display server without a screen (Xvfb) of its own; the
// test waits for what the windows show and the programs store, never for a
// fixed time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/Image.h"
#include "platform/os/Files.h"
#include "tests/app/main/NetworkAccount.h"
#include "tests/app/main/WindowPrograms.h"
#include "tests/app/main/XInput.h"

namespace {

using programtest::kWindowWidth;
using programtest::pixelAt;
using programtest::Point;
using programtest::Rgb;
using programtest::rgbOf;
using programtest::tapped;
using programtest::tappedUntilShown;
using programtest::WindowProgram;
using uitest::eventually;

// Points of the window (scale 1) that the user taps.
// The contacts list's first buddy: the row opens his conversation with the keyboard up.
constexpr Point kFirstBuddy{160, 146};
// With the keyboard up: the input bar's button of the insert keyboard, and
// that keyboard's Media page with its "Choose Existing" row.
constexpr Point kInsertButton{302, 232};
constexpr Point kMediaPage{262, 288};
// Points of the two pages' tabs beside their titles, blue when selected.
constexpr Point kEmoticonsTab{16, 282};
constexpr Point kMediaTab{225, 282};
constexpr Point kChooseExisting{130, 338};
// The keyboard's background at the window's left edge, between two rows of keys.
constexpr Point kKeyboardEdge{4, 330};
// The conversation's input bar while the keyboard is down.
constexpr Point kInputBar{160, 448};
// The photo picker's first two thumbnails (the newest first).
constexpr Point kFirstThumbnail{41, 105};
constexpr Point kSecondThumbnail{120, 105};
// The tab bar's chats tab and the chats list's first row.
constexpr Point kChatsTab{120, 456};
constexpr Point kFirstChat{160, 132};
// The incoming file transfer's alert: a point of its panel beside its
// text, and its two buttons.
constexpr Point kOfferAlert{30, 200};
constexpr Point kDeclineButton{91, 260};
constexpr Point kAcceptButton{227, 260};
// The disclosure button of Bob's received photo: the second message of
// his conversation, under the bar that offers to add Alice.
constexpr Point kReceivedPhoto{270, 205};
// A point of the navigation bar beside its title and buttons.
constexpr Point kNavigationBar{110, 24};
// The photo viewer's Done button.
constexpr Point kViewerDone{290, 42};

// The photo Alice sends: one colour, which nothing else in a window shows.
constexpr int kPhotoWidth = 64;
constexpr int kPhotoHeight = 48;
constexpr uint32_t kPhotoColour = 0xDC1E1E;

// The blue of the insert keyboard's selected page.
bool isSelectedTab(uint32_t p) {
    const Rgb c = rgbOf(p);
    return c.b > c.r + 80;
}

// The alert's dark blue panel is up.
bool showsAlert(uitest::XInput& window) {
    const auto [r, g, b] = rgbOf(pixelAt(window.capture(), kOfferAlert));
    return b > r + 30 && b > g + 20 && r < 80;
}

// The keyboard is up, as in a conversation just opened: its grey-blue
// background at the window's left edge, where the contacts list is white.
bool showsKeyboard(const std::vector<uint32_t>& window) {
    const auto [r, g, b] = rgbOf(pixelAt(window, kKeyboardEdge));
    return r < 200 && g < 200 && b < 220 && b > r;
}

// The conversation's purple navigation bar is up (the picker's is grey).
bool showsConversation(uitest::XInput& window) {
    const Rgb p = rgbOf(pixelAt(window.capture(), kNavigationBar));
    return p.r > p.g + 30;
}

// Pixels of about the photo's colour (a JPEG's colours wander a little).
size_t photoPixels(const std::vector<uint32_t>& window) {
    size_t n = 0;
    constexpr Rgb photo = rgbOf(kPhotoColour);
    const auto near = [](int a, int b) { return std::abs(a - b) < 24; };
    for (const uint32_t pixel : window) {
        const Rgb p = rgbOf(pixel);
        n += near(p.r, photo.r) && near(p.g, photo.g) && near(p.b, photo.b) ? 1 : 0;
    }
    return n;
}

// Taps the point until `done` holds, each tap given two seconds to take
// effect: for a screen that does not settle while it waits (a spinner turns
// in the conversation behind the alert).
bool tappedUntil(uitest::XInput& window, Point point, const std::function<bool()>& done) {
    for (int taps = 0; taps < 5; ++taps) {
        if (done()) {
            return true;
        }
        window.tap(point.x, point.y);
        int looks = 0;
        (void)eventually([&] { return done() || ++looks >= 10; });
    }
    return done();
}

class ZelvoFileTransferWindowsTest : public programtest::WindowProgramsFixture {
  protected:
    void SetUp() override {
        programtest::WindowProgramsFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Alice's pictures and videos folders, named in the desktop's folders file.
        const std::string pictures = os::joinPath(root, "Pictures");
        const std::string videos = os::joinPath(root, "Videos");
        const std::string config = os::joinPath(root, "config");
        ASSERT_TRUE(os::ensureDirectory(pictures) && os::ensureDirectory(videos) &&
                    os::ensureDirectory(config));
        ASSERT_TRUE(os::writeFileAtomically(
            os::joinPath(config, "user-dirs.dirs"),
            "XDG_PICTURES_DIR=\"" + pictures + "\"\n" + "XDG_VIDEOS_DIR=\"" + videos + "\"\n"));
        // The movie is older than the photo: the picker shows it second.
        ASSERT_TRUE(os::writeFileAtomically(os::joinPath(videos, "clip.mov"), movieBytes()));
        std::filesystem::last_write_time(
            os::joinPath(videos, "clip.mov"),
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        std::vector<uint8_t> pixels;
        for (int i = 0; i < kPhotoWidth * kPhotoHeight; ++i) {
            pixels.insert(pixels.end(), {uint8_t(kPhotoColour >> 16), uint8_t(kPhotoColour >> 8),
                                         uint8_t(kPhotoColour), 255});
        }
        const auto photo =
            gfx::Image::imageWithPixels(kPhotoWidth, kPhotoHeight, gfx::PixelFormat::RGBA8,
                                        pixels.data(), size_t(kPhotoWidth) * 4);
        ASSERT_TRUE(photo && photo->writePNG(os::joinPath(pictures, "red.png")));
        const char* before = std::getenv("XDG_CONFIG_HOME");
        savedConfigHome_ = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

        ASSERT_NO_FATAL_FAILURE(startNetwork("alice pwa1\nbob pwb2\n"));
        ASSERT_NO_FATAL_FAILURE(makeBuddies());
        instances[0].user = "alice";
        instances[0].password = "pwa1";
        instances[1].user = "bob";
        instances[1].password = "pwb2";
        for (auto& i : instances) {
            ASSERT_NO_FATAL_FAILURE(startProgram(i, true));
        }
    }
    void TearDown() override {
        programtest::WindowProgramsFixture::TearDown();
        if (savedConfigHome_) {
            ::setenv("XDG_CONFIG_HOME", savedConfigHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    // Alice adds Bob to her buddies and Bob takes her request, before
    // either program runs; what that told them is read and let go, so that
    // no program asks again.
    void makeBuddies() {
        const Session alice = signIn("alice", "pwa1");
        ASSERT_EQ(programtest::send(base + "/v1/group/Friends/contact/zelvo/bob" + alice.query,
                                    "PUT", "{}", alice.cookies)
                      .status,
                  200);
        const Session bob = signIn("bob", "pwb2");
        ASSERT_EQ(programtest::send(base + "/v1/buddyrequest/zelvo/alice" + bob.query, "POST",
                                    R"({"authReason":""})", bob.cookies)
                      .status,
                  200);
        for (const Session* s : {&alice, &bob}) {
            ASSERT_EQ(programtest::send(base + "/v1/notifications" + s->query + "&seq=0&count=100",
                                        "GET", "", s->cookies)
                          .status,
                      200);
            ASSERT_EQ(
                programtest::send(base + "/v1/session" + s->query, "DELETE", "", s->cookies).status,
                200);
        }
    }

    // The movie's bytes: the relay carries any file as it is.
    static std::string movieBytes() {
        std::string bytes;
        for (int i = 0; i < 30000; ++i) {
            bytes += char('a' + i % 26);
        }
        return bytes;
    }

    // Every byte of the user's contact store (with its write-ahead log).
    static std::string archiveOf(const WindowProgram& p) {
        const std::string file = os::joinPath(p.dataRoot, "Documents/zelvo-" + p.user + ".db");
        return os::readFile(file).value_or("") + os::readFile(file + "-wal").value_or("");
    }

    // The files the program has received over the relay.
    static std::vector<std::string> receivedFiles(const WindowProgram& p) {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(os::joinPath(p.dataRoot, "tmp"), ec)) {
            if (e.path().filename().string().rfind("FileTransfer-", 0) == 0) {
                found.push_back(e.path().string());
            }
        }
        return found;
    }

    // Alice picks a photo or movie of her folders in the open conversation,
    // from the insert keyboard's Media page (brought up first when it is
    // not shown), and Bob's window asks him whether to take it. The picked
    // photo's bubble turns a spinner while it waits, so her window does
    // not settle then.
    void offerMedia(WindowProgram& alice, WindowProgram& bob, Point thumbnail) {
        std::vector<uint32_t> now = uitest::settled(*alice.window);
        ASSERT_FALSE(now.empty()) << alice.log();
        // The insert keyboard shows one of its pages selected, or the
        // keyboard is down and the input bar brings it up.
        if (!isSelectedTab(pixelAt(now, kMediaTab)) &&
            !isSelectedTab(pixelAt(now, kEmoticonsTab))) {
            ASSERT_TRUE(tapped(*alice.window, kInputBar)) << alice.log();
            ASSERT_TRUE(tapped(*alice.window, kInsertButton)) << alice.log();
            now = uitest::settled(*alice.window);
        }
        if (!isSelectedTab(pixelAt(now, kMediaTab))) {
            ASSERT_TRUE(tapped(*alice.window, kMediaPage)) << alice.log();
        }
        ASSERT_TRUE(tapped(*alice.window, kChooseExisting)) << alice.log();
        ASSERT_TRUE(tappedUntil(*alice.window, thumbnail, [&] {
            return showsConversation(*alice.window);
        })) << alice.log();
        ASSERT_TRUE(eventually([&] { return showsAlert(*bob.window); })) << bob.log();
    }

    WindowProgram instances[2];

  private:
    std::optional<std::string> savedConfigHome_;
};

TEST_F(ZelvoFileTransferWindowsTest,
       APhotoAndAMovieAreSentAcceptedReceivedAndADeclinedOneIsMarked) {
    auto& alice = instances[0];
    auto& bob = instances[1];

    // Alice opens the conversation with Bob and writes to him; Bob opens it.
    ASSERT_TRUE(tappedUntilShown(*alice.window, kFirstBuddy, showsKeyboard)) << alice.log();
    alice.window->type("hi bob");
    alice.window->press("Return");
    ASSERT_TRUE(eventually([&] { return archiveOf(bob).find("hi bob") != std::string::npos; }))
        << bob.log();
    ASSERT_TRUE(tapped(*bob.window, kChatsTab)) << bob.log();
    ASSERT_TRUE(tapped(*bob.window, kFirstChat)) << bob.log();

    // The photo: offered, accepted, uploaded, downloaded and shown.
    ASSERT_NO_FATAL_FAILURE(offerMedia(alice, bob, kFirstThumbnail));
    ASSERT_TRUE(tappedUntil(*bob.window, kAcceptButton, [&] { return !showsAlert(*bob.window); }))
        << bob.log();
    // "Received" on his side once the whole file is in, "Sent" on hers.
    ASSERT_TRUE(eventually([&] {
        return archiveOf(bob).find("Received Image.jpg") != std::string::npos;
    })) << bob.log();
    EXPECT_TRUE(eventually([&] {
        return archiveOf(alice).find("Sent Image.jpg") != std::string::npos;
    })) << alice.log();
    ASSERT_EQ(receivedFiles(bob).size(), 1u);
    const auto received = gfx::Image::imageWithContentsOfFile(receivedFiles(bob).front());
    ASSERT_TRUE(received) << "the photo as a picture";
    EXPECT_EQ(received->size().width * kPhotoHeight, received->size().height * kPhotoWidth);
    const gfx::Pixel middle =
        received->pixelAt(received->pixelWidth() / 2, received->pixelHeight() / 2);
    EXPECT_EQ(photoPixels({uint32_t(middle.r) << 16 | uint32_t(middle.g) << 8 | middle.b}), 1u);
    // The photo opens in the viewer from his conversation.
    ASSERT_TRUE(tapped(*bob.window, kReceivedPhoto)) << bob.log();
    EXPECT_GE(photoPixels(uitest::settled(*bob.window)), size_t(kWindowWidth) * 100)
        << "the photo is shown\n"
        << bob.log();
    ASSERT_TRUE(tapped(*bob.window, kViewerDone)) << bob.log();

    // The movie: sent from its file, accepted, received as it was.
    ASSERT_NO_FATAL_FAILURE(offerMedia(alice, bob, kSecondThumbnail));
    ASSERT_TRUE(tappedUntil(*bob.window, kAcceptButton, [&] { return !showsAlert(*bob.window); }))
        << bob.log();
    ASSERT_TRUE(eventually([&] {
        return archiveOf(bob).find("Received Movie.mov") != std::string::npos;
    })) << bob.log();
    EXPECT_TRUE(eventually([&] {
        return archiveOf(alice).find("Sent Movie.mov") != std::string::npos;
    })) << alice.log();
    const auto files = receivedFiles(bob);
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) {
        return os::readFile(f) == movieBytes();
    })) << "the movie as it was sent";

    // The second photo: declined, marked so on Alice's side, never uploaded.
    ASSERT_NO_FATAL_FAILURE(offerMedia(alice, bob, kFirstThumbnail));
    ASSERT_TRUE(tappedUntil(*bob.window, kDeclineButton, [&] { return !showsAlert(*bob.window); }))
        << bob.log();
    EXPECT_TRUE(eventually([&] {
        return archiveOf(alice).find("Declined Image.jpg") != std::string::npos;
    })) << alice.log();
    EXPECT_EQ(receivedFiles(bob).size(), 2u);
}

}  // namespace

// Two zelvo programs calling each other through their windows: each on a
// display server without a screen (Xvfb) of its own, signed in to the
// network stand-in program as buddies, with a sound file of its own tone
// as its microphone, a file as its loudspeaker, and the network's relay
// port and token. Alice calls Bob from his contact card and hears the
// ring-back while his window rings, Bob answers in his window, each hears
// the other's tone and not only its own; then the
// road of the case: hold and resume (the holding side's screen shows "On
// Hold" meanwhile), the hang-up from either side, a proxy that leaves the
// media only the relay (whose count of packets the stand-in logs as it
// stops), or a video call with the engine's moving test pattern for
// cameras, whose picture moves in each window's remote view. Calls to a
// telephone number are dialled on the calls tab's dial pad: the gateway's
// prompt is heard until it hangs up, and a caller without balance is
// offered to add funds. The test
// waits for what the windows show (their pictures settle and change), what
// the programs log of their calls and what the loudspeaker files record,
// never for a fixed time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/mediakit/ZMediaController.h"
#include "platform/os/Files.h"
#include "tests/app/main/NetworkAccount.h"
#include "tests/app/main/WindowPrograms.h"
#include "tests/app/main/XInput.h"
#include "tests/platform/media/AudioAnalysis.h"

namespace {

using programtest::kWindowWidth;
using programtest::pixelAt;
using programtest::Point;
using programtest::rgbOf;
using programtest::tapped;
using programtest::tappedUntilShown;
using programtest::WindowProgram;
using uitest::eventually;

// Taps the point of the settled window once, for a screen that does not
// settle after it (a video call's moving pictures).
bool tappedOnce(uitest::XInput& window, Point point) {
    if (settled(window).empty()) {
        return false;
    }
    window.tap(point.x, point.y);
    return true;
}

// A connected video call's window (scale 1): the remote view fills it,
// the local inset sits in its bottom right corner from the row
// kLocalInsetTop, and the controls, while shown, from the row
// kControlsTop. The rows from kPictureTop (below the running time) to the
// inset show only the remote picture, dimmed where the controls are.
constexpr int kPictureTop = 64;
constexpr int kControlsTop = 170;
constexpr int kLocalInsetTop = 362;

// The engine's test pattern: eight colour bars across the picture, the
// second yellow, the third cyan, the seventh blue.
bool showsPatternBars(const std::vector<uint32_t>& window) {
    const auto at = [&](int x, int y) {
        return rgbOf(window[static_cast<size_t>(y) * kWindowWidth + x]);
    };
    const auto bar = [&](int index, int y) { return at(kWindowWidth * (2 * index + 1) / 16, y); };
    for (int y = kPictureTop;
         y < kControlsTop && window.size() >= size_t(kControlsTop) * kWindowWidth; ++y) {
        const auto yellow = bar(1, y), cyan = bar(2, y), blue = bar(6, y);
        if (yellow.r > 150 && yellow.g > 150 && yellow.b < 100 && cyan.r < 100 && cyan.g > 150 &&
            cyan.b > 150 && blue.r < 100 && blue.b > 150) {
            return true;
        }
    }
    return false;
}

// The window's remote view shows the pattern, and its picture has changed
// between looks three times (the controls' hiding changes it once; the
// pattern's moving square every frame).
bool remotePictureMoves(uitest::XInput& window) {
    std::vector<uint32_t> last;
    int changes = 0;
    return eventually([&] {
        std::vector<uint32_t> now = window.capture();
        const bool shows = showsPatternBars(now);
        if (now.size() >= size_t(kLocalInsetTop) * kWindowWidth) {
            now.assign(now.begin() + kPictureTop * kWindowWidth,
                       now.begin() + kLocalInsetTop * kWindowWidth);
        }
        changes += shows && !last.empty() && now != last ? 1 : 0;
        last = std::move(now);
        return changes >= 3;
    });
}

// The samples a file device has recorded so far: whatever follows its data
// chunk's header (the sizes are written only at its end).
std::vector<int16_t> recorded(const std::string& path, int* rate) {
    const std::vector<uint8_t> bytes = mediatest::fileBytes(path);
    const auto find = [&](const char* tag) {
        return std::search(bytes.begin(), bytes.end(), tag, tag + 4);
    };
    const auto format = find("fmt ");
    const auto data = find("data");
    std::vector<int16_t> samples;
    if (format == bytes.end() || bytes.end() - format < 24 || data == bytes.end() ||
        bytes.end() - data < 8) {
        return samples;
    }
    const uint8_t* f = &*format;
    const int channels = f[10] | f[11] << 8;
    *rate = f[12] | f[13] << 8 | f[14] << 16 | f[15] << 24;
    std::vector<int16_t> all(static_cast<size_t>(bytes.end() - data - 8) / 2);
    if (all.empty()) {
        return samples;
    }
    std::memcpy(all.data(), &*(data + 8), all.size() * 2);
    return channels == 2 ? mediatest::leftChannel(all) : all;
}

// What the in-call screen logs as its hold notice shows and goes.
constexpr const char* kOnHoldShown = "KLMediaCallViewController: \"On Hold\" shown";
constexpr const char* kOnHoldHidden = "KLMediaCallViewController: \"On Hold\" taken away";

// Each side's tone.
constexpr double kAliceTone = 700;
constexpr double kBobTone = 1100;
// The tones of the ring-back the caller hears while the callee rings.
constexpr double kRingbackLow = 440;
constexpr double kRingbackHigh = 480;

enum class Side { Alice, Bob };

// The roads of a call after it has been answered.
struct Road {
    const char* name;
    // Alice puts the call on hold and takes it back.
    bool holdAndResume;
    // Who ends the call.
    Side hangsUp;
    // The proxy leaves only the relay's candidates in the calls' SDP: the
    // media must pass through the relay.
    bool relayOnly = false;
    // A video call, each side's camera the engine's moving test pattern:
    // each window shows the other's picture moving.
    bool video = false;
};

const Road kRoads[] = {
    {"AliceHangsUp", false, Side::Alice},         {"BobHangsUp", false, Side::Bob},
    {"HoldAndResume", true, Side::Alice},         {"RelayOnly", false, Side::Bob, true},
    {"VideoCall", false, Side::Bob, false, true},
};

// Points of the window (scale 1) that the user taps.
// The contacts list's first buddy: its card button, and the middle of its
// presence dot.
constexpr Point kFirstBuddy{300, 146};
constexpr Point kFirstBuddyPresence{60, 147};

// The contacts list shows its first buddy online (a green presence dot):
// his presence has reached the program, and with it his client's
// capabilities, which his card needs to list its call rows.
bool showsFirstBuddyOnline(const std::vector<uint32_t>& window) {
    const auto [r, g, b] = rgbOf(pixelAt(window, kFirstBuddyPresence));
    return g > r + 60 && g > b + 60;
}

// The contact card's "Voice Call" row, and the "Video Call" row below it.
constexpr Point kVoiceCallRow{160, 266};
constexpr Point kVideoCallRow{160, 304};

// The contact card shows: the grey of its grouped rows' background beside
// the Voice Call row, where the contacts list is white.
bool showsCard(const std::vector<uint32_t>& window) {
    const auto [r, g, b] = rgbOf(pixelAt(window, Point{4, kVoiceCallRow.y}));
    return r < 245 && r > 200 && std::abs(r - g) < 8 && std::abs(r - b) < 8;
}

// The incoming call's Accept button.
constexpr Point kAcceptButton{232, 440};
// The end-call button of a call in progress.
constexpr Point kEndCallButton{160, 440};
// The voice controls' hold button.
constexpr Point kHoldButton{90, 290};
// The in-call screen's first row below its header (the name and the running time).
constexpr int kBelowCallHeader = 120;

class ZelvoCallWindowsTest : public programtest::WindowProgramsFixture,
                             public ::testing::WithParamInterface<Road> {
  protected:
    // A program with a sound file of its own tone as its microphone and a
    // file as its loudspeaker.
    struct Instance : WindowProgram {
        double tone = 0;
        std::string speaker() const { return dataRoot + "-speaker.wav"; }
    };

    void SetUp() override {
        programtest::WindowProgramsFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        instances[0].user = "alice";
        instances[0].password = "pwa1";
        instances[0].tone = kAliceTone;
        instances[1].user = "bob";
        instances[1].password = "pwb2";
        instances[1].tone = kBobTone;
        ASSERT_TRUE(os::writeFileAtomically(relayTokenFile(), "window-calls\n"));
        std::vector<std::string> options = {"--relay-token-file", relayTokenFile()};
        const std::vector<std::string> more = networkOptions();
        options.insert(options.end(), more.begin(), more.end());
        ASSERT_NO_FATAL_FAILURE(startNetwork("alice pwa1\nbob pwb2\n", options));
        ASSERT_NO_FATAL_FAILURE(makeBuddies());
        for (auto& i : instances) {
            mediatest::writeWavFile(microphone(i), 16000,
                                    mediatest::sine(16000, i.tone, 8000, 600.0));
            ASSERT_NO_FATAL_FAILURE(startProgram(i, true, programArguments(i, programOptions())));
        }
        // Signed in to the messenger, each signs in to voice at the registrar.
        for (const auto& i : instances) {
            ASSERT_TRUE(eventually([&] { return registered(i.user); })) << i.log();
        }
    }

    std::string microphone(const Instance& i) const { return dataRootOf(i.user) + "-tone.wav"; }
    // The program's relay and devices, and `extra`.
    std::vector<std::string> programArguments(const Instance& i,
                                              const std::vector<std::string>& extra) const {
        std::vector<std::string> words = {
            "--relay",        relayPort,
            "--audio-input",  "file:" + microphone(i),
            "--audio-output", "file:" + dataRootOf(i.user) + "-speaker.wav"};
        words.insert(words.end(), extra.begin(), extra.end());
        return words;
    }
    // The program ends (saving its session for the next start) and starts
    // again on a display of its own with `extra`, signed in by its saved
    // session; its voice sign-in is awaited.
    void restart(Instance& i, const std::vector<std::string>& extra) {
        const size_t signIns = countOf(i.log(), kVoiceSignedIn);
        ASSERT_EQ(i.program->stop(), 0) << i.log();
        i.window.reset();
        i.display.stop();
        ASSERT_NO_FATAL_FAILURE(startProgram(i, true, programArguments(i, extra)));
        ASSERT_TRUE(eventually([&] { return i.logged(kVoiceSignedIn, signIns + 1); })) << i.log();
    }
    static size_t countOf(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }
    static constexpr const char* kVoiceSignedIn =
        "KLMediaControllerDelegate: Media Controller login complete";

    // The file of the relay's token, readable by its owner alone.
    std::string relayTokenFile() const { return os::joinPath(root, "relay-token"); }

    // The stand-in's options of the case beyond its users, ports and relay token.
    virtual std::vector<std::string> networkOptions() const {
        if (GetParam().relayOnly) {
            return {"--sip-relay-only", "on"};
        }
        return {};
    }

    // The programs' options of the case beyond their network and devices.
    virtual std::vector<std::string> programOptions() const {
        if (GetParam().video) {
            return {"--camera", "pattern"};
        }
        return {};
    }

    // The media packets the stand-in's relay passed on, as it logs them when it stops.
    long relayedPackets() const {
        const std::string log = networkLog();
        const std::string text = "stopped; relayed ";
        const size_t at = log.rfind(text);
        return at == std::string::npos ? -1 : std::atol(log.c_str() + at + text.size());
    }

    // Alice adds Bob to her buddies and Bob takes her request, before
    // either program runs.
    void makeBuddies() {
        const Session alice = signIn(instances[0].user, instances[0].password);
        ASSERT_EQ(programtest::send(base + "/v1/group/Friends/contact/zelvo/bob" + alice.query,
                                    "PUT", "{}", alice.cookies)
                      .status,
                  200);
        const Session bob = signIn(instances[1].user, instances[1].password);
        ASSERT_EQ(programtest::send(base + "/v1/buddyrequest/zelvo/alice" + bob.query, "POST",
                                    R"({"authReason":""})", bob.cookies)
                      .status,
                  200);
    }

    // The peer's tone is in the last second the side's loudspeaker recorded,
    // clearly above the own tone's leak and loud enough to be heard.
    bool hears(const Instance& listener, const Instance& talker) {
        int rate = 0;
        const std::vector<int16_t> samples = recorded(listener.speaker(), &rate);
        if (rate <= 0 || samples.size() < static_cast<size_t>(rate) * 2) {
            return false;
        }
        const size_t n = static_cast<size_t>(rate);
        const int16_t* tail = samples.data() + samples.size() - n;
        const double wanted = mediatest::goertzelPower(tail, n, rate, talker.tone);
        const double own = mediatest::goertzelPower(tail, n, rate, listener.tone);
        return mediatest::rms(tail, n) > 300 && wanted > 10 * own;
    }
    // The ring-back's two tones (440 and 480 Hz) are in the last half second
    // the side's loudspeaker recorded, well above its own tone's leak.
    bool hearsRingback(const Instance& listener) {
        int rate = 0;
        const std::vector<int16_t> samples = recorded(listener.speaker(), &rate);
        const size_t n = static_cast<size_t>(rate) / 2;
        if (rate <= 0 || samples.size() < n) {
            return false;
        }
        const int16_t* tail = samples.data() + samples.size() - n;
        const double own = mediatest::goertzelPower(tail, n, rate, listener.tone);
        return mediatest::rms(tail, n) > 300 &&
               mediatest::goertzelPower(tail, n, rate, kRingbackLow) > 10 * own &&
               mediatest::goertzelPower(tail, n, rate, kRingbackHigh) > 10 * own;
    }
    // The side's loudspeaker has recorded another second, and it is quiet.
    bool hearsNothingNew(const Instance& listener) {
        int rate = 0;
        const std::vector<int16_t> samples = recorded(listener.speaker(), &rate);
        const size_t n = static_cast<size_t>(rate);
        if (rate <= 0 || samples.size() < n) {
            return false;
        }
        return mediatest::rms(samples.data() + samples.size() - n, n) < 100;
    }

    Instance& side(Side s) { return instances[s == Side::Alice ? 0 : 1]; }

    Instance instances[2];
};

TEST_P(ZelvoCallWindowsTest, ACallPlacedInOneWindowIsAnsweredAndHeardInTheOther) {
    auto& alice = instances[0];
    auto& bob = instances[1];
    const Road& road = GetParam();

    // Alice: her buddy Bob's card from the contacts list once he shows
    // online there (a card opened before lists no call rows), its Voice
    // Call (or Video Call) row. A video call's screen never settles once
    // the local picture shows: the row is tapped once and the call seen in
    // the log.
    ASSERT_TRUE(eventually([&] { return showsFirstBuddyOnline(alice.window->capture()); }))
        << alice.log();
    ASSERT_TRUE(tappedUntilShown(*alice.window, kFirstBuddy, showsCard)) << alice.log();
    if (road.video) {
        ASSERT_TRUE(tappedOnce(*alice.window, kVideoCallRow)) << alice.log();
    } else {
        ASSERT_TRUE(tapped(*alice.window, kVoiceCallRow)) << alice.log();
    }
    // Bob's window rings, and Alice hears the ring-back meanwhile; he accepts.
    ASSERT_TRUE(eventually([&] {
        return bob.logged("KLMediaControllerDelegate: Received Incoming Call");
    })) << bob.log()
        << networkLog();
    EXPECT_TRUE(eventually([&] { return hearsRingback(alice); })) << alice.log();
    if (road.video) {
        ASSERT_TRUE(tappedOnce(*bob.window, kAcceptButton)) << bob.log();
    } else {
        ASSERT_TRUE(tapped(*bob.window, kAcceptButton)) << bob.log();
    }
    for (const auto& i : instances) {
        ASSERT_TRUE(eventually([&] { return i.logged("mediaCallConnected got called"); }))
            << i.log();
    }
    // Each hears the other.
    EXPECT_TRUE(eventually([&] { return hears(alice, bob); })) << alice.log();
    EXPECT_TRUE(eventually([&] { return hears(bob, alice); })) << bob.log();
    if (road.video) {
        // And sees the other's moving pattern in the remote view.
        for (auto& i : instances) {
            EXPECT_TRUE(remotePictureMoves(*i.window)) << i.user << "\n" << i.log();
        }
    }

    if (road.holdAndResume) {
        // Held, Alice's screen shows "On Hold" and Bob's loudspeaker goes
        // quiet; taken back, the notice goes and his loudspeaker carries
        // Alice's tone again.
        ASSERT_TRUE(tapped(*alice.window, kHoldButton, kBelowCallHeader)) << alice.log();
        EXPECT_TRUE(eventually([&] { return alice.logged(kOnHoldShown); })) << alice.log();
        EXPECT_TRUE(eventually([&] { return hearsNothingNew(bob); })) << bob.log();
        ASSERT_TRUE(tapped(*alice.window, kHoldButton, kBelowCallHeader)) << alice.log();
        EXPECT_TRUE(eventually([&] { return alice.logged(kOnHoldHidden); })) << alice.log();
        EXPECT_TRUE(eventually([&] { return hears(bob, alice); })) << bob.log();
    }

    Instance& ender = side(road.hangsUp);
    if (road.video) {
        // A connected video call hides its footer a while after showing
        // it, and a tap on the picture brings it back: End Call's place is
        // tapped until the call has ended.
        ASSERT_TRUE(eventually([&] {
            if (ender.logged("mediaCallEnded got called")) {
                return true;
            }
            ender.window->tap(kEndCallButton.x, kEndCallButton.y);
            return false;
        })) << ender.log();
    } else {
        ASSERT_TRUE(tapped(*ender.window, kEndCallButton, kBelowCallHeader)) << ender.log();
    }
    for (const auto& i : instances) {
        EXPECT_TRUE(eventually([&] { return i.logged("mediaCallEnded got called"); })) << i.log();
    }
    if (road.relayOnly) {
        // Both sides' media went through the relay: more than the seconds
        // each heard of the other (50 packets a second each way).
        ASSERT_EQ(network->stop(), 0);
        network.reset();
        EXPECT_GE(relayedPackets(), 200) << networkLog();
    }
}

// A session saved by a program without a camera, taken up again by the
// program with one: the buddy is offered a video call.
class ZelvoResumedSessionWindowsTest : public ZelvoCallWindowsTest {
  protected:
    std::vector<std::string> networkOptions() const override { return {}; }
    std::vector<std::string> programOptions() const override { return {}; }
};

TEST_F(ZelvoResumedSessionWindowsTest, ACameraAddedToASavedSessionOffersTheBuddyVideoCalls) {
    auto& alice = instances[0];
    auto& bob = instances[1];
    // Alice starts again with a camera (a video call needs one on her side
    // too) and opens her buddy Bob's card once he shows online: voice calls
    // only, his program having no camera.
    ASSERT_NO_FATAL_FAILURE(restart(alice, {"--camera", "pattern"}));
    ASSERT_TRUE(eventually([&] { return showsFirstBuddyOnline(alice.window->capture()); }))
        << alice.log();
    ASSERT_TRUE(tappedUntilShown(*alice.window, kFirstBuddy, showsCard)) << alice.log();
    const std::vector<uint32_t> voiceOnly = uitest::settled(*alice.window, kVoiceCallRow.y + 20);
    ASSERT_FALSE(voiceOnly.empty());

    // Bob's program takes his saved session up again, with a camera now:
    // Alice's card gains the Video Call row below Voice Call, and it places
    // a video call that rings in Bob's window.
    ASSERT_NO_FATAL_FAILURE(restart(bob, {"--camera", "pattern"}));
    ASSERT_TRUE(eventually([&] {
        const auto now = uitest::settled(*alice.window, kVoiceCallRow.y + 20);
        return !now.empty() && now != voiceOnly;
    })) << alice.log();
    ASSERT_TRUE(tappedOnce(*alice.window, kVideoCallRow)) << alice.log();
    EXPECT_TRUE(eventually([&] {
        return bob.logged("KLMediaControllerDelegate: Received Incoming Call");
    })) << bob.log()
        << networkLog();
    // Alice's camera runs for it: a video call.
    EXPECT_TRUE(eventually([&] { return alice.logged("received local video data"); }))
        << alice.log();
}

// Calls to a telephone number, which the network's telephone gateway
// takes: dialled on the calls tab's dial pad, by a caller with balance
// (Alice) and one without (Bob).
class ZelvoPhoneCallWindowsTest : public ZelvoCallWindowsTest {
  protected:
    std::vector<std::string> networkOptions() const override {
        return {"--phone-calling", "on", "--voice-balance", "alice:5.00"};
    }
    std::vector<std::string> programOptions() const override { return {}; }

    // The calls tab, whose dial pad shows with telephone calls allowed.
    static constexpr Point kCallsTab{200, 455};
    // The dial pad's Call button.
    static constexpr Point kDialCallButton{215, 398};
    // The want of credit's alert: its Add Funds button.
    static constexpr Point kAddFundsButton{228, 281};
    // The dial pad's key of the digit: three columns of 107 by 61 points from (0, 126).
    static Point key(char digit) {
        const int index = digit == '0' ? 10 : digit - '1';
        return {53 + 107 * (index % 3), 156 + 61 * (index / 3)};
    }

    // The side dials the number after the pad's "+1" and taps Call.
    bool dialled(Instance& caller, const std::string& digits) {
        if (!eventually([&] { return caller.logged("Media Controller login complete"); }) ||
            !tapped(*caller.window, kCallsTab)) {
            return false;
        }
        for (const char digit : digits) {
            if (!tapped(*caller.window, key(digit))) {
                return false;
            }
        }
        return tapped(*caller.window, kDialCallButton);
    }

    // The prompt's notes heard in the side's loudspeaker, in order, one
    // entry per run of 100 ms windows in which one note stands out.
    std::vector<double> notesHeard(const Instance& listener) {
        int rate = 0;
        const std::vector<int16_t> samples = recorded(listener.speaker(), &rate);
        const size_t window = static_cast<size_t>(rate) / 10;
        std::vector<double> heard;
        for (size_t at = 0; window > 0 && at + window <= samples.size(); at += window) {
            double power[3];
            for (int i = 0; i < 3; ++i) {
                power[i] = mediatest::goertzelPower(samples.data() + at, window, rate, kNotes[i]);
            }
            for (int i = 0; i < 3; ++i) {
                const bool standsOut = power[i] > 0.01 && power[i] > 20 * power[(i + 1) % 3] &&
                                       power[i] > 20 * power[(i + 2) % 3];
                if (standsOut && (heard.empty() || heard.back() != kNotes[i])) {
                    heard.push_back(kNotes[i]);
                }
            }
        }
        return heard;
    }

    // A number no user owns, which the gateway answers; and its prompt's
    // notes in order (scripts/make-sounds).
    static constexpr const char* kNumber = "5551234567";
    static constexpr double kNotes[] = {500, 750, 1000};
};

TEST_F(ZelvoPhoneCallWindowsTest, ACallToANumberPlaysTheGatewaysPromptUntilItHangsUp) {
    auto& alice = instances[0];
    ASSERT_TRUE(dialled(alice, kNumber)) << alice.log();
    ASSERT_TRUE(eventually([&] { return alice.logged("mediaCallConnected got called"); }))
        << alice.log() << networkLog();
    // The gateway ends the call once its prompt has played; Alice never does.
    ASSERT_TRUE(eventually([&] { return alice.logged("mediaCallEnded got called"); }))
        << alice.log();
    EXPECT_EQ(notesHeard(alice), std::vector<double>(std::begin(kNotes), std::end(kNotes)))
        << alice.log();
}

TEST_F(ZelvoPhoneCallWindowsTest, ACallerWithoutBalanceIsOfferedToAddFunds) {
    auto& bob = instances[1];
    ASSERT_TRUE(dialled(bob, kNumber)) << bob.log();
    // The gateway refuses for want of credit: the kit's alert offers to add funds.
    ASSERT_TRUE(eventually([&] {
        return bob.logged("error " + std::to_string(kZMediaErrorNotEnoughCredit) +
                          " shown, offering \"Add Funds\"");
    })) << bob.log()
        << networkLog();
    EXPECT_FALSE(bob.logged("mediaCallConnected got called")) << bob.log();
    // The alert stands over the dial pad; its Add Funds button takes it away.
    EXPECT_TRUE(tapped(*bob.window, kAddFundsButton)) << bob.log();
}

INSTANTIATE_TEST_SUITE_P(Roads, ZelvoCallWindowsTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

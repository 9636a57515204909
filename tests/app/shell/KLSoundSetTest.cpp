// The sound set: which events play which file and when the phone vibrates,
// through the system sounds to the null sink; ids disposed of once played;
// the volume followed.

#include "app/shell/KLSoundSet.h"

#include <gtest/gtest.h>

#include "platform/media/SoundOutput.h"
#include "platform/os/Bundle.h"
#include "platform/os/Exception.h"
#include "platform/os/Files.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "tests/support/OsFixture.h"

namespace {

// Replaces the real output with a sink that keeps a list of what was played, which the tests
// compare with the expected files and vibrations.
class KLSoundSetTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        sink = std::make_shared<media::NullSoundOutput>();
        KLSoundSet::setSoundOutput(sink);
    }
    void TearDown() override {
        // The shared set goes before the output is taken away, so that no set is left over for the
        // next test with this test's sink behind it.
        KLSoundSet::disposeDefaultSoundSet();
        KLSoundSet::setSoundOutput(nullptr);
        OsFixture::TearDown();
    }

    // What the sink played: file names, "vibrate" for vibration.
    std::vector<std::string> played() const {
        std::vector<std::string> out;
        for (const auto& p : sink->played()) {
            // Cuts the path after its last '/'. Without a slash rfind() gives npos, npos + 1 wraps
            // to 0, and the whole path is kept.
            out.push_back(p.vibration ? "vibrate" : p.path.substr(p.path.rfind('/') + 1));
        }
        return out;
    }

    static void post(const char* name) { os::NotificationCenter::defaultCenter().post(name); }

    std::shared_ptr<media::NullSoundOutput> sink;
};

// A jolt vibrates in either state, a received message just in the background, signing on or off
// not even there. A missing file silences the sound but not the vibration. An event name that is
// really a path plays nothing, although jolt.aif exists.
TEST_F(KLSoundSetTest, EventsPlayTheirSoundAndVibrateForAJoltOrInTheBackground) {
    const std::string empty = os::makeTemporaryDirectory("zelvo-no-sounds");
    struct Case {
        std::string event;
        bool active;
        bool filesThere;
        std::vector<std::string> played;
    };
    const Case cases[] = {
        {kKLSoundSetEventIMReceive, true, true, {"receive_message.aif"}},
        {kKLSoundSetEventIMReceive, false, true, {"receive_message.aif", "vibrate"}},
        {kKLSoundSetEventIMSend, true, true, {"send_message.aif"}},
        {kKLSoundSetEventJolt, true, true, {"jolt.aif", "vibrate"}},
        {kKLSoundSetEventSignOn, false, true, {"login.aif"}},
        {kKLSoundSetEventSignOff, false, true, {"logout.aif"}},
        {kKLSoundSetEventJolt, true, false, {"vibrate"}},
        {kKLSoundSetEventIMReceive, false, false, {"vibrate"}},
        {kKLSoundSetEventIMReceive, true, false, {}},
        {"../jolt.aif", true, true, {}},
    };
    for (const auto& c : cases) {
        KLSoundSet set(c.filesThere ? os::Bundle::main().resourcePath() : empty);
        // Posted after the set is built, since a set learns of the change by notification and
        // would miss one sent earlier.
        post(c.active ? ui::ApplicationDidBecomeActiveNotification
                      : ui::ApplicationWillResignActiveNotification);
        EXPECT_EQ(set.isActive(), c.active);
        sink->clear();
        set.playSoundForEvent(c.event);
        EXPECT_EQ(played(), c.played) << c.event << (c.active ? " active" : " in the background");
    }
    os::removeTree(empty);
}

// Ids are handed out in sequence, so the two plays after before get before + 1 and before + 2.
// Both stay registered until the loop is pumped and are gone afterwards.
TEST_F(KLSoundSetTest, EveryPlayHasAnIdOfItsOwnDisposedOfOnceItHasPlayed) {
    auto set = KLSoundSet::defaultSoundSet();
    // rfind() with position 0 can match at the start alone, so this is a test for the prefix.
    EXPECT_EQ(set->pathLocation().rfind("file://", 0), 0u);
    const ui::SystemSoundID before = set->soundIDForEvent(kKLSoundSetEventSignOn);
    ASSERT_NE(before, kKLSoundSetNoSound);
    ui::SystemSound::disposeSystemSoundID(before);
    set->playSoundForEvent(kKLSoundSetEventSignOn);
    set->playSoundForEvent(kKLSoundSetEventSignOn);
    const ui::SystemSoundID first = before + 1;
    EXPECT_FALSE(ui::SystemSound::pathForSystemSoundID(first).empty());
    EXPECT_FALSE(ui::SystemSound::pathForSystemSoundID(first + 1).empty());
    pump();
    EXPECT_TRUE(ui::SystemSound::pathForSystemSoundID(first).empty());
    EXPECT_TRUE(ui::SystemSound::pathForSystemSoundID(first + 1).empty());
    EXPECT_EQ(played(), (std::vector<std::string>{"login.aif", "login.aif"}));
    EXPECT_EQ(set->soundIDForEvent("missing.aif"), kKLSoundSetNoSound);
}

TEST_F(KLSoundSetTest, TheVolumeIsFollowedAndPlainInitIsRefused) {
    sink->setOutputVolume(0.3f);
    KLSoundSet set(os::Bundle::main().resourcePath());
    EXPECT_FLOAT_EQ(set.currentVolume(), 0.3f);
    // The same set must report the new value, which shows that it does not keep the volume it was
    // built with.
    sink->setOutputVolume(0.8f);
    EXPECT_FLOAT_EQ(set.currentVolume(), 0.8f);
    try {
        KLSoundSet::init();
        // The next line is reached only if nothing was thrown, and then fails the test.
        ADD_FAILURE() << "init must raise";
    } catch (const os::Exception& e) {
        EXPECT_EQ(e.name(), "Not Implemented");
        EXPECT_EQ(e.reason(), "This initializer is not implemented and should not be called");
    }
}

}  // namespace

// The keypad under touches: the key numbers, the long press at 1 s and its
// cancelling by a release or a quick move, and the local tones switched
// on and off.

#include <gtest/gtest.h>

#include "app/calls/KLKeypadViewController.h"
#include "app/calls/KLTonePlayer.h"
#include "platform/ui/Button.h"
#include "tests/app/calls/CallsFixture.h"

namespace {

using callstest::CallsFixture;

// Drives a keypad with touches at screen points and compares what its delegate was told.
// KLKeypadTest::show puts a new keypad into the fixture's window, host sends touches to the centre
// of a key, and advance moves time on for the long press and the tones. The recorder writes both
// callbacks into one list, so a comparison checks their order as well as the keys.
class KeyRecorder : public KLKeypadViewControllerDelegate {
  public:
    void keyPressed(int32_t key) override { lines.push_back("press " + std::to_string(key)); }
    void keyPressLong(int32_t key) override { lines.push_back("long " + std::to_string(key)); }
    std::vector<std::string> lines;
};

class KLKeypadTest : public CallsFixture {
  protected:
    // The way the keypad is made decides the tones: initWithDelegate gives one that sounds them,
    // the plain constructor one that stays silent. The view goes into the window before centreOf
    // is asked for a screen point.
    void show(bool tones) {
        keypad = tones ? KLKeypadViewController::initWithDelegate(&keys)
                       : std::make_shared<KLKeypadViewController>();
        keypad->setDelegate(&keys);
        services->window->addSubview(keypad->view());
        host->update();
    }
    ui::Point centreOf(int32_t key) { return host->screenPointOfView(*keypad->buttonForKey(key)); }

    KeyRecorder keys;
    std::shared_ptr<KLKeypadViewController> keypad;
};

TEST_F(KLKeypadTest, KeysCarryTheirNumbersAndLetters) {
    show(false);
    const struct {
        int32_t key;
        const char* title;
    } cases[] = {{1, "1"}, {9, "9"}, {10, "*"}, {11, "0"}, {12, "#"}};
    // Key numbers are not the digits shown: key 11 is titled 0, and its tag is 1000 + 11 = 1011.
    // Numbers just outside 1 to 12 give null.
    for (const auto& c : cases) {
        ui::Button* button = keypad->buttonForKey(c.key);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->tag(), 1000 + c.key);
        EXPECT_EQ(button->currentTitle(), c.title);
        EXPECT_TRUE(button->isExclusiveTouch());
        tap(*button);
    }
    EXPECT_EQ(keys.lines,
              (std::vector<std::string>{"press 1", "press 9", "press 10", "press 11", "press 12"}));
    EXPECT_EQ(keypad->buttonForKey(0), nullptr);
    EXPECT_EQ(keypad->buttonForKey(13), nullptr);
}

TEST_F(KLKeypadTest, HoldingAKeyASecondReportsALongPress) {
    show(false);
    host->touchDown(centreOf(11));
    pump();
    advance(std::chrono::milliseconds(999));
    EXPECT_EQ(keys.lines, std::vector<std::string>{"press 11"});
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(keys.lines, (std::vector<std::string>{"press 11", "long 11"}));
    host->touchUp(centreOf(11));

    // Let go earlier: no long press.
    keys.lines.clear();
    host->touchDown(centreOf(5));
    advance(std::chrono::milliseconds(900));
    host->touchUp(centreOf(5));
    advance(std::chrono::seconds(2));
    EXPECT_EQ(keys.lines, std::vector<std::string>{"press 5"});
}

TEST_F(KLKeypadTest, AMoveOfMoreThanTenPointsCancelsTheLongPress) {
    show(false);
    const struct {
        double step;
        bool longPress;
    } cases[] = {{7, true}, {10, true}, {10.5, false}, {25, false}};
    for (const auto& c : cases) {
        keys.lines.clear();
        const ui::Point p = centreOf(5);
        host->touchDown(p);
        host->touchMove(ui::Point(p.x + c.step, p.y));
        advance(std::chrono::milliseconds(1100));
        host->touchUp(ui::Point(p.x + c.step, p.y));
        pump();
        EXPECT_EQ(keys.lines.size(), c.longPress ? 2u : 1u) << c.step;
    }
}

TEST_F(KLKeypadTest, TonesSoundWhileAKeyIsDownOnlyWhenSwitchedOn) {
    for (const bool tones : {true, false}) {
        streams.clear();
        keys.lines.clear();
        show(tones);
        // The player is not there when the keypad appears but exists 300 ms later, even with tones
        // off, so the touches wait for it.
        EXPECT_EQ(keypad->tonePlayer(), nullptr);
        advance(std::chrono::milliseconds(300));
        ASSERT_NE(keypad->tonePlayer(), nullptr);
        ASSERT_EQ(streams.size(), 1u);
        media::NullSoundStream& stream = *streams.front();

        host->touchDown(centreOf(5));
        pump();
        EXPECT_EQ(stream.isRunning(), tones);
        advance(std::chrono::milliseconds(200));
        host->touchUp(centreOf(5));
        pump();
        // Letting go does not stop the stream at once; it has stopped 100 ms later.
        EXPECT_EQ(stream.isRunning(), tones);
        advance(std::chrono::milliseconds(100));
        EXPECT_FALSE(stream.isRunning());
        // 0.1 s buffers: two played while down, then the release's 0.1 s.
        EXPECT_EQ(stream.buffersPlayed(), tones ? 3u : 0u);
        EXPECT_EQ(keys.lines, std::vector<std::string>{"press 5"}) << tones;
        // Taken out of the window so that the next pass's keypad does not share it with this one.
        keypad->view()->removeFromSuperview();
    }
}

}  // namespace

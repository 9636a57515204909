#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TextField.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using namespace ui;
using uitest::UiFixture;

class ControlTest : public UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        root = std::make_shared<View>(Rect(0, 0, 320, 480));
        button = Button::buttonWithType(ButtonType::RoundedRect);
        button->setFrame(Rect(100, 100, 100, 40));
        button->setTitle("Press", ControlStateNormal);
        button->addTarget(
            this,
            [this](Control& sender, const Event* e) {
                EXPECT_EQ(&sender, button.get());
                EXPECT_NE(e, nullptr);
                events.push_back("down");
            },
            ControlEventTouchDown);
        const std::pair<ControlEvents, const char*> named[] = {
            {ControlEventTouchDownRepeat, "repeat"},
            {ControlEventTouchUpInside, "up-inside"},
            {ControlEventTouchUpOutside, "up-outside"},
            {ControlEventTouchCancel, "cancel"},
        };
        for (const auto& [event, name] : named) {
            button->addTarget(
                this, [this, name = name](Control&, const Event*) { events.push_back(name); },
                event);
        }
        root->addSubview(button);
        showView(root);
    }

    std::shared_ptr<View> root;
    std::shared_ptr<Button> button;
    std::vector<std::string> events;
};

TEST_F(ControlTest, TapInsideSendsTouchDownAndUpInside) {
    host->touchDown({150, 120});
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_EQ(button->state(), ControlStateHighlighted);
    host->touchUp({150, 120});
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up-inside"}));
}

TEST_F(ControlTest, ReleasingFarOutsideSendsUpOutside) {
    host->touchDown({150, 120});
    host->touchMove({150, 400});
    EXPECT_FALSE(button->isHighlighted());
    host->touchUp({150, 400});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up-outside"}));
    // Just outside the bounds still counts as inside, as on the phone.
    events.clear();
    host->touchDown({150, 120});
    host->touchUp({150, 160});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up-inside"}));
}

TEST_F(ControlTest, ASecondQuickTapRepeatsTheTouchDown) {
    host->tap({150, 120});
    host->tap({152, 121});
    EXPECT_EQ(events,
              (std::vector<std::string>{"down", "up-inside", "down", "repeat", "up-inside"}));
    // After a pause the count starts again.
    events.clear();
    advance(std::chrono::seconds(1));
    host->tap({150, 120});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up-inside"}));
}

TEST_F(ControlTest, TapsMissDisabledHiddenAndCoveredControls) {
    button->setEnabled(false);
    host->tap({150, 120});
    button->setEnabled(true);
    button->setHidden(true);
    host->tap({150, 120});
    button->setHidden(false);
    auto cover = std::make_shared<View>(Rect(90, 90, 200, 200));
    root->addSubview(cover);
    host->tap({150, 120});
    EXPECT_TRUE(events.empty());
    cover->setUserInteractionEnabled(false);  // touches fall through it
    host->tap({150, 120});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up-inside"}));
}

// A screen taken away under a press (a call screen dismissed as the peer
// hangs up while the user presses its End Call): the press is cancelled on
// its button, and the release reaches neither that button nor the tab bar
// it reveals beneath the finger. The next tap there is the tab bar's.
TEST_F(ControlTest, AScreenTakenAwayUnderAPressSwallowsTheRestOfItsTouch) {
    auto tabs = std::make_shared<TabBar>(Rect(0, 90, 320, 60));
    const auto first = std::make_shared<TabBarItem>("One", nullptr, 0);
    const auto second = std::make_shared<TabBarItem>("Two", nullptr, 1);
    tabs->setItems({first, second});
    tabs->setSelectedItem(first.get());
    root->insertSubview(tabs, 0);
    const std::pair<const char*, std::function<void()>> leaves[] = {
        {"released", [] {}},
        {"moved, then released",
         [this] {
             host->touchMove({252, 122});
         }},
    };
    for (const auto& [name, afterward] : leaves) {
        SCOPED_TRACE(name);
        events.clear();
        tabs->setSelectedItem(first.get());
        button->setFrame(Rect(200, 100, 100, 40));  // over the second tab
        root->addSubview(button);
        host->touchDown({250, 120});
        EXPECT_TRUE(button->isHighlighted());
        button->removeFromSuperview();
        afterward();
        host->touchUp({250, 120});
        EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));
        EXPECT_FALSE(button->isHighlighted());
        EXPECT_EQ(tabs->selectedItem(), first.get());
        host->tap({250, 120});
        EXPECT_EQ(tabs->selectedItem(), second.get());
    }
}

// A press that begins just after a screen was taken away (the user aims at
// a call's End Call as the peer hangs up): inside the place held off and
// within its time it reaches nothing beneath, moves and all; outside the
// place, or once the time is over, the tab bar beneath gets it.
TEST_F(ControlTest, ATouchBegunWhereAScreenWasJustTakenAwayIsHeldOff) {
    auto tabs = std::make_shared<TabBar>(Rect(0, 90, 320, 60));
    const auto first = std::make_shared<TabBarItem>("One", nullptr, 0);
    const auto second = std::make_shared<TabBarItem>("Two", nullptr, 1);
    tabs->setItems({first, second});
    root->insertSubview(tabs, 0);
    button->removeFromSuperview();
    const Rect held(200, 100, 100, 40);
    struct Case {
        const char* name;
        Point at;
        os::Duration after;
        bool heldOff;
    };
    const Case cases[] = {
        {"at once", {250, 120}, os::Duration::zero(), true},
        {"just before the end", {250, 120}, std::chrono::milliseconds(999), true},
        {"outside the place", {250, 145}, os::Duration::zero(), false},
        {"once the time is over", {250, 120}, std::chrono::milliseconds(1001), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tabs->setSelectedItem(first.get());
        root->window()->holdOffTouchesBeganIn(held, 1.0);
        advance(c.after);
        host->touchDown(c.at);
        host->touchMove({c.at.x + 2, c.at.y});
        host->touchUp({c.at.x + 2, c.at.y});
        EXPECT_EQ(tabs->selectedItem(), c.heldOff ? first.get() : second.get());
        EXPECT_FALSE(root->window()->hasActiveTouches());
    }
}

TEST_F(ControlTest, RemovingATargetKeepsTheOthers) {
    int other = 0;
    int key = 0;
    button->addTarget(
        &key, [&](Control&, const Event*) { ++other; }, ControlEventTouchUpInside);
    button->removeTarget(this, ControlEventAllEvents);
    host->tap({150, 120});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(other, 1);
    button->removeTarget(nullptr, ControlEventTouchUpInside);
    EXPECT_EQ(button->allControlEvents(), 0u);
    host->tap({150, 120});
    EXPECT_EQ(other, 1);
}

TEST_F(ControlTest, ExclusiveTouchKeepsOtherTouchesAway) {
    auto second = std::make_shared<Button>(Rect(100, 200, 100, 40));
    int secondTaps = 0;
    second->addAction([&](Control&, const Event*) { ++secondTaps; }, ControlEventTouchUpInside);
    root->addSubview(second);
    button->setExclusiveTouch(true);
    host->touchDown({150, 120}, 1);
    host->touchDown({150, 220}, 2);
    host->touchUp({150, 220}, 2);
    host->touchUp({150, 120}, 1);
    EXPECT_EQ(secondTaps, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up-inside"}));
    button->setExclusiveTouch(false);
    host->touchDown({150, 120}, 1);
    host->touchDown({150, 220}, 2);
    host->touchUp({150, 220}, 2);
    host->touchUp({150, 120}, 1);
    EXPECT_EQ(secondTaps, 1);
}

TEST_F(ControlTest, ButtonValuesPerStateFallBackToNormal) {
    auto img = Image::imageWithPixels(1, 1, gfx::PixelFormat::RGBA8,
                                      std::vector<uint8_t>{1, 2, 3, 255}.data(), 4);
    button->setTitle("Pressed", ControlStateHighlighted);
    button->setImage(img, ControlStateSelected);
    EXPECT_EQ(button->titleForState(ControlStateNormal), "Press");
    EXPECT_EQ(button->titleForState(ControlStateHighlighted), "Pressed");
    EXPECT_EQ(button->titleForState(ControlStateDisabled), "Press");
    EXPECT_EQ(button->imageForState(ControlStateNormal), nullptr);
    EXPECT_EQ(button->imageForState(ControlStateSelected | ControlStateHighlighted), img);
    host->touchDown({150, 120});
    EXPECT_EQ(button->currentTitle(), "Pressed");
    EXPECT_EQ(button->titleLabel().text(), "Pressed");
    host->touchUp({150, 120});
    EXPECT_EQ(button->titleLabel().text(), "Press");
    EXPECT_EQ(button->accessibilityLabel(), "Press");
}

TEST_F(ControlTest, SwitchesSegmentsAndPickersReportNewValues) {
    auto sw = std::make_shared<Switch>(Rect(10, 300, 94, 27));
    auto seg = std::make_shared<SegmentedControl>(std::vector<std::string>{"One", "Two", "Three"});
    seg->setFrame(Rect(10, 350, 300, 40));
    root->addSubview(sw);
    root->addSubview(seg);
    std::vector<std::string> changes;
    sw->addAction(
        [&](Control& c, const Event*) {
            changes.push_back(static_cast<Switch&>(c).isOn() ? "on" : "off");
        },
        ControlEventValueChanged);
    seg->addAction(
        [&](Control& c, const Event*) {
            changes.push_back(
                "segment " +
                std::to_string(static_cast<SegmentedControl&>(c).selectedSegmentIndex()));
        },
        ControlEventValueChanged);
    ASSERT_TRUE(host->tapView(*sw));
    host->tap({260, 370});
    host->tap({260, 370});            // the same segment again: no change
    seg->setSelectedSegmentIndex(0);  // from code: no actions
    EXPECT_EQ(changes, (std::vector<std::string>{"on", "segment 2"}));
    EXPECT_EQ(seg->selectedSegmentIndex(), 0);

    struct Wheel : PickerViewDataSource, PickerViewDelegate {
        std::vector<int> picked;
        int numberOfComponentsInPickerView(PickerView&) override { return 1; }
        int pickerViewNumberOfRowsInComponent(PickerView&, int) override { return 10; }
        void pickerViewDidSelectRow(PickerView&, int row, int) override { picked.push_back(row); }
    } wheel;
    auto picker = std::make_shared<PickerView>(Rect(0, 0, 320, 216));
    picker->setDataSource(&wheel);
    picker->setDelegate(&wheel);
    root->addSubview(picker);
    host->tap({160, 108 + 44});  // the row below the middle
    EXPECT_EQ(picker->selectedRowInComponent(0), 1);
    host->drag({160, 150}, {160, 150 - 3 * 44});  // three rows on
    EXPECT_EQ(picker->selectedRowInComponent(0), 4);
    EXPECT_EQ(wheel.picked, (std::vector<int>{1, 4}));
    picker->setDataSource(nullptr);
    picker->setDelegate(nullptr);
}

TEST_F(ControlTest, TheDrawnKeyboardTypesIntoTheActiveField) {
    auto field = std::make_shared<TextField>(Rect(10, 200, 300, 31));
    root->addSubview(field);
    ASSERT_TRUE(host->tapView(*field));
    ASSERT_TRUE(Keyboard::shared().isVisible());
    pump();
    // The top row of keys starts with "q" at the keyboard's top left.
    const Rect k = Keyboard::shared().frame();
    host->tap({k.x() + 16, k.y() + 27});
    host->tap({k.x() + 48, k.y() + 27});
    EXPECT_EQ(field->text(), "qw");
    // The key at the bottom right is return.
    int returns = 0;
    field->addAction([&](Control&, const Event*) { ++returns; }, ControlEventEditingDidEndOnExit);
    host->tap({k.maxX() - 20, k.maxY() - 20});
    EXPECT_EQ(returns, 1);
}

TEST_F(ControlTest, ASpinnerTurnsOnlyWhileItCanBeSeen) {
    auto box = std::make_shared<View>(Rect(10, 10, 100, 100));
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::Gray);
    box->addSubview(spinner);
    root->addSubview(box);
    auto& loop = os::RunLoop::main();
    const size_t before = loop.timerCount();
    spinner->startAnimating();
    host->renderScreen();
    ASSERT_EQ(loop.timerCount(), before + 1);
    const auto turn = [&] { advance(std::chrono::milliseconds(84)); };
    turn();
    turn();
    EXPECT_EQ(spinner->step(), 2);

    // Each step has only the wheel's own rectangle drawn again.
    auto& app = Application::sharedApplication();
    (void)app.takeDamage();
    turn();
    const auto damage = app.takeDamage();
    EXPECT_FALSE(damage.all);
    const Rect w = spinner->window()->frame();
    EXPECT_EQ(damage.rects, (std::vector<Rect>{Rect(w.x() + 10, w.y() + 10, 20, 20)}));
    const int now = spinner->step();

    // The view it lies in hidden, or made transparent, or the screen not
    // shown (the host's window hidden): nobody sees it turn.
    turn();
    EXPECT_EQ(spinner->step(), (now + 1) % 12);
    for (auto hide : {std::function<void(bool)>([&](bool on) { box->setHidden(on); }),
                      std::function<void(bool)>([&](bool on) { box->setAlpha(on ? 0 : 1); }),
                      std::function<void(bool)>([&](bool on) { app.setScreenShown(!on); })}) {
        hide(true);
        turn();
        const int still = spinner->step();
        EXPECT_EQ(loop.timerCount(), before);
        advance(std::chrono::seconds(5));
        EXPECT_EQ(spinner->step(), still);
        // Seen again once it is drawn: it turns on.
        hide(false);
        host->renderScreen();
        EXPECT_EQ(loop.timerCount(), before + 1);
        turn();
        EXPECT_EQ(spinner->step(), (still + 1) % 12);
    }

    // Stopped, or started where nobody sees it: no timer either.
    spinner->stopAnimating();
    EXPECT_EQ(loop.timerCount(), before);
    box->setHidden(true);
    spinner->startAnimating();
    EXPECT_EQ(loop.timerCount(), before);
}

}  // namespace

// The swipe menu's buttons by what the identity supports, its presses
// delivered on the next pass of the main loop, and its background by
// height; the error alert of windows with its message and buttons, the
// hand-over along the responder chain, and the resignation of the first
// responder in a view tree.

#include <gtest/gtest.h>

#include <map>

#include "app/calls/KLSwipeMenuViewController.h"
#include "app/calls/UIWindow+ZMAdditions.h"
#include "app/mediakit/ZMediaController.h"
#include "app/model/KLIdentityZIM.h"
#include "platform/os/Error.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "tests/app/calls/CallsFixture.h"

namespace {

using callstest::CallsFixture;

// Checks the swipe menu, the error alert and the helpers on responders and views, mostly by
// tapping labels in the fixture's window. The menu learns what an identity can do from the
// services set in KLCallScreenLinks, so SetUp puts this class there and the tests fill its map.
// Presses and Recovery record what comes back from the menu and from an alert's buttons. A tap is
// only half of the way: pump has to run before the recorded lines or choices are compared.
class Supporting : public callstest::FakeCallServices {
  public:
    bool identitySupportsInteraction(const std::shared_ptr<KLIdentity>&, int32_t kind) override {
        // The count is asked first because reading a missing key with [] would insert it. A kind
        // not in the map is unsupported.
        return supported.count(kind) != 0 && supported[kind];
    }
    std::map<int32_t, bool> supported;
};

class Presses : public KLSwipeMenuDelegate {
  public:
    void pictureButtonPressed() override { lines.push_back("picture"); }
    void voiceButtonPressed() override { lines.push_back("voice"); }
    void smsButtonPressed() override { lines.push_back("sms"); }
    void videoButtonPressed() override { lines.push_back("video"); }
    std::vector<std::string> lines;
};

class KLSwipeMenuTest : public CallsFixture {
  protected:
    // The fixture is set up first because its window is shared with the new services. Views and
    // touches keep using that window, while the screens' links now lead to the supporting object.
    void SetUp() override {
        CallsFixture::SetUp();
        supporting = std::make_shared<Supporting>();
        supporting->window = services->window;
        KLCallScreenLinks::setServices(supporting);
    }
    std::shared_ptr<Supporting> supporting;
};

TEST_F(KLSwipeMenuTest, ButtonsFollowWhatTheIdentitySupports) {
    const struct {
        bool voice, picture, video;
    } cases[] = {
        {true, true, true}, {true, false, false}, {false, true, false}, {false, false, true}};
    for (const auto& c : cases) {
        // The map is filled before the menu gets its identity, and a new menu is made for each
        // row, so no state carries over. The sms button is not tied to the map and is enabled in
        // all four rows.
        supporting->supported = {{kKLInteractionVoiceCall, c.voice},
                                 {kKLInteractionFileTransfer, c.picture},
                                 {kKLInteractionVideoCall, c.video}};
        auto menu = std::make_shared<KLSwipeMenuViewController>();
        menu->setIdentity(KLIdentityZIM::identityWithIdentifier("carol"));
        services->window->addSubview(menu->view());
        EXPECT_EQ(menu->voiceButton()->isEnabled(), c.voice);
        EXPECT_EQ(menu->pictureButton()->isEnabled(), c.picture);
        EXPECT_EQ(menu->videoButton()->isEnabled(), c.video);
        EXPECT_TRUE(menu->smsButton()->isEnabled());
        menu->view()->removeFromSuperview();
    }
}

TEST_F(KLSwipeMenuTest, APressReachesTheDelegateOnTheNextPass) {
    supporting->supported = {{kKLInteractionVoiceCall, true},
                             {kKLInteractionFileTransfer, true},
                             {kKLInteractionVideoCall, true}};
    // Declared before the menu, and so destroyed after it: the menu holds a plain pointer to this
    // delegate.
    Presses presses;
    std::unique_ptr<KLSwipeMenu> menu = KLSwipeMenuViewController::makeSwipeMenu();
    menu->setDelegate(&presses);
    menu->setIdentity(KLIdentityZIM::identityWithIdentifier("carol"));
    const auto view = menu->view();
    view->setFrame(ui::Rect(0, 100, 320, 48));
    services->window->addSubview(view);
    host->update();
    for (const char* label : {"voice call", "video call", "picture", "text message"}) {
        ASSERT_TRUE(host->tapViewWithAccessibilityLabel(label)) << label;
        // Right after the tap nothing has arrived, and one pass later there is exactly one line.
        // Clearing the list then lets the next label start from empty.
        EXPECT_TRUE(presses.lines.empty()) << label;
        pump();
        ASSERT_EQ(presses.lines.size(), 1u) << label;
        presses.lines.clear();
    }
    // A menu gone before the next pass tells nobody.
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("voice call"));
    view->removeFromSuperview();
    // The press is already waiting when the menu is released. The local view pointer keeps the
    // view alive, so it is the menu's own end that the waiting press must notice.
    menu.reset();
    pump();
    EXPECT_TRUE(presses.lines.empty());
}

TEST_F(KLSwipeMenuTest, AMenuTallerThanARowIsWhite) {
    auto menu = std::make_shared<KLSwipeMenuViewController>();
    menu->view()->setFrame(ui::Rect(0, 0, 320, 80));
    services->window->addSubview(menu->view());
    EXPECT_EQ(menu->view()->backgroundColor(), ui::Color::whiteColor());
    menu->view()->removeFromSuperview();
    // The height is changed while the view is out of the window, and the view is then added again.
    // 80 points give white, 48 do not.
    menu->view()->setFrame(ui::Rect(0, 0, 320, 48));
    services->window->addSubview(menu->view());
    EXPECT_NE(menu->view()->backgroundColor(), ui::Color::whiteColor());
}

class Recovery : public KLErrorRecoveryAttempter {
  public:
    // Writes the error's code and the index of the chosen option, so "7 1" means error 7 and the
    // second option.
    void attemptRecoveryFromError(const os::Error& error, size_t option) override {
        picked.push_back(std::to_string(error.code()) + " " + std::to_string(option));
    }
    std::vector<std::string> picked;
};

os::Error errorWith(const std::string& domain, os::Dictionary info) {
    // The code is fixed at 7, which is where the "Code=7" and the leading 7 in the expected texts
    // come from.
    return os::Error(domain, 7, std::move(info));
}

TEST_F(KLSwipeMenuTest, TheErrorMessageFallsBackThroughTheUnderlyingError) {
    const os::Error inner = os::Error::make("inner", 1, "The inner reason.");
    const struct {
        os::Dictionary info;
        const char* message;
    } cases[] = {
        {{{os::Error::kLocalizedDescriptionKey, "Outer."}}, "Outer."},
        {{{os::Error::kLocalizedDescriptionKey, ""},
          {os::Error::kUnderlyingErrorKey,
           os::Dictionary{{"domain", "inner"}, {"code", 1}, {"userInfo", inner.userInfo()}}}},
         "The inner reason."},
        {{{os::Error::kUnderlyingErrorKey, os::Dictionary{{"userInfo", os::Dictionary{}}}}},
         "Error Domain=outer Code=7"},
        {{}, "Error Domain=outer Code=7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UIWindowZMAdditions::messageForError(errorWith("outer", c.info)), c.message);
    }
}

TEST_F(KLSwipeMenuTest, AnErrorsRecoveryOptionsAreItsButtonsWithTheLastOneCancelling) {
    auto recovery = std::make_shared<Recovery>();
    UIWindowZMAdditions::setMediaErrorRecoveryAttempter(recovery);
    const os::Error media = errorWith(
        kZMediaKitErrorDomain,
        {{os::Error::kLocalizedDescriptionKey, "No credit."},
         {os::Error::kLocalizedRecoveryOptionsKey, os::Array{"Add Funds", "Later", "Cancel"}}});
    auto alert = UIWindowZMAdditions::reportError(*services->window, media);
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), "No credit.");
    host->update();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Later"));
    pump();
    EXPECT_EQ(recovery->picked, std::vector<std::string>{"7 1"});

    alert = UIWindowZMAdditions::reportError(*services->window, media);
    host->update();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Cancel"));
    pump();
    EXPECT_EQ(recovery->picked.size(), 1u);

    // Another domain has no attempter; no options give one "Continue".
    alert = UIWindowZMAdditions::reportError(
        *services->window,
        errorWith("other", {{os::Error::kLocalizedRecoveryOptionsKey, os::Array{"Retry", "No"}}}));
    host->update();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Retry"));
    pump();
    EXPECT_EQ(recovery->picked.size(), 1u);
    alert = UIWindowZMAdditions::reportError(*services->window, errorWith("other", {}));
    host->update();
    // -1 means there is no button besides the cancelling one, so "Continue" is the cancel button
    // here.
    EXPECT_EQ(alert->firstOtherButtonIndex(), -1);
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Continue"));
    pump();
    // The attempter is set for the class and not for one window, so it is cleared here to keep it
    // from later tests.
    UIWindowZMAdditions::setMediaErrorRecoveryAttempter({});
}

TEST_F(KLSwipeMenuTest, AResponderPassesItsErrorToItsWindow) {
    auto controller = std::make_shared<ui::ViewController>();
    auto inner = std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10));
    // The error is reported on a view two levels below the window, and the alert can appear only
    // if it is handed upwards until the window is reached.
    controller->view()->addSubview(inner);
    services->window->addSubview(controller->view());
    UIResponderZVoiceAdditions::reportError(*inner, os::Error::make("x", 1, "Passed up."));
    host->update();
    EXPECT_NE(host->findViewWithAccessibilityLabel("Continue"), nullptr);
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Continue"));
    pump();
    // Off any window, nothing shows.
    auto loose = std::make_shared<ui::View>();
    UIResponderZVoiceAdditions::reportError(*loose, os::Error::make("x", 1, "Lost."));
    host->update();
    EXPECT_EQ(host->findViewWithAccessibilityLabel("Continue"), nullptr);
}

TEST_F(KLSwipeMenuTest, TheFirstResponderAnywhereInATreeResigns) {
    auto holder = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 100));
    auto middle = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 100));
    auto field = std::make_shared<ui::TextField>(ui::Rect(10, 10, 200, 30));
    middle->addSubview(field);
    // An empty view comes first, so the search has to go on past a branch without a result and
    // then down two levels to the field. The answer is false with no first responder, true when
    // one resigned, and false again afterwards.
    holder->addSubview(std::make_shared<ui::View>());
    holder->addSubview(middle);
    services->window->addSubview(holder);
    EXPECT_FALSE(UIViewKLAdditions::findAndResignFirstResponder(*services->window));
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(UIViewKLAdditions::findAndResignFirstResponder(*services->window));
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(UIViewKLAdditions::findAndResignFirstResponder(*services->window));
}

}  // namespace

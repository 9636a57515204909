#include <gtest/gtest.h>

#include "app/contacts/KLDrawingUtilities.h"
#include "app/contacts/KLLabelHighlight.h"
#include "app/contacts/KLNavigationBar.h"
#include "app/contacts/KLNavigationController.h"
#include "app/contacts/KLPanicButton.h"
#include "app/contacts/KLSeparatorBarView.h"
#include "app/contacts/KLStringFormViewController.h"
#include "app/contacts/KLTableViewController.h"
#include "app/contacts/KLViewFrames.h"
#include "app/contacts/UIBarButtonItem+ZMAdditions.h"
#include "app/contacts/UINavigationController+KLAdditions.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Text.h"
#include "platform/ui/Button.h"
#include "tests/app/contacts/ContactsFixture.h"

namespace {

using contactstest::ContactsFixture;

class KLScreenHelpersTest : public ContactsFixture {};

gfx::Pixel pixel(const gfx::ImagePtr& image, double x, double y) {
    return image->pixelAt(static_cast<int>(x), static_cast<int>(y));
}

bool isLine(const gfx::Pixel& p) {
    const auto line = UIColorKLAdditions::settingsLineColor();
    return p.a == 255 && std::abs(p.r - line.white() * 255) < 3;
}

gfx::ImagePtr container(int rows, double offset, gfx::Size size) {
    gfx::ImageContext ic(size, 1);
    KLDrawingUtilities::drawContainerForRect(ic.context(), gfx::Rect(0, 0, size.width, size.height),
                                             offset, rows);
    return ic.makeImage();
}

TEST_F(KLScreenHelpersTest, ContainersDrawABorderAndASeparatorBetweenRows) {
    struct Case {
        int rows;
        std::vector<double> separators;
    };
    for (const Case& c : {Case{1, {}}, Case{3, {44, 88}}}) {
        SCOPED_TRACE(c.rows);
        const auto image = container(c.rows, 10, {320, 200});
        // The border: grey on the left edge of the box, white inside.
        EXPECT_TRUE(isLine(pixel(image, 9, 10 + 22)));
        EXPECT_EQ(pixel(image, 160, 10 + 22), (gfx::Pixel{255, 255, 255, 255}));
        EXPECT_EQ(pixel(image, 4, 10 + 22).a, 0);
        for (int row = 1; row < 3; ++row) {
            const double y = 10 + row * 44;
            const bool expected = std::count(c.separators.begin(), c.separators.end(), row * 44.0);
            if (y < 10 + c.rows * 44) {
                EXPECT_EQ(isLine(pixel(image, 160, y)), expected) << row;
            }
        }
    }
    // Wholly outside the rect: nothing.
    const auto outside = container(1, 300, {320, 200});
    for (int y = 0; y < 200; y += 10) {
        EXPECT_EQ(pixel(outside, 160, y).a, 0);
    }
}

TEST_F(KLScreenHelpersTest, RoundedContactImageFallsBackToTheDefaultImage) {
    const auto image = KLDrawingUtilities::roundedContactImage(nullptr, {48, 48});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (gfx::Size{48, 48}));
    EXPECT_EQ(pixel(image, 0, 0).a, 0);  // the rounded corner
    const auto fallback = gfx::Image::imageNamed("default_display_image.png");
    ASSERT_TRUE(fallback);
    const auto plain = fallback->scaledToSize({48, 48});
    EXPECT_EQ(pixel(image, 24, 24), pixel(plain, 24, 24));
}

TEST_F(KLScreenHelpersTest, PreviousViewControllerIsTheOneBelowTheTop) {
    auto first = std::make_shared<ui::ViewController>();
    KLNavigationController nav(first);
    EXPECT_EQ(UINavigationControllerKLAdditions::previousViewController(nav), nullptr);
    auto second = std::make_shared<ui::ViewController>();
    nav.pushViewController(second, false);
    nav.pushViewController(std::make_shared<ui::ViewController>(), false);
    EXPECT_EQ(UINavigationControllerKLAdditions::previousViewController(nav), second.get());
}

TEST_F(KLScreenHelpersTest, TheApplicationsBarKeepsItsHeaderAtTheBackAndItsTint) {
    KLNavigationController nav(std::make_shared<ui::ViewController>());
    auto* bar = dynamic_cast<KLNavigationBar*>(&nav.navigationBar());
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->tintColor(), KLNavigationBar::tint());
    const auto header = bar->subviews().front();
    bar->insertSubview(std::make_shared<ui::View>(), 0);
    EXPECT_EQ(bar->subviews().front(), header);
    // A plain bar given later is replaced as well; null leaves the platform's.
    nav.setNavigationBar(std::make_shared<ui::NavigationBar>(ui::Rect(0, 0, 320, 44)));
    EXPECT_TRUE(dynamic_cast<KLNavigationBar*>(&nav.navigationBar()));
    EXPECT_EQ(nav.navigationBar().tintColor(), KLNavigationBar::tint());
    nav.setNavigationBar(nullptr);
    EXPECT_FALSE(dynamic_cast<KLNavigationBar*>(&nav.navigationBar()));
}

// The application's bar, counting its layout passes.
class CountingBar : public KLNavigationBar {
  public:
    int passes = 0;
    void layoutSubviews() override {
        ++passes;
        KLNavigationBar::layoutSubviews();
    }
};

TEST_F(KLScreenHelpersTest, TheBarSettlesInOneLayoutPassWithTheDoneButtonOnTheRight) {
    auto root = std::make_shared<ui::ViewController>();
    root->setTitle("Edit Contact");
    auto done = UIBarButtonItemZMAdditions::customDoneButtonWithTitle("Done", [] {});
    root->navigationItem().setHidesBackButton(true);
    root->navigationItem().setRightBarButtonItem(done);
    auto nav = std::make_shared<KLNavigationController>(root);
    auto bar = std::make_shared<CountingBar>();
    nav->setNavigationBar(bar);
    showController(nav);
    pump();
    host->update();
    // Another pass finds the button and the header in place and leaves
    // nothing for a next pass.
    bar->passes = 0;
    bar->setNeedsLayout();
    pump();
    EXPECT_EQ(bar->passes, 1);
    EXPECT_FALSE(bar->needsLayout());
    EXPECT_EQ(pump(), 0u);
    EXPECT_EQ(done->customView()->superview(), bar.get());
    // The header stays at the back, under the button.
    EXPECT_EQ(bar->subviews().front()->frame(), ui::Rect(0, 0, 320, 44));
}

TEST_F(KLScreenHelpersTest, DoneButtonIsTwentyPointsWiderThanItsTitle) {
    int taps = 0;
    auto item = UIBarButtonItemZMAdditions::customDoneButtonWithTitle("Done", [&] { ++taps; });
    auto* button = dynamic_cast<ui::Button*>(item->customView().get());
    ASSERT_TRUE(button);
    const double title = gfx::sizeWithFont("Done", ui::Font::boldSystemFontOfSize(12)).width;
    EXPECT_DOUBLE_EQ(button->frame().size.width, title + 20);
    EXPECT_DOUBLE_EQ(button->frame().size.height,
                     gfx::Image::imageNamed("display_image_navbar_done.png")->size().height);
    button->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(taps, 1);
}

TEST_F(KLScreenHelpersTest, HighlightedLabelDrawsAsAPlainLabelUntilItAsksForAttention) {
    auto render = [&](ui::Label& label) {
        label.setFrame(ui::Rect(0, 0, 120, 30));
        label.setText("3 new");
        label.setTextColor(ui::Color::redColor());
        return host->renderView(label);
    };
    KLLabelHighlight highlight;
    ui::Label plain;
    const auto a = render(highlight);
    const auto b = render(plain);
    for (int x = 0; x < 120; x += 3) {
        for (int y = 0; y < 30; y += 3) {
            ASSERT_EQ(a->pixelAt(x, y), b->pixelAt(x, y)) << x << "," << y;
        }
    }
    highlight.setGetsAttention(true);
    const ui::Rect pill = highlight.pillRect();
    EXPECT_DOUBLE_EQ(pill.maxX(), 120 - 5 + 2.5);
    EXPECT_DOUBLE_EQ(pill.maxY(), 30 - 2);
    const auto c = host->renderView(highlight);
    const auto inside =
        c->pixelAt(static_cast<int>(pill.origin.x + 1), static_cast<int>(pill.midY()));
    EXPECT_GT(inside.r, 200);
    EXPECT_LT(inside.g, 60);
}

TEST_F(KLScreenHelpersTest, SeparatorBarAndPanicButton) {
    KLSeparatorBarView bar(ui::Rect(0, 0, 320, 40));
    EXPECT_TRUE(bar.showsSeparatorBar());
    const auto drawn = host->renderView(bar);
    const auto top = drawn->pixelAt(10, 0);
    EXPECT_NEAR(top.r, 195, 2);
    EXPECT_NEAR(top.b, 202, 2);
    bar.setShowsSeparatorBar(false);
    EXPECT_EQ(host->renderView(bar)->pixelAt(10, 0).a, 0);

    KLPanicButton panic(ui::Rect(10, 10, 300, 44));
    EXPECT_TRUE(panic.backgroundImageForState(ui::ControlStateNormal));
    EXPECT_NE(panic.backgroundImageForState(ui::ControlStateHighlighted),
              panic.backgroundImageForState(ui::ControlStateNormal));
    EXPECT_EQ(panic.backgroundImageForState(ui::ControlStateNormal)->leftCapWidth(), 12);
}

TEST_F(KLScreenHelpersTest, TableBaseAndFramesAndDeviceFacts) {
    auto table = std::make_shared<KLTableViewController>(ui::TableViewStyle::Grouped);
    showController(table);
    ASSERT_TRUE(table->tableView());
    EXPECT_EQ(table->tableView()->style(), ui::TableViewStyle::Grouped);
    EXPECT_EQ(table->tableView()->numberOfSections(), 1);
    EXPECT_EQ(table->tableView()->numberOfRowsInSection(0), 0);
    table->setEditing(true, false);
    EXPECT_TRUE(table->tableView()->isEditing());

    EXPECT_EQ(KLTabBarViewFrame(), ui::Rect(0, 20, 320, 368));
    EXPECT_EQ(KLNavBarViewFrame(), ui::Rect(0, 0, 320, 460 - 44));
    EXPECT_FALSE(UIDeviceKLAdditions::isPad());
    EXPECT_EQ(UIDeviceKLAdditions::capabilityForFeature(2), -1);
}

// ---- the string form ----

class Recorder : public KLStringFormViewControllerDelegate {
  public:
    void stringFormSaveValue(KLStringFormViewController&, const std::string& value) override {
        saved.push_back(value);
    }
    void stringFormCancelWithAnimation(KLStringFormViewController&, bool animated) override {
        cancelled.push_back(animated);
    }
    std::vector<std::string> saved;
    std::vector<bool> cancelled;
};

class KLStringFormTest : public ContactsFixture {
  protected:
    std::shared_ptr<KLStringFormViewController> open(const std::string& initial = "",
                                                     bool allowsEmpty = false) {
        auto form = std::make_shared<KLStringFormViewController>("Add SMS", &recorder);
        form->setAllowsEmptyValue(allowsEmpty);
        form->setPlaceholder("SMS Number");
        form->setPhoneNumber(true);
        form->setInitialValue(initial);
        showController(std::make_shared<KLNavigationController>(form));
        pump();
        return form;
    }
    Recorder recorder;
};

TEST_F(KLStringFormTest, SaveIsEnabledOnlyWhileTheFieldHoldsText) {
    auto form = open();
    ASSERT_TRUE(form->textField());
    EXPECT_TRUE(form->textField()->isFirstResponder());
    EXPECT_EQ(form->textField()->placeholder(), "SMS Number");
    EXPECT_EQ(form->textField()->textInputTraits().keyboardType, ui::KeyboardType::PhonePad);
    EXPECT_FALSE(form->saveButton()->isEnabled());
    host->typeText("5");
    EXPECT_TRUE(form->saveButton()->isEnabled());
    host->pressBackspace();
    EXPECT_FALSE(form->saveButton()->isEnabled());
}

TEST_F(KLStringFormTest, EmptyValuesMayBeAllowed) {
    auto form = open("", true);
    EXPECT_TRUE(form->saveButton()->isEnabled());
    form->saveButton()->performAction();
    EXPECT_EQ(recorder.saved, std::vector<std::string>{""});
}

TEST_F(KLStringFormTest, AnInitialValueIsShownAndSavedAndCancelTellsTheDelegate) {
    auto form = open("555 0100");
    EXPECT_EQ(form->textField()->text(), "555 0100");
    EXPECT_TRUE(form->saveButton()->isEnabled());
    EXPECT_EQ(form->textField()->frame(), ui::Rect(19, 64, 320 - 38, 44));
    form->saveButton()->performAction();
    EXPECT_EQ(recorder.saved, std::vector<std::string>{"555 0100"});
    form->navigationItem().leftBarButtonItem()->performAction();
    EXPECT_EQ(recorder.cancelled, std::vector<bool>{true});
    // The form never dismisses itself.
    EXPECT_TRUE(form->view()->window());
}

TEST_F(KLStringFormTest, LandscapeOnlyWithTheLandscapeOption) {
    auto form = open();
    KLAppPreferences::sharedPreferences()->setAllowHorizontalKeyboard(false);
    EXPECT_FALSE(
        form->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeLeft));
    EXPECT_TRUE(
        form->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::PortraitUpsideDown));
    KLAppPreferences::sharedPreferences()->setAllowHorizontalKeyboard(true);
    EXPECT_TRUE(
        form->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeLeft));
}

}  // namespace

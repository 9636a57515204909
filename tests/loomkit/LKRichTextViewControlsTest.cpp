// Form controls of the rich-text view, edited through the offscreen host
// and through their editor screens.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "loomkit/LKBackButton.h"
#include "loomkit/LKRTVInputDrawable.h"
#include "loomkit/LKRTVLocDrawable.h"
#include "loomkit/LKRTVSelectDrawable.h"
#include "loomkit/LKRTVSelectOneDrawable.h"
#include "loomkit/LKRTVTextAreaDrawable.h"
#include "loomkit/LKRTVTriggerDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "loomkit/LKSelectOneViewController.h"
#include "loomkit/LKTextAreaView.h"
#include "loomkit/LKTextAreaViewController.h"
#include "loomkit/tessaform/LKRTAction.h"
#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Text.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using gfx::Point;

struct FakeModel : LKRTModel, LKRTModelSubmission {
    std::string modelId() const override { return ""; }
    std::string stringForRef(const std::string& ref) const override {
        const auto it = texts.find(ref);
        return it == texts.end() ? std::string() : it->second;
    }
    void updateRef(const std::string& ref, const std::string& text) override { texts[ref] = text; }
    void updateSelect(const std::string& ref,
                      const std::vector<std::shared_ptr<LKRTVSelectItem>>& items) override {
        std::string flags;
        for (const auto& item : items) {
            flags += item->isOn() ? '1' : '0';
        }
        texts[ref] = flags;
    }
    void updateSelectOne(const std::string& ref,
                         const std::shared_ptr<LKNameValuePair>& item) override {
        texts[ref] = item->value();
    }
    std::shared_ptr<LKRTModelSubmission> submission() override {
        return std::shared_ptr<LKRTModelSubmission>(shared_from_this(), this);
    }
    void submitDataForModel(const std::shared_ptr<LKRTModel>& model) override { ++submits; }

    std::map<std::string, std::string> texts;
    int submits = 0;
};

struct FakePageStack : TessaformAppDelegate {
    void addNewPageController(std::shared_ptr<ui::ViewController> controller,
                              const std::string& pageName) override {
        pages[pageName] = std::move(controller);
        names.push_back(pageName);
    }
    void pushPage(const std::string& page) override { log.push_back("push " + page); }
    void popPage() override { log.push_back("pop"); }

    std::map<std::string, std::shared_ptr<ui::ViewController>> pages;
    std::vector<std::string> names;
    std::vector<std::string> log;
};

std::vector<std::shared_ptr<LKRTVSelectItem>> items(std::initializer_list<const char*> names) {
    std::vector<std::shared_ptr<LKRTVSelectItem>> out;
    for (const char* n : names) {
        out.push_back(std::make_shared<LKRTVSelectItem>(n, std::string("v-") + n));
    }
    return out;
}

class LKRichTextViewControlsTest : public uitest::UiFixture {
  protected:
    static constexpr double kTop = 40;
    void SetUp() override {
        UiFixture::SetUp();
        model = std::make_shared<FakeModel>();
        view = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, 320, 480));
        view->setAppDelegate(&stack);
        view->pushLayoutUsingTheme(true);
        view->startLayout();
        view->startBlock(-1, false);
        view->addVerticalSpace(kTop);  // below the status bar
    }
    void TearDown() override {
        windows.clear();
        view.reset();
        UiFixture::TearDown();
    }
    // Ends the page, shows it and draws it once (which frames the native controls).
    void show() {
        view->endBlockWithPadding(false, 0);
        view->endLayout();
        view->popLayout();
        view->setFrame(gfx::Rect(0, 0, 320, 480));
        showView(view);
        host->renderScreen();
    }
    template <typename T>
    std::shared_ptr<T> control(size_t n = 0) const {
        const auto& content = static_cast<LKRTVDivDrawable&>(*view->rootDiv()->drawables().at(0));
        const auto& block = static_cast<LKRTVDivDrawable&>(*content.drawables().at(0));
        std::vector<std::shared_ptr<LKRTVDrawable>> all;
        for (const auto& d : block.drawables()) {
            all.push_back(d);
            if (auto* div = dynamic_cast<LKRTVDivDrawable*>(d.get())) {
                all.insert(all.end(), div->drawables().begin(), div->drawables().end());
            }
        }
        for (const auto& d : all) {
            if (auto c = std::dynamic_pointer_cast<T>(d); c && n-- == 0) {
                return c;
            }
        }
        return nullptr;
    }
    // A screen point inside a control, `dy` below its top.
    Point pointIn(const LKRTVDrawable& d, double dy) const {
        return Point{d.x() + 20.0, d.y() + dy};
    }

    FakePageStack stack;
    std::shared_ptr<FakeModel> model;
    std::shared_ptr<LKRichTextView> view;
};

TEST_F(LKRichTextViewControlsTest, ControlsTakeALineEachAndRegisterTheirEditorPages) {
    view->addInputWithText("", "name", std::string("Name"), 0, false, model, "name");
    view->addTextArea(std::nullopt, "say something", model, "note");
    view->addSelectOneWithItems(items({"red", "green"}), 1, model, "colour", "Colour");
    view->addTextArea(std::string("Remarks"), "", model, "remarks");
    show();
    auto input = control<LKRTVInputDrawable>();
    auto area = control<LKRTVTextAreaDrawable>();
    auto one = control<LKRTVSelectOneDrawable>();
    ASSERT_TRUE(input && area && one);
    EXPECT_EQ(input->y(), kTop);
    EXPECT_EQ(area->y(), kTop + input->totalHeight());
    EXPECT_EQ(one->y(), area->y() + area->totalHeight());
    EXPECT_EQ(input->totalHeight(), uint16_t(input->input()->font().leading() + 20));
    EXPECT_EQ(area->totalHeight(), 5 + 110 + 5);
    EXPECT_EQ(input->width(), 320);
    EXPECT_EQ(one->valueLabel()->text(), "green");

    // Page names count up across the process; the editor is titled by its
    // label, or by the text of "Text Entry".
    ASSERT_EQ(stack.names.size(), 3u);
    const int first = std::stoi(stack.names[0].substr(7));
    EXPECT_EQ(stack.names[0].substr(0, 7), "__label");
    EXPECT_EQ(stack.names[1], "__label" + std::to_string(first + 1));
    EXPECT_EQ(stack.names[2], "__label" + std::to_string(first + 2));
    EXPECT_EQ(stack.pages[stack.names[0]]->title(), "Text Entry");
    EXPECT_EQ(stack.pages[stack.names[1]]->title(), "Colour");
    EXPECT_EQ(stack.pages[stack.names[2]]->title(), "Remarks");
    for (const auto& [name, page] : stack.pages) {
        EXPECT_TRUE(dynamic_cast<TessaformController&>(*page).isTransient());
    }
}

TEST_F(LKRichTextViewControlsTest, TypingInAnInputStoresItsTextWhenEditingEnds) {
    view->addInputWithText("to ", "", std::nullopt, 7, true, model, "mail");
    show();
    auto input = control<LKRTVInputDrawable>();
    ui::TextField& field = *input->input();
    EXPECT_EQ(field.frame(), gfx::Rect(20, kTop + 10, 290, field.font().leading()));
    EXPECT_EQ(field.textInputTraits().keyboardType, ui::KeyboardType::EmailAddress);
    EXPECT_EQ(field.textInputTraits().returnKeyType, ui::ReturnKeyType::Done);
    ASSERT_TRUE(host->tapView(field));
    EXPECT_EQ(LKRTVDrawable::firstResponder().get(), &field);
    host->typeText("ann");
    EXPECT_TRUE(model->texts.empty());
    host->pressReturn();
    EXPECT_EQ(model->texts["mail"], "to ann");
    EXPECT_FALSE(LKRTVDrawable::firstResponder());
}

TEST_F(LKRichTextViewControlsTest, ChoicesToggleByStyle) {
    view->addSelectWithItems(items({"a", "b", "c"}), model, "shown", std::string("Pick"), 0);
    view->addSelectWithItems(items({"a", "b", "c"}), model, "tapped", std::string("Pick"), 1);
    view->addSelectWithItems(items({"a", "b"}), model, "switched", std::nullopt, 2);
    show();
    auto shown = control<LKRTVSelectDrawable>(0);
    auto tapped = control<LKRTVSelectDrawable>(1);
    auto switched = control<LKRTVSelectDrawable>(2);
    const double row = std::trunc(shown->rowHeight());
    const double label = std::trunc(shown->labelHeight());
    EXPECT_EQ(tapped->totalHeight(), uint16_t(shown->labelHeight() + 3 * shown->rowHeight()));

    EXPECT_FALSE(shown->hasTrigger());
    host->tap(pointIn(*shown, label + row + 5));
    EXPECT_EQ(model->texts.count("shown"), 0u);

    host->tap(pointIn(*tapped, label + row + 5));  // the second row
    EXPECT_EQ(model->texts["tapped"], "010");
    host->tap(pointIn(*tapped, 2));  // the label line
    host->tap(pointIn(*tapped, label + 2 * row + 5));
    EXPECT_EQ(model->texts["tapped"], "011");

    // Switches carry the state; they show once the control is drawn.
    ASSERT_TRUE(switched->items()[1]->toggle());
    ui::Switch& second = *switched->items()[1]->toggle();
    EXPECT_FALSE(second.isHidden());
    EXPECT_EQ(second.frame().y(), switched->y() + row + std::floor((shown->rowHeight() - 27) / 2));
    ASSERT_TRUE(host->tapView(second));
    EXPECT_EQ(model->texts["switched"], "01");
    EXPECT_TRUE(switched->items()[1]->isOn());
}

TEST_F(LKRichTextViewControlsTest, TheChooserStoresTheChoiceAndGoesBack) {
    view->addSelectOneWithItems(items({"small", "a rather long name for a size"}), 0, model, "size",
                                "Size");
    show();
    auto one = control<LKRTVSelectOneDrawable>();
    host->tap(pointIn(*one, 5));
    ASSERT_EQ(stack.log, (std::vector<std::string>{"push " + stack.names[0]}));
    EXPECT_TRUE(view->inSubComponent());

    auto chooser =
        std::dynamic_pointer_cast<LKSelectOneViewController>(stack.pages[stack.names[0]]);
    ASSERT_TRUE(chooser);
    auto nav = std::make_shared<ui::NavigationController>(chooser);
    windows.clear();
    showController(nav);
    EXPECT_EQ(chooser->numberOfSectionsInTableView(chooser->tableView()), 1);
    EXPECT_EQ(chooser->tableViewNumberOfRowsInSection(chooser->tableView(), 1), 0);
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("a rather long name for a size"));
    EXPECT_EQ(model->texts["size"], "v-a rather long name for a size");
    EXPECT_EQ(one->valueLabel()->text(), "a rather long name for a size");
    EXPECT_EQ(stack.log.back(), "pop");

    // An index past the items changes nothing.
    one->selectItem(7);
    EXPECT_EQ(one->valueLabel()->text(), "a rather long name for a size");

    // A short value leaves the name the rest of the room; a long one is cut to half.
    gfx::ImageContext out(gfx::Size{320, 100});
    for (const bool wide : {true, false}) {
        one->selectItem(wide ? 1 : 0);
        one->drawRect(gfx::Rect(0, 0, 320, 100), out.context(), 0, 0, 0, 0);
        const auto arrow = LKRTVDrawable::submenuArrow(0);
        const int available = int(320 - 20 - arrow->size().width - 10);
        const int valueWidth =
            int(gfx::sizeWithFont(one->valueLabel()->text(),
                                  LKRTVControlDrawable::themeFont(view.get(), false, 15))
                    .width);
        const int half = available / 2;
        EXPECT_EQ(one->nameLabel()->frame().width(),
                  wide ? half - 10 : available - valueWidth - 10);
        EXPECT_EQ(one->valueLabel()->frame().width(), std::min(valueWidth, half));
    }
}

TEST_F(LKRichTextViewControlsTest, TheTextEditorClearsAndStoresOnlyThroughDone) {
    model->texts["note"] = "draft";
    view->addTextArea(std::string("Note"), "write here", model, "note");
    show();
    auto area = control<LKRTVTextAreaDrawable>();
    host->tap(pointIn(*area, 20));
    ASSERT_EQ(stack.log.size(), 1u);
    auto editor = std::dynamic_pointer_cast<LKTextAreaViewController>(stack.pages[stack.names[0]]);
    ASSERT_TRUE(editor);
    windows.clear();
    showController(std::make_shared<ui::NavigationController>(editor));
    ASSERT_TRUE(editor->textArea());
    EXPECT_EQ(editor->textArea()->text(), "draft");
    EXPECT_TRUE(editor->textArea()->isFirstResponder());
    EXPECT_EQ(editor->textArea()->frame(), gfx::Rect(10, 10, 300, 170));
    EXPECT_FALSE(
        editor->shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation::Portrait));

    ASSERT_TRUE(editor->navigationItem().rightBarButtonItem());
    editor->navigationItem().rightBarButtonItem()->performAction();  // "Clear"
    EXPECT_EQ(editor->textArea()->text(), "");
    EXPECT_EQ(model->texts["note"], "draft");
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Done"));
    EXPECT_EQ(model->texts["note"], "");
    EXPECT_EQ(stack.log.back(), "pop");

    // With the text empty the page shows the placeholder; with both empty, nothing.
    for (const bool placeholder : {true, false}) {
        area->setPlaceHolder(placeholder ? "write here" : "");
        gfx::ImageContext out(gfx::Size{320, 200});
        area->drawRect(gfx::Rect(0, 0, 320, 200), out.context(), 0, -int32_t(area->y()), 0, 0);
        const auto image = out.makeImage();
        bool inked = false;
        for (int y = 25; y < 60 && !inked; ++y) {
            for (int x = 10; x < 200 && !inked; ++x) {
                inked = image->pixelAt(x, y).a > 0;
            }
        }
        EXPECT_EQ(inked, placeholder);
    }
}

TEST_F(LKRichTextViewControlsTest, TriggersRunTheirActionsAndSubmitSendsTheModel) {
    struct Counting : LKRTAction {
        int runs = 0;
        void doAction() override { ++runs; }
    };
    auto action = std::make_shared<Counting>();
    view->addTrigger("Go", 1, {action}, "", "");
    view->addSubmit("Send", "", "", model);
    show();
    auto trigger = control<LKRTVTriggerDrawable>(0);
    auto submit = std::dynamic_pointer_cast<LKRTVSubmitDrawable>(control<LKRTVTriggerDrawable>(1));
    ASSERT_TRUE(trigger && submit);
    EXPECT_EQ(trigger->height(), 47);
    EXPECT_EQ(trigger->x(), 10);
    EXPECT_EQ(trigger->width(), 300);
    EXPECT_EQ(submit->y(), kTop + 3 + 47 + 3 + 3);
    EXPECT_EQ(submit->button()->backgroundImageForState(ui::ControlStateNormal),
              view->triggerSubmitImage());
    EXPECT_EQ(submit->button()->titleLabel().shadowOffset(), (gfx::Size{0, -1}));
    EXPECT_EQ(trigger->button()->titleLabel().shadowOffset(), (gfx::Size{0, 1}));
    EXPECT_TRUE(trigger->button()->reversesTitleShadowWhenHighlighted());

    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Go"));
    EXPECT_EQ(action->runs, 1);
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Send"));
    EXPECT_EQ(model->submits, 1);

    // The button is placed in view coordinates whichever chunk draws it.
    gfx::ImageContext out(gfx::Size{320, 100});
    trigger->drawRect(gfx::Rect(0, 0, 320, 100), out.context(), 0, 0, 512, 0);
    const gfx::Rect inChunk = trigger->button()->frame();
    trigger->drawRect(gfx::Rect(0, 0, 320, 100), out.context(), 0, 0, 0, 0);
    EXPECT_EQ(trigger->button()->frame(), inChunk);
}

TEST_F(LKRichTextViewControlsTest, ALocationFieldIsNarrowedAndLeavesTheLayoutRightAligned) {
    view->addLocation("From", gfx::Size{1000, 10}, "Dublin", model, "from");
    EXPECT_EQ(view->getCurrentLayout().align, 3);
    view->addText("after");  // no line box until the next block
    show();
    auto field = control<LKRTVLocDrawable>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->width(), 320);
    EXPECT_EQ(field->location()->text(), "Dublin");
    EXPECT_EQ(field->location()->textColor(), gfx::Color::redColor());
    EXPECT_EQ(field->locationLabel()->frame().y(), kTop + 5);
}

TEST_F(LKRichTextViewControlsTest, BackButtonsStretchFromThirtyFivePoints) {
    const gfx::Font font = gfx::Font::boldSystemFontOfSize(gfx::Font::smallSystemFontSize());
    for (const char* title : {"Ok", "Back", "Back to the list of things"}) {
        auto button = LKBackButton::buttonWithTitle(title);
        const double width = gfx::sizeWithFont(title, font).width;
        EXPECT_EQ(button->frame(), gfx::Rect(0, 0, width + 20, 30));
        const auto image = button->backgroundImageForState(ui::ControlStateNormal);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->leftCapWidth(), width >= 35 ? 30 : 0) << title;
        EXPECT_TRUE(button->backgroundImageForState(ui::ControlStateHighlighted));
        EXPECT_EQ(button->titleEdgeInsets(), (gfx::EdgeInsets{0, 2, 0, -5}));
    }
}

}  // namespace

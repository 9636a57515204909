#include <gtest/gtest.h>

#include "platform/gfx/ImageContext.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using namespace ui;
using uitest::UiFixture;

class TextInputTest : public UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        root = std::make_shared<View>(Rect(0, 0, 320, 480));
        field = std::make_shared<TextField>(Rect(10, 40, 300, 31));
        field->setBorderStyle(TextBorderStyle::RoundedRect);
        other = std::make_shared<TextField>(Rect(10, 90, 300, 31));
        root->addSubview(field);
        root->addSubview(other);
        showView(root);
        auto& center = os::NotificationCenter::defaultCenter();
        for (const char* name : {KeyboardWillShowNotification, KeyboardDidShowNotification,
                                 KeyboardWillHideNotification, KeyboardDidHideNotification,
                                 TextFieldTextDidChangeNotification}) {
            tokens.push_back(center.addObserver(name, nullptr, [this](const os::Notification& n) {
                notes.push_back(n.name);
                if (n.name == KeyboardWillShowNotification) {
                    keyboardRect = rectFromValue(n.userInfo.valueFor(KeyboardFrameEndUserInfoKey));
                }
            }));
        }
    }
    void TearDown() override {
        tokens.clear();
        UiFixture::TearDown();
    }

    std::shared_ptr<View> root;
    std::shared_ptr<TextField> field;
    std::shared_ptr<TextField> other;
    std::vector<os::ObserverToken> tokens;
    std::vector<std::string> notes;
    std::optional<Rect> keyboardRect;
};

using Notes = std::vector<std::string>;

struct FieldDelegate : TextFieldDelegate {
    std::vector<std::string> calls;
    bool textFieldShouldChangeCharactersInRange(TextField&, os::Range r,
                                                const std::string& s) override {
        calls.push_back("change " + std::to_string(r.location) + "," + std::to_string(r.length) +
                        " '" + s + "'");
        return s.find_first_of("0123456789") == std::string::npos;  // no digits
    }
    bool textFieldShouldReturn(TextField&) override {
        calls.push_back("return");
        return true;
    }
    void textFieldDidBeginEditing(TextField&) override { calls.push_back("begin"); }
    void textFieldDidEndEditing(TextField&) override { calls.push_back("end"); }
};

TEST_F(TextInputTest, TheKeyboardComesAndGoesWithTheFirstResponder) {
    ASSERT_TRUE(host->tapView(*field));
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(notes, (Notes{KeyboardWillShowNotification}));
    ASSERT_TRUE(keyboardRect);
    EXPECT_EQ(*keyboardRect, Rect(0, 264, 320, 216));
    pump();
    EXPECT_EQ(notes, (Notes{KeyboardWillShowNotification, KeyboardDidShowNotification}));
    EXPECT_EQ(Keyboard::shared().frame(), Rect(0, 264, 320, 216));
    // Moving to another field keeps the keyboard up.
    notes.clear();
    ASSERT_TRUE(host->tapView(*other));
    pump();
    EXPECT_TRUE(other->isFirstResponder());
    EXPECT_FALSE(field->isEditing());
    EXPECT_TRUE(notes.empty());
    other->resignFirstResponder();
    EXPECT_EQ(notes, (Notes{KeyboardWillHideNotification}));
    pump();
    EXPECT_EQ(notes, (Notes{KeyboardWillHideNotification, KeyboardDidHideNotification}));
    EXPECT_FALSE(Keyboard::shared().isVisible());
}

TEST_F(TextInputTest, TheDelegateMayRefuseAChange) {
    FieldDelegate d;
    field->setDelegate(&d);
    int changed = 0;
    field->addAction([&](Control&, const Event*) { ++changed; }, ControlEventEditingChanged);
    ASSERT_TRUE(host->tapView(*field));
    host->typeText("ab");
    host->typeText("7");
    host->typeText("c");
    EXPECT_EQ(field->text(), "abc");
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), TextFieldTextDidChangeNotification), 2);
    host->pressBackspace();
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(d.calls, (std::vector<std::string>{"begin", "change 0,0 'ab'", "change 2,0 '7'",
                                                 "change 2,0 'c'", "change 2,1 ''"}));
    // Return asks the delegate and sends the end-on-exit actions, which let the keyboard go.
    int exits = 0;
    field->addAction([&](Control&, const Event*) { ++exits; }, ControlEventEditingDidEndOnExit);
    host->pressReturn();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(d.calls.back(), "end");
    EXPECT_FALSE(field->isFirstResponder());
    field->setDelegate(nullptr);
}

TEST_F(TextInputTest, AReturnKeyForTextOnlyWaitsForText) {
    int returns = 0;
    struct Counting : TextFieldDelegate {
        int& n;
        explicit Counting(int& c) : n(c) {}
        bool textFieldShouldReturn(TextField&) override {
            ++n;
            return false;
        }
    } d(returns);
    field->setDelegate(&d);
    field->setEnablesReturnKeyAutomatically(true);
    ASSERT_TRUE(host->tapView(*field));
    host->pressReturn();
    EXPECT_EQ(returns, 0);
    host->typeText("x");
    host->pressReturn();
    EXPECT_EQ(returns, 1);
    field->setDelegate(nullptr);
}

TEST_F(TextInputTest, RangesCountUtf16Units) {
    FieldDelegate d;
    field->setDelegate(&d);
    ASSERT_TRUE(host->tapView(*field));
    host->typeText("a\xF0\x9F\x98\x80");  // "a" and an emoji (two units)
    EXPECT_EQ(field->selectedRange(), (os::Range{3, 0}));
    host->pressBackspace();
    EXPECT_EQ(field->text(), "a");
    EXPECT_EQ(d.calls.back(), "change 1,2 ''");
    field->setDelegate(nullptr);
}

struct ViewDelegate : TextViewDelegate {
    std::vector<std::string> calls;
    bool refuseNewLines = false;
    bool textViewShouldChangeTextInRange(TextView&, os::Range r, const std::string& s) override {
        calls.push_back("change " + std::to_string(r.location) + " " + (s == "\n" ? "newline" : s));
        return !(refuseNewLines && s == "\n");
    }
    void textViewDidChange(TextView& v) override { calls.push_back("did " + v.text()); }
};

TEST_F(TextInputTest, TextViewsSeeReturnAsANewLineAndGrow) {
    auto tv = std::make_shared<TextView>(Rect(10, 140, 300, 40));
    tv->setFont(Font::systemFontOfSize(16));
    root->addSubview(tv);
    ViewDelegate d;
    tv->setDelegate(&d);
    ASSERT_TRUE(host->tapView(*tv));
    EXPECT_TRUE(tv->isFirstResponder());
    const double before = tv->contentSize().height;
    host->typeText("hi");
    host->pressReturn();
    host->typeText("there");
    EXPECT_EQ(tv->text(), "hi\nthere");
    EXPECT_GT(tv->contentSize().height, before);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"change 0 hi", "did hi", "change 2 newline",
                                                 "did hi\n", "change 3 there", "did hi\nthere"}));
    d.refuseNewLines = true;
    host->pressReturn();
    EXPECT_EQ(tv->text(), "hi\nthere");
    tv->setDelegate(nullptr);
}

// The columns of a drawing of the field with the caret's blue, and those with
// the placeholder's grey and no blue.
struct InkColumns {
    std::vector<int> caret, placeholder;
};
InkColumns inkColumns(TextField& field) {
    gfx::ImageContext ic(field.bounds().size, 1);
    field.drawRect(ic.context(), field.bounds());
    const auto image = ic.makeImage();
    InkColumns out;
    for (int x = 0; x < image->pixelWidth(); ++x) {
        bool blue = false, grey = false;
        for (int y = 0; y < image->pixelHeight(); ++y) {
            const auto p = image->pixelAt(x, y);
            if (p.a < 100) {
                continue;
            }
            blue = blue || p.b > p.r + 80;
            grey = grey || (std::abs(p.r - p.b) < 20 && std::abs(p.r - p.g) < 20);
        }
        if (blue) {
            out.caret.push_back(x);
        } else if (grey) {
            out.placeholder.push_back(x);
        }
    }
    return out;
}

TEST_F(TextInputTest, TheCaretOfAnEmptyFieldStandsBeforeItsPlaceholderNotOverIt) {
    auto plain = std::make_shared<TextField>(Rect(10, 140, 300, 20));
    plain->setPlaceholder("IM Account");
    root->addSubview(plain);
    const InkColumns idle = inkColumns(*plain);
    ASSERT_TRUE(idle.caret.empty());
    ASSERT_FALSE(idle.placeholder.empty());
    ASSERT_TRUE(plain->becomeFirstResponder());
    const InkColumns editing = inkColumns(*plain);
    ASSERT_FALSE(editing.caret.empty());
    // Every column of the placeholder is still seen, all of them past the caret.
    EXPECT_EQ(editing.placeholder.size(), idle.placeholder.size())
        << "the placeholder's first letter is under the caret";
    ASSERT_FALSE(editing.placeholder.empty());
    EXPECT_LT(editing.caret.back(), editing.placeholder.front());
    plain->resignFirstResponder();
}

}  // namespace

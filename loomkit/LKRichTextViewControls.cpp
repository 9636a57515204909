// LKRichTextView: the form controls of server-driven pages.

#include <algorithm>
#include <atomic>

#include "loomkit/LKRTVInputDrawable.h"
#include "loomkit/LKRTVLocDrawable.h"
#include "loomkit/LKRTVSelectDrawable.h"
#include "loomkit/LKRTVSelectOneDrawable.h"
#include "loomkit/LKRTVTextAreaDrawable.h"
#include "loomkit/LKRTVTriggerDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "loomkit/LKSelectOneViewController.h"
#include "loomkit/LKTextAreaViewController.h"
#include "loomkit/TessaformAppDelegate.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"

namespace {

using gfx::Color;

constexpr double kTextAreaHeight = 110;
// setupTrigger adds this to the div's height along with 3 above and 3 below, so one trigger takes
// up 47 + 3 + 3 = 53.
constexpr double kTriggerHeight = 47;
// Title colour for the two looks that have a white shadow, kLookNormal and kLookCancel; the other
// three use white titles.
const Color kTriggerTitleColor = Color::colorWithRed(0.29, 0.318, 0.475, 1);

// The look reaches setupTrigger as a plain byte and is matched by number, so changing a value here
// changes which callers get that style. addSubmit passes kLookSubmit itself; addTrigger forwards
// whatever byte it is given, and a byte outside this list is tolerated there.
enum TriggerLook : uint8_t {
    kLookNormal = 1,
    kLookWarning = 2,
    kLookDefault = 3,
    kLookCancel = 4,
    kLookSubmit = 127,
};

// The clear background lets whatever lies behind the label show through. The label is not on
// screen until the caller passes it to addSubview.
std::shared_ptr<ui::Label> makeLabel(const std::string& text, const Color& color,
                                     const gfx::Font& font) {
    auto label = std::make_shared<ui::Label>();
    label->setText(text);
    label->setTextColor(color);
    label->setFont(font);
    label->setBackgroundColor(Color::clearColor());
    return label;
}

}  // namespace

// The counter is shared by all the views in the process, so two views never hand out the same name
// by counting separately. The first call gives "__label0", the next "__label1". Being atomic, it
// needs no lock.
std::string LKRichTextView::nextPageName() {
    static std::atomic<unsigned> counter{0};
    return "__label" + std::to_string(counter++);
}

// Callers have already flushed the previous line, so the control is the first thing on this one;
// the flush here makes whatever follows start below it. lineBox_ must not be null, which the
// callers check.
void LKRichTextView::placeOnOwnLine(const std::shared_ptr<LKRTVDrawable>& control) {
    lineBox_->append(control);
    flushLineBox();
}

// The drawable takes part in the page's layout while the text field, a real subview, does the
// editing; setInput ties the two together. The field starts with the given text, and its colour
// falls back to black when the theme has none.
void LKRichTextView::addInputWithText(const std::string& text, const std::string& placeHolder,
                                      const std::optional<std::string>& label,
                                      int32_t keyBoardStyle, bool isSecret,
                                      std::shared_ptr<LKRTModel> model,
                                      const std::string& modelRef) {
    flushLineBox();
    // Tested after the flush, since it is the line box left by the flush that will receive the
    // control.
    if (!lineBox_) {
        return;
    }
    auto input = std::make_shared<LKRTVInputDrawable>();
    input->setLabel(label);
    input->setView(this);
    input->setModel(std::move(model));
    input->setModelRef(modelRef);
    auto field = std::make_shared<ui::TextField>();
    input->setInput(field);
    field->setText(text);
    field->setFont(LKRTVControlDrawable::themeFont(this, false, 15));
    field->setTextColor(theme_->fontColorLinkInModules().value_or(Color::blackColor()));
    field->setPlaceholder(placeHolder);
    // The number comes from the caller and is cast to an enum, so it is range-checked first. Both
    // -1 and a number above EmailAddress end up as the Default keyboard instead of an invalid enum
    // value.
    const bool known =
        keyBoardStyle >= 0 && keyBoardStyle <= static_cast<int32_t>(ui::KeyboardType::EmailAddress);
    field->setKeyboardType(known ? static_cast<ui::KeyboardType>(keyBoardStyle)
                                 : ui::KeyboardType::Default);
    field->setReturnKeyType(ui::ReturnKeyType::Done);
    field->setAutocorrectionType(ui::TextAutocorrectionType::No);
    field->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
    field->setClearsOnBeginEditing(false);
    field->setSecureTextEntry(isSecret);
    addSubview(field);
    input->setX(getCurrentLayout().leftPadding);
    input->setWidth(getAvailableWidth());
    placeOnOwnLine(input);
}

// Makes two objects that belong together: the area shown on the page and the editor page for its
// text. Both get the same model and modelRef, which is why the model is copied here and not moved
// as in the other controls.
void LKRichTextView::addTextArea(const std::optional<std::string>& label,
                                 const std::string& placeHolder, std::shared_ptr<LKRTModel> model,
                                 const std::string& modelRef) {
    flushLineBox();
    if (!lineBox_) {
        return;
    }
    auto area = std::make_shared<LKRTVTextAreaDrawable>();
    area->setView(this);
    area->setModel(model);
    area->setModelRef(modelRef);
    area->setLabel(label);
    area->setPlaceHolder(placeHolder);
    area->setHeight(kTextAreaHeight);
    // The name must be set before the editor is registered, because the registration below reads
    // it back from the area. It is what connects the area to its editor page.
    area->setPopupName(nextPageName());
    auto editor =
        std::make_shared<LKTextAreaViewController>(model, modelRef, label.value_or(""), this);
    // A missing label and an empty one are treated alike: both give the localized "Text Entry"
    // title, so the page is never left untitled by an empty label.
    editor->setTitle(label && !label->empty() ? *label : os::localized("Text Entry"));
    if (appDelegate_) {
        appDelegate_->addNewPageController(editor, area->popupName());
    }
    area->setX(getCurrentLayout().leftPadding + lineBox_->x);
    area->setWidth(getAvailableWidth());
    placeOnOwnLine(area);
}

// With style 2 each item also gets its own switch; with other styles the items are passed on as
// they are. The switches belong to the item objects, which the caller shares with this view.
void LKRichTextView::addSelectWithItems(const std::vector<std::shared_ptr<LKRTVSelectItem>>& items,
                                        std::shared_ptr<LKRTModel> model, const std::string& ref,
                                        const std::optional<std::string>& label, uint8_t style) {
    flushLineBox();
    if (!lineBox_) {
        return;
    }
    auto select = std::make_shared<LKRTVSelectDrawable>();
    select->setModel(std::move(model));
    select->setModelRef(ref);
    select->setLabel(label);
    select->setItems(items);
    select->setView(this);
    select->setStyle(style);
    if (style == 2) {
        // The select is given the items, each item its toggle, and each toggle this action. A
        // strong pointer here could close that chain into a cycle and keep the select alive after
        // the page has dropped it.
        const std::weak_ptr<LKRTVSelectDrawable> weak = select;
        for (const auto& item : items) {
            auto toggle = std::make_shared<ui::Switch>();
            toggle->sizeToFit();
            // The switch starts hidden, so adding it as a subview before layout does not show it
            // at a position it has not been given yet.
            toggle->setHidden(true);
            toggle->addAction(
                [weak](ui::Control&, const ui::Event*) {
                    if (auto s = weak.lock()) {
                        s->switchMoved();
                    }
                },
                ui::ControlEventValueChanged);
            item->setToggle(toggle);
            addSubview(toggle);
        }
    }
    select->setX(getCurrentLayout().leftPadding);
    select->setWidth(getAvailableWidth());
    placeOnOwnLine(select);
}

// Shows the label and the chosen item's name as two labels on one row, and builds a chooser page
// that receives the drawable and the same items. With three items, a selected of 1 shows the
// second name and a selected of 3 shows an empty value.
void LKRichTextView::addSelectOneWithItems(
    const std::vector<std::shared_ptr<LKRTVSelectItem>>& items, uint32_t selected,
    std::shared_ptr<LKRTModel> model, const std::string& ref, const std::string& label) {
    flushLineBox();
    if (!lineBox_) {
        return;
    }
    auto selectOne = std::make_shared<LKRTVSelectOneDrawable>();
    selectOne->setModel(std::move(model));
    selectOne->setModelRef(ref);
    selectOne->setItems(items);
    selectOne->setView(this);
    selectOne->setPopupName(nextPageName());
    const gfx::Font font = LKRTVControlDrawable::themeFont(this, false, 15);
    auto name =
        makeLabel(label, theme_->defaultColorInModules().value_or(Color::blackColor()), font);
    // An index past the items shows no value.
    auto value = makeLabel(selected < items.size() ? items[selected]->name() : std::string(),
                           theme_->fontColorLinkInModules().value_or(Color::blackColor()), font);
    value->setTextAlignment(gfx::TextAlignment::Right);
    selectOne->setNameLabel(name);
    selectOne->setValueLabel(value);
    addSubview(name);
    addSubview(value);
    auto chooser = std::make_shared<LKSelectOneViewController>(selectOne, items, label, this);
    if (appDelegate_) {
        // Registered under the name stored in the drawable, so setPopupName has to come earlier.
        appDelegate_->addNewPageController(chooser, selectOne->popupName());
    }
    selectOne->setX(getCurrentLayout().leftPadding);
    selectOne->setWidth(getAvailableWidth());
    placeOnOwnLine(selectOne);
}

// First half of placing a location field; closeLocationLine is the second. On true a div has been
// pushed and the caller must close it. On false nothing was pushed, so the caller must return
// without closing, or popDiv would remove a div it does not own.
bool LKRichTextView::openLocationLine(LKRTVLocationParts& field, gfx::Size size) {
    const double available = getAvailableWidth();
    // Wraps when the field would run past the line: with 300 available, x at 250 and a width of
    // 100, 350 exceeds 300 and the line is flushed. A negative maxLines_ skips this test but still
    // lets the field be placed.
    if (maxLines_ > 0 && lineBox_ && lineBox_->x + size.width > available) {
        flushLineBox();
    }
    // Comes after the flush, so that a flush which leaves no lines also stops the field.
    if (maxLines_ == 0) {
        return false;
    }
    // As wide as asked, or narrowed to the line; one line of the font high.
    const double height = gfx::sizeWithFont(" ", getCurrentFont()).height + 6;
    field.setWidth(std::min(size.width, available));
    field.setHeight(height);
    pushDiv();
    currentDiv_->setHeight(height);
    getCurrentLayout().align = 3;
    field.setView(this);
    field.setX(getCurrentLayout().leftPadding + lineBox_->x);
    return true;
}

// Must run while the div pushed by openLocationLine is still current: the field is added to that
// div's drawables, and only then is the div popped.
void LKRichTextView::closeLocationLine(const std::shared_ptr<LKRTVLocationParts>& field) {
    field->setWidth(getAvailableWidth());
    lineBox_->x += field->width();
    lineBox_->append(field);
    currentDiv_->drawables().push_back(field);
    popDiv();
}

// Display-only counterpart of addLocationPicker: the location goes into a label, not an editable
// field. Nothing is added to the view until openLocationLine has succeeded, so a refused field
// leaves no stray labels behind.
void LKRichTextView::addLocation(const std::string& label, gfx::Size size,
                                 const std::string& location, std::shared_ptr<LKRTModel>,
                                 const std::string&) {
    auto field = std::make_shared<LKRTVLocDrawable>();
    if (!openLocationLine(*field, size)) {
        return;
    }
    const gfx::Font font = getCurrentFont();
    auto text = makeLabel(location, Color::redColor(), font);
    auto caption = makeLabel(label, Color::blackColor(), font);
    field->setLocation(text);
    field->setLocationLabel(caption);
    addSubview(text);
    addSubview(caption);
    closeLocationLine(field);
}

// Lays out an editable field, its caption and a button that opens the location list. The location
// is set as the placeholder, not as text, so the field itself starts out empty.
void LKRichTextView::addLocationPicker(const std::string& label, gfx::Size size,
                                       const std::string& location,
                                       std::shared_ptr<LKRTModel> model,
                                       const std::string& modelRef) {
    auto picker = std::make_shared<LKRTVLocPicDrawable>();
    if (maxLines_ == 0 || !openLocationLine(*picker, size)) {
        return;
    }
    const gfx::Font font = getCurrentFont();
    picker->setModel(std::move(model));
    picker->setModelRef(modelRef);
    auto field = std::make_shared<ui::TextField>();
    field->setBorderStyle(ui::TextBorderStyle::Bezel);
    field->setTextColor(Color::blackColor());
    field->setFont(font);
    field->setPlaceholder(location);
    field->setBackgroundColor(Color::whiteColor());
    field->setKeyboardType(ui::KeyboardType::ASCIICapable);
    field->setReturnKeyType(ui::ReturnKeyType::Done);
    field->setAutocorrectionType(ui::TextAutocorrectionType::No);
    field->setClearsOnBeginEditing(false);
    field->setSecureTextEntry(false);
    picker->setLocation(field);
    auto caption = makeLabel(label, Color::blackColor(), font);
    picker->setLocationLabel(caption);
    auto change = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
    change->setTitle("  ", ui::ControlStateNormal);
    // The picker is handed the button that owns this action, so a strong pointer could keep the
    // two alive through each other. If the picker is gone, the tap does nothing.
    const std::weak_ptr<LKRTVLocPicDrawable> weak = picker;
    change->addAction(
        [weak](ui::Control&, const ui::Event*) {
            if (auto p = weak.lock()) {
                p->showLocationList();
            }
        },
        ui::ControlEventTouchUpInside);
    picker->setChangeButton(change);
    addSubview(field);
    addSubview(caption);
    addSubview(change);
    closeLocationLine(picker);
}

// Shared by addTrigger and addSubmit. Unlike the other controls, a trigger bypasses the line box:
// it is put straight into the current div's drawables, so its y and the growth of the div are
// worked out by hand here. That is also why a null lineBox_ is accepted and counts as x 0.
void LKRichTextView::setupTrigger(const std::shared_ptr<LKRTVTriggerDrawable>& trigger,
                                  const std::string& label, uint8_t look,
                                  const LKRTActionList& actions, const std::string& hint,
                                  const std::string& help) {
    flushLineBox();
    // The font style and paddings must be in place before the font and width are asked for below.
    // popLayout at the end keeps them from reaching the content after the trigger.
    LayoutState& l = pushLayout();
    l.fontStyle = 1;
    l.leftPadding = 10;
    l.rightPadding = 10;
    // Leaves a gap of 3 above the button. If the div is 100 high, it becomes 103, the trigger's y
    // is 103, and the final height is 103 + 47 + 3 = 153.
    currentDiv_->setHeight(double(currentDiv_->height()) + 3);
    auto button = ui::Button::buttonWithType(ui::ButtonType::Custom);
    trigger->setButton(button);
    trigger->setWidth(getAvailableWidth());
    trigger->setHeight(kTriggerHeight);
    trigger->setX(l.leftPadding + (lineBox_ ? lineBox_->x : 0));
    trigger->setY(currentDiv_->height());
    trigger->setActions(actions);
    trigger->setHint(hint);
    trigger->setHelp(help);

    button->setTitle(label, ui::ControlStateNormal);
    button->titleLabel().setFont(getCurrentFont());
    button->setContentEdgeInsets(gfx::EdgeInsets{0, 10, 0, 10});
    button->setBackgroundImage(triggerActiveImage(), ui::ControlStateHighlighted);
    button->setTitleShadowColor(Color::colorWithWhite(0, 0.5), ui::ControlStateHighlighted);
    button->setTitleColor(Color::whiteColor(), ui::ControlStateHighlighted);
    struct Look {
        uint8_t look;
        Color shadow;
        // Points at the image pointer returned by reference, so the image functions must go on
        // returning references to objects that outlive this table.
        const gfx::ImagePtr* background;
        Color title;
        double shadowY;
        bool reverses;
    };
    const Look looks[] = {
        {kLookNormal, Color::whiteColor(), &triggerNormalImage(), kTriggerTitleColor, 1, true},
        {kLookWarning, Color::colorWithWhite(0, 0.5), &triggerWarningImage(), Color::whiteColor(),
         1, true},
        {kLookDefault, Color::colorWithWhite(0, 0.5), &triggerDefaultImage(), Color::whiteColor(),
         1, true},
        {kLookCancel, Color::whiteColor(), &triggerCancelImage(), kTriggerTitleColor, 1, true},
        {kLookSubmit, Color::colorWithWhite(0, 0.5), &triggerSubmitImage(), Color::whiteColor(), -1,
         false},
    };
    // Sets only the normal state, plus the highlighted image for a warning. A look with no entry
    // keeps the highlighted styling set above and gets no normal background or title colour.
    for (const Look& entry : looks) {
        if (entry.look != look) {
            continue;
        }
        button->setTitleShadowColor(entry.shadow, ui::ControlStateNormal);
        button->setBackgroundImage(*entry.background, ui::ControlStateNormal);
        button->setTitleColor(entry.title, ui::ControlStateNormal);
        button->titleLabel().setShadowOffset(gfx::Size{0, entry.shadowY});
        button->setReversesTitleShadowWhenHighlighted(entry.reverses);
        // Replaces the highlighted image set for all looks earlier, so it has to stay after that
        // call.
        if (look == kLookWarning) {
            button->setBackgroundImage(triggerWarningActiveImage(), ui::ControlStateHighlighted);
        }
    }
    // The lasting owner of the trigger is the div's drawables list, since addTrigger passes in a
    // temporary pointer. The weak pointer lets the trigger go away with its div.
    const std::weak_ptr<LKRTVTriggerDrawable> weak = trigger;
    button->addAction(
        [weak](ui::Control&, const ui::Event*) {
            if (auto t = weak.lock()) {
                // A button tap carries no position from findTouchedDrawableFrom, so the action
                // gets a default info.
                t->triggerAction(LKRTVTriggerInfo{});
            }
        },
        ui::ControlEventTouchUpInside);
    addSubview(button);
    currentDiv_->drawables().push_back(trigger);
    currentDiv_->setHeight(double(currentDiv_->height()) + trigger->height() + 3);
    popLayout();
}

void LKRichTextView::addTrigger(const std::string& label, uint8_t look,
                                const LKRTActionList& actions, const std::string& hint,
                                const std::string& help) {
    setupTrigger(std::make_shared<LKRTVTriggerDrawable>(), label, look, actions, hint, help);
}

// A submit has no action list of its own and is given a model instead. Setting the model after
// setupTrigger is fine because the button's action runs only on a later tap.
void LKRichTextView::addSubmit(const std::string& label, const std::string& hint,
                               const std::string& help, std::shared_ptr<LKRTModel> model) {
    auto submit = std::make_shared<LKRTVSubmitDrawable>();
    setupTrigger(submit, label, kLookSubmit, {}, hint, help);
    submit->setModel(std::move(model));
}

/*
 * Switches between pages in a content well and writes a page's text into the input bar. A segment
 * change reaches loadViewForSegmentedControl, which takes the old page's view out, finds or
 * creates the page whose title matches the segment's, shows it and stores the index as a
 * preference. Pages are created on first choice and kept in modules_ until the keyboard goes, so
 * returning to one finds it as it was left.
 */
#include "app/chat/KLKeyboardInsertion.h"

#include <chrono>

#include "app/chat/KLKeyboardInsertModuleEmoticons.h"
#include "app/chat/KLKeyboardInsertModulePhotos.h"
#include "app/chat/KLKeyboardInsertModuleURLs.h"
#include "app/shell/KLAppPreferences.h"
#include "platform/os/Bundle.h"
#include "platform/os/Utf16.h"

namespace {

// Plain function pointers suffice because the lambdas below capture nothing; the title can be had
// without creating the page.
struct ModuleClass {
    std::string (*title)();
    std::unique_ptr<KLKeyboardInsertModule> (*make)(const ui::Rect& frame);
};

template <class Module>
ModuleClass moduleClass() {
    return {[] { return Module::classTitle(); },
            [](const ui::Rect& frame) -> std::unique_ptr<KLKeyboardInsertModule> {
                return std::make_unique<Module>(frame);
            }};
}

// The pages in segment order.
const std::vector<ModuleClass>& availableInsertModuleClasses() {
    static const std::vector<ModuleClass> classes = {moduleClass<KLKeyboardInsertModuleEmoticons>(),
                                                     moduleClass<KLKeyboardInsertModuleURLs>(),
                                                     moduleClass<KLKeyboardInsertModulePhotos>()};
    return classes;
}

}  // namespace

// Must run before an input bar asks the factory for its keyboard.
void KLKeyboardInsertion::install() {
    KLChatInputBar::setInsertKeyboardFactory(
        [](const ui::Rect& frame) { return std::make_shared<KLKeyboardInsertion>(frame); });
}

KLKeyboardInsertion::KLKeyboardInsertion(const ui::Rect& frame) : KLChatInsertKeyboard(frame) {
    const double w = frame.width();
    const double h = frame.height();
    // A frame 320 wide counts as portrait, anything wider as landscape. The control gets a frame
    // taller than wide only in landscape, so its own orientation test agrees with this one.
    const bool landscape = w > 320;
    segmentedControl_ = std::make_shared<KLKeyboardInsertSegmentedControl>(
        landscape ? ui::Rect(0, 0, 118, 161) : ui::Rect(7, 10, w - 14, 30));
    segmentedControl_->addAction(
        [this](ui::Control&, const ui::Event*) { loadViewForSegmentedControl(); },
        ui::ControlEventValueChanged);
    int index = 0;
    for (const ModuleClass& c : availableInsertModuleClasses()) {
        segmentedControl_->insertSegmentWithTitle(c.title(), index++, false);
    }
    addSubview(segmentedControl_);
    contentWell_ = std::make_shared<ui::View>(landscape ? ui::Rect(114, 2, w - 118, h)
                                                        : ui::Rect(5, 40, w - 10, h - 35));
    contentWell_->setOpaque(false);
    contentWell_->setBackgroundColor(ui::Color::clearColor());
    addSubview(contentWell_);
    // Comes last because it needs both the filled control and the content well. No segment is
    // selected yet, so this call restores the stored page.
    loadViewForSegmentedControl();
}

// The timers' callbacks hold raw page pointers, so the timers go first; then the pages lose their
// pointer back to this keyboard, before modules_ is destroyed.
KLKeyboardInsertion::~KLKeyboardInsertion() {
    appearTimers_.clear();
    for (auto& module : modules_) {
        module->setKeyboard(nullptr);
    }
}

void KLKeyboardInsertion::loadViewForSegmentedControl() {
    if (current_) {
        if (auto v = current_->view()) {
            v->removeFromSuperview();
        }
    }
    const int index = segmentedControl_->selectedSegmentIndex();
    // Selecting a segment sends value-changed, which enters this method again with a valid index
    // and loads the page; hence the return. A stored index outside the segments, such as 3 of 3,
    // falls back to 0.
    if (index < 0) {
        const int64_t stored = KLAppPreferences::sharedPreferences()->integerForUserKey(
            KLChatInputBar::kInsertionSelectionPreference);
        const int count = segmentedControl_->numberOfSegments();
        segmentedControl_->setSelectedSegmentIndex(
            stored >= 0 && stored < count ? static_cast<int>(stored) : 0);
        return;
    }
    const std::string title = segmentedControl_->titleForSegmentAtIndex(index);
    KLKeyboardInsertModule* chosen = nullptr;
    // Titles are the key linking segments, pages and classes, so they must be distinct.
    for (const auto& module : modules_) {
        if (module->title() == title) {
            chosen = module.get();
        }
    }
    if (!chosen) {
        for (const ModuleClass& c : availableInsertModuleClasses()) {
            if (c.title() != title) {
                continue;
            }
            const ui::Rect well = contentWell_->bounds();
            modules_.push_back(c.make(ui::Rect(5, 5, well.width() - 10, well.height() - 10)));
            chosen = modules_.back().get();
            // Runs once per page, 100 ms after its creation, and not when the page is shown again.
            // The captured pointer stays valid when modules_ grows, since the vector moves the
            // owning pointers and not the pages.
            appearTimers_.push_back(os::RunLoop::main().makeTimerAfter(
                std::chrono::milliseconds(100), {}, [chosen] { chosen->viewDidAppear(); }));
        }
    }
    setCurrentKeyboardModule(chosen);
    KLAppPreferences::sharedPreferences()->setInteger(
        index, KLChatInputBar::kInsertionSelectionPreference);
}

void KLKeyboardInsertion::setCurrentKeyboardModule(KLKeyboardInsertModule* module) {
    current_ = module;
    if (!module) {
        return;
    }
    // The page gets its keyboard before its view is asked for and shown.
    module->setKeyboard(this);
    if (auto v = module->view()) {
        contentWell_->addSubview(v);
    }
}

void KLKeyboardInsertion::insertText(const std::string& text) {
    if (!textInput_) {
        return;
    }
    const std::string current = textInput_->text();
    std::string before = current;
    std::string after;
    // The saved point comes from the multi-line entry and may lie past the
    // end of the one-line field's text: such a point counts as the end.
    const size_t length = os::utf16Length(current);
    // Locations count UTF-16 units, not bytes, so the split goes through the UTF-16 helpers. With
    // "Hello world" and location 5, before is "Hello" and after is " world"; inserting ":)" gives
    // "Hello :) world". With no saved location, "Hi" becomes "Hi :) ".
    if (savedInsertLocation_ != kNotFound && savedInsertLocation_ < length) {
        before = os::utf16Substring(current, {0, savedInsertLocation_});
        after = os::utf16Substring(current, {savedInsertLocation_, length - savedInsertLocation_});
    }
    // An empty start gets no blank, so text inserted at location 0 begins the entry.
    if (!before.empty() && before.back() != ' ') {
        before += ' ';
    }
    if (after.empty() || after.front() != ' ') {
        after.insert(after.begin(), ' ');
    }
    std::string proposed = before + text + after;
    // Only the last character is given up, and only if it is a blank; the shorter text is then
    // tested again before it is set.
    if (!textInput_->canSetTextToString(proposed) && !proposed.empty() && proposed.back() == ' ') {
        proposed.pop_back();
    }
    if (textInput_->canSetTextToString(proposed)) {
        textInput_->setText(proposed);
    }
    textInput_->becomeFirstResponder();
}

void KLKeyboardInsertion::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    const ui::Rect b = bounds();
    if (auto bg = ui::Image::imageNamed("keyboard_bg.png")) {
        bg->stretchableImage(17, 0)->drawInRect(ctx, b);
    }
    // The well's picture starts at 118, the control's width in landscape.
    if (isLandscape()) {
        if (auto well = ui::Image::imageNamed("contentwell_bg_landscape.png")) {
            well->stretchableImage(14, 40)->drawInRect(
                ctx, ui::Rect(118, 0, b.width() - 118, b.height()));
        }
    }
}

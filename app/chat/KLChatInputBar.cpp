/*
 * Takes the message text and hands it to the delegate for sending, through two text controls of
 * which one shows at a time: a growing text view in portrait and a single-line field in landscape.
 * Typed edits pass a length check, which limits them only while SMS is the selected network. An
 * insert keyboard can stand in for the system one; isInserting_ tells which of them is wanted, and
 * it must be changed before focus moves, because the focus callbacks act on it.
 */
#include "app/chat/KLChatInputBar.h"

#include <bit>
#include <optional>

#include "app/chat/KLChatViewNotifications.h"
#include "app/shell/KLAppPreferences.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Window.h"

namespace {

// A function-local static, built on first use, so the factory can be installed before a bar exists
// and is shared by all bars.
KLChatInputBar::InsertKeyboardFactory& insertKeyboardFactory() {
    static KLChatInputBar::InsertKeyboardFactory factory;
    return factory;
}

bool interfaceIsLandscape() {
    return ui::isLandscape(ui::Application::sharedApplication().statusBarOrientation());
}

// Runs `change` inside one animation block when asked.
void maybeAnimated(bool animated, const std::function<void()>& change) {
    if (animated) {
        ui::View::animate(0.3, change);
    } else {
        change();
    }
}

// The text after replacing `range` by `replacement`; nothing when the
// change cannot be worked out (a range outside the text, no memory).
std::optional<std::string> proposedText(const std::string& text, os::Range range,
                                        const std::string& replacement) {
    const size_t length = os::utf16Length(text);
    // Ranges count UTF-16 units, not bytes. Subtracting avoids an overflow of location + length:
    // with 5 units, location 3 and length 3 fail as 3 > 2, while location 5 and length 0 pass as
    // an insertion at the end.
    if (range.location > length || range.length > length - range.location) {
        return std::nullopt;
    }
    try {
        return os::utf16Replace(text, range, replacement);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

void KLChatInputBar::setInsertKeyboardFactory(InsertKeyboardFactory factory) {
    insertKeyboardFactory() = std::move(factory);
}

double KLChatInputBar::defaultHeight() {
    return interfaceIsLandscape() ? kLandscapeHeight : kPortraitHeight;
}

KLChatInputBar::KLChatInputBar(const ui::Rect& frame) : ui::View(frame) {
    const double w = frame.width();
    const double h0 = frame.height();
    const bool landscape = interfaceIsLandscape();
    setOpaque(false);
    setContentMode(ui::ContentMode::Redraw);
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth | ui::ViewAutoresizingFlexibleTopMargin);
    setAutoresizesSubviews(true);

    textInput_ = std::make_shared<ui::TextView>(ui::Rect(40, 3, w - 85, 100));
    textInput_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    textInput_->setScrollEnabled(false);
    textInput_->setScrollsToTop(false);
    textInput_->setBounces(false);
    textInput_->setBackgroundColor(ui::Color::clearColor());
    textInput_->setDelegate(this);
    textInput_->setFont(ui::Font::systemFontOfSize(16));
    textInput_->setTextColor(ui::Color::blackColor());
    // The status bar's orientation picks the input shown at first; didRotateToWidth later swaps
    // the two and carries text and focus over.
    textInput_->setHidden(landscape);
    textInput_->setKeyboardType(ui::KeyboardType::Default);
    textInput_->setReturnKeyType(ui::ReturnKeyType::Send);
    addSubview(textInput_);

    horizontalTextInput_ = std::make_shared<ui::TextField>(ui::Rect(45, 10, w - 90, 20));
    horizontalTextInput_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    horizontalTextInput_->setBackgroundColor(ui::Color::clearColor());
    horizontalTextInput_->setDelegate(this);
    horizontalTextInput_->setFont(textInput_->font());
    horizontalTextInput_->setReturnKeyType(ui::ReturnKeyType::Send);
    horizontalTextInput_->setHidden(!landscape);
    addSubview(horizontalTextInput_);

    networkButton_ = std::make_shared<ui::Button>(ui::Rect(0, 12.5, 36, 39));
    networkButton_->setAutoresizingMask(ui::ViewAutoresizingFlexibleRightMargin |
                                        ui::ViewAutoresizingFlexibleTopMargin);
    networkButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { changeSelectedNetwork(); },
        ui::ControlEventTouchUpInside);
    networkButton_->setTitleColor(ui::Color::whiteColor(), ui::ControlStateNormal);
    networkButton_->setAccessibilityLabel(os::localized("Network Selector"));
    addSubview(networkButton_);

    smsTextCounter_ = std::make_shared<KLChatInputBarSMSCounter>(ui::Rect(0, h0 - 20, 36, 15));
    smsTextCounter_->setAutoresizingMask(ui::ViewAutoresizingFlexibleRightMargin |
                                         ui::ViewAutoresizingFlexibleTopMargin);
    addSubview(smsTextCounter_);
    // Uses both the network button and the counter, so it can run only after they are made.
    setupForActiveNetworks();

    insertButton_ = std::make_shared<ui::Button>(ui::Rect(w - 36, 12.5, 36, 39));
    insertButton_->setAutoresizingMask(ui::ViewAutoresizingFlexibleLeftMargin |
                                       ui::ViewAutoresizingFlexibleTopMargin);
    insertButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { toggleInsertionKeyboard(true); },
        ui::ControlEventTouchUpInside);
    insertButton_->setTitleColor(ui::Color::whiteColor(), ui::ControlStateNormal);
    insertButton_->setImage(ui::Image::imageNamed("chat_bar_insert.png"), ui::ControlStateNormal);
    insertButton_->setAccessibilityLabel(os::localized("Insert Emoticons, Links or Photos"));
    addSubview(insertButton_);

    auto& center = os::NotificationCenter::defaultCenter();
    observers_.push_back(
        center.addObserver(KLChatViewShouldDisplayFullyNotification, nullptr,
                           [this](const os::Notification&) { keyboardDidShow(); }));
    observers_.push_back(
        center.addObserver(ui::KeyboardDidShowNotification, nullptr,
                           [this](const os::Notification&) { keyboardDidShow(); }));
    observers_.push_back(
        center.addObserver(ui::KeyboardWillShowNotification, nullptr,
                           [this](const os::Notification& n) { keyboardWillShow(n); }));
}

KLChatInputBar::~KLChatInputBar() {
    // The observer callbacks capture this bar, so they go first. The text controls are shared and
    // may outlive the bar, so they must not keep it as their delegate.
    observers_.clear();
    textInput_->setDelegate(nullptr);
    horizontalTextInput_->setDelegate(nullptr);
    delegate_ = nullptr;
}

// Text.

std::string KLChatInputBar::text() const {
    return isLandscapeLayout() ? horizontalTextInput_->text() : textInput_->text();
}

// Does not check the limit: a longer SMS text is accepted and shows a negative count. The height
// is worked out only for the text view, as the landscape bar has a fixed one.
void KLChatInputBar::setText(const std::string& text) {
    if (isLandscapeLayout()) {
        horizontalTextInput_->setText(text);
    } else {
        textInput_->setText(text);
        computeHeight();
    }
    textChanged();
}

// Text written for another network may exceed the limit after a switch to SMS. It can then be
// shortened step by step, but an edit that leaves it equally long or longer is refused while it is
// above the limit.
bool KLChatInputBar::canSetTextToString(const std::string& proposed) const {
    const size_t current = text().size();
    if (current > proposed.size()) {
        return true;  // shortening always works, also above the limit
    }
    return selectedNetwork_ != kNetworkSMS || proposed.size() <= kMaximumSMSLength;
}

bool KLChatInputBar::canSendText() const {
    return selectedNetwork_ != kNetworkSMS || text().size() <= kMaximumSMSLength;
}

// The result says whether the length allowed sending, not that anything was sent: it is also true
// without a delegate. The text handlers clear the input only afterwards, so the delegate can still
// read the text during performSend.
bool KLChatInputBar::send() {
    if (!canSendText()) {
        return false;
    }
    if (delegate_) {
        delegate_->performSend(*this);
    }
    return true;
}

void KLChatInputBar::textChanged() {
    updateSMSCount();
    if (delegate_) {
        delegate_->inputBarTextDidChange(*this);
    }
}

void KLChatInputBar::updateSMSCount() {
    // Both sides become signed before subtracting; an unsigned difference would wrap once the text
    // is too long, where 5 over must give -5.
    smsTextCounter_->setCount(static_cast<int>(kMaximumSMSLength) -
                              static_cast<int>(text().size()));
}

bool KLChatInputBar::textViewShouldChangeTextInRange(ui::TextView& view, os::Range range,
                                                     const std::string& replacement) {
    if (range.length == 0 && replacement == "\n") {
        // The Send key: the line feed never enters the text.
        if (send()) {
            view.setText("");
        }
        computeHeight();
        textChanged();
        return false;
    }
    const auto proposed = proposedText(view.text(), range, replacement);
    return proposed && canSetTextToString(*proposed);  // what cannot be worked out is refused
}

void KLChatInputBar::textViewDidChange(ui::TextView&) {
    computeHeight();
    textChanged();
}

bool KLChatInputBar::textFieldShouldChangeCharactersInRange(ui::TextField& field, os::Range range,
                                                            const std::string& replacement) {
    const auto proposed = proposedText(field.text(), range, replacement);
    return proposed && canSetTextToString(*proposed);
}

// With the insert keyboard up, the delegate is asked first and can stop the sending; it gets null
// here, where the text view passes itself. The result is true only when the delegate was asked and
// agreed.
bool KLChatInputBar::textFieldShouldReturn(ui::TextField& field) {
    bool asked = false;
    if (isInserting_ && delegate_) {
        asked = true;
        if (!delegate_->textInputShouldEndEditing(nullptr)) {
            return false;
        }
    }
    if (send()) {
        field.setText("");
        textChanged();
    }
    return asked;
}

// Height.

void KLChatInputBar::computeHeight() {
    double h = kPortraitHeight;
    if (!textInput_->text().empty()) {
        const double c = textInput_->contentSize().height + 3;
        h = c < kPortraitHeight ? kPortraitHeight : c > kMaximumHeight ? kMaximumHeight : c;
    }
    const ui::Rect old = frame();
    // The bottom edge stays fixed and the bar grows upwards: one reaching from 356 to 420 that
    // needs a height of 80 moves to 340.
    const ui::Rect barFrame(old.x(), old.maxY() - h, old.width(), h);
    ui::Rect entry = textInput_->frame();
    // Below the maximum the text view is 36 taller than the bar; didRotateToWidth subtracts the
    // same 36 to get the bar's height back, so the two numbers must change together.
    entry.size.height = h == kMaximumHeight ? 214 : h + 36;
    if (barFrame != old) {
        setFrame(barFrame);  // the buttons and the counter keep to the bottom
        textInput_->setFrame(entry);
        setNeedsDisplay();
    }
    textInput_->setScrollEnabled(h == kMaximumHeight);
}

// Networks.

int KLChatInputBar::numberOfActiveNetworks() const {
    return std::popcount(activeNetworks_);
}

void KLChatInputBar::setupForActiveNetworks() {
    const int n = numberOfActiveNetworks();
    const char* image;
    if (selectedNetwork_ == kNetworkSMS) {
        image = n > 1 ? "chat_bar_sms_swapped.png" : "chat_bar_sms.png";
        smsTextCounter_->setHidden(false);
        updateSMSCount();
        networkButton_->setAccessibilityValue("SMS");
    } else {
        image = alwaysShowSMSNetwork_ || n > 1 ? "chat_bar_zim_swapped.png" : "chat_bar_zim.png";
        smsTextCounter_->setHidden(true);
        networkButton_->setAccessibilityValue(os::localized("Zelvo! Network"));
    }
    networkButton_->setImage(ui::Image::imageNamed(image), ui::ControlStateNormal);
    // With a single network other than SMS the button still works if SMS is always offered, since
    // a tap then leads to addSmsNumber.
    networkButton_->setEnabled(n > 1 || (alwaysShowSMSNetwork_ && selectedNetwork_ != kNetworkSMS));
}

void KLChatInputBar::setSelectedNetwork(unsigned network) {
    // Set before the animation, because setupForActiveNetworks chooses the picture, counter and
    // button state from it. The text is not checked here, so canSendText may turn false.
    selectedNetwork_ = network;
    ui::View::animate(0.3, [this] {
        setupForActiveNetworks();
        setNeedsDisplay();
    });
}

// With one active network and SMS not selected, a tap asks the delegate to add a number instead of
// switching. Otherwise it flips between the remote network and SMS; a selection that is neither
// stays as it is.
void KLChatInputBar::changeSelectedNetwork() {
    if (selectedNetwork_ != kNetworkSMS && numberOfActiveNetworks() == 1) {
        if (delegate_) {
            delegate_->addSmsNumber();
        }
        return;
    }
    if (selectedNetwork_ == remoteNetwork_) {
        setSelectedNetwork(kNetworkSMS);
    } else if (selectedNetwork_ == kNetworkSMS) {
        setSelectedNetwork(remoteNetwork_);
    }
}

// Focus and keyboards.

bool KLChatInputBar::becomeFirstResponder() {
    return isLandscapeLayout() ? horizontalTextInput_->becomeFirstResponder()
                               : textInput_->becomeFirstResponder();
}

void KLChatInputBar::closeTextInput() {
    if (isLandscapeLayout()) {
        horizontalTextInput_->resignFirstResponder();
    } else {
        textInput_->endEditing(true);
        textInput_->resignFirstResponder();
    }
}

void KLChatInputBar::toggleInsertionKeyboard(bool animated) {
    if (insertKeyboard_ && insertKeyboard_->superview()) {
        maybeAnimated(animated, [this] {
            // Cleared before taking focus: the did-begin-editing callbacks would toggle again
            // while it is set. The insert keyboard stays in place until keyboardDidShow removes
            // it.
            isInserting_ = false;
            becomeFirstResponder();
            insertButton_->setImage(ui::Image::imageNamed("chat_bar_insert.png"),
                                    ui::ControlStateNormal);
        });
        return;
    }
    auto& factory = insertKeyboardFactory();
    if (!factory || !superview()) {
        return;
    }
    maybeAnimated(animated, [this, &factory] {
        keyboardRect_.origin.y = frame().maxY();
        insertKeyboard_ = factory(keyboardRect_);
        if (!insertKeyboard_) {
            return;
        }
        insertKeyboard_->setTextInput(this);
        superview()->addSubview(insertKeyboard_);
        // Posting the system keyboard's own notification lets its observers react as they would to
        // the real keyboard. This bar observes it too, so keyboardRect_ is read again afterwards.
        os::Dictionary info;
        info.set(ui::KeyboardFrameEndUserInfoKey, ui::valueWithRect(keyboardRect_));
        os::NotificationCenter::defaultCenter().post(ui::KeyboardWillShowNotification,
                                                     os::unowned(window()), std::move(info));
        insertKeyboard_->setFrame(keyboardRect_);
        // Below the screen's bottom (the bar stood there, the system
        // keyboard down): it rises to the bottom, as the screen lifts the bar.
        const ui::Rect k = insertKeyboard_->frame();
        // For a superview 416 high and a keyboard at 416 with height 216, the offset is 416 - 632
        // = -216, which gives y 200.
        if (k.y() >= superview()->bounds().height()) {
            insertKeyboard_->setFrame(k.offsetBy(0, superview()->bounds().height() - k.maxY()));
        }
        // Must precede closeTextInput: ending the editing asks textViewShouldEndEditing, which
        // consults the delegate only while this is set.
        isInserting_ = true;
        insertButton_->setImage(ui::Image::imageNamed("chat_bar_keyboard.png"),
                                ui::ControlStateNormal);
        insertKeyboard_->setSavedInsertLocation(textInput_->selectedRange().location);
        closeTextInput();
    });
}

void KLChatInputBar::showInsertionKeyboardWithAnimation(bool animated) {
    // Without this test the toggle would close a keyboard that is already up.
    if (!insertKeyboard_) {
        toggleInsertionKeyboard(animated);
    }
}

// Unlike the toggle, this drops the keyboard at once and does not take focus; the argument has no
// effect.
void KLChatInputBar::hideInsertionKeyboardWithAnimation(bool) {
    if (!insertKeyboard_) {
        return;
    }
    isInserting_ = false;
    insertButton_->setImage(ui::Image::imageNamed("chat_bar_insert.png"), ui::ControlStateNormal);
    insertKeyboard_->removeFromSuperview();
    insertKeyboard_.reset();
}

void KLChatInputBar::showSendPhoto() {
    if (isInserting_ && insertKeyboard_) {
        insertKeyboard_->selectPage(2);
        return;
    }
    KLAppPreferences::sharedPreferences()->setInteger(2, kInsertionSelectionPreference);
    showInsertionKeyboardWithAnimation(true);
}

void KLChatInputBar::textViewDidBeginEditing(ui::TextView&) {
    // The toggle clears the flag before it takes focus, so a set flag means that editing began in
    // another way, and the insert keyboard has to give way.
    if (isInserting_) {
        toggleInsertionKeyboard(true);
    }
}

void KLChatInputBar::textFieldDidBeginEditing(ui::TextField&) {
    if (isInserting_) {
        toggleInsertionKeyboard(true);
    }
}

bool KLChatInputBar::textViewShouldEndEditing(ui::TextView& view) {
    if (isInserting_ && delegate_) {
        return delegate_->textInputShouldEndEditing(&view);
    }
    return true;
}

void KLChatInputBar::keyboardWillShow(const os::Notification& n) {
    if (const os::Value* v = n.userInfo.get(ui::KeyboardFrameEndUserInfoKey)) {
        if (auto r = ui::rectFromValue(*v)) {
            keyboardRect_ = *r;
        }
    }
}

// Finishes what the toggle began: with isInserting_ cleared, the insert keyboard goes once the
// system keyboard is up. While inserting, it stays.
void KLChatInputBar::keyboardDidShow() {
    if (!isInserting_) {
        hideInsertionKeyboardWithAnimation(true);
    }
}

// Rotation and drawing.

double KLChatInputBar::didRotateToWidth(double width) {
    const double before = frame().height();
    const double superHeight = superview() ? superview()->bounds().height() : frame().maxY();
    auto swap = [](ui::View& from, ui::View& to, const std::string& text, auto setText) {
        // Focus is read before hiding, and it moves only after the other input has been filled and
        // made visible.
        const bool focused = from.isFirstResponder();
        from.setHidden(true);
        setText(text);
        to.setHidden(false);
        if (focused) {
            from.resignFirstResponder();
            to.becomeFirstResponder();
        }
    };
    double h;
    double buttonY;
    double counterY;
    // The width only tells the layouts apart: exactly 320 means portrait, any other value
    // landscape.
    if (width == 320) {
        swap(*horizontalTextInput_, *textInput_, horizontalTextInput_->text(),
             [this](const std::string& t) { textInput_->setText(t); });
        // A text view still at its first height of 100 gives a bar of 64, with the buttons at 13
        // and the counter at 44.
        h = textInput_->frame().height() - 36;
        buttonY = h - 51;
        keyboardRect_ = ui::Rect(0, 0, 320, 216);
        counterY = h - 20;
    } else {
        swap(*textInput_, *horizontalTextInput_, textInput_->text(),
             [this](const std::string& t) { horizontalTextInput_->setText(t); });
        h = kLandscapeHeight;
        buttonY = 0;
        keyboardRect_ = ui::Rect(0, 0, 480, 162);
        counterY = 24;
    }
    const bool resizes = autoresizesSubviews();
    // Automatic resizing is off while the height changes, or the flexible margins would also shift
    // the buttons and the counter, which get exact positions below. It is restored so that later
    // growth keeps them at the bottom.
    setAutoresizesSubviews(false);
    setFrame(ui::Rect(frame().x(), superHeight - h, frame().width(), h));
    setAutoresizesSubviews(resizes);
    for (ui::View* b : {static_cast<ui::View*>(networkButton_.get()),
                        static_cast<ui::View*>(insertButton_.get())}) {
        ui::Rect f = b->frame();
        f.origin.y = buttonY;
        b->setFrame(f);
    }
    ui::Rect c = smsTextCounter_->frame();
    c.origin.y = counterY;
    smsTextCounter_->setFrame(c);
    setNeedsDisplay();
    // A change in height, negative when the bar shrinks: portrait measures from the fixed
    // landscape height, landscape from the height the bar had before.
    return width == 320 ? h - kLandscapeHeight : kLandscapeHeight - before;
}

void KLChatInputBar::didMoveToSuperview() {
    if (!superview()) {
        return;
    }
    const auto o = ui::Application::sharedApplication().statusBarOrientation();
    // Gives a newly added bar the layout of the current orientation. The numbers stand for the two
    // layouts, whatever the bar's real width, and the returned change is not needed here.
    didRotateToWidth(ui::isPortrait(o) ? 320 : 480);
}

void KLChatInputBar::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    if (auto background = ui::Image::imageNamed("input_bg.png")) {
        background->stretchableImage(46, 20)->drawInRect(ctx, bounds());
    }
}

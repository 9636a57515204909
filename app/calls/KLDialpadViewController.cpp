/*
 * Keeps the number being dialled in phoneNumber_ and turns key, Clear and Call touches into edits
 * of it or into a phone call. Edits go through setPhoneNumber, whose change notice copies the
 * string to the text field, so the string is the source and the field only mirrors it. Views are
 * built in loadView, wired up in viewDidLoad and released in viewDidUnload, while the number and
 * disconnect observers last as long as the controller and so must cope with having no views.
 */
#include "app/calls/KLDialpadViewController.h"

#include "app/calls/KLCallButtons.h"
#include "app/calls/KLCallScreenLinks.h"
#include "app/mediakit/ZMediaAccount.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "app/model/controllers/KLMessengerSessionNotifications.h"
#include "platform/gfx/Font.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"

namespace {

// Stands in the balance button whenever there is no account or its balance string is empty.
constexpr const char* kNoBalance = "-.--";
constexpr const char* kBalancePagePath = "/phone_calls.php";
// What keys 1 to 12 add to the number.
constexpr const char* kKeyCharacters[] = {"1", "2", "3", "4", "5", "6",
                                          "7", "8", "9", "*", "0", "#"};

std::shared_ptr<ui::Button> roundedButton(const ui::Rect& frame, const std::string& title) {
    auto button = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
    button->setFrame(frame);
    button->setTitle(title, ui::ControlStateNormal);
    return button;
}

}  // namespace

// Runs from black at the top edge to dark grey at the bottom, following the current bounds so that
// it still fits after a resize.
void KLDialpadView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    const ui::Rect b = bounds();
    const gfx::Gradient gradient(
        {ui::Color::colorWithRed(0, 0, 0), ui::Color::colorWithRed(0.2, 0.2, 0.2)}, {0, 1});
    ctx.drawLinearGradient(gradient, {b.midX(), b.y()}, {b.midX(), b.maxY()});
}

KLDialpadViewController::KLDialpadViewController() {
    // The number can change while no view is loaded, as on a disconnect; the field is then
    // skipped, and viewDidLoad sets its text later.
    numberObserver_ =
        addObserver(kPhoneNumberKey, [this](const std::string&, const os::PropertyChange&) {
            if (phoneNumberField_) {
                phoneNumberField_->setText(phoneNumber_);
            }
        });
    logout_ = os::NotificationCenter::defaultCenter().addObserver(
        kKLConnectorIMZelvoDisconnectedNotification, nullptr,
        [this](const os::Notification&) { setPhoneNumber(defaultInputDisplay()); });
}

KLDialpadViewController::~KLDialpadViewController() {
    clearTimer_.reset();
    // The keypad holds a plain pointer to this controller, which would dangle if something else
    // kept the keypad alive.
    if (keypad_) {
        keypad_->setDelegate(nullptr);
    }
}

// The value is stored before the notice goes out because the observer reads phoneNumber_ rather
// than being handed the text.
void KLDialpadViewController::setPhoneNumber(std::string number) {
    phoneNumber_ = std::move(number);
    didChangeValue(kPhoneNumberKey);
}

void KLDialpadViewController::loadView() {
    auto root = std::make_shared<KLDialpadView>(ui::Rect(0, 0, 320, 367));
    root->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                              ui::ViewAutoresizingFlexibleHeight);
    // The number as text in the middle of its field: not editable, yet not
    // drawn as a disabled field is (greyed) nor at its top.
    phoneNumberField_ = std::make_shared<ui::TextField>(ui::Rect(10, 10, 236, 44));
    phoneNumberField_->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    phoneNumberField_->setFont(gfx::Font::boldSystemFontOfSize(24));
    phoneNumberField_->setTextAlignment(gfx::TextAlignment::Center);
    phoneNumberField_->setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Center);
    phoneNumberField_->setUserInteractionEnabled(false);
    root->addSubview(phoneNumberField_);
    // Wide enough for its title with room on either side.
    clearButton_ = roundedButton(ui::Rect(254, 10, 56, 44), os::localized("Clear"));
    // dialpadButtonPressed recognises the Clear button by this tag.
    clearButton_->setTag(kClearButtonTag);
    root->addSubview(clearButton_);
    balanceButton_ = roundedButton(ui::Rect(10, 312, 100, 44), kNoBalance);
    root->addSubview(balanceButton_);
    callButton_ = std::make_shared<ui::Button>(ui::Rect(120, 312, 190, 44));
    KLCallButtons::dressFooterButton(*callButton_, "Call", KLCallButtons::kGreen);
    root->addSubview(callButton_);
    setView(root);
}

void KLDialpadViewController::viewDidLoad() {
    // Loading the view always starts from the default text, so digits typed before an unload are
    // not brought back.
    setPhoneNumber(defaultInputDisplay());
    keypad_ = KLKeypadViewController::initWithDelegate(this);
    // The keys are drawn at their own height and pressed into the frame.
    const std::shared_ptr<ui::View> pad = keypad_->view();
    const ui::Rect frame(0, 62, 320, 244);
    // Each axis is scaled on its own: a pad measuring 320 by 488 would get factors 1 and 0.5.
    // Scaling works about the centre, so the pad is placed by its centre, here (160, 184), and
    // covers y from 62 to 306, just above the footer buttons at 312.
    pad->setTransform(ui::AffineTransform::makeScale(frame.width() / pad->bounds().width(),
                                                     frame.height() / pad->bounds().height()));
    pad->setCenter(ui::Point(frame.midX(), frame.midY()));
    view()->addSubview(pad);

    // While Clear is held no other control takes touches, so digits cannot be typed into a number
    // that is being deleted.
    clearButton_->setExclusiveTouch(true);
    clearButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { clearButtonDown(); },
        ui::ControlEventTouchDown);
    // All three ways a touch can end are covered; if one were left out, deleting would go on after
    // the finger had gone.
    clearButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { clearButtonUp(); },
        ui::ControlEventTouchUpInside | ui::ControlEventTouchUpOutside |
            ui::ControlEventTouchCancel);
    balanceButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { checkBalance(); },
        ui::ControlEventTouchUpInside);
    callButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { placeCall(); },
        ui::ControlEventTouchUpInside);

    balanceButton_->setTitle(kNoBalance, ui::ControlStateNormal);
    if (const std::shared_ptr<ZMediaAccount> account =
            KLCallScreenLinks::services()->userAccount()) {
        // The account holds this callback, so a strong capture would let the account keep itself
        // alive.
        std::weak_ptr<ZMediaAccount> weak = account;
        balanceObserver_ = account->addObserver(
            "balanceString",
            [this, weak](const std::string&, const os::PropertyChange&) {
                const std::shared_ptr<ZMediaAccount> held = weak.lock();
                const std::string text = held ? held->balanceString() : "";
                if (balanceButton_) {
                    balanceButton_->setTitle(text.empty() ? kNoBalance : text,
                                             ui::ControlStateNormal);
                }
            },
            true);
    }
}

// The timer and balance observer go before the buttons because both act on this screen from
// outside. The pressed flag is cleared by hand, since a Clear button removed while held may never
// report its release.
void KLDialpadViewController::viewDidUnload() {
    clearTimer_.reset();
    clearButtonPressed_ = false;
    balanceObserver_ = os::ObserverToken();
    if (keypad_) {
        keypad_->setDelegate(nullptr);
    }
    keypad_.reset();
    clearButton_.reset();
    balanceButton_.reset();
    callButton_.reset();
    phoneNumberField_.reset();
}

// Keys count from 1 and the table from 0, so key 10 adds "*", key 11 adds "0" and key 12 adds "#".
// Other values are ignored.
void KLDialpadViewController::keyPressed(int32_t key) {
    if (key >= 1 && key <= 12) {
        setPhoneNumber(phoneNumber_ + kKeyCharacters[key - 1]);
    }
}

// Holding the 0 key replaces the last character instead of adding one, so the "0" that the press
// itself entered becomes "+": "0" turns into "+". An empty number is left alone, as back() needs a
// character.
void KLDialpadViewController::keyPressLong(int32_t key) {
    if (key == 11 && !phoneNumber_.empty()) {
        std::string number = phoneNumber_;
        number.back() = '+';
        setPhoneNumber(std::move(number));
    }
}

void KLDialpadViewController::dialpadButtonPressed(const ui::View& sender) {
    if (sender.tag() == kClearButtonTag) {
        deleteLastCharacter();
    }
}

void KLDialpadViewController::deleteLastCharacter() {
    // On an empty string size() - 1 would wrap round to a huge value.
    if (!phoneNumber_.empty()) {
        setPhoneNumber(phoneNumber_.substr(0, phoneNumber_.size() - 1));
    }
}

// Deletes once at once, then again after each interval while the button is held: a press lasting
// two and a half intervals removes three characters. A new press replaces any timer left from the
// last one.
void KLDialpadViewController::clearButtonDown() {
    clearButtonPressed_ = true;
    deleteLastCharacter();
    clearTimer_ =
        os::RunLoop::main().makeTimerAfter(kClearRepeatInterval, kClearRepeatInterval, [this] {
            if (clearButtonPressed_) {
                deleteLastCharacter();
            } else {
                // The timer ends itself on the first tick after release, without deleting anything
                // on that tick.
                clearTimer_.reset();
            }
        });
}

void KLDialpadViewController::clearButtonUp() {
    // Only the flag changes here; the timer sees it at its next tick.
    clearButtonPressed_ = false;
}

// Nothing is dialled for an empty number or a single "*", "+" or "#", and the text stays as it
// was. Longer strings of symbols are passed on.
void KLDialpadViewController::placeCall() {
    const std::string& n = phoneNumber_;
    if (n.empty() || n == "*" || n == "+" || n == "#") {
        return;
    }
    // Copied so that the number being called stays fixed even if phoneNumber_ changes while the
    // call is being placed.
    const std::string number = n;
    KLCallScreenLinks::services()->makePstnCallFor(number);
    // The service returns nothing, so the field goes back to its default whether or not the call
    // was accepted.
    setPhoneNumber(defaultInputDisplay());
}

void KLDialpadViewController::checkBalance() {
    // The page path brings its own leading slash, so the host is joined to it directly.
    ui::Application::sharedApplication().openURL("https://" + zmediavoice::voiceWebHost() +
                                                 kBalancePagePath);
}

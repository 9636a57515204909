/*
 * Draws a grid of keys and turns each key's touch phases into delegate calls, tones and timers.
 * The keys share one action, toneButton, which recovers the key number from the sender's tag and
 * hands it to keyDown or keyUp. Those two meet in two timer maps indexed by key number: one holds
 * the long press still to come, the other the tone stop still due, and erasing or replacing an
 * entry cancels its timer. The tone player arrives later than the view, so a press before then is
 * reported but makes no sound.
 */
#include "app/calls/KLKeypadViewController.h"

#include <chrono>

#include "app/calls/KLTonePlayer.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

namespace {

// A third of the 320-point view, about 106.67, so three columns fill a row exactly.
constexpr double kKeyWidth = 320.0 / 3;
constexpr double kKeyHeight = 65;
constexpr auto kLongPressDelay = std::chrono::seconds(1);
constexpr auto kStopDelay = std::chrono::milliseconds(100);
constexpr auto kSetUpDelay = std::chrono::milliseconds(300);
// Squared points a touch may move between two moves and still press long.
constexpr double kMoveLimitSquared = 100;

const char* const kTitles[KLKeypadViewController::kKeyCount] = {"1", "2", "3", "4", "5", "6",
                                                                "7", "8", "9", "*", "0", "#"};
const char* const kLetters[8] = {"ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};
const float kRowTones[4] = {697, 770, 852, 941};
const float kColumnTones[3] = {1209, 1336, 1477};

// Key numbers start at 1 and the arrays at 0, so the lookups below ask here before they subtract
// 1.
bool isKey(int32_t key) {
    return key >= 1 && key <= KLKeypadViewController::kKeyCount;
}

}  // namespace

// Keys run row by row, three to a row, so the zero-based key divided by 3 is the row. Key 11 gives
// 10 / 3 = 3 and thus 941 Hz; a number outside the keypad gives 0.
float KLKeypadViewController::rowToneOfKey(int32_t key) {
    return isKey(key) ? kRowTones[(key - 1) / 3] : 0;
}

// The remainder picks the column: key 11 gives 10 % 3 = 1 and thus 1336 Hz.
float KLKeypadViewController::columnToneOfKey(int32_t key) {
    return isKey(key) ? kColumnTones[(key - 1) % 3] : 0;
}

KLKeypadViewController::KLKeypadViewController() = default;

std::shared_ptr<KLKeypadViewController> KLKeypadViewController::initWithDelegate(
    KLKeypadViewControllerDelegate* delegate) {
    auto keypad = std::make_shared<KLKeypadViewController>();
    keypad->setDelegate(delegate);
    keypad->setPlayTones(true);
    return keypad;
}

KLKeypadViewController::~KLKeypadViewController() = default;

ui::Button* KLKeypadViewController::buttonForKey(int32_t key) const {
    return isKey(key) ? buttons_[key - 1].get() : nullptr;
}

void KLKeypadViewController::loadView() {
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 4 * kKeyHeight));
    view->setBackgroundColor(ui::Color::colorWithWhite(0.12, 0.9));
    for (int i = 0; i < kKeyCount; ++i) {
        // Both operations on i are integer ones: index 10, the "0" key, lands in column 1 of row
        // 3, at x about 106.67 and y 195.
        const ui::Rect frame((i % 3) * kKeyWidth, (i / 3) * kKeyHeight, kKeyWidth, kKeyHeight);
        auto button = std::make_shared<ui::Button>(frame);
        button->setTag(kKeyTagBase + i + 1);
        button->setBackgroundImage(ui::Image::imageNamed("keypad_key.png"), ui::ControlStateNormal);
        button->setBackgroundImage(ui::Image::imageNamed("keypad_key_press.png"),
                                   ui::ControlStateHighlighted);
        button->titleLabel().setFont(ui::Font::boldSystemFontOfSize(30));
        button->setTitleColor(ui::Color::whiteColor(), ui::ControlStateNormal);
        button->setTitleEdgeInsets(ui::EdgeInsets{0, 0, 14, 0});
        view->addSubview(button);
        buttons_[i] = button;
    }
    for (int i = 0; i < 8; ++i) {
        auto label = std::make_shared<ui::Label>(ui::Rect(0, kKeyHeight - 22, kKeyWidth, 14));
        label->setFont(ui::Font::systemFontOfSize(11));
        label->setTextColor(ui::Color::colorWithWhite(0.8));
        label->setBackgroundColor(ui::Color::clearColor());
        label->setTextAlignment(ui::TextAlignment::Center);
        // The label lies on top of its button and must let touches through, or a press on the
        // letters could miss the key.
        label->setUserInteractionEnabled(false);
        // Shifted by one because key 1 has no letters: label 0, "ABC", sits on buttons_[1], the
        // "2" key.
        buttons_[i + 1]->addSubview(label);
        letterLabels_[i] = label;
    }
    setView(view);
}

void KLKeypadViewController::viewDidLoad() {
    for (int i = 0; i < kKeyCount; ++i) {
        ui::Button& button = *buttons_[i];
        // "*" and "#" keep the titles the interface gives them.
        button.setTitle(i == 9 || i == 11 ? kTitles[i] : os::localized(kTitles[i]),
                        ui::ControlStateNormal);
        button.setAccessibilityLabel(kTitles[i]);
        // The drags are the moves the long press watches.
        button.addTarget(
            this,
            [this](ui::Control& sender, const ui::Event* event) {
                toneButton(static_cast<ui::Button&>(sender), event);
            },
            ui::ControlEventTouchDown | ui::ControlEventTouchUpInside |
                ui::ControlEventTouchUpOutside | ui::ControlEventTouchCancel |
                ui::ControlEventTouchDragInside | ui::ControlEventTouchDragOutside);
        // toneButton credits each touch of an event to the key that sent it, so two keys should
        // not be held at the same time.
        button.setExclusiveTouch(true);
    }
    for (int i = 0; i < 8; ++i) {
        letterLabels_[i]->setText(os::localized(kLetters[i]));
    }
    // Kept in a member so that viewDidUnload can cancel it when the view goes away within the
    // delay.
    setUpTimer_ = os::RunLoop::main().makeTimerAfter(kSetUpDelay, os::Duration::zero(),
                                                     [this] { setUpTonePlayer(); });
}

void KLKeypadViewController::viewDidUnload() {
    setUpTimer_.reset();
    // Without this, a key held down during the unload would still report a long press to the
    // delegate.
    longPresses_.clear();
    pendingStops_.clear();
    tonePlayer_.reset();
    for (auto& button : buttons_) {
        button.reset();
    }
    for (auto& label : letterLabels_) {
        label.reset();
    }
}

void KLKeypadViewController::setUpTonePlayer() {
    tonePlayer_ = std::make_unique<KLTonePlayer>();
    for (int32_t key = 1; key <= kKeyCount; ++key) {
        // The pair is registered under the key number as text, "1" to "12", the same name that
        // keyDown plays and keyUp stops. Key 1 pairs 697 Hz with 1209 Hz.
        tonePlayer_->addTones({KLTone::toneWithFrequency(rowToneOfKey(key)),
                               KLTone::toneWithFrequency(columnToneOfKey(key))},
                              std::to_string(key));
    }
}

void KLKeypadViewController::toneButton(ui::Button& sender, const ui::Event* event) {
    const int32_t key = sender.tag() - kKeyTagBase;
    if (!isKey(key)) {
        return;
    }
    // Without an event there is no phase to read, so the call counts as a release.
    if (event == nullptr) {
        keyUp(key);
        return;
    }
    for (const std::shared_ptr<ui::Touch>& touch : event->allTouches()) {
        switch (touch->phase()) {
            case ui::TouchPhase::Began:
                keyDown(key);
                break;
            case ui::TouchPhase::Ended:
            case ui::TouchPhase::Cancelled:
                keyUp(key);
                break;
            case ui::TouchPhase::Moved: {
                const ui::Point now = touch->locationInView(nullptr);
                const ui::Point before = touch->previousLocationInView(nullptr);
                const double dx = now.x - before.x;
                const double dy = now.y - before.y;
                // Squares are compared, which saves a root: a step of 6 by 8 gives 36 + 64 = 100
                // and keeps the long press, while 7 by 8 gives 113 and drops it. Steps are judged
                // singly, so a slow drift does not add up.
                if (dx * dx + dy * dy > kMoveLimitSquared) {
                    longPresses_.erase(key);
                }
                break;
            }
            case ui::TouchPhase::Stationary:
                break;
        }
    }
}

void KLKeypadViewController::keyDown(int32_t key) {
    longPresses_.erase(key);
    if (playTones_ && tonePlayer_) {
        // A stop still due from the key's last press would end this one.
        pendingStops_.erase(key);
        tonePlayer_->playForKey(std::to_string(key));
    }
    if (delegate_ != nullptr) {
        delegate_->keyPressed(key);
    }
    // Armed after keyPressed, so the delegate hears of the press before the long press; the dial
    // pad needs that order to replace the "0" it has just added.
    longPresses_[key] =
        os::RunLoop::main().makeTimerAfter(kLongPressDelay, os::Duration::zero(), [this, key] {
            if (delegate_ != nullptr) {
                delegate_->keyPressLong(key);
            }
        });
}

void KLKeypadViewController::keyUp(int32_t key) {
    longPresses_.erase(key);
    if (playTones_ && tonePlayer_) {
        // A brief tap still sounds for about 0.1 s this way. Storing by key means that a second
        // release replaces the stop still due instead of adding another.
        pendingStops_[key] =
            os::RunLoop::main().makeTimerAfter(kStopDelay, os::Duration::zero(), [this, key] {
                if (tonePlayer_) {
                    tonePlayer_->stop(std::to_string(key));
                }
            });
    }
}

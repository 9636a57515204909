/*
 * Owns a small panel of call buttons and mirrors one call's state onto them. The constructor
 * builds the panel and fills slots 0 to 2, which leaves slot 3 to a derived set. Showing the panel
 * stores the active call in call_ and registers three observers on it; hiding it resets the
 * observers and lets the call go. observing_ guards both ends, so a repeated show or hide neither
 * registers nor tears down twice.
 */
#include "app/calls/KLMediaCallControlsViewControllerBase.h"

#include "app/calls/KLCallButtons.h"
#include "app/calls/KLCallScreenLinks.h"
#include "app/mediakit/ZMediaCall.h"
#include "platform/ui/Button.h"

namespace {

constexpr double kButtonWidth = 132;
constexpr double kButtonHeight = 76;
constexpr double kGap = 8;

}  // namespace

// Two columns and two rows with a gap around each: 2 * 132 + 3 * 8 = 288 wide and 2 * 76 + 3 * 8 =
// 176 high. The view is made in the initializer because addButton puts the buttons into it.
KLMediaCallControlsViewControllerBase::KLMediaCallControlsViewControllerBase()
    : view_(std::make_shared<ui::View>(
          ui::Rect(0, 0, 2 * kButtonWidth + 3 * kGap, 2 * kButtonHeight + 3 * kGap))) {
    view_->setBackgroundColor(ui::Color::colorWithWhite(0, 0.55));
    muteButton_ = addButton(0, "icn_dialog_glyph_mic_off.png", "mute");
    speakerButton_ = addButton(1, "icn_dialog_glyph_speaker.png", "speaker");
    holdButton_ = addButton(2, "icn_dialog_glyph_pause.png", "hold");
}

KLMediaCallControlsViewControllerBase::~KLMediaCallControlsViewControllerBase() = default;

std::shared_ptr<ui::Button> KLMediaCallControlsViewControllerBase::addButton(int slot,
                                                                             const char* glyph,
                                                                             const char* label) {
    // Slot 3 is column 1 of row 1, so x = 8 + 140 = 148 and y = 8 + 84 = 92.
    const double x = kGap + (slot % 2) * (kButtonWidth + kGap);
    const double y = kGap + (slot / 2) * (kButtonHeight + kGap);
    auto button = std::make_shared<ui::Button>(ui::Rect(x, y, kButtonWidth, kButtonHeight));
    KLCallButtons::dressGlyphButton(*button, glyph);
    button->setBackgroundImage(ui::Image::imageNamed("call_control_selected.png"),
                               ui::ControlStateSelected);
    button->setBackgroundImage(ui::Image::imageNamed("call_control_selected.png"),
                               ui::ControlStateHighlighted);
    button->setAccessibilityLabel(label);
    view_->addSubview(button);
    return button;
}

void KLMediaCallControlsViewControllerBase::showViewAndStartObservingActiveCall() {
    if (const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall()) {
        // The route has no observer in this class, so each show reads it afresh, even when
        // observation is already running.
        speakerButton_->setSelected(call->isAudioPlayingOnSpeaker());
    }
    startObserving();
    view_->setHidden(false);
}

void KLMediaCallControlsViewControllerBase::hideViewAndStopObservingActiveCall() {
    view_->setHidden(true);
    stopObserving();
}

void KLMediaCallControlsViewControllerBase::startObserving() {
    std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    // A set that is already observing stays with the call it stored, so it has to be hidden before
    // it can follow another one.
    if (!call || observing_) {
        return;
    }
    call_ = call;
    // The callbacks use a raw pointer and do not own the call; call_ keeps it alive for them. The
    // tokens are declared after call_, so they are also destroyed before it.
    ZMediaCall* observed = call.get();
    onHold_ = observed->addObserver(
        kZMediaCallOnHoldKey,
        [this, observed](const std::string&, const os::PropertyChange&) {
            holdButton_->setSelected(observed->onHold());
        },
        true);
    isMuted_ = observed->addObserver(
        kZMediaCallIsMutedKey,
        [this, observed](const std::string&, const os::PropertyChange&) {
            muteButton_->setSelected(observed->isMuted());
        },
        true);
    connected_ = observed->addObserver(
        kZMediaCallConnectedKey,
        [this, observed](const std::string&, const os::PropertyChange&) {
            holdButton_->setEnabled(observed->connected());
        },
        true);
    observing_ = true;
}

void KLMediaCallControlsViewControllerBase::stopObserving() {
    if (!observing_) {
        return;
    }
    // The tokens go before the call they watch.
    onHold_.reset();
    isMuted_.reset();
    connected_.reset();
    call_.reset();
    holdButton_->setSelected(false);
    muteButton_->setSelected(false);
    observing_ = false;
}

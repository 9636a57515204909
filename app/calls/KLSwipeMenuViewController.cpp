/*
 * Runs a strip of four buttons for one identity and reports presses to a delegate. loadView builds
 * the strip and its buttons; viewDidLoad then makes the controller the strip's delegate, so a
 * later placement or redraw leads through updateSwipeViewForDisplay to setUpButtons, which asks
 * the call services what the identity supports. Presses go the other way, through tellDelegateSoon
 * and the main run loop. The strip holds a plain pointer back to the controller, which
 * viewDidUnload and the destructor clear.
 */
#include "app/calls/KLSwipeMenuViewController.h"

#include "app/calls/KLCallScreenLinks.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/Button.h"

namespace {

// The menu as the contact screens hold it.
class SwipeMenu : public KLSwipeMenu {
  public:
    // The controller has to be owned by a shared_ptr, since tellDelegateSoon relies on
    // weak_from_this.
    SwipeMenu() : controller_(std::make_shared<KLSwipeMenuViewController>()) {}
    void setDelegate(KLSwipeMenuDelegate* delegate) override { controller_->setDelegate(delegate); }
    void setIdentity(const std::shared_ptr<KLIdentity>& identity) override {
        controller_->setIdentity(identity);
    }
    std::shared_ptr<ui::View> view() override { return controller_->view(); }

  private:
    std::shared_ptr<KLSwipeMenuViewController> controller_;
};

}  // namespace

KLSwipeMenuViewController::KLSwipeMenuViewController() = default;

KLSwipeMenuViewController::~KLSwipeMenuViewController() {
    delegate_ = nullptr;
    identity_.reset();
    if (swipeMenuView_) {
        // view() hands out shared ownership, so the strip may outlive the controller and would
        // otherwise call a dangling delegate.
        swipeMenuView_->setDelegate(nullptr);
    }
}

std::unique_ptr<KLSwipeMenu> KLSwipeMenuViewController::makeSwipeMenu() {
    return std::make_unique<SwipeMenu>();
}

void KLSwipeMenuViewController::setIdentity(const std::shared_ptr<KLIdentity>& identity) {
    // Nothing is refreshed here: the buttons follow the new identity at the strip's next placement
    // or setNeedsDisplay.
    identity_ = identity;
}

std::shared_ptr<ui::Button> KLSwipeMenuViewController::makeButton(
    const char* image, const char* label, void (KLSwipeMenuViewController::*action)()) {
    auto button = std::make_shared<ui::Button>();
    button->setImage(ui::Image::imageNamed(image), ui::ControlStateNormal);
    button->setAccessibilityLabel(label);
    button->addTarget(
        this, [this, action](ui::Control&, const ui::Event*) { (this->*action)(); },
        ui::ControlEventTouchUpInside);
    // swipeMenuView_ must exist by now. The order in which buttons are added is their order from
    // left to right, as the strip lays out its subviews in sequence.
    swipeMenuView_->addSubview(button);
    return button;
}

void KLSwipeMenuViewController::loadView() {
    swipeMenuView_ =
        std::make_shared<KLSwipeMenuView>(ui::Rect(0, 0, 320, KLSwipeMenuView::kRowHeight));
    swipeMenuView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                        ui::ViewAutoresizingFlexibleHeight);
    pictureButton_ = makeButton("swipe_menu_photo.png", "picture",
                                &KLSwipeMenuViewController::pressedPictureButton);
    voiceButton_ = makeButton("swipe_menu_mic.png", "voice call",
                              &KLSwipeMenuViewController::pressedVoiceButton);
    smsButton_ = makeButton("swipe_menu_sms.png", "text message",
                            &KLSwipeMenuViewController::pressedSmsButton);
    videoButton_ = makeButton("swipe_menu_camera.png", "video call",
                              &KLSwipeMenuViewController::pressedVideoButton);
    setView(swipeMenuView_);
}

void KLSwipeMenuViewController::viewDidLoad() {
    view()->setBackgroundColor(
        ui::Color::colorWithPatternImage(ui::Image::imageNamed("swipe_menu_background.png")));
    swipeMenuView_->setDelegate(this);
    deviceFeatures_ = KLCallScreenLinks::services()->deviceFeatures();
}

void KLSwipeMenuViewController::viewDidUnload() {
    if (swipeMenuView_) {
        swipeMenuView_->setDelegate(nullptr);
    }
    swipeMenuView_.reset();
    pictureButton_.reset();
    voiceButton_.reset();
    smsButton_.reset();
    videoButton_.reset();
}

void KLSwipeMenuViewController::updateSwipeViewForDisplay(KLSwipeMenuView&) {
    setUpButtons();
}

void KLSwipeMenuViewController::setUpButtons() {
    // loadView creates the video button last, so its presence means that the other buttons exist
    // too; after viewDidUnload it is null and the call does nothing.
    if (!isViewLoaded() || !videoButton_) {
        return;
    }
    const auto services = KLCallScreenLinks::services();
    videoButton_->setEnabled(
        services->identitySupportsInteraction(identity_, kKLInteractionVideoCall));
    voiceButton_->setEnabled(
        services->identitySupportsInteraction(identity_, kKLInteractionVoiceCall));
    pictureButton_->setEnabled(
        services->identitySupportsInteraction(identity_, kKLInteractionFileTransfer));
}

// The queued lambda holds the controller weakly: if it is gone by the next pass, the lock fails
// and delegate_ is not read. Because delegate_ is looked up at that later time, a delegate cleared
// or replaced after the press is respected.
void KLSwipeMenuViewController::tellDelegateSoon(std::function<void(KLSwipeMenuDelegate&)> tell) {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    os::RunLoop::main().performSoon([weak, this, tell = std::move(tell)] {
        if (weak.lock() && delegate_ != nullptr) {
            tell(*delegate_);
        }
    });
}

void KLSwipeMenuViewController::pressedPictureButton() {
    tellDelegateSoon([](KLSwipeMenuDelegate& d) { d.pictureButtonPressed(); });
}

void KLSwipeMenuViewController::pressedVoiceButton() {
    tellDelegateSoon([](KLSwipeMenuDelegate& d) { d.voiceButtonPressed(); });
}

void KLSwipeMenuViewController::pressedSmsButton() {
    tellDelegateSoon([](KLSwipeMenuDelegate& d) { d.smsButtonPressed(); });
}

void KLSwipeMenuViewController::pressedVideoButton() {
    tellDelegateSoon([](KLSwipeMenuDelegate& d) { d.videoButtonPressed(); });
}

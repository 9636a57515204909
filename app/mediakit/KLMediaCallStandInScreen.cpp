/*
 * Shows one call at a time through a private view controller made anew for each presentation.
 * present() takes the old controller down, makes one for the call and puts it over the root
 * screen; the controller then follows the call's status string by itself and redraws in refresh().
 * The buttons act directly on the call, while ringing_ decides which of them are visible.
 * Dismissing drops the controller, after which startShowingActiveCall() and text() find nothing to
 * work on.
 */
#include "app/mediakit/KLMediaCallStandInScreen.h"

#include <vector>

#include "app/mediakit/ZMediaCall.h"
#include "platform/os/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

std::string partyOf(const ZMediaCall& call) {
    const auto& remote = call.remoteCallerID();
    return remote != nullptr ? remote->displayID() : std::string();
}

}  // namespace

class KLMediaCallStandInScreen::Controller : public ui::ViewController {
  public:
    Controller(std::shared_ptr<ZMediaCall> call, bool incoming)
        : call_(std::move(call)), ringing_(incoming) {}

    void viewDidLoad() override {
        const std::shared_ptr<ui::View> root = view();
        const double width = root->bounds().size.width;
        party_ = std::make_shared<ui::Label>(ui::Rect(20, 80, width - 40, 30));
        status_ = std::make_shared<ui::Label>(ui::Rect(20, 120, width - 40, 24));
        root->addSubview(party_);
        root->addSubview(status_);
        answer_ =
            addButton("Answer", ui::Rect(20, 200, (width - 60) / 2, 44), [this] { answer(); });
        // With a width of 320 the two buttons are (320 - 60) / 2 = 130 wide: Answer spans 20 to
        // 150 and Decline 170 to 300, with gaps of 20.
        decline_ = addButton("Decline", ui::Rect(40 + (width - 60) / 2, 200, (width - 60) / 2, 44),
                             [this] { call_->declineCall(); });
        hangUp_ =
            addButton("Hang Up", ui::Rect(20, 260, width - 40, 44), [this] { call_->hangup(); });
        // Registered after the labels and buttons are made, since refresh() uses all of them. The
        // refresh() below shows the status the call already has.
        status_observer_ = call_->addObserver(
            kZMediaCallStatusStringKey,
            [this](const std::string&, const os::PropertyChange&) { refresh(); });
        refresh();
    }

    void connected() {
        // An incoming call that connects swaps Answer and Decline for Hang Up; for an outgoing one
        // ringing_ is already false.
        ringing_ = false;
        refresh();
    }

    std::string text() const { return partyOf(*call_) + "\n" + call_->statusString(); }

  private:
    std::shared_ptr<ui::Button> addButton(const char* title, const ui::Rect& frame,
                                          std::function<void()> action) {
        auto button = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
        button->setFrame(frame);
        button->setTitle(title, ui::ControlStateNormal);
        button->addAction(
            [action = std::move(action)](ui::Control&, const ui::Event*) { action(); },
            ui::ControlEventTouchUpInside);
        view()->addSubview(button);
        return button;
    }
    void answer() {
        // Cleared before acceptCall(), so a status change during that call already redraws with
        // Hang Up visible.
        ringing_ = false;
        call_->acceptCall();
        refresh();
    }
    void refresh() {
        // connected() can come before the view is loaded, when no label or button exists yet;
        // viewDidLoad() draws the state later.
        if (!party_) {
            return;
        }
        party_->setText(partyOf(*call_));
        status_->setText(call_->statusString());
        answer_->setHidden(!ringing_);
        decline_->setHidden(!ringing_);
        hangUp_->setHidden(ringing_);
    }

    std::shared_ptr<ZMediaCall> call_;
    bool ringing_;
    std::shared_ptr<ui::Label> party_;
    std::shared_ptr<ui::Label> status_;
    std::shared_ptr<ui::Button> answer_;
    std::shared_ptr<ui::Button> decline_;
    std::shared_ptr<ui::Button> hangUp_;
    // Declared last and so destroyed first, ahead of the views its block redraws.
    os::ObserverToken status_observer_;
};

KLMediaCallStandInScreen::KLMediaCallStandInScreen() = default;

// A screen still shown stays with the screen that presents it.
KLMediaCallStandInScreen::~KLMediaCallStandInScreen() = default;

void KLMediaCallStandInScreen::present(const std::shared_ptr<ZMediaCall>& call, bool incoming) {
    // The old screen goes first, so presenting the same call again, as continueIncomingCall() may,
    // does not stack two screens.
    dismissCallView();
    controller_ = std::make_shared<Controller>(call, incoming);
    ui::Window* window = ui::Application::sharedApplication().keyWindow();
    if (window != nullptr && window->rootViewController() != nullptr) {
        window->rootViewController()->presentModalViewController(controller_, true);
    } else {
        controller_->view();  // no window: the screen is made, not shown
    }
}

void KLMediaCallStandInScreen::showOutgoingCallViewFor(const std::shared_ptr<ZMediaCall>& call) {
    present(call, false);
    // Started after present(), so the controller for the call exists before the call begins to
    // change.
    call->startOutgoingCall();
}

void KLMediaCallStandInScreen::showIncomingCallViewFor(const std::shared_ptr<ZMediaCall>& call) {
    present(call, true);
}

void KLMediaCallStandInScreen::showLocalNotificationFor(const std::shared_ptr<ZMediaCall>&) {
    // No notifications outside the application here: the call waits for
    // the application to come back (continueIncomingCall).
    os::log("KLMediaCallStandInScreen: incoming call while in the background");
}

void KLMediaCallStandInScreen::continueIncomingCall(const std::shared_ptr<ZMediaCall>& call) {
    present(call, true);
}

void KLMediaCallStandInScreen::startShowingActiveCall() {
    if (controller_) {
        controller_->connected();
    }
}

void KLMediaCallStandInScreen::dismissCallView() {
    if (!controller_) {
        return;
    }
    // The move empties controller_ before the dismissal, so a nested call returns at the check
    // above, and the local pointer keeps the controller alive until the end here.
    const std::shared_ptr<Controller> controller = std::move(controller_);
    if (ui::ViewController* presenting = controller->presentingViewController()) {
        presenting->dismissModalViewControllerAnimated(false);
    }
}

std::shared_ptr<ui::ViewController> KLMediaCallStandInScreen::controller() const {
    return controller_;
}

std::string KLMediaCallStandInScreen::text() const {
    return controller_ ? controller_->text() : std::string();
}

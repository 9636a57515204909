/*
 * Builds and drives the full-screen call view: it lays out the header, centre area and footers,
 * fills them in for a placed or ringing call, and gives the window back when the call ends. The
 * show methods take a call as argument, while the button, rotation and end-of-call handlers ask
 * KLCallScreenLinks::activeCall() for it. A call goes through a show method, then
 * startShowingActiveCall, then dismissCallView, which undoes what the first two set going. The
 * video views last for one call and are made again for the next, while the footers and control
 * sets are kept and shown or hidden. Voice and video calls part at isVideo in nearly every step.
 */
#include "app/calls/KLMediaCallViewController.h"

#include <cstdio>

#include "app/calls/KLCallButtons.h"
#include "app/calls/KLCallScreenLinks.h"
#include "app/calls/KLMediaCallVideoControlsViewController.h"
#include "app/calls/KLMediaCallVoiceControlsViewController.h"
#include "app/mediakit/ZMediaCall.h"
#include "app/model/KLContact.h"
#include "platform/os/Bundle.h"
#include "platform/os/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LocalNotification.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace {

// These strings are keys that go through os::localized at each use. The two incoming messages
// start in lower case because a name or ID stands before them, and the line break in the video one
// suits the two-line message label.
constexpr const char* kCallingMessage = "Calling...";
constexpr const char* kIncomingVoiceMessage = "is calling you...";
constexpr const char* kIncomingVideoMessage = "is inviting you to a\r\nvideo call...";
constexpr const char* kOnHold = "On Hold";
// The heights fit together on a 480-point screen: the view starts 20 points down and is 460 high,
// the header takes 0 to 96, the centre 96 to 380 (284 points) and the footer 380 to 460. Change
// one and the others must follow.
constexpr double kHeaderHeight = 96;
constexpr double kFooterTop = 380;
constexpr double kFooterHeight = 80;
constexpr double kLocalWidth = 132;
constexpr double kLocalHeight = 108;
constexpr double kLocalMargin = 10;
// How long after the screen has gone a touch that begins on its footer's
// place is held off: a tap aimed at End Call (or Accept, Decline) as the
// peer ends the call does not land on the tab bar the screen uncovers.
constexpr double kEndedCallTouchGrace = 1.0;

bool isVideo(const ZMediaCall& call) {
    return call.callType() == kZMediaCallTypeVideo;
}

// Gives an empty string when the call has no remote caller ID, so the contact lookup and the
// notifications must cope with an empty ID.
std::string remoteDisplayID(const ZMediaCall& call) {
    return call.remoteCallerID() ? call.remoteCallerID()->displayID() : std::string();
}

// The contact of the remote party (made when the address book has none).
std::shared_ptr<KLContact> remoteContact(const ZMediaCall& call) {
    return KLCallScreenLinks::services()->contactForCaller(remoteDisplayID(call));
}

// Prefers the full name and falls back to the contact's display name when that is empty. A null
// contact gives an empty string, so callers need no check of their own.
std::string nameOf(const std::shared_ptr<KLContact>& contact) {
    if (!contact) {
        return "";
    }
    const std::string full = contact->fullName();
    return full.empty() ? contact->displayName() : full;
}

std::shared_ptr<ui::Label> makeLabel(const ui::Rect& frame, double size, bool bold) {
    auto label = std::make_shared<ui::Label>(frame);
    label->setFont(bold ? ui::Font::boldSystemFontOfSize(size) : ui::Font::systemFontOfSize(size));
    label->setTextColor(ui::Color::whiteColor());
    label->setBackgroundColor(ui::Color::clearColor());
    return label;
}

// Starts hidden, since a hold label has nothing to say until the call goes on hold. The dark,
// partly transparent background keeps the white text readable over a video picture.
std::shared_ptr<ui::Label> makeHoldLabel(const ui::Rect& frame) {
    auto label = makeLabel(frame, 17, true);
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setBackgroundColor(ui::Color::colorWithWhite(0, 0.6));
    KLCallButtons::addWhiteRoundBorder(*label);
    label->setText(os::localized(kOnHold));
    // "On Remote Hold" too fits its frame.
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumFontSize(10);
    label->setHidden(true);
    return label;
}

// Takes the notification by value, so the changes made here stay out of the caller's copy. The
// remote display ID is stored under the key, and the key ("IncomingCall" or "ResumeCall") is what
// tells the two kinds of notification apart.
void present(ui::LocalNotification notification, const std::string& key, const std::string& id) {
    notification.userInfo.set(key, id);
    notification.hasAction = true;
    ui::LocalNotifications::shared().presentLocalNotificationNow(notification);
}

}  // namespace

// The screen's own view: a touch that ends on it during a video call shows
// or hides the controls.
class KLMediaCallViewController::CallView : public ui::View {
  public:
    CallView(const ui::Rect& frame, KLMediaCallViewController& owner)
        : ui::View(frame), owner_(owner) {}
    void touchesEnded(const ui::TouchSet&, const ui::Event&) override {
        const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
        if (call && isVideo(*call)) {
            owner_.toggleControls();
        }
    }

  private:
    KLMediaCallViewController& owner_;
};

// Use this rather than the constructor alone: init() makes the footers and video views and wires
// the control sets, none of which the constructor does.
std::shared_ptr<KLMediaCallViewController> KLMediaCallViewController::create() {
    auto screen = std::make_shared<KLMediaCallViewController>();
    screen->init();
    return screen;
}

// The constructor and destructor are defined here because the header only forward-declares the two
// control-set classes, and unique_ptr needs the complete type to delete them.
KLMediaCallViewController::KLMediaCallViewController()
    : voiceControls_(std::make_unique<KLMediaCallVoiceControlsViewController>()),
      videoControls_(std::make_unique<KLMediaCallVideoControlsViewController>()) {}

KLMediaCallViewController::~KLMediaCallViewController() {
    callTimer_.reset();
    controlsTimer_.reset();
    holdObserver_.reset();
    proximityObserver_.reset();
    // The video view holds a plain pointer to this object as its delegate and is shared, so it
    // could outlive the screen. Clearing the delegate keeps it from calling a destroyed object.
    if (remoteView_) {
        remoteView_->setDelegate(nullptr);
    }
}

void KLMediaCallViewController::init() {
    makeFootersAndVideoViews();
    wireControlSets();
}

// 65 gives "1:05", 3599 gives "59:59" and 3600 gives "1:00:00". Even the largest uint64_t has only
// 16 digits of hours, so the text needs at most 23 bytes with its terminator and fits the buffer.
std::string KLMediaCallViewController::timerText(uint64_t seconds) {
    const uint64_t hours = seconds / 3600;
    char text[48];
    if (hours == 0) {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02d:%02d", static_cast<unsigned long long>(hours),
                      static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
    }
    return text;
}

// The two sideways values don't follow numeric order: 4 gives 1 while 3 stays 3. Any other number,
// such as 0, gives no value, which updateVideoOrientation treats as "leave everything as it is".
std::optional<int> KLMediaCallViewController::deviceRotationForOrientation(int orientation) {
    switch (orientation) {
        case 1:
            return 0;
        case 2:
            return 2;
        case 4:
            return 1;
        case 3:
            return 3;
        default:
            return std::nullopt;
    }
}

void KLMediaCallViewController::loadView() {
    const ui::Rect screen = ui::Screen::mainScreen().bounds();
    auto view =
        std::make_shared<CallView>(ui::Rect(0, 20, screen.width(), screen.height() - 20), *this);
    view->setBackgroundColor(ui::Color::colorWithRed(0.09, 0.11, 0.16));
    headerView_ = std::make_shared<ui::View>(ui::Rect(0, 0, screen.width(), kHeaderHeight));
    headerView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    displayImageView_ = std::make_shared<ui::ImageView>(ui::Rect(12, 12, 72, 72));
    displayImageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    displayImageView_->setClipsToBounds(true);
    iconImageView_ = std::make_shared<ui::ImageView>(ui::Rect(96, 18, 20, 20));
    nameLabel_ = makeLabel(ui::Rect(122, 12, 188, 30), 20, true);
    messageLabel_ = makeLabel(ui::Rect(96, 44, 214, 40), 15, false);
    messageLabel_->setNumberOfLines(2);
    // Lies over the same part of the header as messageLabel_, so only one of the two should be
    // visible at a time.
    voiceHoldLabel_ = makeHoldLabel(ui::Rect(96, 48, 96, 28));
    for (const auto& subview : std::initializer_list<std::shared_ptr<ui::View>>{
             displayImageView_, iconImageView_, nameLabel_, messageLabel_, voiceHoldLabel_}) {
        headerView_->addSubview(subview);
    }
    centerView_ = std::make_shared<ui::View>(
        ui::Rect(0, kHeaderHeight, screen.width(), kFooterTop - kHeaderHeight));
    centerView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                     ui::ViewAutoresizingFlexibleHeight);
    videoTimerLabel_ = makeLabel(ui::Rect(10, 10, 90, 26), 17, true);
    videoTimerLabel_->setBackgroundColor(ui::Color::colorWithWhite(0, 0.5));
    videoTimerLabel_->setTextAlignment(ui::TextAlignment::Center);
    // Centred by hand: on a 320-point screen it starts at 105 and is 110 wide. It is added to the
    // main view and not to the header, because the header is hidden once a video call connects.
    videoHoldLabel_ = makeHoldLabel(ui::Rect(screen.width() / 2 - 55, 10, 110, 30));
    view->addSubview(headerView_);
    view->addSubview(centerView_);
    view->addSubview(videoHoldLabel_);
    setView(view);
}

void KLMediaCallViewController::viewDidLoad() {
    KLCallButtons::addWhiteRoundBorder(*displayImageView_);
    makeFootersAndVideoViews();
    prepareControlSet(*voiceControls_->view());
    prepareControlSet(*videoControls_->view());
    videoTimerLabel_->setHidden(true);
    view()->addSubview(videoTimerLabel_);
}

// Lets go of both the footer controllers and their views, since makeFootersAndVideoViews tests the
// controllers to decide what to make. Were a controller kept, the next load would leave its footer
// out of the new view. The control sets themselves survive and are placed again by viewDidLoad.
void KLMediaCallViewController::viewDidUnload() {
    videoControls_->view()->removeFromSuperview();
    videoTimerLabel_->removeFromSuperview();
    stopCallTimer();
    stopControlsTimer();
    removeVideoViews();
    incomingFooter_.reset();
    outgoingFooter_.reset();
    incomingFooterView_.reset();
    outgoingFooterView_.reset();
    footerView_.reset();
}

// Makes only what is missing, so init, viewDidLoad and attachRemoteView can all call it in any
// order without doubling a view. Both footers share one frame and start hidden.
void KLMediaCallViewController::makeFootersAndVideoViews() {
    const ui::Rect footerFrame(0, kFooterTop, 320, kFooterHeight);
    if (!incomingFooter_) {
        incomingFooter_ = std::make_shared<KLIncomingCallFooterViewController>();
        incomingFooter_->setDelegate(this);
        incomingFooterView_ = incomingFooter_->view();
        incomingFooterView_->setFrame(footerFrame);
        incomingFooterView_->setHidden(true);
        view()->addSubview(incomingFooterView_);
    }
    if (!outgoingFooter_) {
        outgoingFooter_ = std::make_shared<KLOutgoingCallFooterViewController>();
        outgoingFooter_->setDelegate(this);
        outgoingFooterView_ = outgoingFooter_->view();
        outgoingFooterView_->setFrame(footerFrame);
        outgoingFooterView_->setHidden(true);
        view()->addSubview(outgoingFooterView_);
    }
    const ui::Rect screen = ui::Screen::mainScreen().bounds();
    if (!remoteView_) {
        remoteView_ = std::make_shared<KLVideoCallView>(screen);
        remoteView_->setContentMode(ui::ContentMode::ScaleToFill);
        remoteView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                         ui::ViewAutoresizingFlexibleHeight);
    }
    if (!localView_) {
        // Starts at the size of the whole screen; placeLocalView later gives it the small inset
        // frame. The flexible left and top margins then hold it to the bottom right corner of the
        // remote view.
        localView_ = std::make_shared<KLVideoCallView>(screen);
        localView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleLeftMargin |
                                        ui::ViewAutoresizingFlexibleTopMargin);
        remoteView_->addSubview(localView_);
    }
}

void KLMediaCallViewController::prepareControlSet(ui::View& controls) {
    // A view's centre is given in its parent's coordinates, so it has to be converted before it
    // can place a child. With the centre area at 96 and 284 high, its centre is at 238 in the main
    // view and 142 inside the area. centerView_ must already be in the main view for this to work.
    controls.setCenter(centerView_->convertPointFromView(centerView_->center(), view().get()));
    controls.setContentMode(ui::ContentMode::Center);
    controls.setAutoresizingMask(
        ui::ViewAutoresizingFlexibleLeftMargin | ui::ViewAutoresizingFlexibleRightMargin |
        ui::ViewAutoresizingFlexibleTopMargin | ui::ViewAutoresizingFlexibleBottomMargin);
    KLCallButtons::addWhiteRoundBorder(controls);
    controls.setHidden(true);
    centerView_->addSubview(controls.shared_from_this());
}

// The common last step of both show methods: fits the view to the main view, fills in the header,
// unhides the footer and swaps the view into the window. A null footer is allowed: the header is
// still shown and footerView_ keeps its former value.
void KLMediaCallViewController::showFooterView(const std::shared_ptr<ui::View>& footer,
                                               const std::string& message, const ZMediaCall& call) {
    const std::shared_ptr<ui::View> main = KLCallScreenLinks::services()->mainView();
    const ui::Rect bounds = main ? main->bounds() : ui::Screen::mainScreen().bounds();
    view()->setFrame(ui::Rect(0, 20, bounds.width(), bounds.height() - 20));
    if (footer) {
        footer->setBackgroundColor(ui::Color::colorWithWhite(0, 0.7));
    }
    headerView_->setBackgroundColor(ui::Color::colorWithWhite(0, 0.7));
    const std::shared_ptr<KLContact> contact = remoteContact(call);
    nameLabel_->setText(nameOf(contact));
    // A contact without a picture, or no contact at all, gets the default image, so the last
    // caller's picture can't remain on the screen.
    ui::ImagePtr picture =
        contact ? KLCallScreenLinks::services()->iconForContact(*contact) : nullptr;
    displayImageView_->setImage(picture ? picture
                                        : ui::Image::imageNamed("default_display_image.png"));
    iconImageView_->setImage(
        ui::Image::imageNamed(isVideo(call) ? "swipe_menu_camera.png" : "swipe_menu_mic.png"));
    messageLabel_->setText(message);
    if (footer) {
        footerView_ = footer;
        footer->setHidden(false);
    }
    headerView_->setHidden(false);
    KLCallScreenLinks::services()->replaceMainViewWith(view());
    // A new call's buttons take touches at once, even within the hold-off
    // the last call's end left on their place.
    if (ui::Window* window = view()->window()) {
        window->holdOffTouchesBeganIn(ui::Rect(), 0);
    }
}

// The video views have to be made again here because dismissCallView drops them after each call.
// The remote view goes to the back so that the header, footers and controls stay visible and
// touchable above it.
void KLMediaCallViewController::attachRemoteView(ZMediaCall& call) {
    makeFootersAndVideoViews();
    view()->addSubview(remoteView_);
    view()->sendSubviewToBack(remoteView_.get());
    remoteView_->setDelegate(this);
    call.setRemoteView(remoteView_.get());
}

void KLMediaCallViewController::showOutgoingCallViewFor(const std::shared_ptr<ZMediaCall>& call) {
    if (!call) {
        return;
    }
    // Keeps the device from going to sleep while the call shows; dismissCallView turns the idle
    // timer back on.
    ui::Application::sharedApplication().setIdleTimerDisabled(true);
    if (isVideo(*call)) {
        attachRemoteView(*call);
        std::weak_ptr<ZMediaCall> weak = call;
        // localView_ is read when the timer fires, not when it is set. The 500 ms is written out
        // here and not taken from kLocalViewDelay, so the two must be changed together.
        pendingLocalView_ = os::RunLoop::main().makeTimerAfter(
            std::chrono::milliseconds(500), os::Duration::zero(), [this, weak] {
                if (auto placed = weak.lock()) {
                    placed->setLocalView(localView_.get());
                }
            });
    } else {
        startProximityMonitoring();
    }
    showFooterView(outgoingFooterView_, os::localized(kCallingMessage), *call);
    showInCallControlsFor(*call);
    // Starting the call on a later turn of the main loop lets this method finish putting up the
    // screen first. The weak pointer means the timer doesn't keep the call alive, and nothing
    // starts if it has gone by then.
    std::weak_ptr<ZMediaCall> weak = call;
    pendingStart_ =
        os::RunLoop::main().makeTimerAfter(os::Duration::zero(), os::Duration::zero(), [weak] {
            if (auto placed = weak.lock()) {
                placed->startOutgoingCall();
            }
        });
}

// Unlike a placed call, a ringing one gets no local view and no in-call controls yet;
// pressedAcceptButton adds both.
void KLMediaCallViewController::showIncomingCallViewFor(const std::shared_ptr<ZMediaCall>& call) {
    if (!call) {
        return;
    }
    ui::Application::sharedApplication().setIdleTimerDisabled(true);
    std::string message = os::localized(kIncomingVoiceMessage);
    if (isVideo(*call)) {
        attachRemoteView(*call);
        message = os::localized(kIncomingVideoMessage);
    } else {
        startProximityMonitoring();
    }
    showFooterView(incomingFooterView_, message, *call);
}

void KLMediaCallViewController::showLocalNotificationFor(const std::shared_ptr<ZMediaCall>& call) {
    if (!call) {
        return;
    }
    const std::string id = remoteDisplayID(*call);
    ui::LocalNotification notification;
    notification.alertAction = os::localized("Accept");
    // Names the caller by display ID, whereas the hold notification below looks up the contact's
    // name.
    notification.alertBody =
        id + " " + os::localized(isVideo(*call) ? kIncomingVideoMessage : kIncomingVoiceMessage);
    notification.soundName = os::Bundle::main().pathForResource("default_ring", "wav");
    present(std::move(notification), "IncomingCall", id);
}

void KLMediaCallViewController::showLocalHoldNotificationFor(
    const std::shared_ptr<ZMediaCall>& call) {
    if (!call) {
        return;
    }
    ui::LocalNotification notification;
    notification.alertAction = os::localized("Resume");
    notification.alertBody =
        nameOf(remoteContact(*call)) + " " +
        os::localized(isVideo(*call) ? "Video call is on Hold" : "Voice call is on Hold");
    present(std::move(notification), "ResumeCall", remoteDisplayID(*call));
}

// The incoming screen must come first: it attaches a video call's remote view, which accepting
// relies on. The press is then handed to the footer with its own button as sender.
void KLMediaCallViewController::continueIncomingCall(const std::shared_ptr<ZMediaCall>& call) {
    showIncomingCallViewFor(call);
    incomingFooter_->pressedAcceptButton(incomingFooter_->acceptButton().get());
}

void KLMediaCallViewController::pressedAcceptButton(ui::Control*) {
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    if (!call) {
        return;
    }
    call->acceptCall();
    incomingFooterView_->setHidden(true);
    // Keeps footerView_ in step with the phase of the call, because dismissCallView uses it to
    // work out where to hold off touches.
    footerView_ = outgoingFooterView_;
    showInCallControlsFor(*call);
    if (isVideo(*call)) {
        call->setLocalView(localView_.get());
    }
}

// Only tells the call. The screen stays up until dismissCallView is called.
void KLMediaCallViewController::pressedDeclineButton(ui::Control*) {
    if (const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall()) {
        call->declineCall();
    }
}

// For video, the remote view takes the full screen before placeLocalView runs, because the inset
// is worked out from the remote view's bounds. The timer and hold observation start for both kinds
// of call and are stopped in dismissCallView.
void KLMediaCallViewController::startShowingActiveCall() {
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    if (call && isVideo(*call) && remoteView_) {
        headerView_->setHidden(true);
        remoteView_->setFrame(ui::Screen::mainScreen().bounds());
        placeLocalView();
    }
    startCallTimer();
    startHoldObservation();
}

// Works in the remote view's own coordinates, since the local view is its child. With a remote
// view of 320 by 480 the inset lands at x 320 - 132 - 10 = 178 and y 480 - 108 - 10 = 362. Does
// nothing if either view is missing.
void KLMediaCallViewController::placeLocalView() {
    if (!remoteView_ || !localView_) {
        return;
    }
    const ui::Rect remote = remoteView_->bounds();
    localView_->setFrame(ui::Rect(remote.width() - kLocalWidth - kLocalMargin,
                                  remote.height() - kLocalHeight - kLocalMargin, kLocalWidth,
                                  kLocalHeight));
}

// A horizontal scale of -1 mirrors the preview, as people expect to see themselves; the rear
// camera method puts the plain transform back.
void KLMediaCallViewController::switchToFrontCameraWithAnimation(bool) {
    if (localView_) {
        localView_->setTransform(ui::AffineTransform::makeScale(-1, 1));
    }
}

void KLMediaCallViewController::switchToRearCameraWithAnimation(bool) {
    if (localView_) {
        localView_->setTransform(ui::AffineTransform());
    }
}

// Resetting the pointers is what makes makeFootersAndVideoViews build new views for the next video
// call. Calling this twice, as an unload after a dismissal does, is harmless.
void KLMediaCallViewController::removeVideoViews() {
    if (localView_) {
        localView_->removeFromSuperview();
        localView_.reset();
    }
    if (remoteView_) {
        remoteView_->setDelegate(nullptr);
        remoteView_->removeFromSuperview();
        remoteView_.reset();
    }
}

void KLMediaCallViewController::dismissCallView() {
    // Dropped first, so that a call ended within its first moments is neither started nor given a
    // local view afterwards.
    pendingLocalView_.reset();
    pendingStart_.reset();
    // Has to happen before the main view is restored: the footer's place can be converted to
    // window coordinates only while this view is still in the window.
    if (ui::Window* window = view()->window(); window && footerView_) {
        window->holdOffTouchesBeganIn(footerView_->convertRectToView(footerView_->bounds(), window),
                                      kEndedCallTouchGrace);
    }
    stopHoldObservation();
    hideInCallControls();
    removeVideoViews();
    stopCallTimer();
    KLCallScreenLinks::services()->restoreMainViewAfter(view());
    ui::Application::sharedApplication().setIdleTimerDisabled(false);
    // A missing call counts as voice here, so proximity monitoring also stops when the coordinator
    // has already let go of the call. The show methods start it only for voice calls.
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    if (!call || !isVideo(*call)) {
        stopProximityMonitoring();
    }
}

bool KLMediaCallViewController::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation o) const {
    os::log("shouldAutorotateToInterfaceOrientation got called");
    // Portrait is accepted whatever the call's state, so the interface can always turn back to it
    // after a video call ends.
    if (o == ui::InterfaceOrientation::Portrait) {
        return true;
    }
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    return call && isVideo(*call) && call->connected();
}

void KLMediaCallViewController::willAnimateRotationToInterfaceOrientation(
    ui::InterfaceOrientation o, double) {
    os::log("willAnimateRotationToInterfaceOrientation got called");
    updateVideoOrientation(static_cast<int>(o));
}

void KLMediaCallViewController::didRotateFromInterfaceOrientation(ui::InterfaceOrientation) {
    os::log("didRotateFromInterfaceOrientation got called");
}

// The number must be one of the platform's interface orientations, as the caller casts the enum
// straight to int. The call is told of the turn first, then the remote view is fitted to the
// view's present bounds, and the inset is placed last because it depends on them.
void KLMediaCallViewController::updateVideoOrientation(int orientation) {
    const std::optional<int> rotation = deviceRotationForOrientation(orientation);
    if (!rotation) {
        return;
    }
    if (const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall()) {
        call->deviceRotation(*rotation);
    }
    if (remoteView_) {
        remoteView_->setFrame(view()->bounds());
    }
    placeLocalView();
}

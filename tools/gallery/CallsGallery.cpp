// The gallery's entries for the call screens: the in-call screen of a
// voice call placed and connected, of a connected video call, with the
// keypad flipped in, and of a ringing incoming call, over calls without an
// SDK (nothing is placed) and a caller of the gallery's own; the calls
// tab's dial pad with a number half typed, and the call history of a small
// log with missed calls.

#include "app/calls/KLCallHistoryController.h"
#include "app/calls/KLCallHistoryViewController.h"
#include "app/calls/KLCallScreenLinks.h"
#include "app/calls/KLCallsNavigationController.h"
#include "app/calls/KLDialpadViewController.h"
#include "app/calls/KLMediaCallViewController.h"
#include "app/calls/KLMediaCallVoiceControlsViewController.h"
#include "app/mediakit/ZMediaCall.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentity.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/VideoRenderView.h"
#include "tools/gallery/GalleryEntries.h"

namespace gallery {

namespace {

// The screen the in-call screen's view goes into: the whole window, with
// the navigation bar hidden while it shows.
class CallHost : public ui::ViewController {
  public:
    // The bar is hidden without animation, so the host has the full window from the start. A host
    // that is not in a navigation controller has no bar to hide.
    void viewWillAppear(bool animated) override {
        ui::ViewController::viewWillAppear(animated);
        if (navigationController() != nullptr) {
            navigationController()->setNavigationBarHidden(true, false);
        }
    }
    // Puts the bar back for the screen that follows. Hiding is a setting of the navigation
    // controller and not of this screen, so without this the next screen would have no bar.
    void viewWillDisappear(bool animated) override {
        ui::ViewController::viewWillDisappear(animated);
        if (navigationController() != nullptr) {
            navigationController()->setNavigationBarHidden(false, false);
        }
    }
};

// Answers the call screen out of `call` and `host`, which openCall replaces for each phase. Both
// are null until a call entry has been opened, as the dial pad and the history register these
// services without setting them.
class CallServices : public KLCallScreenServices {
  public:
    std::shared_ptr<ZMediaCall> activeCall() override { return call; }
    std::shared_ptr<ui::View> mainView() override { return host ? host->view() : nullptr; }
    // The call view is laid over the host's view at its full bounds and takes nothing away, so
    // restoring the main view is just removing the call view. Without a host the view is not
    // shown.
    void replaceMainViewWith(const std::shared_ptr<ui::View>& view) override {
        if (host) {
            view->setFrame(host->view()->bounds());
            host->view()->addSubview(view);
        }
    }
    void restoreMainViewAfter(const std::shared_ptr<ui::View>& view) override {
        view->removeFromSuperview();
    }
    // The ID is ignored: whoever calls is Ann Lee. A new contact is made at each call, so two
    // results must not be compared by pointer.
    std::shared_ptr<KLContact> contactForCaller(const std::string&) override {
        auto contact = std::make_shared<KLContact>(nullptr);
        contact->setDetails(
            os::Dictionary{{kKLContactInfoFirstName, "Ann"}, {kKLContactInfoLastName, "Lee"}});
        return contact;
    }
    // Ann Lee is the gallery's only contact; other partners show their IDs.
    std::shared_ptr<KLContact> contactForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override {
        return identity && identity->rawID() == "annlee" ? contactForCaller("annlee") : nullptr;
    }
    // Reports a cache hit whatever the identity, even when the picture returned is null. Callers
    // may pass null for `cached` when they don't need the answer.
    gfx::ImagePtr displayImageFromMemory(const std::shared_ptr<KLIdentity>& identity,
                                         bool* cached) override {
        if (cached != nullptr) {
            *cached = true;
        }
        return displayImageForIdentity(identity);
    }
    // Gives null for a null identity and for partners other than "annlee", so the screens must
    // bring their own picture for those.
    gfx::ImagePtr displayImageForIdentity(const std::shared_ptr<KLIdentity>& identity) override {
        return identity && identity->rawID() == "annlee" ? annPicture() : nullptr;
    }
    // Nothing is placed from the gallery.
    void makePstnCallFor(const std::string&) override {}
    void makeVoiceCallFor(const std::string&, const std::string&) override {}
    void makeVideoCallFor(const std::string&, const std::string&) override {}
    gfx::ImagePtr iconForContact(const KLContact&) override { return annPicture(); }
    // Draws the picture on first use and returns the same one from then on. The second ellipse
    // runs from y 50 to 100 in a square of 72, so the lower edge cuts it off into shoulders below
    // the head.
    gfx::ImagePtr annPicture() {
        if (!picture) {
            gfx::ImageContext ic({72, 72}, 2, true);
            auto& ctx = ic.context();
            ctx.setFillColor(gfx::Color::rgb255(200, 210, 225));
            ctx.fillRect(gfx::Rect(0, 0, 72, 72));
            ctx.setFillColor(gfx::Color::rgb255(90, 140, 200));
            ctx.fillEllipseInRect(gfx::Rect(14, 10, 44, 44));
            ctx.fillEllipseInRect(gfx::Rect(6, 50, 60, 50));
            picture = ic.makeImage();
        }
        return picture;
    }
    int32_t deviceFeatures() override { return 15; }

    // The call of the phase opened last. It stays here until the next phase replaces it or the
    // entries are disposed.
    std::shared_ptr<ZMediaCall> call;
    std::shared_ptr<CallHost> host;
    gfx::ImagePtr picture;
};

// What the call entries keep between openings. `screen` is null until openCall has run, so users
// of the sample must test it.
struct CallsSample {
    std::shared_ptr<CallServices> services = std::make_shared<CallServices>();
    std::shared_ptr<KLMediaCallViewController> screen;
};

// Holds the sample in a function's static, so that disposeCallsEntries can see whether one was
// made without making it.
std::unique_ptr<CallsSample>& heldCallsSample() {
    static std::unique_ptr<CallsSample> sample;
    return sample;
}

// Makes the sample on first use and registers its services with the links at that moment only.
// After disposal the next call builds and registers a new one.
CallsSample& callsSample() {
    if (!heldCallsSample()) {
        heldCallsSample() = std::make_unique<CallsSample>();
        KLCallScreenLinks::setServices(heldCallsSample()->services);
    }
    return *heldCallsSample();
}

// A picture standing for a video frame: a gradient with a figure.
ui::ImagePtr frame(int width, int height, gfx::Color top, gfx::Color figure) {
    // The scale is 1, so width and height are pixels. The casts are needed because braces do not
    // allow an int to narrow to a double.
    gfx::ImageContext ic({static_cast<double>(width), static_cast<double>(height)}, 1, true);
    auto& ctx = ic.context();
    ctx.setFillColor(top);
    ctx.fillRect(gfx::Rect(0, 0, width, height));
    ctx.setFillColor(figure);
    // Head and body are placed by shares of the size, so one drawing serves both frame shapes. At
    // 320 by 480 the head starts at (102.4, 86.4), and the body runs from y 249.6 to 537.6, cut
    // off by the lower edge.
    ctx.fillEllipseInRect(gfx::Rect(width * 0.32, height * 0.18, width * 0.36, height * 0.32));
    ctx.fillEllipseInRect(gfx::Rect(width * 0.18, height * 0.52, width * 0.64, height * 0.6));
    return ic.makeImage();
}

enum class Phase { Voice, Video, Keypad, Incoming };

// Brings a new call screen into the wanted phase by the steps a real call would take: make the
// call, hand it to the services, push the host, show the screen, then stop early or go on to
// connected.
void openCall(ui::NavigationController& nav, bool animated, Phase phase) {
    CallsSample& s = callsSample();
    // A fresh screen for each phase, as after the last call ended.
    if (s.screen) {
        // The old screen is dismissed while the services still hold its own call and host, which
        // are replaced further down.
        s.screen->dismissCallView();
    }
    s.screen = KLMediaCallViewController::create();
    auto call = ZMediaCall::init();
    // The ID must be the one contactForIdentity and displayImageForIdentity compare with, or the
    // caller would have neither name nor picture.
    call->setRemoteCallerID(ZMediaIdentity::identityWithIdentifier(std::string("annlee")));
    // An incoming call falls through to the voice type, as does the plain voice phase.
    call->setCallType(phase == Phase::Video    ? kZMediaCallTypeVideo
                      : phase == Phase::Keypad ? kZMediaCallTypePhone
                                               : kZMediaCallTypeVoice);
    // Call and host are set before the screen is shown, because the services read them when asked.
    // With no host, replaceMainViewWith would drop the view.
    s.services->call = call;
    s.services->host = std::make_shared<CallHost>();
    nav.pushViewController(s.services->host, animated);
    // A ringing call ends here, so it is never marked as connected.
    if (phase == Phase::Incoming) {
        s.screen->showIncomingCallViewFor(call);
        // No media call really starts, so the notification that one did is posted by hand.
        os::NotificationCenter::defaultCenter().post(kKLMediaControllerDelegateDidStartCalling);
        return;
    }
    s.screen->showOutgoingCallViewFor(call);
    os::NotificationCenter::defaultCenter().post(kKLMediaControllerDelegateDidStartCalling);
    // The keypad is flipped in on a call still being placed: this returns before the call is
    // marked as connected.
    if (phase == Phase::Keypad) {
        s.screen->pressedDialpadButton();
        return;
    }
    // The connected flag and the status are separate, and both are set before the screen is told
    // to show an active call.
    call->_setConnected(true);
    call->_setStatus(kZMediaCallStatusConnected);
    s.screen->startShowingActiveCall();
    if (phase == Phase::Video) {
        // No stream feeds the two views, so each gets one still picture: an upright one for the
        // partner and a small wide one for the own camera.
        s.screen->remoteVideoCallView()->submitImage(
            frame(320, 480, gfx::Color::rgb255(70, 90, 110), gfx::Color::rgb255(200, 160, 130)));
        s.screen->localVideoCallView()->submitImage(
            frame(132, 108, gfx::Color::rgb255(150, 160, 120), gfx::Color::rgb255(90, 70, 60)));
        s.screen->flipControls(*s.screen->remoteVideoCallView());
    }
}

// A record of the gallery's call log, `minutes` before a fixed evening.
ZMediaCallRecord logRecord(const std::string& from, const std::string& to, const char* kind,
                           const char* event, int minutes) {
    // The minutes give both the time and the first argument of make, so records of one log should
    // have different minutes. For 5 the time is 60 * 5 = 300 seconds before the fixed one,
    // 1765047300.
    std::map<std::string, std::string> fields = {
        {ZMediaCallRecordFieldCaller, from},
        {ZMediaCallRecordFieldReceiver, to},
        {ZMediaCallRecordFieldTime, std::to_string(1765047600 - 60 * minutes)},
        {ZMediaCallRecordFieldEvent, event},
        {ZMediaCallRecordFieldCallType, std::string(kind) == "AV" ? "PC2PC" : kind},
    };
    // "AV" is a shorthand of this function and not a call type: such a record has the type "PC2PC"
    // and is told from a voice call by this extra field. Other kinds are passed on as the type.
    if (std::string(kind) == "AV") {
        fields[ZMediaCallRecordFieldCallAV] = "AV";
    }
    return *ZMediaCallRecord::make(std::to_string(minutes), fields);
}

// callsSample is called for its effect, the registering of the services, before the screen is
// made.
void openDialpad(ui::NavigationController& nav, bool animated) {
    callsSample();
    auto screen = std::make_shared<KLCallViewController>();
    nav.pushViewController(screen, animated);
    screen->dialpadViewController()->setPhoneNumber("+1408555");
}

void openHistory(ui::NavigationController& nav, bool animated) {
    callsSample();
    auto screen = std::make_shared<KLCallHistoryViewController>();
    screen->setTitle("Recents");
    // The records are in place before the screen is pushed. They run from newest to oldest; the
    // last, 1500 minutes or 25 hours back, falls on the day before the others' evening.
    KLCallHistoryController::sharedController()->updateCallHistoryRecords({
        logRecord("annlee", "me", "PC2PC", "MISSED", 5),
        logRecord("me", "+14085551212", "PC2PSTN", "OUTGOING", 30),
        logRecord("annlee", "me", "PC2PC", "MISSED", 42),
        logRecord("bob_k", "me", "PC2PC", "INCOMING", 65),
        logRecord("me", "annlee", "AV", "OUTGOING", 90),
        logRecord("annlee", "me", "PC2PC", "INCOMING", 120),
        logRecord("annlee", "me", "PC2PC", "MISSED", 600),
        logRecord("carol.w", "me", "PC2PC", "MISSED", 1500),
    });
    nav.pushViewController(screen, animated);
}

}  // namespace

std::vector<Entry> callsEntries() {
    // The phase is captured by value, as the entries are opened long after this function has
    // returned. No screen or call is made until then.
    const auto entry = [](const char* name, Phase phase) {
        return Entry{name, [phase](ui::NavigationController& nav, bool animated) {
                         openCall(nav, animated, phase);
                     }};
    };
    return {entry("In-Call Voice", Phase::Voice),   entry("In-Call Video", Phase::Video),
            entry("In-Call Keypad", Phase::Keypad), entry("Incoming Call", Phase::Incoming),
            Entry{"Dial Pad", openDialpad},         Entry{"Call History", openHistory}};
}

// Takes the sample down in order: the screen is dismissed while the services still answer, then
// the call is let go, the links are emptied and the sample is freed.
void disposeCallsEntries() {
    if (heldCallsSample()) {
        // The dial pad and the history make the sample without a call screen, so there may be none
        // to dismiss.
        if (heldCallsSample()->screen) {
            heldCallsSample()->screen->dismissCallView();
        }
        heldCallsSample()->services->call.reset();
        KLCallScreenLinks::setServices({});
        heldCallsSample().reset();
    }
    // Done even when there is no sample; the history controller is shared and not part of it.
    KLCallHistoryController::dispose();
}

}  // namespace gallery

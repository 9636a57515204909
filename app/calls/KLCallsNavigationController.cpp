/*
 * Decides which of two child controllers fills the Calls tab and passes appearance calls on to it.
 * The features observer registered in viewDidLoad sets supportDialPad_, and
 * configureViewForDialpad then creates, swaps or drops children to match; later flips go through
 * flipView and exchange. The shown child is tracked by current_, a plain pointer into dialpad_ or
 * history_, so it must be moved or cleared before its owner is reset. A number picked in the
 * address book takes a separate path, through a delayed timer to callPhoneNumber and on to the
 * call services.
 */
#include "app/calls/KLCallsNavigationController.h"

#include "app/calls/KLCallHistoryViewController.h"
#include "app/calls/KLCallScreenLinks.h"
#include "app/calls/KLDialpadViewController.h"
#include "app/contacts/KLViewFrames.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/model/KLTelephoneHelpers.h"
#include "platform/gfx/Image.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Animator.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"

namespace {

constexpr double kFlipDuration = 0.5;
constexpr double kScreenHeight = 367;

// Returned by reference so that sharedController can fill the slot and dispose can empty it.
std::shared_ptr<KLCallsNavigationController>& sharedNavigationController() {
    static std::shared_ptr<KLCallsNavigationController> instance;
    return instance;
}

bool phoneCallsAllowed() {
    return (KLFeaturesManager::sharedManager()->features() & kKLFeaturePhoneCalls) != 0;
}

}  // namespace

// ---- the screen ----

KLCallViewController::KLCallViewController() {
    // The title stays empty until updateFlipButtonTitle knows which child is shown.
    flipButton_ = std::make_shared<ui::BarButtonItem>("", ui::BarButtonItemStyle::Bordered,
                                                      [this](ui::BarButtonItem&) { flipView(); });
    contactsButton_ = std::make_shared<ui::BarButtonItem>(
        os::localized("Contacts"), ui::BarButtonItemStyle::Bordered,
        [this](ui::BarButtonItem&) { showContacts(); });
    navigationItem().setTitleView(
        std::make_shared<ui::ImageView>(ui::Image::imageNamed("logo-z!messenger.png")));
}

// Both members hold callbacks that capture this, so they are let go before the rest of the object
// is torn down.
KLCallViewController::~KLCallViewController() {
    features_ = os::ObserverToken();
    pendingCall_.reset();
}

// The reference is to the member itself, which viewDidUnload and configureViewForDialpad reset.
// Copy the pointer if it must outlast them; the next call here makes a new controller.
const std::shared_ptr<KLDialpadViewController>& KLCallViewController::dialpadViewController() {
    if (!dialpad_) {
        dialpad_ = std::make_shared<KLDialpadViewController>();
    }
    return dialpad_;
}

const std::shared_ptr<KLCallHistoryViewController>& KLCallViewController::historyViewController() {
    if (!history_) {
        history_ = std::make_shared<KLCallHistoryViewController>();
    }
    return history_;
}

void KLCallViewController::loadView() {
    const ui::Rect app = ui::Screen::mainScreen().applicationFrame();
    setView(std::make_shared<ui::View>(ui::Rect(app.x(), app.y(), app.width(), kScreenHeight)));
}

void KLCallViewController::viewDidLoad() {
    features_ = KLFeaturesManager::sharedManager()->addObserver(
        kKLFeaturesKey,
        [this](const std::string&, const os::PropertyChange&) {
            supportDialPad_ = phoneCallsAllowed();
            configureViewForDialpad();
        },
        true);
    // The observer's callback adds a first child only if the view counts as loaded at that moment.
    // This catches a child chosen without being added, and the superview test keeps it from going
    // in twice.
    if (current_ != nullptr && current_->view()->superview() == nullptr) {
        view()->addSubview(current_->view());
    }
}

void KLCallViewController::viewDidUnload() {
    // The children are about to be dropped, so they are unloaded by hand first. One that was never
    // made or never loaded its view has nothing to release and is skipped.
    for (ui::ViewController* child : {static_cast<ui::ViewController*>(dialpad_.get()),
                                      static_cast<ui::ViewController*>(history_.get())}) {
        if (child != nullptr && child->isViewLoaded()) {
            child->viewDidUnload();
        }
    }
    dialpad_.reset();
    history_.reset();
    // It pointed into one of the two controllers just reset. Null also makes the next features
    // report choose a child afresh.
    current_ = nullptr;
    // Without this a features change could create children again while there is no view;
    // viewDidLoad registers anew.
    features_ = os::ObserverToken();
}

// Brings the bar buttons and children in line with supportDialPad_. With no child yet, it picks
// the dial pad or the history. If calls become disallowed, the dial pad is flipped out and
// destroyed. If they become allowed while the history is showing, the history stays and only the
// buttons appear, so the user is not moved to another screen.
void KLCallViewController::configureViewForDialpad() {
    if (supportDialPad_) {
        navigationItem().setRightBarButtonItem(contactsButton_);
        navigationItem().setLeftBarButtonItem(flipButton_);
    } else {
        navigationItem().setRightBarButtonItem(nullptr);
        navigationItem().setLeftBarButtonItem(nullptr);
    }
    if (current_ != nullptr && !supportDialPad_) {
        // The flip must come before the reset below: exchange still calls the dial pad's
        // disappearance methods, and current_ would otherwise point at a destroyed controller.
        if (dialpad_ && current_ == dialpad_.get()) {
            flipView();
        }
        if (dialpad_ && dialpad_->isViewLoaded()) {
            dialpad_->view()->removeFromSuperview();
            dialpad_->viewDidUnload();
        }
        dialpad_.reset();
    } else if (current_ == nullptr) {
        // The cast gives both branches of the conditional a common pointer type.
        current_ = supportDialPad_ ? static_cast<ui::ViewController*>(dialpadViewController().get())
                                   : historyViewController().get();
        if (isViewLoaded()) {
            view()->addSubview(current_->view());
        }
    }
    updateFlipButtonTitle();
}

void KLCallViewController::updateFlipButtonTitle() {
    if (!supportDialPad_) {
        return;
    }
    // The button names the screen it leads to, not the one showing: "Recents" over the dial pad,
    // "Keypad" over the history.
    const bool dialpadShown = dialpad_ && current_ == dialpad_.get();
    flipButton_->setTitle(os::localized(dialpadShown ? "Recents" : "Keypad"));
}

// Each child gets its "will" call before its view moves and its "did" call after. A null
// `outgoing` just puts the first view in. current_ changes last, so during these calls it still
// names the old child.
void KLCallViewController::exchange(ui::ViewController* outgoing, ui::ViewController& incoming) {
    if (outgoing != nullptr) {
        outgoing->viewWillDisappear(true);
        outgoing->view()->removeFromSuperview();
        outgoing->viewDidDisappear(true);
    }
    incoming.viewWillAppear(true);
    view()->addSubview(incoming.view());
    incoming.viewDidAppear(true);
    current_ = &incoming;
}

void KLCallViewController::flipView() {
    // The direction is judged from where the dial pad's view actually sits, not from current_.
    const bool dialpadIn =
        dialpad_ && dialpad_->isViewLoaded() && dialpad_->view()->superview() == view().get();
    // The swap has to happen between begin and commit for the flip transition to cover it.
    ui::View::beginAnimations("exchange_views");
    ui::View::setAnimationCurve(ui::AnimationCurve::EaseOut);
    ui::View::setAnimationDuration(kFlipDuration);
    if (dialpadIn) {
        ui::View::setAnimationTransition(ui::ViewAnimationTransition::FlipFromLeft, view().get(),
                                         true);
        exchange(dialpad_.get(), *historyViewController());
    } else {
        ui::View::setAnimationTransition(ui::ViewAnimationTransition::FlipFromRight, view().get(),
                                         true);
        exchange(current_, *dialpadViewController());
    }
    ui::View::commitAnimations();
    updateFlipButtonTitle();
}

void KLCallViewController::showContacts() {
    auto picker = std::make_shared<os::PeoplePickerNavigationController>();
    picker->setPeoplePickerDelegate(this);
    presentModalViewController(picker, true);
}

void KLCallViewController::peoplePickerNavigationControllerDidCancel(
    os::PeoplePickerNavigationController& picker) {
    // Cleared on both ways out, so the picker cannot call back into this controller while it is
    // being dismissed.
    picker.setPeoplePickerDelegate(nullptr);
    dismissModalViewControllerAnimated(true);
}

bool KLCallViewController::peoplePickerDidSelectPhone(os::PeoplePickerNavigationController& picker,
                                                      const os::ABRecord& person,
                                                      int32_t identifier) {
    // The identifier names an entry and is not its position, so it is translated first. If it
    // matches no entry, the picker stays up and nothing is called.
    const std::optional<size_t> index = person.phones.indexForIdentifier(identifier);
    if (!index) {
        return false;
    }
    const std::string number = person.phones.valueAtIndex(*index);
    picker.setPeoplePickerDelegate(nullptr);
    dismissModalViewControllerAnimated(true);
    // The zero interval makes this a single shot, where the dial pad's Clear timer passes a real
    // one to repeat. The number is captured by copy because the person record need not live that
    // long, and a later pick replaces a call still waiting.
    pendingCall_ = os::RunLoop::main().makeTimerAfter(kCallAfterPickingDelay, os::Duration::zero(),
                                                      [this, number] { callPhoneNumber(number); });
    return false;
}

void KLCallViewController::callPhoneNumber(const std::string& text) {
    std::string normalized;
    std::string pretty;
    // Only the normalised form is dialled; `pretty` is there because the helper fills two outputs.
    if (KLTelephoneHelpers::normalizePhoneNumber(text, &normalized, &pretty)) {
        KLCallScreenLinks::services()->makePstnCallFor(normalized);
    }
}

// The child's view is added as a plain subview, so its appearance calls are passed on from here.
// The three methods below do the same, each after the base class.
void KLCallViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (current_ != nullptr) {
        current_->viewWillAppear(animated);
    }
}

void KLCallViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    if (current_ != nullptr) {
        current_->viewDidAppear(animated);
    }
}

void KLCallViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    if (current_ != nullptr) {
        current_->viewWillDisappear(animated);
    }
}

void KLCallViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    if (current_ != nullptr) {
        current_->viewDidDisappear(animated);
    }
}

bool KLCallViewController::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation o) const {
    return KLApplicationAdditions::shouldAutorotateToInterfaceOrientation(o);
}

// ---- the tab ----

std::shared_ptr<KLCallsNavigationController> KLCallsNavigationController::sharedController() {
    // Also true after dispose, in which case a fresh tab with a new root screen is built.
    if (!sharedNavigationController()) {
        sharedNavigationController() =
            std::make_shared<KLCallsNavigationController>(std::make_shared<KLCallViewController>());
    }
    return sharedNavigationController();
}

void KLCallsNavigationController::dispose() {
    sharedNavigationController().reset();
}

// The base class is initialised before root_, so it takes a copy of the pointer and the move comes
// only afterwards.
KLCallsNavigationController::KLCallsNavigationController(std::shared_ptr<KLCallViewController> root)
    : KLNavigationController(root), root_(std::move(root)) {
    setTitle(os::localized("Calls"));
    navigationBar().setBarStyle(ui::BarStyle::Black);
    // Separate from the screen's own observer, which exists only while that screen's view is
    // loaded; the tab icon has to follow the feature bit before then too.
    features_ = KLFeaturesManager::sharedManager()->addObserver(
        kKLFeaturesKey,
        [this](const std::string&, const os::PropertyChange&) {
            tabBarItem().setImage(ui::Image::imageNamed(phoneCallsAllowed() ? "toolbar_call.png"
                                                                            : "calls-default.png"));
        },
        true);
}

KLCallsNavigationController::~KLCallsNavigationController() = default;

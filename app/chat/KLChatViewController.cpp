/*
 * Runs one conversation's screen. The constructor becomes the chat's delegate and subscribes to
 * notifications, loadView builds the background, input bar, chat view and swipe menu, and the
 * first viewDidAppear schedules insertChat to fill in the messages. Typed text goes through
 * performSend to the shared chat controller, while keyboard and insertion-panel changes go through
 * setMovedUpAmount, which lays out bar and messages together. The open chat and its draft are kept
 * in preferences by storeReopenState and read back once by takeReopenState. Other objects hold
 * plain pointers back to this controller, so the destructor must detach it from each of them.
 */
#include "app/chat/KLChatViewController.h"
#include "app/shell/KLCallingNotifications.h"

#include <algorithm>

#include "app/chat/KLChatBackgroundView.h"
#include "app/chat/KLChatNavBarTitleView.h"
#include "app/chat/KLChatViewNotifications.h"
#include "app/chat/KLChatsNavigationController.h"
#include "app/chat/KLKeyboardInsertion.h"
#include "app/contacts/KLNavigationBar.h"
#include "app/contacts/KLViewFrames.h"
#include "app/model/KLChat.h"
#include "app/model/KLContact.h"
#include "app/model/KLEmoticonsParser.h"
#include "app/model/KLIdentityFactory.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/KLURLsParser.h"
#include "app/model/UIImage+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo+Messages.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLCredentialManager.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/NSString+KLAdditions.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/os/CharacterSet.h"
#include "platform/os/Log.h"
#include "platform/os/Strings.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/LayerTransition.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace {

// The controller constructed last, not owned. The destructor clears it only while it still points
// at the object being destroyed, so closing an older screen does not unset a newer one.
KLChatViewController* gCurrent = nullptr;

// The key of the fade the window runs while the screen turns.
constexpr const char* kChatRotationAnimationKey = "chatRotationAnimation";

// Delays here are fractional seconds; the cast converts them to the run loop's own tick and drops
// any remainder smaller than one tick.
os::Duration durationOf(double s) {
    return std::chrono::duration_cast<os::Duration>(std::chrono::duration<double>(s));
}

// Posted by the calling front end when a call starts.

// The network bit of a messenger identity's network specifier.
unsigned remoteNetworkForSpecifier(const std::string& specifier) {
    // Matched by exact, case-sensitive comparison. Each name gives one bit, which
    // setupNetworkSelector combines with the SMS bit in a mask.
    static const std::pair<const char*, unsigned> table[] = {
        {"zelvo", KLChatInputBar::kNetworkZelvo},   {"msn", KLChatInputBar::kNetworkMSN},
        {"aim", KLChatInputBar::kNetworkAIM},       {"icq", KLChatInputBar::kNetworkICQ},
        {"jabber", KLChatInputBar::kNetworkJabber}, {"lotus", KLChatInputBar::kNetworkLotus},
        {"lcs", KLChatInputBar::kNetworkLCS},
    };
    for (const auto& [name, bit] : table) {
        if (specifier == name) {
            return bit;
        }
    }
    // An unknown specifier adds no bit, so the caller's mask holds at most SMS.
    return 0;
}

// A null identity answers false, so callers can pass a missing sender, recipient or local identity
// without checking first.
bool isExactlyTelephone(const std::shared_ptr<KLIdentity>& identity) {
    return identity && identity->isMemberOfClass(KLIdentityTelephone::classObject());
}

// Built once, on first use. Newlines are not in the set, so for performSend a message of blanks
// and tabs is empty but one holding a line break is not.
const os::CharacterSet& blanksAndTabs() {
    static const os::CharacterSet set = os::CharacterSet::withCharacters(" \t");
    return set;
}

}  // namespace

// Null before the first controller is made and after the current one is destroyed; callers must
// not keep the pointer beyond the screen's life.
KLChatViewController* KLChatViewController::currentController() {
    return gCurrent;
}

// Reads the chat that storeReopenState saved and clears it in the same step, so a second call
// finds nothing. Gives nullopt when the class name is unknown, the identifier is empty or no
// identity can be made from the two.
std::optional<KLChatViewController::ReopenState> KLChatViewController::takeReopenState() {
    auto prefs = KLAppPreferences::sharedPreferences();
    // Clears the preference whatever it held; a missing value or one that is not a string comes
    // back as an empty string.
    auto take = [&prefs](const char* key) {
        const auto value = prefs->objectForUserKey(key);
        prefs->setObject(std::nullopt, key);
        return value && value->isString() ? value->toString() : std::string();
    };
    // All three are taken before any is checked, so a failed restore leaves no half-record for the
    // next launch.
    const std::string identifier = take(kKLChatReopenIdentityPreference);
    const std::string className = take(kKLChatReopenIdentityClassPreference);
    const std::string text = take(kKLChatReopenTextPreference);
    const KLIdentityClass* identityClass = KLIdentityFactory::classNamed(className);
    auto remote = identityClass && !identifier.empty()
                      ? KLIdentityFactory::identityWithRawIdentifier(*identityClass, identifier)
                      : nullptr;
    if (!remote) {
        return std::nullopt;
    }
    return ReopenState{remote, text};
}

// The chat must not be null, since it is used at once. The mode is a set of bits; those asking to
// open the text input or the photo sender are cleared once acted on.
KLChatViewController::KLChatViewController(std::shared_ptr<KLChat> chat, int32_t mode)
    : chat_(std::move(chat)), mode_(mode) {
    setHidesBottomBarWhenPushed(true);
    chat_->setDelegate(this);
    const auto remote = chat_->remoteIdentity();
    // The title is the raw identifier, or empty without a remote identity. A known contact is
    // handed to the title view as well.
    setTitle(remote ? remote->rawID() : std::string());
    titleView_ = std::make_shared<KLChatNavBarTitleView>(ui::Rect(0, 0, 200, 30));
    titleView_->setTitle(title());
    auto& contacts = *KLContactController::sharedController();
    auto contact = remote ? contacts.contactWithIdentity(remote) : nullptr;
    if (contact) {
        titleView_->setContact(contact);
        // A contact with no messenger account gets no availability icon. connectionStateChanged
        // applies the same test, so the two must be changed together.
        if (contact->ZIMAccount() || !contact->IMAccounts().empty()) {
            titleView_->setIcon(contacts.availabilityIconForIdentity(remote));
        }
    }
    navigationItem().setTitleView(titleView_);
    auto options = std::make_shared<ui::BarButtonItem>(
        ui::Image::imageNamed("contact_options_icon.png"), ui::BarButtonItemStyle::Plain,
        [this](ui::BarButtonItem&) { showContactOptions(); });
    options->setWidth(33);
    navigationItem().setRightBarButtonItem(options);
    isLandscape_ = ui::isLandscape(ui::Application::sharedApplication().statusBarOrientation());
    KLKeyboardInsertion::install();

    // Subscribed from construction, so these handlers can run before loadView has made any view;
    // those that touch the input bar check for it first.
    observe(KLChatViewShouldDisplayFullyNotification,
            &KLChatViewController::shouldDismissKeyboardNotification);
    observe(kKLMediaControllerDelegateDidStartCalling,
            &KLChatViewController::shouldDismissKeyboardNotification);
    observe(KLIdentityAvailabilityDidChangeNotification,
            &KLChatViewController::identityAvailabilityUpdated);
    observe(KLContactPresenceValuesChangedNotification,
            &KLChatViewController::presenceValuesChanged);
    observe(KLBackendIMZelvoSendIMFailureNotification,
            &KLChatViewController::outgoingMessageHasFailed);
    // The three connection states share one handler, which asks for the current icon again instead
    // of looking at which notification came.
    for (const char* name :
         {KLConnectorIMZelvoConnectingNotification, KLConnectorIMZelvoConnectedNotification,
          KLConnectorIMZelvoDisconnectedNotification}) {
        observe(name, &KLChatViewController::connectionStateChanged);
    }
    observe(ui::ApplicationWillResignActiveNotification, &KLChatViewController::activeStateChanged);
    observe(ui::ApplicationDidBecomeActiveNotification, &KLChatViewController::activeStateChanged);
    observe(ui::ApplicationWillTerminateNotification,
            &KLChatViewController::applicationWillTerminate);
    observe(KLCredentialManagerLoginSuccess, &KLChatViewController::successfullyLoggedIn);
    observe(KLContactDidChangeNotification, &KLChatViewController::contactDidChange);
    gCurrent = this;
}

// Callbacks are dropped first, so that no notification or timer reaches a half-destroyed
// controller; then each object holding a plain pointer to this one is told to forget it.
KLChatViewController::~KLChatViewController() {
    observers_.clear();
    keyboardObservers_.clear();
    delayed_.clear();
    hideCommOptionsTimer_ = {};
    // Another controller may have become the delegate of the same chat since; its registration
    // must stay.
    if (chat_ && chat_->delegate() == this) {
        chat_->setDelegate(nullptr);
    }
    if (notificationBar_) {
        notificationBar_->setChatViewController(nullptr);
    }
    if (swipeMenu_) {
        swipeMenu_->setDelegate(nullptr);
    }
    if (inputBar_) {
        inputBar_->setDelegate(nullptr);
    }
    if (chatView_) {
        chatView_->setDelegate(nullptr);
        chatView_->setActionsDelegate(nullptr);
    }
    if (sheet_) {
        sheet_->setDelegate(nullptr);
    }
    if (alert_) {
        alert_->setDelegate(nullptr);
    }
    if (smsForm_) {
        smsForm_->setDelegate(nullptr);
    }
    if (gCurrent == this) {
        gCurrent = nullptr;
    }
}

// Ties a member function to a notification name. The closure holds a bare this, so the
// registration must not outlive the controller; keeping its handle in observers_ lets the
// destructor end it.
void KLChatViewController::observe(const char* name,
                                   void (KLChatViewController::*handler)(const os::Notification&)) {
    observers_.push_back(os::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [this, handler](const os::Notification& n) { (this->*handler)(n); }));
}

// Runs a step once after the given number of seconds. Handles no longer valid are swept out on
// each call so the list does not grow, and the rest are kept so the destructor can drop steps
// still waiting.
void KLChatViewController::after(double delay, std::function<void()> step) {
    std::erase_if(delayed_, [](const os::TimerHandle& t) { return !t.isValid(); });
    delayed_.push_back(os::RunLoop::main().makeTimerAfter(durationOf(delay), {}, std::move(step)));
}

// Null when no menu was supplied or the menu has no view, so callers must check.
ui::View* KLChatViewController::swipeMenuView() const {
    return swipeMenu_ ? swipeMenu_->view().get() : nullptr;
}

// ---- view ----

void KLChatViewController::loadView() {
    // Opened turned, the screen starts from a fixed 480 by 300 frame; the input bar and chat view
    // below are sized from whichever frame is chosen.
    const ui::Rect frame = isLandscape_ ? ui::Rect(0, 0, 480, 300) : KLNavBarViewFrame();
    background_ = std::make_shared<KLChatBackgroundView>(frame);
    background_->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    background_->setAccessibilityLabel(
        stringWithFormatValue(os::localized("Conversation with %@"), title()));
    setView(background_);
    const double width = frame.width();
    const double barHeight = KLChatInputBar::defaultHeight();
    // The bar takes the bottom strip and the chat view gets the rest. With a frame 300 high and a
    // bar of 40, the bar starts at y 260 and the chat view is 260 high.
    inputBar_ =
        std::make_shared<KLChatInputBar>(ui::Rect(0, frame.height() - barHeight, width, barHeight));
    inputBar_->setDelegate(this);
    background_->addSubview(inputBar_);
    // Needs inputBar_ to be set already, as it returns without doing anything when there is no
    // bar.
    setupNetworkSelector();
    background_->setInputBar(inputBar_.get());

    chatView_ = std::make_shared<KLChatView>(ui::Rect(0, 0, width, frame.height() - barHeight));
    chatView_->setChat(chat_);
    chatView_->setDelegate(this);
    chatView_->setActionsDelegate(this);
    // The factory may give no menu; the code that shows or hides it tests swipeMenu_ for that
    // reason.
    swipeMenu_ = KLContactsScreenLinks::services()->makeSwipeMenu();
    if (swipeMenu_) {
        swipeMenu_->setDelegate(this);
        swipeMenu_->setIdentity(chat_->remoteIdentity());
        if (auto menu = swipeMenu_->view()) {
            // Placed just above the content's origin, from minus its height up to 0. It comes into
            // sight when the chat view is pulled down or given a top inset of that height.
            menu->setFrame(ui::Rect(0, -kSwipeMenuHeight, width, kSwipeMenuHeight));
            menu->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                      ui::ViewAutoresizingFlexibleBottomMargin);
            menu->setTag(kKLChatViewTagSwipeMenu);
            chatView_->addSubview(menu);
        }
    }
    chatView_->setLastEnvelopeRect(ui::Rect(0, 0, width, 0));
    chatView_->configureActionsViewWithAnimation(false);
    background_->addSubview(chatView_);
    background_->setChatView(chatView_.get());

    // Must follow the creation of the background, the bar and the chat view, since moving them
    // reads all three frames.
    setMovedUpAmount(0, false);
    notificationBar_ = std::make_unique<KLChatNotificationBarController>();
    notificationBar_->setChatViewController(this);
    if (isLandscape_) {
        insertNavigationBarForLandscape();
    }
}

// Keyboard notifications are followed from here until viewWillDisappear, so a keyboard raised for
// another screen does not move this one. The old handles are cleared first, so appearing twice
// does not register the handlers twice.
void KLChatViewController::viewWillAppear(bool) {
    auto& center = os::NotificationCenter::defaultCenter();
    keyboardObservers_.clear();
    keyboardObservers_.push_back(
        center.addObserver(ui::KeyboardWillShowNotification, nullptr,
                           [this](const os::Notification& n) { keyboardWillShow(n); }));
    keyboardObservers_.push_back(
        center.addObserver(ui::KeyboardWillHideNotification, nullptr,
                           [this](const os::Notification& n) { keyboardWillHide(n); }));
    // Once the keyboard is gone the text view may have given up first responder; the controller
    // then takes it to go on receiving shakes.
    keyboardObservers_.push_back(
        center.addObserver(ui::KeyboardDidHideNotification, nullptr,
                           [this](const os::Notification&) { takeMotionEvents(); }));
    // With a draft in the bar the keyboard position is left as it was, so the user can go on
    // typing.
    if (inputBar_->text().empty()) {
        setMovedUpAmount(0, false);
        inputBar_->hideInsertionKeyboardWithAnimation(false);
    }
    // Turned while another screen was on top, or opened turned.
    isLandscape_ = ui::isLandscape(ui::Application::sharedApplication().statusBarOrientation());
    placeNavigationBars(false);
}

// The first appearance leaves filling the screen to insertChat after a delay; later ones scroll to
// what is new and mark it read at once. Delayed steps check alive_ before touching the controller.
void KLChatViewController::viewDidAppear(bool animated) {
    storeReopenState(true);
    std::weak_ptr<bool> alive = alive_;
    // The flag is set by insertChat itself, not here. Appearing again before the delay is over
    // queues a second insertChat, which skips the messages already added.
    if (!addedInitialChats_) {
        after(kAppearanceDelay, [this, alive] {
            if (alive.lock()) {
                insertChat();
            }
        });
    } else {
        chatView_->scrollToNewContent();
        const bool hasMessages = !chat_->instantMessages().empty();
        if (hasMessages && inputBar_->text().empty()) {
            setMovedUpAmount(0, animated);
            inputBar_->closeTextInput();
            inputBar_->hideInsertionKeyboardWithAnimation(animated);
        } else if (!hasMessages && (mode_ & kKLChatDisplayModeOpenTextInput)) {
            after(kAppearanceDelay, [this, alive] {
                if (alive.lock()) {
                    inputBar_->openTextInput();
                }
            });
            // Cleared when the step is queued, not when it runs, so the next appearance does not
            // open the text input again.
            mode_ &= ~kKLChatDisplayModeOpenTextInput;
        }
        chat_->markUnreadMessagesAsRead();
    }
    // On a first appearance these steps are queued after insertChat, which closes an empty text
    // input. For a chat that has messages the input is therefore opened again before the photo
    // sender is shown.
    if (mode_ & kKLChatDisplayModeOpenPhotoSender) {
        if (!chat_->instantMessages().empty()) {
            after(kAppearanceDelay, [this, alive] {
                if (alive.lock()) {
                    inputBar_->openTextInput();
                }
            });
        }
        after(kAppearanceDelay, [this, alive] {
            if (alive.lock()) {
                inputBar_->showSendPhoto();
            }
        });
        mode_ &= ~kKLChatDisplayModeOpenPhotoSender;
    }
    // Shows the menu on each appearance and starts the timer that hides it again.
    showCommOptionsAnimated(false);
    takeMotionEvents();
}

// Shakes go to the first responder. The controller claims that place only when nobody in the
// window holds it, so a text view being edited keeps its keyboard.
void KLChatViewController::takeMotionEvents() {
    if (ui::Window* w = responderWindow(); w && !w->firstResponder()) {
        becomeFirstResponder();
    }
}

// Fills the chat view the first time: the contact's status message, then the stored messages in
// order. On a repeated call both parts are skipped, but the input bar, read marks and badge are
// still brought up to date.
void KLChatViewController::insertChat() {
    auto& contacts = *KLContactController::sharedController();
    const auto remote = chat_->remoteIdentity();
    if (auto contact =
            !addedInitialChats_ && remote ? contacts.contactWithIdentity(remote) : nullptr) {
        if (auto status = contacts.statusMessageForContact(*contact)) {
            chatView_->addStatusMessage(status);
        }
    }
    if (!addedInitialChats_ && !chat_->instantMessages().empty()) {
        auto chats = KLChatController::sharedController();
        chats->willLoadViewForChat(chat_);
        checkUnreadMessages();
        for (const auto& message : chat_->instantMessages()) {
            // Parsed before being added, so the view receives a message whose links and other
            // content have been worked out.
            KLChatController::interrogateInstantMessageForParsedContent(*message);
            chatView_->addInstantMessage(message, true);
        }
    }
    addedInitialChats_ = true;
    if (inputBar_->text().empty()) {
        setMovedUpAmount(0, true);
        inputBar_->closeTextInput();
    }
    // An empty chat opened for writing gets the keyboard straight away. This must follow the
    // closing step above, which would otherwise shut it again.
    if (chat_->instantMessages().empty() && (mode_ & kKLChatDisplayModeOpenTextInput)) {
        inputBar_->openTextInput();
        mode_ &= ~kKLChatDisplayModeOpenTextInput;
    }
    // Marked read first, so that the counts saved and the badge refreshed afterwards no longer
    // include this chat's messages.
    chat_->markUnreadMessagesAsRead();
    KLChatController::sharedController()->saveUnreadMessageCounts();
    if (auto* chats = KLChatsNavigationController::sharedController()) {
        chats->updateUnreadChatsBadge();
    }
}

void KLChatViewController::viewWillDisappear(bool) {
    keyboardObservers_.clear();
    // The screens around this one have no bar of their own.
    if (auto* nav = navigationController(); nav && landscapeBar_) {
        nav->setNavigationBarHidden(false, false);
    }
    resignFirstResponder();
}

void KLChatViewController::viewDidDisappear(bool) {
    // Covered by another screen or tab it stays the one to reopen; taken
    // off its stack it is not.
    const auto* nav = navigationController();
    // No navigation controller counts as being off the stack.
    const bool stacked =
        nav && std::any_of(nav->viewControllers().begin(), nav->viewControllers().end(),
                           [this](const auto& vc) { return vc.get() == this; });
    // While the application terminates, the state saved by applicationWillTerminate must survive a
    // disappearance that follows it.
    if (!stacked && !terminating_) {
        storeReopenState(false);
    }
}

void KLChatViewController::didReceiveMemoryWarning() {
    KLEmoticonsParser::sharedParser().clearEmoticonElementCache();
}

// ---- sending ----

void KLChatViewController::inputBarTextDidChange(KLChatInputBar&) {
    // The draft is saved on each change, but only while the screen is in a window; otherwise text
    // set on a hidden screen would make it the one to reopen.
    if (isViewLoaded() && view()->window()) {
        storeReopenState(true);
    }
}

// Sends the bar's text without surrounding blanks and tabs: " hi " goes out as "hi". Text of
// blanks alone sends nothing and stays in the bar.
void KLChatViewController::performSend(KLChatInputBar& bar) {
    const std::string text = os::trimmingCharacters(bar.text(), blanksAndTabs());
    if (text.empty()) {
        return;
    }
    storeSentLinks(text);
    // The last argument asks for a text message, and is true only when SMS is the network selected
    // in the bar.
    KLChatController::sharedController()->sendMessageText(
        text, chat_, bar.selectedNetwork() == KLChatInputBar::kNetworkSMS);
    bar.setText("");
}

// Stores each link found in the outgoing text, skipping those that cannot be opened.
void KLChatViewController::storeSentLinks(const std::string& text) {
    auto& urls = KLURLsParser::sharedParser();
    for (const os::Dictionary& found : urls.urlInfoRangesForText(text)) {
        const std::string url = found.stringFor(kKLIMAttributeURL);
        if (KLURLsParser::canOpenURL(url)) {
            urls.storeURL(url);
        }
    }
}

// While the keyboard is up, editing may end only to make way for the insertion panel. With the
// keyboard down it may always end.
bool KLChatViewController::textInputShouldEndEditing(ui::TextView*) {
    return !isKeyboardUp() || inputBar_->isInserting();
}

void KLChatViewController::setText(const std::string& text) {
    // Called before loadView has made the bar, this puts the call off to a later turn of the run
    // loop, and again until the bar exists. The alive_ check ends the chain if the controller goes
    // first.
    if (!inputBar_) {
        std::weak_ptr<bool> alive = alive_;
        os::RunLoop::main().performSoon([this, alive, text] {
            if (alive.lock()) {
                setText(text);
            }
        });
        return;
    }
    inputBar_->setText(text);
    inputBar_->openTextInput();
}

// Works out which networks the bar offers and which one starts selected. For a contact on "msn"
// with a mobile number the active set is MSN and SMS, and MSN is selected unless the chat has been
// running over SMS. Without a known contact the bar is left unchanged.
void KLChatViewController::setupNetworkSelector() {
    if (!inputBar_) {
        return;
    }
    auto& contacts = *KLContactController::sharedController();
    const auto remote = chat_->remoteIdentity();
    const auto contact = remote ? contacts.coalescedContactWithIdentity(remote) : nullptr;
    if (!contact) {
        return;
    }
    const auto im = chat_->remoteIdentityIM();
    // A remote party with no messenger identity gives 0, leaving SMS as the only network that can
    // be offered.
    const unsigned remoteNetwork = im ? remoteNetworkForSpecifier(im->networkSpecifier()) : 0;
    unsigned active = remoteNetwork;
    for (const auto& number : contact->phoneNumbers()) {
        if (number->isMobile()) {
            active |= KLChatInputBar::kNetworkSMS;
        }
    }
    // One account in the buddy list is enough to set this, whichever network it belongs to.
    bool alwaysShowSMS = false;
    for (const auto& account : contact->IMAccounts()) {
        if (contacts.isIdentityInBuddyList(account)) {
            alwaysShowSMS = true;
        }
    }
    // The selection stays within the active set: it is the remote network, already part of it, or
    // SMS, chosen only when the SMS bit is there.
    unsigned selected = remoteNetwork;
    if (active & KLChatInputBar::kNetworkSMS) {
        // The chat counts as text messaging when its local identity is a telephone or, failing
        // that, when the other party of the last incoming message is one.
        bool textMessageChat = isExactlyTelephone(chat_->localIdentity());
        if (const auto& last = chat_->lastIncomingMessage(); last && !textMessageChat) {
            textMessageChat =
                isExactlyTelephone(last->isLocal() ? last->recipient() : last->sender());
        }
        if (textMessageChat) {
            selected = KLChatInputBar::kNetworkSMS;
        }
    }
    inputBar_->setActiveNetworks(active);
    inputBar_->setAlwaysShowSMSNetwork(alwaysShowSMS);
    inputBar_->setRemoteNetwork(remoteNetwork);
    inputBar_->setSelectedNetwork(selected);
}

void KLChatViewController::contactDidChange(const os::Notification& n) {
    const auto remote = chat_->remoteIdentity();
    const auto contact =
        remote ? KLContactController::sharedController()->coalescedContactWithIdentity(remote)
               : nullptr;
    // Compares addresses only, never reading the sender as a contact, so a notification from any
    // kind of object is harmless to test.
    if (contact && n.object.get() == static_cast<const void*>(contact.get())) {
        setupNetworkSelector();
    }
}

// A shake sends a jolt if the application is active, the preference allows it and the last jolt is
// long enough ago. The base class sees every motion first, including those ignored here.
void KLChatViewController::motionEnded(ui::EventSubtype motion, const ui::Event& event) {
    ui::ViewController::motionEnded(motion, event);
    if (motion != ui::EventSubtype::MotionShake || !isAppActive_ ||
        !KLAppPreferences::sharedPreferences()->shakeToJolt()) {
        return;
    }
    const auto last = KLAppPreferences::sharedPreferences()->lastJoltDate();
    // Strictly longer: a shake exactly kJoltInterval after the last jolt is still refused. With no
    // date stored the first shake goes through.
    if (!last || os::Date::now().timeIntervalSince(*last) > kJoltInterval) {
        sendJolt();
        return;
    }
    // The explanation is shown once for this controller; later shakes that come too soon are
    // dropped silently.
    if (!joltWarningHasBeenShown_) {
        joltWarningHasBeenShown_ = true;
        alert_ = std::make_shared<ui::AlertView>(
            os::localized("JOLT Rate Limit Reached"),
            os::localized("You can only JOLT your contacts once every 30 seconds."), nullptr,
            os::localized("Continue"));
        alert_->show();
    }
}

// A jolt is an ordinary message whose text is a fixed action string, never sent as SMS. Its date
// goes into the shared preferences, so the limit spans all conversations, not just this one.
void KLChatViewController::sendJolt() {
    KLChatController::sharedController()->sendMessageText(kZelvoMessengerJoltActionString, chat_,
                                                          false);
    KLAppPreferences::sharedPreferences()->setLastJoltDate(os::Date::now());
}

// ---- keyboard ----

void KLChatViewController::keyboardWillShow(const os::Notification& n) {
    // A notification without a readable end frame leaves the layout as it is. Otherwise only the
    // height is used.
    const os::Value* v = n.userInfo.get(ui::KeyboardFrameEndUserInfoKey);
    const auto rect = v ? ui::rectFromValue(*v) : std::nullopt;
    if (!rect) {
        return;
    }
    if (KLAppPreferences::sharedPreferences()->debugLogs()) {
        os::log("KLChatViewController.keyboardWillShow: keyboardRect == " + gfx::toString(*rect));
    }
    setMovedUpAmount(rect->height(), true);
}

void KLChatViewController::keyboardWillHide(const os::Notification&) {
    // When the insertion panel is replacing the keyboard the bar must stay raised, or it would
    // drop and jump up again.
    if (!inputBar_->isInserting()) {
        setMovedUpAmount(0, true);
    }
}

// Raises the bar by the given height and shortens the chat view to match. With a root 416 high, a
// bar of 40 and a keyboard of 216, the bar moves to y 160 and a chat view starting at 0 becomes
// 160 high. An unchanged amount does nothing, so this cannot be used to force a new layout.
void KLChatViewController::setMovedUpAmount(double amount, bool animate) {
    if (!inputBar_ || amount == movedUpAmount_) {
        return;
    }
    movedUpAmount_ = amount;
    auto move = [this, amount] {
        const ui::Rect root = background_->frame();
        const ui::Rect bar = inputBar_->frame();
        inputBar_->setFrame(
            ui::Rect(bar.x(), root.height() - bar.height() - amount, bar.width(), bar.height()));
        // Subtracting the chat view's own y keeps its lower edge on the bar's upper edge wherever
        // it starts.
        const ui::Rect chat = chatView_->frame();
        chatView_->setFrame(ui::Rect(chat.x(), chat.y(), chat.width(),
                                     root.height() - bar.height() - amount - chat.y()));
    };
    if (animate) {
        ui::View::animate(0.3, move);
    } else {
        move();
    }
    // Tested after the move because it depends on the chat view's new height: content that no
    // longer fits is scrolled so the newest message stays in sight.
    if (chatView_->contentSize().height > chatView_->bounds().height()) {
        chatView_->scrollToNewContentAnimated(animate);
    } else if (chatView_->contentOffset().y > 0) {
        // Grown past its content (the keyboard went): what was scrolled
        // away under the bar comes back.
        chatView_->setContentOffset(ui::Point{chatView_->contentOffset().x, 0}, animate);
    }
}

// Can be reached through a notification before the view is loaded, hence the check for the bar.
void KLChatViewController::shouldDismissKeyboard() {
    if (!inputBar_) {
        return;
    }
    inputBar_->closeTextInput();
    setMovedUpAmount(0, true);
    inputBar_->hideInsertionKeyboardWithAnimation(false);
}

void KLChatViewController::shouldDismissKeyboardNotification(const os::Notification&) {
    shouldDismissKeyboard();
}

// Puts everything away at once, without animation. Unlike shouldDismissKeyboard it does not check
// for the input bar, so the view must be loaded.
void KLChatViewController::putKeyboardAway() {
    setMovedUpAmount(0, false);
    inputBar_->hideInsertionKeyboardWithAnimation(false);
    inputBar_->closeTextInput();
}

// ---- swipe menu ----

bool KLChatViewController::isCommOptionsVisible() const {
    // Read from the chat view's top inset instead of a separate flag, so whatever changes that
    // inset also changes this answer.
    return chatView_ && chatView_->contentInset().top >= kSwipeMenuHeight;
}

// Makes room for the menu with a top inset and starts the wait before it hides. Calling it again
// replaces the timer, so the wait starts afresh.
void KLChatViewController::showCommOptionsAnimated(bool animated) {
    if (!chatView_ || !swipeMenu_) {
        return;
    }
    auto show = [this] {
        ui::EdgeInsets inset = chatView_->contentInset();
        inset.top = kSwipeMenuHeight;
        chatView_->setContentInset(inset);
    };
    if (animated) {
        ui::View::animate(0.3, show);
    } else {
        show();
    }
    std::weak_ptr<bool> alive = alive_;
    hideCommOptionsTimer_ =
        os::RunLoop::main().makeTimerAfter(durationOf(kSwipeMenuHideDelay), {}, [this, alive] {
            if (alive.lock()) {
                hideCommOptions();
            }
        });
}

void KLChatViewController::hideCommOptions() {
    // Off screen there is nothing to animate and no new timer is set; the next viewDidAppear shows
    // the menu and starts the wait again.
    if (!background_ || !background_->superview()) {
        return;
    }
    // Hiding the menu under the user's finger would shift the content, so the wait is started
    // again until the touch is over.
    if (chatView_->isTracking() || chatView_->isDragging()) {
        std::weak_ptr<bool> alive = alive_;
        hideCommOptionsTimer_ =
            os::RunLoop::main().makeTimerAfter(durationOf(kSwipeMenuHideDelay), {}, [this, alive] {
                if (alive.lock()) {
                    hideCommOptions();
                }
            });
        return;
    }
    ui::View::animate(1.5, [this] { putCommOptionsAway(); });
}

void KLChatViewController::putCommOptionsAway() {
    ui::EdgeInsets inset = chatView_->contentInset();
    // Only the top changes; the other insets are kept as they were.
    inset.top = 0;
    chatView_->setContentInset(inset);
    // The content comes back over the room the menu showed in: no band is left.
    const ui::Point offset = chatView_->contentOffset();
    if (offset.y < 0) {
        chatView_->setContentOffset({offset.x, 0});
    }
}

void KLChatViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    // The pull must go beyond the menu's full height. The visibility test keeps the many scroll
    // events of one drag from restarting the animation and the timer.
    if (scrollView.contentOffset().y < -kSwipeMenuHeight && !isCommOptionsVisible()) {
        showCommOptionsAnimated(true);
    }
}

// ---- rotation ----

bool KLChatViewController::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation o) const {
    // With the preference off every orientation is refused, upright portrait included.
    return KLAppPreferences::sharedPreferences()->allowHorizontalKeyboard() &&
           o != ui::InterfaceOrientation::PortraitUpsideDown;
}

// Fades over the turn, takes the menu away and, if the keyboard is up, notes what was being typed
// so that scrollChatWithInputBarVisible can restore it.
void KLChatViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation, double) {
    if (ui::Window* window = view()->window()) {
        ui::LayerTransition fade;
        fade.type = ui::LayerTransition::Type::Fade;
        fade.duration = 0.75;
        fade.startProgress = 0.5;
        fade.timing = ui::AnimationCurve::EaseOut;
        ui::addLayerTransition(*window, fade, kChatRotationAnimationKey);
    }
    // The menu goes at once: turned, its place would show only in part.
    hideCommOptionsTimer_ = {};
    if (chatView_ && swipeMenu_) {
        putCommOptionsAway();
    }
    if (isKeyboardUp()) {
        // Both values are read before the input is closed, since closing and hiding would change
        // them.
        isKeyboardInserting_ = inputBar_->isInserting();
        pendingMessageText_ = inputBar_->text();
        inputBar_->closeTextInput();
        inputBar_->hideInsertionKeyboardWithAnimation(true);
    }
}

// Sets the widths for the new orientation, swaps the navigation bars and, after half a second,
// brings back the input that was open before the turn.
void KLChatViewController::didRotateFromInterfaceOrientation(ui::InterfaceOrientation) {
    const ui::Rect status = ui::Application::sharedApplication().statusBarFrame();
    // Any status bar width other than 320 means landscape. The longer side is used because the
    // frame may not be turned with the screen: 20 by 480 and 480 by 20 both give 480.
    isLandscape_ = status.width() != 320;
    const double longer = std::max(status.width(), status.height());
    chatView_->setContentSize({longer, chatView_->contentSize().height});
    inputBar_->didRotateToWidth(isLandscape_ ? longer : 320);
    placeNavigationBars(chatView_->contentOffset().y > 0);
    if (ui::Window* window = view()->window()) {
        ui::removeLayerTransition(*window, kChatRotationAnimationKey);
    }
    const bool pending = !pendingMessageText_.empty();
    std::weak_ptr<bool> alive = alive_;
    after(0.5, [this, alive, pending] {
        if (alive.lock()) {
            scrollChatWithInputBarVisible(pending);
        }
    });
}

// With pending text the draft goes back and the text input opens. The insertion panel is restored
// separately and last, so it ends up in place of the keyboard if it was showing before.
void KLChatViewController::scrollChatWithInputBarVisible(bool visible) {
    if (visible) {
        inputBar_->setText(pendingMessageText_);
        pendingMessageText_.clear();
        inputBar_->openTextInput();
    }
    if (isKeyboardInserting_) {
        isKeyboardInserting_ = false;
        inputBar_->showInsertionKeyboardWithAnimation(true);
    }
}

// Keeps one bar in use: the screen's own in landscape, the navigation controller's in portrait. It
// can be called repeatedly, as an existing landscape bar is kept.
void KLChatViewController::placeNavigationBars(bool animated) {
    auto* nav = navigationController();
    if (isLandscape_) {
        if (!landscapeBar_) {
            insertNavigationBarForLandscape();
        }
        if (nav) {
            nav->setNavigationBarHidden(true, animated);
        }
    } else {
        if (nav) {
            nav->setNavigationBarHidden(false, false);
        }
        removeNavigationBarForLandscape();
    }
}

// Builds a bar 31 high with two items: the screen below, which supplies the back button, and this
// conversation on top. The background view must exist already.
void KLChatViewController::insertNavigationBarForLandscape() {
    auto bar = std::make_shared<KLNavigationBar>(ui::Rect(0, 0, 480, 31));
    bar->setDelegate(this);
    std::string backTitle;
    if (auto* nav = navigationController()) {
        const auto& stack = nav->viewControllers();
        // Index of the screen under this one: a stack of three gives 1 and a stack of two gives 0.
        // A single screen also gives 0, and an empty stack leaves the back title empty.
        const size_t below = stack.size() >= 2 ? stack.size() - 2 : 0;
        if (!stack.empty()) {
            backTitle = stack[below]->navigationItem().title();
        }
    }
    auto back = std::make_shared<ui::NavigationItem>(backTitle);
    auto top = std::make_shared<ui::NavigationItem>(title());
    // A view can sit in only one place, so the landscape bar gets a title view of its own. It
    // starts with the same contact and icon, and showTitleAvailability then updates both.
    auto landscapeTitle = std::make_shared<KLChatNavBarTitleView>(ui::Rect(0, 0, 200, 30));
    landscapeTitle->setShowsFullName(true);
    landscapeTitle->setContact(titleView_->contact());
    landscapeTitle->setIcon(titleView_->icon());
    top->setTitleView(landscapeTitle);
    bar->setItems({back, top}, false);
    landscapeBar_ = bar;
    background_->setNavigationBar(bar);
}

void KLChatViewController::removeNavigationBarForLandscape() {
    landscapeBar_.reset();
    if (background_) {
        background_->setNavigationBar(nullptr);
    }
}

// The landscape bar is not the navigation controller's, so its back button has to pop the screen
// by hand. The regular bar is shown again before the pop, so the screen below has it when it
// appears.
bool KLChatViewController::navigationBarShouldPopItem(ui::NavigationBar&, ui::NavigationItem&) {
    removeNavigationBarForLandscape();
    if (auto* nav = navigationController()) {
        nav->setNavigationBarHidden(false, false);
        nav->popViewControllerAnimated(true);
    }
    return true;
}

// ---- notification bar ----

void KLChatViewController::willDisplayNotificationBar(KLChatNotificationBar& bar) {
    // In landscape the navigation bar is raised to the front so that the notification bar cannot
    // cover it.
    if (auto* navBar = background_->navigationBar()) {
        background_->bringSubviewToFront(navBar);
    }
    // Set before the layout call, which then has the new bar to place.
    background_->setNotificationBar(&bar);
    background_->layoutSubviews();
}

// ---- application ----

void KLChatViewController::activeStateChanged(const os::Notification& n) {
    // One handler serves both notifications: becoming active sets the flag, resigning clears it.
    // motionEnded ignores shakes while it is clear.
    isAppActive_ = n.name == ui::ApplicationDidBecomeActiveNotification;
}

void KLChatViewController::applicationWillTerminate(const os::Notification&) {
    // Set before saving, so that viewDidDisappear does not erase the state if the screen is taken
    // down afterwards.
    terminating_ = true;
    storeReopenState(true);
}

// Writes the remote identifier, its class name and the draft when open is true, and clears all
// three when it is false, so takeReopenState never meets a partial record. Without a remote
// identity the preferences stay untouched.
void KLChatViewController::storeReopenState(bool open) {
    const auto remote = chat_->remoteIdentity();
    if (!remote) {
        return;
    }
    auto prefs = KLAppPreferences::sharedPreferences();
    const auto value = [open](std::string text) {
        return open ? std::optional<os::Value>(os::Value(std::move(text))) : std::nullopt;
    };
    prefs->setObject(value(remote->identifier()), kKLChatReopenIdentityPreference);
    prefs->setObject(value(remote->className()), kKLChatReopenIdentityClassPreference);
    // Before the view is loaded there is no bar, and the draft is stored as empty text.
    prefs->setObject(value(inputBar_ ? inputBar_->text() : std::string()),
                     kKLChatReopenTextPreference);
    (void)prefs->synchronize();
}

void KLChatViewController::successfullyLoggedIn(const os::Notification&) {
    const auto local = chat_->localIdentity();
    const std::string user = KLCredentialManagerZelvo::defaultManager()->userName();
    // A sign-in by the user this chat belongs to changes nothing. For a different user the
    // navigation controller pops its top screen without animation.
    if (local && user != local->rawID()) {
        if (auto* nav = navigationController()) {
            nav->popViewControllerAnimated(false);
        }
    }
}

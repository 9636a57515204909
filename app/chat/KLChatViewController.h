#pragma once
// KLChatViewController: the screen of one conversation, pushed on the chats
// or contacts tab's navigation stack. From the top: the notification bar
// (once the chat controller reports unread messages elsewhere), the
// conversation view, and the input bar, which the screen lifts above the
// keyboard. A swipe menu of call, text-message and photo buttons sits
// above the conversation and shows when the content is pulled down; it
// hides again 3 s later. Shaking the phone sends a jolt (at most one every
// 30 s). In landscape the screen carries a navigation bar of its own.
//
// The screen sends what the user types (trimmed; by text message when the
// input bar has text messages selected), chooses the networks the input bar
// offers from the contact's accounts and numbers, raises the contact
// options and safety sheets, answers file offers and failures, opens
// received photos and documents, and sends picked photos and movies
// (KLChatViewController+Actions.cpp).
//
// Links are remembered for the insert keyboard only when the user sends
// them (or taps them): links of received messages are not stored. While a
// conversation is open, the other party and the unsent text are kept as
// plain per-user preferences (never as a command to replay), written when
// the screen appears and as the text changes, so that they outlive a
// process that is killed; the application reads them with takeReopenState
// at its next launch. A screen taken off its stack forgets them.
//
// Modes (bits): 2 opens the text input when the chat is empty, 4 opens the
// insert keyboard's photo page; each is cleared once used.
//
// Main thread only; delayed steps are run-loop timers owned by the screen.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/KLChatInputBar.h"
#include "app/chat/KLChatNotificationBarController.h"
#include "app/chat/KLChatScreenLinks.h"
#include "app/chat/KLChatView.h"
#include "app/chat/KLInstantMessageFailureEnvelopeView.h"
#include "app/contacts/KLContactsScreenLinks.h"
#include "app/contacts/KLStringFormViewController.h"
#include "app/model/KLChatDelegate.h"
#include "app/model/controllers/KLChatController.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/ViewController.h"

class KLChat;
class KLChatBackgroundView;
class KLChatNavBarTitleView;
class KLIdentity;

// Per-user preferences of the conversation to open again at launch.
inline constexpr const char* kKLChatReopenIdentityPreference = "KLChatReopenIdentity";
inline constexpr const char* kKLChatReopenIdentityClassPreference = "KLChatReopenIdentityClass";
inline constexpr const char* kKLChatReopenTextPreference = "KLChatReopenText";

class KLChatViewController : public ui::ViewController,
                             public KLChatScreen,
                             public KLChatDelegate,
                             public KLChatInputBarDelegate,
                             public KLChatNotificationBarDelegate,
                             public KLChatViewActionsDelegate,
                             public KLInstantMessageFailureUIDelegate,
                             public KLSwipeMenuDelegate,
                             public KLStringFormViewControllerDelegate,
                             public KLChatAbuseReportDelegate,
                             public ui::ActionSheetDelegate,
                             public ui::AlertViewDelegate,
                             public ui::ScrollViewDelegate,
                             public ui::NavigationBarDelegate {
  public:
    // Sheet and alert tags.
    enum SheetTag : int {
        kSheetContactOptionsBuddy = 0,
        kSheetContactOptions = 1,
        kSheetContactOptionsReportable = 2,
        kSheetSafetyOptions = 3,
        kSheetIgnoreConfirmation = 4,
    };
    enum AlertTag : int {
        kAlertFileTransfer = 0,
        kAlertSpamReportSent = 1,
        kAlertTextMessageError = 2,
    };
    static constexpr double kJoltInterval = 30;
    static constexpr double kSwipeMenuHeight = 44;
    static constexpr double kSwipeMenuHideDelay = 3;
    static constexpr double kAppearanceDelay = 0.2;
    // The longer side of a photo that is sent.
    static constexpr double kPhotoMaximumSide = 500;
    // The other party's messages a spam report carries, newest last.
    static constexpr size_t kSpamReportMessageLimit = 10;

    // What a spam report about the chat's other party carries: the latest
    // kSpamReportMessageLimit messages that party sent, oldest first.
    static std::vector<std::shared_ptr<KLInstantMessage>> spamReportMessages(const KLChat& chat);

    // The conversation to open again and its unsent text, read and cleared.
    struct ReopenState {
        std::shared_ptr<KLIdentity> identity;
        std::string text;
    };
    static std::optional<ReopenState> takeReopenState();

    // The screen made last, while it lives; null before.
    static KLChatViewController* currentController();

    // initWithChat:usingMode: (2 by default); the screen becomes the chat's delegate.
    explicit KLChatViewController(std::shared_ptr<KLChat> chat,
                                  int32_t mode = kKLChatDisplayModeOpenTextInput);
    ~KLChatViewController() override;

    // ---- state ----
    std::shared_ptr<KLChat> chat() const override { return chat_; }
    KLChatView* chatView() const { return chatView_.get(); }
    KLChatInputBar* inputBar() const { return inputBar_.get(); }
    KLChatBackgroundView* backgroundView() const { return background_.get(); }
    KLChatNavBarTitleView* titleView() const { return titleView_.get(); }
    KLChatNotificationBarController& notificationBarController() { return *notificationBar_; }
    int32_t mode() const { return mode_; }
    double movedUpAmount() const { return movedUpAmount_; }
    bool isKeyboardUp() const { return movedUpAmount_ > 0; }
    bool isLandscape() const { return isLandscape_; }
    bool isAppActive() const { return isAppActive_; }
    bool isActionSheetUp() const { return isActionSheetUp_; }
    bool hasAddedInitialChats() const { return addedInitialChats_; }
    bool joltWarningHasBeenShown() const { return joltWarningHasBeenShown_; }
    const std::string& pendingMessageText() const { return pendingMessageText_; }
    // The sheet or alert shown last (tests answer it like a user).
    const std::shared_ptr<ui::ActionSheet>& actionSheet() const { return sheet_; }
    const std::shared_ptr<ui::AlertView>& alertView() const { return alert_; }
    const std::shared_ptr<KLStringFormViewController>& smsNumberForm() const { return smsForm_; }
    ui::View* swipeMenuView() const;

    // ---- view ----
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    void insertChat();

    // ---- sending ----
    void performSend(KLChatInputBar& bar) override;
    void inputBarTextDidChange(KLChatInputBar& bar) override;
    bool textInputShouldEndEditing(ui::TextView* textInput) override;
    // Puts the text into the input bar and opens the text input.
    void setText(const std::string& text);
    void setupNetworkSelector() override;
    // On screen with no text being typed, the screen is its window's first
    // responder, so the shake reaches it whether the keyboard is up or down.
    bool canBecomeFirstResponder() const override { return true; }
    void motionEnded(ui::EventSubtype motion, const ui::Event& event) override;
    void sendJolt();

    // ---- keyboard ----
    void setMovedUpAmount(double amount, bool animate);
    void shouldDismissKeyboard();

    // ---- swipe menu ----
    void showCommOptionsAnimated(bool animated);
    void hideCommOptions();
    bool isCommOptionsVisible() const;
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

    // ---- rotation ----
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;
    void willRotateToInterfaceOrientation(ui::InterfaceOrientation o, double duration) override;
    void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) override;
    bool navigationBarShouldPopItem(ui::NavigationBar& bar, ui::NavigationItem& item) override;

    // ---- chat delegate ----
    void handleError(const os::Error& error) override;
    void didUpdateContact(const std::shared_ptr<KLContact>&,
                          const std::shared_ptr<KLContact>&) override {}
    bool willUpdateContact(const std::shared_ptr<KLContact>&,
                           const std::shared_ptr<KLContact>&) override {
        return true;
    }
    void didUpdateLocalIdentityTo(const std::shared_ptr<KLIdentity>&) override {}
    bool willUpdateLocalIdentityTo(const std::shared_ptr<KLIdentity>&) override { return true; }
    void displayDocumentForMessage(const std::shared_ptr<KLInstantMessageDocument>& message,
                                   double x, double y) override;
    void chatDidReceiveAuthorizationRequest(
        KLChat& chat, const std::shared_ptr<KLInstantMessageAuthorization>& request) override;
    void chatDidReceiveFileTransferInvite(
        KLChat& chat, const std::shared_ptr<KLInstantMessageDocument>& invite) override;
    void chatDidAddMessage(KLChat& chat, const std::shared_ptr<KLInstantMessage>& message) override;
    void chatDidUpdateMessage(KLChat& chat,
                              const std::shared_ptr<KLInstantMessage>& message) override;

    // ---- notification bar ----
    void willDisplayNotificationBar(KLChatNotificationBar& bar) override;

    // ---- actions and prompts ----
    void showContactOptions();
    void showSafetyOptions() override;
    void showIgnoreUserOptions();
    void clearChat();
    void showContactDetails();
    void showSendPhoto();
    void addContact() override;
    void reportAbuse();
    void reportSpam();
    void ignoreUser();
    void checkUnreadMessages();
    void addSmsNumber() override;
    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;
    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) override;
    void stringFormSaveValue(KLStringFormViewController& form, const std::string& value) override;
    void stringFormCancelWithAnimation(KLStringFormViewController& form, bool animated) override;
    void reportAbuseViewControllerIgnoreUser() override;
    void reportAbuseViewControllerCancelAnimated(bool animated) override;
    // The picked photo or movie (null: cancelled).
    void imagePickerDidFinishPickingMedia(const KLPickedMedia* media);

    // ---- swipe menu buttons ----
    void voiceButtonPressed() override;
    void videoButtonPressed() override;
    void smsButtonPressed() override;
    void pictureButtonPressed() override;

    // ---- failed messages ----
    void addFailedMessage(const std::shared_ptr<KLInstantMessage>& message) override;
    void resendMessages(const std::vector<std::shared_ptr<KLInstantMessage>>& messages) override;
    void deleteMessages(const std::vector<std::shared_ptr<KLInstantMessage>>& messages) override;

  private:
    void observe(const char* name, void (KLChatViewController::*handler)(const os::Notification&));
    void after(double seconds, std::function<void()> step);
    void keyboardWillShow(const os::Notification& n);
    void keyboardWillHide(const os::Notification& n);
    // Becomes first responder when its window has none.
    void takeMotionEvents();
    // The title's availability (KLChatViewController+Presence.cpp).
    void identityAvailabilityUpdated(const os::Notification& n);
    void presenceValuesChanged(const os::Notification& n);
    // The messenger connects, loses the network or ends: the title shows
    // the unknown availability while it is not connected.
    void connectionStateChanged(const os::Notification& n);
    void outgoingMessageHasFailed(const os::Notification& n);
    void activeStateChanged(const os::Notification& n);
    void applicationWillTerminate(const os::Notification& n);
    // Writes (or, `open` false, removes) the conversation to reopen.
    void storeReopenState(bool open);
    void successfullyLoggedIn(const os::Notification& n);
    void contactDidChange(const os::Notification& n);
    void shouldDismissKeyboardNotification(const os::Notification& n);
    // The icon of the identity's availability in the title (both bars).
    void showTitleAvailability(const std::shared_ptr<KLIdentity>& identity);
    // That of the first participant with a messenger account.
    void showParticipantsAvailability();
    // In landscape the screen's own bar stands in for the navigation
    // controller's, which hides (sliding away when the content is
    // scrolled); in portrait the controller's shows and the screen's goes.
    void placeNavigationBars(bool animated);
    void insertNavigationBarForLandscape();
    void removeNavigationBarForLandscape();
    // The swipe menu out of sight at once: no room kept for it above the
    // content, and the content over the room it showed in.
    void putCommOptionsAway();
    void scrollChatWithInputBarVisible(bool visible);
    void putKeyboardAway();
    void placeCall(bool video);
    void showSheet(int tag, std::vector<std::string> titles, bool destructiveFirst);
    void showAlert(int tag, const std::string& title, const std::string& message,
                   const std::string& cancel, std::vector<std::string> others);
    void storeSentLinks(const std::string& text);
    ui::NavigationController* chatsNavigationController() const;

    std::shared_ptr<KLChat> chat_;
    int32_t mode_;
    std::shared_ptr<KLChatBackgroundView> background_;
    std::shared_ptr<KLChatView> chatView_;
    std::shared_ptr<KLChatInputBar> inputBar_;
    std::shared_ptr<KLChatNavBarTitleView> titleView_;
    std::shared_ptr<ui::NavigationBar> landscapeBar_;
    std::unique_ptr<KLChatNotificationBarController> notificationBar_;
    std::unique_ptr<KLSwipeMenu> swipeMenu_;
    std::shared_ptr<ui::ActionSheet> sheet_;
    std::shared_ptr<ui::AlertView> alert_;
    std::shared_ptr<KLStringFormViewController> smsForm_;
    std::string pendingMessageText_;
    double movedUpAmount_ = 0;
    bool addedInitialChats_ = false;
    bool isActionSheetUp_ = false;
    bool isLandscape_ = false;
    bool isAppActive_ = true;
    bool terminating_ = false;
    bool joltWarningHasBeenShown_ = false;
    bool isKeyboardInserting_ = false;
    os::TimerHandle hideCommOptionsTimer_;
    std::vector<os::TimerHandle> delayed_;
    std::vector<os::ObserverToken> observers_;
    std::vector<os::ObserverToken> keyboardObservers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

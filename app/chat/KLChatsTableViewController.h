#pragma once
// The chats list, root of the chats tab: one row per conversation of the
// chat controller in its order (newest activity first) under the user's
// availability bar. A tap opens the conversation, Edit lets the user
// delete single conversations or all of them, the compose button opens the
// new-message recipient picker and starts the picked conversation.
//
// Rows keep each contact's availability icon in a small cache (an empty
// entry: the row shows none). Presence changes while the list is off
// screen only mark it dirty; the icons are read again when it next appears.
// The list reloads whenever the chat controller's "chats" change.
// Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/contacts/KLContactsScreenLinks.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Observable.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class KLChat;
class KLChatController;
class KLContact;

class KLChatsTableViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public ui::ActionSheetDelegate,
                                   public KLAddChatViewControllerDelegate {
  public:
    static constexpr double kRowHeight = 62;

    // The list made last, while it lives; null before.
    static KLChatsTableViewController* sharedController();

    KLChatsTableViewController();
    ~KLChatsTableViewController() override;

    KLChatController& chatController();
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::View>& availabilityBar() const { return availabilityBar_; }
    bool isDialogUp() const { return isDialogUp_; }
    bool isSwipeDeleteShowing() const { return isSwipeDeleteShowing_; }
    bool isOnScreen() const { return isOnScreen_; }
    bool isDirty() const { return isDirty_; }
    // The cached availability icon of the contact: none when not cached, a
    // null image when the row shows none.
    std::optional<ui::ImagePtr> cachedAvailabilityIcon(const KLContact& contact) const;
    // The alert shown for a chat that cannot be opened, while it is up.
    const std::shared_ptr<ui::AlertView>& alert() const { return alert_; }
    const std::shared_ptr<ui::ActionSheet>& deleteAllSheet() const { return sheet_; }

    // Actions of the navigation bar's buttons.
    void addChat();
    void toggleEditMode();
    void clearAll();
    void setupNavigationBarButtonsForEditing(bool editing);
    void updateCacheForContact(const std::shared_ptr<KLContact>& contact);
    void resetCachedPresenceValues();

    // ---- view controller ----
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;

    // ---- table ----
    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {
        return true;
    }
    void tableViewCommitEditingStyle(ui::TableView& tableView, ui::TableViewCellEditingStyle style,
                                     const ui::IndexPath& ip) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {
        return kRowHeight;
    }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;
    void tableViewWillBeginEditingRowAtIndexPath(ui::TableView& tableView,
                                                 const ui::IndexPath& ip) override;
    void tableViewDidEndEditingRowAtIndexPath(ui::TableView& tableView,
                                              const ui::IndexPath& ip) override;

    // ---- delete-all sheet ----
    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;

    // ---- new-message picker ----
    void addChatViewControllerDismissAnimated(ui::ViewController& picker, bool animated) override;
    void addChatViewControllerBeginChatWithIdentity(
        ui::ViewController& picker, const std::shared_ptr<KLIdentity>& identity) override;

  private:
    void chatsChanged();
    void reloadTable();
    void presenceValuesChanged(const os::Notification& n);
    void displayImageChanged(const os::Notification& n);
    void connectedSuccessfully();
    void resetView();
    // The chat of the contact, when there is one (none is made).
    std::shared_ptr<KLChat> existingChatWithContact(const std::shared_ptr<KLContact>& contact);
    std::string cacheKey(const KLContact& contact) const;

    std::shared_ptr<KLChatController> chatController_;
    std::shared_ptr<ui::View> root_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::View> availabilityBar_;
    // Per contact: the row's availability icon (null: none).
    std::map<std::string, ui::ImagePtr> displayCache_;
    std::shared_ptr<ui::AlertView> alert_;
    std::shared_ptr<ui::ActionSheet> sheet_;
    bool isDialogUp_ = false;
    bool isSwipeDeleteShowing_ = false;
    bool isOnScreen_ = false;
    bool isDirty_ = false;
    os::ObserverToken chatsObserver_;
    std::vector<os::ObserverToken> observers_;
};

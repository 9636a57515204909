#pragma once
// The first tab: the user's messenger buddy list, one section per
// buddy-list group and one row per buddy (display image, name,
// availability icon and status message), under the availability bar. A
// tap opens the conversation with the buddy, the row's details button the
// contact's details; a swipe over a row lays the calling front end's menu
// of picture, voice, text-message and video buttons over it (where the
// platform recognises swipes). The add button opens a new contact for
// adding, the compose button the new-message recipient picker.
//
// The rows are the messenger group's (KLGroupSmartZMsgr), which sorts them
// and hides offline buddies as the preferences say. A change notification
// that arrives while the list is not in a window only marks it dirty; the
// list reloads once when it next appears. Contact changes reported from
// the import's worker thread are handled on the main loop's next pass.
//
// While the table is being dragged, rows read display images only from the
// image store's memory layer and queue the identities it knows nothing
// of; the queue is served from the backend once scrolling ends.
// Main thread.

#include <memory>
#include <optional>
#include <vector>

#include "app/contacts/KLContactsScreenLinks.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class KLContactTableViewCell;
class KLDataCacheMessenger;
class KLGroup;
class KLIdentity;

class KLContactsTableViewController : public ui::ViewController,
                                      public ui::TableViewDataSource,
                                      public ui::TableViewDelegate,
                                      public KLSwipeMenuDelegate,
                                      public KLAddChatViewControllerDelegate {
  public:
    // The screen made last, while it lives; null before.
    static KLContactsTableViewController* sharedController();

    KLContactsTableViewController();
    ~KLContactsTableViewController() override;

    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::View>& availabilityBar() const { return availabilityBar_; }
    const std::shared_ptr<KLGroup>& currentGroup() const { return currentGroup_; }
    void setCurrentGroup(std::shared_ptr<KLGroup> group);
    bool showStatusMessages() const { return showStatusMessages_; }
    bool isDirty() const { return isDirty_; }
    const std::vector<std::shared_ptr<KLIdentity>>& imageRequestQueue() const {
        return imageRequestQueue_;
    }
    const std::optional<ui::IndexPath>& currentSwipeMenuIndexPath() const {
        return currentSwipeMenuIndexPath_;
    }

    void reloadTable();
    void updateTableViewForSearchString();

    // A swipe at `point` (table coordinates), as the swipe recogniser reports it.
    void handleSwipeAtPoint(ui::Point point);
    // The conversation with the row's contact.
    void showChatForIndexPath(const ui::IndexPath& ip, bool pictureMode);
    void addChat();
    // A new contact filled in on the details screen in add mode, presented modally.
    void beginAddNewContact();
    void updateVisibleCellsAfterScrollingEnds();

    // ---- view controller ----
    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;

    // ---- table ----
    int numberOfSectionsInTableView(ui::TableView& tableView) override;
    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView& tableView,
                                            const ui::IndexPath& ip) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;
    void tableViewAccessoryButtonTappedForRowWithIndexPath(ui::TableView& tableView,
                                                           const ui::IndexPath& ip) override;
    void scrollViewWillBeginDragging(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

    // ---- swipe menu ----
    void pictureButtonPressed() override;
    void voiceButtonPressed() override;
    void smsButtonPressed() override;
    void videoButtonPressed() override;

    // ---- new-message picker ----
    void addChatViewControllerDismissAnimated(ui::ViewController& picker, bool animated) override;
    void addChatViewControllerBeginChatWithIdentity(
        ui::ViewController& picker, const std::shared_ptr<KLIdentity>& identity) override;

  private:
    void buildTable();
    bool isInWindow() const;
    void updateContactsDisplay();
    void presenceValuesChanged();
    void resetView();
    void displayImageChanged(const os::Notification& n);
    void displayImageUpdate(const os::Notification& n);
    void detailsButtonTapped(const ui::View& button);
    void removeCurrentSwipeMenu();
    std::shared_ptr<KLIdentity> swipeMenuIdentity() const;
    bool isDragging() const;

    std::shared_ptr<ui::View> root_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::View> availabilityBar_;
    std::shared_ptr<KLGroup> currentGroup_;
    std::shared_ptr<KLDataCacheMessenger> messengerCache_;
    bool showStatusMessages_ = false;
    bool isDirty_ = false;
    bool appeared_ = false;
    std::vector<std::shared_ptr<KLIdentity>> imageRequestQueue_;
    std::optional<ui::IndexPath> currentSwipeMenuIndexPath_;
    std::unique_ptr<KLSwipeMenu> swipeMenu_;
    std::vector<os::ObserverToken> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

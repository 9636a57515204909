#pragma once
// The screen of one contact: its actions (send an instant message, a text
// message or an e-mail), its calls (voice and video over the messenger
// network), and its instant-messaging accounts, phone numbers and e-mail
// addresses in a grouped table under the contact header. Display mode (0)
// acts on what the user taps; add (1) and edit (2) mode show the identity
// sections each with one more row for a new identity, without actions or
// calls.
//
// The screen always shows the fully merged contact of the identity it is
// given, merged again each time it appears, and built again when the
// calls its messenger account offers change with the account's presence
// while it is shown. The user's own contact is
// titled "My Details" and has empty action and call sections; its own
// messenger account does nothing when tapped.
//
// Editing (KLContactDetailsViewController+Editing.cpp): the Edit button
// turns display mode into edit mode; add mode comes from the add-contact
// navigation controller. Both show a name header (with the display-image
// well on the user's own contact) and Done; edit mode shows "Delete
// Contact" and "Merge With…" below the table (not on the user's own
// contact), add mode a Cancel button. Identities are added, changed and
// removed through the identity editors at once; Done requires at least one
// IM account, fills in the display name, and tells the messenger network
// of new buddies (in the "Friends" group, or the first of the user's
// groups when there is no such group) and of changed address-book fields
// of existing ones. Cancel in add mode removes only the placeholder
// contact the add screen made; a contact given to add mode stays. Delete,
// once confirmed, removes the contact from the store and only then takes
// its accounts off the buddy list; a removal the store refuses is shown as
// failed and the contact stays. Main thread.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/contacts/KLContactHeaderViewController.h"
#include "app/contacts/KLEditIdentityViewController.h"
#include "app/contacts/KLStringFormViewController.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Value.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class KLContact;
class KLDisplayImageWell;
class KLEditIdentityContactViewController;
class KLIdentity;
class KLIdentityClass;
class KLSeparatorBarView;

class KLContactDetailsViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate,
                                       public ui::ActionSheetDelegate,
                                       public KLStringFormViewControllerDelegate,
                                       public KLEditIdentityViewControllerDelegate {
  public:
    enum Mode : int { kModeDisplay = 0, kModeAdd = 1, kModeEdit = 2 };
    enum SectionType : int {
        kSectionActions = 0,
        kSectionCalls = 1,
        kSectionIMAccounts = 2,
        kSectionPhoneNumbers = 3,
        kSectionEmailAddresses = 4,
    };

    KLContactDetailsViewController();
    ~KLContactDetailsViewController() override;

    const std::shared_ptr<KLContact>& currentContact() const { return currentContact_; }
    // Shows the coalesced contact of the given contact's identity.
    void setCurrentContact(const std::shared_ptr<KLContact>& contact);
    int mode() const { return mode_; }
    void setMode(int mode);
    bool isMe() const { return isMe_; }
    bool showsAlerts() const { return showsAlerts_; }
    bool showsMedia() const { return showsMedia_; }
    bool isEditingOrAdding() const { return mode_ == kModeAdd || mode_ == kModeEdit; }

    const std::vector<int>& tableSectionTypeIdentifiers() const { return sectionTypes_; }
    int sendIMRowIndex() const { return sendIMRow_; }
    int sendSMSRowIndex() const { return sendSMSRow_; }
    int sendEmailRowIndex() const { return sendEmailRow_; }
    int callVoiceRowIndex() const { return callVoiceRow_; }
    int callVideoRowIndex() const { return callVideoRow_; }
    const std::shared_ptr<ui::TableView>& mainTableView() const { return mainTableView_; }
    const std::shared_ptr<KLContactHeaderViewController>& headerDisplayViewController() const {
        return headerDisplayViewController_;
    }
    // The alert shown last.
    const std::shared_ptr<ui::AlertView>& alertView() const { return alert_; }
    // The "Add SMS" form while it is up.
    const std::shared_ptr<KLStringFormViewController>& addSMSForm() const { return addSMSForm_; }

    void updateUI();
    std::shared_ptr<KLIdentity> identityForSectionIdentifier(int type, size_t index) const;
    std::vector<std::shared_ptr<KLIdentity>> identitiesForTableSectionTypeIdentifier(
        int type) const;
    static const KLIdentityClass* identityClassForSectionIdentifier(int type);
    // The identity's own action (see the .cpp).
    void performDefaultCapabilityForIdentityInSectionIdentifier(int type, size_t index);
    void deselectRowInTable(ui::TableView& table);
    void fireContactChangedNotification();

    // The row labels of a phone number and of an e-mail address.
    static std::string phoneRowLabel(const std::string& identityLabel);
    static std::string emailRowLabel(const std::string& identityLabel);

    // ---- view controller ----
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // ---- table ----
    int numberOfSectionsInTableView(ui::TableView& tableView) override;
    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    bool tableViewCanEditRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& ip) override;
    ui::TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    void tableViewCommitEditingStyle(ui::TableView& tableView, ui::TableViewCellEditingStyle style,
                                     const ui::IndexPath& ip) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView& tableView,
                                            const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;

    // ---- the "Add SMS" form ----
    void stringFormSaveValue(KLStringFormViewController& form, const std::string& value) override;
    void stringFormCancelWithAnimation(KLStringFormViewController& form, bool animated) override;
    void dismissAddSMSViewControllerAnimated(bool animated);

    // ---- editing (KLContactDetailsViewController+Editing.cpp) ----
    // The placeholder the add screen made for itself; cancel removes only it.
    void setPlaceholderContact(const std::shared_ptr<KLContact>& contact);
    const std::shared_ptr<ui::BarButtonItem>& editButton() const { return editButton_; }
    void beginEditing();
    void doneEditing();
    void cancelAdding();
    // Saving, in add and edit mode.
    void doneAdding();
    // Asks to confirm the deletion.
    void deleteContact();
    // The my-status screen (without its presence section) for the own image.
    void changeImage();
    void mergeIntoButtonPressed();
    void setEditingOnTableView(bool editing);
    void beginEditingIdentity(const std::shared_ptr<KLIdentity>& identity);
    void beginAddingIdentityOfClass(const KLIdentityClass* identityClass);
    void doneAddingIdentity() override;
    // The contact's address-book fields as the messenger network keeps them.
    os::Dictionary currentContactInfo() const;
    // The fields changed since editing began; none when nothing changed.
    std::optional<os::Dictionary> changedContactDetailsFromEdit() const;
    // The buddy-list group of a new buddy, given the user's groups.
    static std::string groupForNewBuddy(const std::set<std::string>& groupNames);

    const std::shared_ptr<KLSeparatorBarView>& headerAddView() const { return headerAddView_; }
    const std::shared_ptr<ui::TableView>& headerAddTableView() const { return headerAddTableView_; }
    const std::shared_ptr<KLDisplayImageWell>& headerAddImageWell() const {
        return headerAddImageWell_;
    }
    const std::shared_ptr<ui::Label>& addTableNameLabel() const { return addTableNameLabel_; }
    const std::shared_ptr<ui::View>& footerEditView() const { return footerEditView_; }
    const std::shared_ptr<KLEditIdentityViewController>& editIdentityViewController() const {
        return editIdentityViewController_;
    }
    const std::shared_ptr<KLEditIdentityContactViewController>& editIdentityContactViewController()
        const {
        return editIdentityContactViewController_;
    }
    const std::optional<os::Dictionary>& editContactInfo() const { return editContactInfo_; }
    // The delete confirmation while it is up.
    const std::shared_ptr<ui::ActionSheet>& actionSheet() const { return actionSheet_; }
    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;

  private:
    // The identity just added belongs to `owner`, another contact: the
    // screen goes on with one contact for it, never a second.
    void joinContactOfIdentity(const std::shared_ptr<KLContact>& owner);
    void updateUIForDisplayMode();
    void updateUIForEditOrAddMode();
    void buildNameHeader();
    void buildDeleteFooter();
    void observeDisplayImages();
    // The rows of the voice and the video call (-1 for none) the contact's
    // messenger account offers now.
    std::pair<int, int> callRows() const;
    void presenceValuesChanged();
    void displayImageChanged(const os::Notification& n);
    void displayImageUpdate(const os::Notification& n);
    bool isIMAccountOfContact(const std::shared_ptr<const void>& object) const;
    void finishDeleting();
    // The name table of the edit-mode header.
    bool isNameTable(const ui::TableView& table) const {
        return headerAddTableView_ && &table == headerAddTableView_.get();
    }
    std::shared_ptr<ui::TableViewCell> nameCell(ui::TableView& table);
    void pushOnNavigation(std::shared_ptr<ui::ViewController> controller);
    void inDisplayModeSelectionDidChangeToIndexPath(ui::TableView& table, const ui::IndexPath& ip);
    int sectionType(int section) const;
    void openSMSChat();
    void presentAddSMSForm();
    void showAlert(const std::string& title, const std::string& message);

    std::shared_ptr<KLContact> currentContact_;
    int mode_ = kModeDisplay;
    bool isMe_ = false;
    bool showsAlerts_ = true;
    bool showsMedia_ = true;
    std::vector<int> sectionTypes_;
    int sendIMRow_ = -1;
    int sendSMSRow_ = -1;
    int sendEmailRow_ = -1;
    int callVoiceRow_ = -1;
    int callVideoRow_ = -1;
    std::shared_ptr<ui::TableView> mainTableView_;
    std::shared_ptr<KLContactHeaderViewController> headerDisplayViewController_;
    std::shared_ptr<KLStringFormViewController> addSMSForm_;
    std::shared_ptr<ui::AlertView> alert_;
    // ---- editing ----
    std::shared_ptr<KLContact> placeholderContact_;
    std::shared_ptr<ui::BarButtonItem> editButton_;
    std::shared_ptr<KLSeparatorBarView> headerAddView_;
    std::shared_ptr<ui::TableView> headerAddTableView_;
    std::shared_ptr<KLDisplayImageWell> headerAddImageWell_;
    std::shared_ptr<ui::Label> addTableNameLabel_;
    std::shared_ptr<ui::View> footerEditView_;
    std::shared_ptr<KLEditIdentityViewController> editIdentityViewController_;
    std::shared_ptr<KLEditIdentityContactViewController> editIdentityContactViewController_;
    std::optional<os::Dictionary> editContactInfo_;
    std::shared_ptr<ui::ActionSheet> actionSheet_;
    std::vector<os::ObserverToken> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

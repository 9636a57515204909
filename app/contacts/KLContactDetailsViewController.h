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
// given, merged again each time it appears. The user's own contact is
// titled "My Details" and has empty action and call sections; its own
// messenger account does nothing when tapped. Main thread.

#include <memory>
#include <vector>

#include "app/contacts/KLContactHeaderViewController.h"
#include "app/contacts/KLStringFormViewController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class KLContact;
class KLIdentity;
class KLIdentityClass;

class KLContactDetailsViewController : public ui::ViewController,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate,
                                       public KLStringFormViewControllerDelegate {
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
    void tableViewCommitEditingStyle(ui::TableView& tableView, ui::TableViewCellEditingStyle style,
                                     const ui::IndexPath& ip) override {}
    double tableViewHeightForRowAtIndexPath(ui::TableView& tableView,
                                            const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;

    // ---- the "Add SMS" form ----
    void stringFormSaveValue(KLStringFormViewController& form, const std::string& value) override;
    void stringFormCancelWithAnimation(KLStringFormViewController& form, bool animated) override;
    void dismissAddSMSViewControllerAnimated(bool animated);

  private:
    void updateUIForDisplayMode();
    void updateUIForEditOrAddMode();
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
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

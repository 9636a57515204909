#pragma once
// The "Voice Settings" screen of the settings tab: a grouped table of the
// user's voice account (ZMediaAccount) with the Farline balance and a link
// to buy credit, the addresses voicemail goes to, and call forwarding.
//
//   Section id 0 "Farline Balance": the balance; "Purchase Credit"
//   Section id 1 "Voicemail To:": one row per address; "Add New..."
//   Section id 2 "Forward Calls:": "Do not forward Calls"; the numbers;
//                                   an editable "Add New..." cell
//
// Sections 0 and 2 are there only when the features feed allows phone
// calls (KLFeaturesManager, bit 1) as the screen is made; the table then
// has section 1 alone. Every choice and every update is dispatched by the
// section's id, never by its place in the table.
//
// A choice sends the change to the account and leaves its row highlighted;
// the account's "voicemailInfo", "callForwardingInfo" and "balanceString"
// notifications redraw the rows with the new check mark. A failed change
// reaches the screen as the account's delegate: the error goes up the
// responder chain (an alert), and the rows of that setting are rebuilt
// from what the account holds. The add-new e-mail row and "Purchase
// Credit" open the voice web pages through ui::Application::openURL.
//
// Main thread only; the account notifies on the main thread.

#include <memory>
#include <string>
#include <vector>

#include "app/calls/EditableTableViewCell.h"
#include "app/mediakit/ZMediaAccount.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Value.h"
#include "platform/ui/TableViewController.h"

struct ZVoiceAccountTableRow {
    std::string name;
    bool selected = false;

    bool isSelected() const { return selected; }
    static ZVoiceAccountTableRow rowWithName(std::string name, bool selected = false) {
        return ZVoiceAccountTableRow{std::move(name), selected};
    }
};

struct ZVoiceAccountTableSection {
    enum Id { kFarlineBalance = 0, kVoicemail = 1, kCallForwarding = 2 };

    std::string name;
    int sectionId = kVoicemail;
    std::vector<ZVoiceAccountTableRow> rows;
};

class ZVoiceAccountTableViewController : public ui::TableViewController,
                                         public ZMediaAccountDelegate,
                                         public EditableTableViewCellDelegate {
  public:
    static constexpr const char* kAddNewCellIdentifier = "AddNewCell";
    static constexpr const char* kOrdinaryCellIdentifier = "OrdinaryCell";

    // The media controller's user account; Farline calling as the shared
    // features manager tells it now.
    explicit ZVoiceAccountTableViewController(ui::TableViewStyle style);
    ZVoiceAccountTableViewController(ui::TableViewStyle style,
                                     std::shared_ptr<ZMediaAccount> account, bool farlineCalling);
    ~ZVoiceAccountTableViewController() override;

    const std::shared_ptr<ZMediaAccount>& accountInfo() const { return accountInfo_; }
    const std::vector<ZVoiceAccountTableSection>& sections() const { return sections_; }
    // The section of that id; null when the table has none.
    const ZVoiceAccountTableSection* sectionWithId(int sectionId) const;
    // Whether the navigation bar was hidden before the screen appeared.
    bool isNavigationBarHidden() const { return navigationBarHidden_; }

    // The account page on which the user adds voicemail addresses, and the
    // voice service's phone-calls page (settings of the "URLs" table).
    static std::string addEmailPageURL();
    static std::string purchaseCreditPageURL();

    void refreshSettings();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // ui::TableViewDataSource, ui::TableViewDelegate
    int numberOfSectionsInTableView(ui::TableView& table) override;
    int tableViewNumberOfRowsInSection(ui::TableView& table, int section) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView& table, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;

    // EditableTableViewCellDelegate
    bool cellShouldBeginEditing(EditableTableViewCell& cell) override;
    void cellDidEndEditing(EditableTableViewCell& cell) override;

    // ZMediaAccountDelegate
    void mediaAccountDidFailUpdatingWithError(const os::Error& error) override;

  private:
    ZVoiceAccountTableSection* section(int sectionId);
    // The id of the section at a place of the table; -1 for none.
    int sectionIdAt(int index) const;
    void selectForwarding(const ZVoiceAccountTableSection& s, int row);
    void selectVoicemail(ui::TableView& table, const ui::IndexPath& ip);
    void selectBalance(ui::TableView& table, const ui::IndexPath& ip);
    void _updateVoicemailInfo(const os::Array& info);
    void _updateCallForwardingInfo(const os::Dictionary& info);
    void _updateFarlineBalance(const std::string& balance);
    void reload();

    std::shared_ptr<ZMediaAccount> accountInfo_;
    std::vector<ZVoiceAccountTableSection> sections_;
    bool navigationBarHidden_ = false;
    std::vector<os::ObserverToken> observers_;
};

#pragma once
// The settings tab's root: the user's own entry (display image, name and
// ID), the availability (Available, Busy, Invisible), options (privacy,
// voice settings, contacts sort order, offline contacts, landscape
// keyboard, shake to jolt) and about (version, legal, report problem,
// debug logs); below it the footer with Sign Out and Reset. Changes are
// stored in the preferences at once; an availability is sent to the
// messenger at once. The voice-account screen comes from the calling
// front end (KLSettingsScreenServices::voiceAccountScreen); without one,
// its row does nothing. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/KLSettingsTabFooterView.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/TableViewController.h"

class KLContact;
class KLSettingsMyDetailsTableViewCell;

// The sections and the switches' tags.
enum : int {
    kKLSettingsSectionMyDetails = 0,
    kKLSettingsSectionAvailability = 1,
    kKLSettingsSectionOptions = 2,
    kKLSettingsSectionAbout = 3,
    kKLSettingsOfflineContactsTag = 3,
    kKLSettingsLandscapeKeyboardTag = 4,
    kKLSettingsShakeToJoltTag = 5,
    kKLSettingsDebugLogsTag = 3,
};

class KLSettingsTabTableViewController : public ui::TableViewController {
  public:
    KLSettingsTabTableViewController();
    ~KLSettingsTabTableViewController() override;

    const std::vector<std::vector<std::string>>& items() const { return items_; }
    // The availability row with the check mark: 0 available, 1 busy, 2 invisible.
    int presenceState() const { return presenceState_; }
    KLSettingsTabFooterView* footerView() const { return footer_.get(); }
    // The user's own contact; null while there is no own identity.
    static std::shared_ptr<KLContact> ownContact();

    void availabilityDidChange();
    void displayImageTapped();
    void updateMyDetailsTableViewCell(KLSettingsMyDetailsTableViewCell& cell);
    // The Sort Order row's detail; empty for other rows.
    std::string sortLabelTextForIndexPath(const ui::IndexPath& ip) const;
    void switchValueChangeOptions(int tag, bool on);
    void switchValueChangeAbout(int tag, bool on);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;
    int numberOfSectionsInTableView(ui::TableView&) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& ip) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;

  private:
    std::shared_ptr<ui::TableViewCell> switchCell(ui::TableView& table, const ui::IndexPath& ip);
    void refreshMyDetails();

    std::vector<std::vector<std::string>> items_;
    int presenceState_ = 0;
    std::shared_ptr<KLSettingsTabFooterView> footer_;
    os::TimerHandle reloadTimer_;
    std::vector<os::ObserverToken> observers_;
};

#pragma once
// The privacy screen: "Ignore Non-Contacts", stored at once and sent to
// the messenger service as its preference. Main thread.

#include "platform/ui/TableViewController.h"

class KLSettingsPrivacyViewController : public ui::TableViewController {
  public:
    KLSettingsPrivacyViewController();

    void loadView() override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 1; }
    std::string tableViewTitleForHeaderInSection(ui::TableView&, int) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                   const ui::IndexPath&) override {
        return std::nullopt;
    }
};

#pragma once
// The abuse report's category picker: a grouped table "Type of Abuse" of
// the 11 categories; the chosen one carries a check mark in the detail
// colour. Picking another category posts AbuseCategoryChangedNotification
// with this screen as object; the screen stays until the user goes back.
// Main thread.

#include <cstdint>

#include "platform/ui/TableViewController.h"

inline constexpr const char* kAbuseCategoryChangedNotification = "AbuseCategoryChangedNotification";

class KLAbuseCategoriesViewController : public ui::TableViewController {
  public:
    explicit KLAbuseCategoriesViewController(int64_t category);
    int64_t category() const { return category_; }

    void loadView() override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;

  private:
    void configure(ui::TableViewCell& cell, int row) const;
    int64_t category_;
};

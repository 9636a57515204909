#pragma once
// The label picker of the identity editors, titled "Label": one row per
// label offered, the current one checked. A tap moves the check and, 0.2 s
// later, makes that label the current one and goes back to the editor,
// which takes it when it comes on screen again. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class KLEditIdentityLabelViewController : public ui::ViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
  public:
    static constexpr double kPopDelaySeconds = 0.2;

    KLEditIdentityLabelViewController(std::vector<std::string> labels, std::string currentLabel,
                                      int selectedRow);
    ~KLEditIdentityLabelViewController() override;

    const std::vector<std::string>& labels() const { return labels_; }
    const std::string& currentLabel() const { return currentLabel_; }
    int selectedRow() const { return selectedRow_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }

    void loadView() override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override {
        return static_cast<int>(labels_.size());
    }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;

  private:
    std::vector<std::string> labels_;
    std::string currentLabel_;
    int selectedRow_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

#pragma once
// The Recents list of the calls tab: one 48-point row per row of the
// shared KLCallHistoryController (partner's picture, name with the number
// of calls, time of the latest call, an icon of the call kind; red for
// missed calls). Choosing a row calls the partner back in the same way:
// a phone call to the number, a voice or video call from the same own ID.
// An empty log hides the table behind "You have no log entries.".
//
// Pictures: while the list is dragged only pictures already in memory are
// shown, and the partners still missing are queued; when scrolling ends
// the visible rows of queued partners get their pictures in one pass and
// the queue is emptied. Telephone partners always show the default
// picture. A change of the region format reloads the list, so the times
// follow it. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "app/calls/KLCallHistoryController.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewController.h"

namespace ui {
class ActivityIndicatorView;
class ImageView;
class Label;
}  // namespace ui

class KLCallHistoryTableViewCell : public ui::TableViewCell {
  public:
    static constexpr const char* kReuseIdentifier = "KLCallHistoryTableViewCell";

    KLCallHistoryTableViewCell();

    const std::shared_ptr<KLCallHistoryRecord>& record() const { return record_; }
    // Fills the name, time and call-kind icon.
    void setRecord(std::shared_ptr<KLCallHistoryRecord> record);
    // The row's latest date in the short date and time styles.
    std::string formattedCallTime() const;
    // The icon of the first call's kind; null for an unknown kind.
    ui::ImagePtr imageForCallType() const;

    ui::ImageView& displayImage() { return *displayImage_; }
    ui::Label& identityLabel() { return *identityLabel_; }
    ui::Label& timeLabel() { return *timeLabel_; }
    ui::ImageView& callTypeImage() { return *callTypeImage_; }

  private:
    std::shared_ptr<KLCallHistoryRecord> record_;
    std::shared_ptr<ui::ImageView> displayImage_;
    std::shared_ptr<ui::Label> identityLabel_;
    std::shared_ptr<ui::Label> timeLabel_;
    std::shared_ptr<ui::ImageView> callTypeImage_;
};

class KLCallHistoryViewController : public ui::ViewController,
                                    public KLCallHistoryControllerDelegate,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
  public:
    static constexpr double kRowHeight = 48;

    // The delegate of the shared history controller from now on.
    KLCallHistoryViewController();
    ~KLCallHistoryViewController() override;

    ui::TableView* tableView() const { return tableView_.get(); }
    ui::ActivityIndicatorView* loadingIndicator() const { return loadingIndicator_.get(); }
    ui::Label* emptyLogLabel() const { return emptyLogLabel_.get(); }
    const std::vector<std::shared_ptr<KLIdentity>>& imageRequestQueue() const {
        return imageRequestQueue_;
    }

    void reloadData();
    void setTableViewHidden(bool hidden);

    // ---- KLCallHistoryControllerDelegate ----
    void didBeginLoadingCallRecords() override;
    void callHistoryControllerDidUpdate(
        KLCallHistoryController& controller,
        const std::vector<std::shared_ptr<KLCallHistoryRecord>>& rows) override;

    // ---- the table ----
    int tableViewNumberOfRowsInSection(ui::TableView& table, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {
        return kRowHeight;
    }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

    void loadView() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

  private:
    const std::vector<std::shared_ptr<KLCallHistoryRecord>>& rows() const;
    ui::ImagePtr imageForRow(const KLCallHistoryRecord& row);
    void updateVisibleCellsAfterScrollingEnds();

    std::shared_ptr<KLCallHistoryController> controller_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::ActivityIndicatorView> loadingIndicator_;
    std::shared_ptr<ui::Label> emptyLogLabel_;
    std::optional<ui::IndexPath> selectedIndexPath_;
    std::vector<std::shared_ptr<KLIdentity>> imageRequestQueue_;
    os::ObserverToken localeChanged_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

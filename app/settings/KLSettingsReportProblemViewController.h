#pragma once
// "Report Problem", pushed from the settings tab: the user describes a
// problem and sends it to the problem-report upload service, with the
// application's logs only when "Include Debug Logs" is ticked (it starts
// unticked). The logs sent (the web-service session log, then the calling
// SDK's first log file) are scrubbed first of the session's secrets and of
// message texts (KLSettingsRequests::scrubbedLog). The upload goes to an
// https address; the screen waits for the answer: a report the server took
// closes the screen, a failed one is shown as failed and the screen stays.
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/os/Error.h"
#include "platform/os/URLRequest.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"

// The default address of the upload service (a key of the "URLs" table).
inline constexpr const char* kKLProblemReportDefaultAddress = "https://reports.zelvo.com/upload";
inline constexpr const char* kKLProblemReportLogSeparator =
    "\n==================== Voice Log Goes Below ====================\n\n";
inline constexpr const char* kKLProblemReportNoData = "(no data)";

class KLSettingsReportProblemViewController : public ui::ViewController,
                                              public ui::TableViewDataSource,
                                              public ui::TableViewDelegate {
  public:
    KLSettingsReportProblemViewController();
    ~KLSettingsReportProblemViewController() override;

    bool shouldSendLog() const { return shouldSendLog_; }
    void setShouldSendLog(bool on);
    ui::TextView* problemDetailsTextView() const { return textView_.get(); }
    bool isSending() const { return sending_; }

    // The body: the scrubbed logs, or "(no data)".
    std::string reportBody() const;
    // The upload request for the description.
    os::URLRequest reportRequest(const std::string& description) const;
    void submitProblemReport();

    void loadView() override;
    void viewDidAppear(bool animated) override;
    int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 2; }
    double tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& ip) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;

  private:
    void submittedReport(const std::optional<os::Error>& failure);

    std::shared_ptr<ui::TableView> tableview_;
    std::shared_ptr<ui::TextView> textView_;
    bool shouldSendLog_ = false;
    bool sending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

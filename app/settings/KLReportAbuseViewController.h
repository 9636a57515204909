#pragma once
// The abuse report form, pushed from a conversation: who is reported, the
// category (picked on KLAbuseCategoriesViewController), a description and
// the reporter's name and e-mail address (filled in from the signed-in
// user). Send posts the report as a URL-encoded form with a transcript of
// the conversation's last 10 messages to the messenger service's
// abuse-report endpoint (KLSettingsRequests: https only, the cookies only
// to the session's own servers, the crumb in the form). The screen waits
// for the answer: a report the server took ends the screen, or, when the
// reported person is not a buddy, asks whether to ignore that person; a
// report that failed is shown as failed and the form stays for another try.
//
// Main thread only. The delegate is not owned.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/URLRequest.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

class KLIdentity;
class KLInstantMessage;
class KLReportAbuseViewController;

// The default address of the abuse-report endpoint (a key of the "URLs" table).
inline constexpr const char* kKLReportAbuseDefaultAddress =
    "https://rest.messenger.zelvo.com/app/abuse/1.0/report";
inline constexpr const char* kAbuseCategoryDescriptionKey = "desc";
inline constexpr const char* kAbuseCategoryLocalizedDescriptionKey = "locDesc";
// Alert tags of the screen.
enum : int { kKLReportAbuseIgnoreAlertTag = 1, kKLReportAbuseFailureAlertTag = 2 };

class KLReportAbuseViewControllerDelegate {
  public:
    virtual ~KLReportAbuseViewControllerDelegate() = default;
    // The screen is done; the delegate closes it.
    virtual void reportAbuseViewControllerCancelAnimated(KLReportAbuseViewController& screen,
                                                         bool animated) = 0;
    // The screen is done and the user asked to ignore the reported person.
    virtual void reportAbuseViewControllerIgnoreUser(KLReportAbuseViewController& screen) = 0;
};

class KLReportAbuseViewController : public ui::TableViewController,
                                    public ui::TextFieldDelegate,
                                    public ui::TextViewDelegate,
                                    public ui::AlertViewDelegate {
  public:
    struct CategoryInfo {
        std::string description;           // sent to the server
        std::string localizedDescription;  // shown
    };
    static constexpr size_t kAbuseCategoryCount = 11;
    static constexpr size_t kTranscriptMessages = 10;

    KLReportAbuseViewController();
    ~KLReportAbuseViewController() override;

    static std::optional<CategoryInfo> infoForAbuseCategory(int64_t category);

    const std::shared_ptr<KLIdentity>& reportee() const { return reportee_; }
    void setReportee(std::shared_ptr<KLIdentity> reportee) { reportee_ = std::move(reportee); }
    int64_t category() const { return category_; }
    void setCategory(int64_t category);
    const std::string& reportDescription() const { return description_; }
    void setReportDescription(std::string text) { description_ = std::move(text); }
    const std::string& reporterName() const { return reporterName_; }
    void setReporterName(std::string name) { reporterName_ = std::move(name); }
    const std::string& reporterEmail() const { return reporterEmail_; }
    void setReporterEmail(std::string email) { reporterEmail_ = std::move(email); }
    const std::vector<std::shared_ptr<KLInstantMessage>>& recentMessages() const {
        return recentMessages_;
    }
    void setRecentMessages(std::vector<std::shared_ptr<KLInstantMessage>> messages) {
        recentMessages_ = std::move(messages);
    }
    KLReportAbuseViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(KLReportAbuseViewControllerDelegate* d) { delegate_ = d; }
    double movedUpAmount() const { return movedUpAmount_; }
    void setMovedUpAmount(double amount);
    // A report is on its way.
    bool isSending() const { return sending_; }

    // The transcript lines: the last 10 messages, oldest first,
    // "<date> <sender>: <text>\n" each.
    std::vector<std::string> formattedChatTranscript() const;
    // The request Send makes (public for its tests).
    os::URLRequest reportRequest() const;

    void sendReport();
    void cancelReport();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    int numberOfSectionsInTableView(ui::TableView&) override { return 4; }
    int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
    std::string tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
    double tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& ip) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override;

    bool textFieldShouldBeginEditing(ui::TextField&) override;
    void textFieldDidBeginEditing(ui::TextField&) override;
    bool textFieldShouldReturn(ui::TextField& field) override;
    bool textViewShouldBeginEditing(ui::TextView&) override;
    void textViewDidBeginEditing(ui::TextView&) override;
    void textViewDidEndEditing(ui::TextView&) override;
    void textViewDidChange(ui::TextView& view) override;

    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) override;

  private:
    void keyboardDidShow(const os::Notification& n);
    void keyboardWillHide();
    void reportFinished(const std::optional<os::Error>& failure);
    void showAlert(int tag, const std::string& title, const std::string& message,
                   const std::string& cancel, std::vector<std::string> others);

    std::shared_ptr<KLIdentity> reportee_;
    int64_t category_ = 0;
    std::string description_;
    std::string reporterName_;
    std::string reporterEmail_;
    std::vector<std::shared_ptr<KLInstantMessage>> recentMessages_;
    KLReportAbuseViewControllerDelegate* delegate_ = nullptr;
    double movedUpAmount_ = 0;
    bool textViewIsEditing_ = false;
    bool pendingTextBeginEdit_ = false;
    bool sending_ = false;
    std::shared_ptr<ui::TextField> nameField_;
    std::shared_ptr<ui::TextField> emailField_;
    std::weak_ptr<ui::AlertView> alert_;
    int alertTag_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    os::ObserverToken categoryObserver_;
    os::ObserverToken keyboardShowObserver_;
    os::ObserverToken keyboardHideObserver_;
};

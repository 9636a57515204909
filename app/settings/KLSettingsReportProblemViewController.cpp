/*
 * Collects a problem description and an optional log attachment, and uploads them as one POST. The
 * description travels in the query while the logs form the body. Submitting builds the request
 * from the current text and the checkmark state, then hands it to
 * KLSettingsRequests::sendFromScreen, whose answer comes back to submittedReport. That either
 * closes the screen or leaves it ready for another try. The sending_ flag spans the whole trip,
 * and alive_ tells the sender whether the screen still exists.
 */
#include "app/settings/KLSettingsReportProblemViewController.h"

#include "app/contacts/KLViewFrames.h"
#include "app/settings/KLSettingsRequests.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMSessionLogger.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/ui/NavigationController.h"

namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks ends here, so the last-character search below is sure to find
    // something. For " ab " first is 1 and the last match is 2, which gives a length of 2.
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string fileText(const std::string& path) {
    auto contents = os::readFile(path);
    // A log that can't be read counts as empty, so a missing file does not stop the report.
    return contents.value_or("");
}

}  // namespace

KLSettingsReportProblemViewController::KLSettingsReportProblemViewController() {
    setTitle(os::localized("Report Problem"));
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Send"), ui::BarButtonItemStyle::Done,
                                            [this](ui::BarButtonItem&) { submitProblemReport(); }));
}

// The sender holds only a weak reference to this token. It expires when the member is destroyed
// with the screen, and the outcome is then dropped instead of reaching a dead object through the
// captured this.
KLSettingsReportProblemViewController::~KLSettingsReportProblemViewController() {
    *alive_ = false;
}

void KLSettingsReportProblemViewController::loadView() {
    auto root = std::make_shared<ui::View>(KLNavBarViewFrame());
    root->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                              ui::ViewAutoresizingFlexibleHeight);
    root->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    const ui::Size size = root->bounds().size;
    tableview_ = std::make_shared<ui::TableView>(ui::Rect(0, -1, size.width, size.height),
                                                 ui::TableViewStyle::Grouped);
    tableview_->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    tableview_->setDataSource(this);
    tableview_->setDelegate(this);
    root->addSubview(tableview_);
    // Kept as a member and not made by the cell, so the typed text survives a table reload. It has
    // to exist before the table asks for row 0, which adds it to its cell.
    textView_ = std::make_shared<ui::TextView>(ui::Rect(11, 5, 290, 130));
    textView_->setFont(ui::Font::systemFontOfSize(14));
    textView_->setAccessibilityLabel(os::localized("Problem Details"));
    setView(root);
}

void KLSettingsReportProblemViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    textView_->becomeFirstResponder();
}

void KLSettingsReportProblemViewController::setShouldSendLog(bool on) {
    shouldSendLog_ = on;
    // There is no table before loadView; the flag is then simply read when the cells are first
    // built. Afterwards the reload redraws the checkmark.
    if (tableview_) {
        tableview_->reloadData();
    }
}

double KLSettingsReportProblemViewController::tableViewHeightForRowAtIndexPath(
    ui::TableView&, const ui::IndexPath& ip) {
    // Row 0 has to hold the text view, which starts at 5 and is 130 high, so it ends at 135 of the
    // 140.
    return ip.row() == 0 ? 140 : 43;
}

std::shared_ptr<ui::TableViewCell>
KLSettingsReportProblemViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                      const ui::IndexPath& ip) {
    auto cell = table.dequeueReusableCellWithIdentifier("cell");
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "cell");
    }
    // Both rows share one reuse identifier, so each branch sets the text, selection style and
    // accessory in full; otherwise a reused cell could show the other row's settings.
    if (ip.row() == 0) {
        cell->textLabel().setText("");
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
        cell->contentView().addSubview(textView_);
    } else {
        cell->textLabel().setText(os::localized("Include Debug Logs"));
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Blue);
        cell->setAccessoryType(shouldSendLog_ ? ui::TableViewCellAccessoryType::Checkmark
                                              : ui::TableViewCellAccessoryType::None);
    }
    return cell;
}

void KLSettingsReportProblemViewController::tableViewDidSelectRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    table.deselectRowAtIndexPath(ip, false);
    if (ip.row() == 1) {
        setShouldSendLog(!shouldSendLog_);
    }
}

std::string KLSettingsReportProblemViewController::reportBody() const {
    std::string body;
    if (shouldSendLog_) {
        body = fileText(ZMSessionLogger::sharedLogger()->sessionLogFileName());
        body += kKLProblemReportLogSeparator;
        body += fileText(os::joinPath(os::documentsDirectory(), "voice_0.log"));
        // Scrubbing runs over the joined text, so both logs are masked in one pass and nothing
        // read from a file reaches the body before it.
        body = KLSettingsRequests::scrubbedLog(body);
    }
    // With the logs unticked the body is still empty here, and the placeholder is sent in its
    // place.
    return body.empty() ? kKLProblemReportNoData : body;
}

os::URLRequest KLSettingsReportProblemViewController::reportRequest(
    const std::string& description) const {
    const os::Bundle& bundle = os::Bundle::main();
    // Has the form "1.2 (345)", whose blank and parentheses are why it is encoded before it goes
    // into the query.
    const std::string build = bundle.objectForInfoDictionaryKey("CFBundleShortVersionString") +
                              " (" + bundle.objectForInfoDictionaryKey("CFBundleVersion") + ")";
    const std::string address = KLSettingsRequests::addressFor(kKLProblemReportDefaultAddress);
    os::URLRequest request(
        address +
            "?intl=us&f=ZelvoMessenger.log&bn=" + stringByURLEncodingAsStringParameter(build) +
            "&r=" + stringByURLEncodingAsStringParameter(trimmed(description)) + "&vid=507",
        30.0);
    request.setHTTPMethod("POST");
    request.setValue("text/plain", "Content-Type");
    // Has to follow the construction of the request, because the decision to attach cookies
    // depends on the host in its address.
    KLSettingsRequests::addSessionCookies(request);
    request.setHTTPBody(reportBody());
    return request;
}

void KLSettingsReportProblemViewController::submitProblemReport() {
    // A second call while a report is under way does nothing. The Send button is disabled
    // meanwhile too, but this method is public and can be called without it.
    if (sending_) {
        return;
    }
    sending_ = true;
    // Before loadView there is no text view, and the description is then empty. The lambda may
    // capture this because sendFromScreen skips it once alive_ has expired.
    KLSettingsRequests::sendFromScreen(
        reportRequest(textView_ ? textView_->text() : ""), navigationItem().rightBarButtonItem(),
        alive_, [this](const std::optional<os::Error>& failure) { submittedReport(failure); });
}

void KLSettingsReportProblemViewController::submittedReport(
    const std::optional<os::Error>& failure) {
    // Cleared on success and failure alike; after a failure the text and the checkmark are still
    // in place, so the user can press Send again.
    sending_ = false;
    if (failure) {
        auto alert = std::make_shared<ui::AlertView>(
            os::localized("Problem Report Not Sent"),
            os::localized("Your report could not be sent. Please try again later."), nullptr,
            os::localized("OK"));
        alert->show();
        return;
    }
    if (auto* navigation = navigationController()) {
        (void)navigation->popViewControllerAnimated(true);
    }
}

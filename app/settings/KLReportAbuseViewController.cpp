/*
 * Collects an abuse report in a four-section table, posts it and reacts to the answer. The cells
 * are only views on the member strings: edits are written back as they happen, so a rebuilt cell
 * and reportRequest() both read the same current text. The category comes back from the pushed
 * picker through a notification. sendReport() builds the request and leads to reportFinished(),
 * which shows an alert or hands control to the delegate. Alongside this, the keyboard
 * notifications shrink and restore the view, with two editing flags telling a change of field from
 * a real end of typing.
 */
#include "app/settings/KLReportAbuseViewController.h"

#include <algorithm>
#include <cmath>

#include "app/contacts/KLLocalization.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentity.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/controllers/KLContactController.h"
#include "app/settings/KLAbuseCategoriesViewController.h"
#include "app/settings/KLSettingsRequests.h"
#include "app/settings/KLTextFieldTableViewCell.h"
#include "app/settings/KLTextViewTableViewCell.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "app/webservices/URLRequest+Additions.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"

namespace {

constexpr const char* kNotProvided = "(not provided)";
// The string-table key of the mail domain a bare ID is joined to.
constexpr const char* kZelvoMailDomainKey = "zelvo.com";

// The position in this table is the category number, so inserting or reordering rows changes what
// a stored number means. The first string goes to the server, the second is the string-table key
// of the shown text. The table must keep kAbuseCategoryCount rows, as the range check uses that
// constant and not the table's size.
constexpr std::pair<const char*, const char*> kCategories[] = {
    {"general", "General"},
    {"adult", "Adult content"},
    {"spam", "Spam"},
    {"insult", "Insulting behavior"},
    {"minors", "Harm to minors"},
    {"violence", "Violence or threats"},
    {"harassment", "Harassment"},
    {"privacy", "Privacy invasion"},
    {"impersonation", "Impersonation"},
    {"misrepresentation", "Misrepresentation"},
    {"fraud", "Fraud or phishing"},
};

std::string orNotProvided(const std::string& text) {
    return text.empty() ? kNotProvided : text;
}

}  // namespace

KLReportAbuseViewController::KLReportAbuseViewController()
    : ui::TableViewController(ui::TableViewStyle::Grouped) {
    setTitle(os::localized("Report Abuse view title"));
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Send"), ui::BarButtonItemStyle::Done,
                                            [this](ui::BarButtonItem&) { sendReport(); }));
    navigationItem().setLeftBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                            [this](ui::BarButtonItem&) { cancelReport(); }));
    // Without a signed-in user both reporter fields start empty. The name also needs a contact for
    // that user, while the address is made from the raw ID alone: "anna" gets "@" and the
    // localized domain appended, and an ID that already has an "@" is kept as it is.
    if (auto me = KLConnectorIMZelvo::sharedZelvoIMController()->me()) {
        if (auto contact =
                KLContactController::sharedController()->coalescedContactWithIdentity(me)) {
            reporterName_ = contact->fullName();
        }
        reporterEmail_ = me->rawID();
        if (reporterEmail_.find('@') == std::string::npos) {
            reporterEmail_ += "@" + os::localized(kZelvoMailDomainKey);
        }
    }
    // This observer is held for the life of the screen, unlike the keyboard ones, because the
    // choice is made while the picker covers this form.
    categoryObserver_ = os::NotificationCenter::defaultCenter().addObserver(
        kAbuseCategoryChangedNotification, nullptr, [this](const os::Notification& n) {
            if (const auto* picker = n.objectAs<KLAbuseCategoriesViewController>()) {
                setCategory(picker->category());
            }
        });
}

KLReportAbuseViewController::~KLReportAbuseViewController() {
    *alive_ = false;
    // The alert was given this screen as its delegate by plain pointer and may outlive it, so the
    // link is cut here. The weak pointer is empty when no alert is left.
    if (auto alert = alert_.lock()) {
        alert->setDelegate(nullptr);
    }
}

std::optional<KLReportAbuseViewController::CategoryInfo>
KLReportAbuseViewController::infoForAbuseCategory(int64_t category) {
    // Valid numbers are 0 to 10; -1 and 11 both give nullopt instead of reading outside the table.
    // Category 2 gives "spam" for the server and the localized "Spam" for display.
    if (category < 0 || category >= static_cast<int64_t>(kAbuseCategoryCount)) {
        return std::nullopt;
    }
    const auto& [desc, loc] = kCategories[category];
    return CategoryInfo{desc, os::localized(loc)};
}

void KLReportAbuseViewController::setCategory(int64_t category) {
    category_ = category;
    // A category set before the view is loaded, or while its row has no cell, is just stored;
    // tableViewCellForRowAtIndexPath() shows it when the row is built.
    if (isViewLoaded()) {
        if (auto* cell = tableView().cellForRowAtIndexPath(ui::IndexPath(1, 0))) {
            if (auto info = infoForAbuseCategory(category_)) {
                cell->detailTextLabel().setText(info->localizedDescription);
            }
        }
    }
}

void KLReportAbuseViewController::loadView() {
    ui::TableViewController::loadView();
    tableView().setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
}

void KLReportAbuseViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    auto& center = os::NotificationCenter::defaultCenter();
    // The keyboard is followed only while this form is on screen, so typing on another screen does
    // not resize this view. viewWillDisappear() gives both tokens up again.
    keyboardShowObserver_ =
        center.addObserver(ui::KeyboardDidShowNotification, nullptr,
                           [this](const os::Notification& n) { keyboardDidShow(n); });
    keyboardHideObserver_ =
        center.addObserver(ui::KeyboardWillHideNotification, nullptr,
                           [this](const os::Notification&) { keyboardWillHide(); });
}

void KLReportAbuseViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    keyboardShowObserver_ = {};
    keyboardHideObserver_ = {};
}

int KLReportAbuseViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    // The sections are 0 the reported person, 1 the category, 2 the description and 3 the
    // reporter's name and e-mail address. The same numbers are used in the cell, header, height,
    // selection and keyboard code and must change together.
    return section == 3 ? 2 : 1;
}

std::string KLReportAbuseViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                          int section) {
    if (section == 2) {
        return os::localized("Tell us about the issue");
    }
    return section == 3 ? os::localized("How can we contact you?") : "";
}

double KLReportAbuseViewController::tableViewHeightForRowAtIndexPath(ui::TableView&,
                                                                     const ui::IndexPath& ip) {
    return ip.section() == 2 ? 107 : 44;
}

std::shared_ptr<ui::TableViewCell> KLReportAbuseViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    // Sections 0 and 1 share one reuse identifier, so each branch sets the accessory and the
    // selection style as well as the texts. Otherwise the person row could inherit the category
    // row's arrow.
    if (ip.section() < 2) {
        auto cell = table.dequeueReusableCellWithIdentifier("staticTextField");
        if (!cell) {
            cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Value1,
                                                       "staticTextField");
        }
        if (ip.section() == 0) {
            cell->textLabel().setText(os::localized("Reporting"));
            std::string name;
            // The name falls back to the raw ID when there is no contact for the person, and stays
            // empty when no person was set.
            if (reportee_) {
                auto contact =
                    KLContactController::sharedController()->contactWithIdentity(reportee_);
                name = contact ? contact->displayName() : reportee_->rawID();
            }
            cell->detailTextLabel().setText(name);
            cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
            cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        } else {
            cell->textLabel().setText(os::localized("Category"));
            const auto info = infoForAbuseCategory(category_);
            cell->detailTextLabel().setText(info ? info->localizedDescription : "");
            cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
            cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Blue);
        }
        return cell;
    }
    if (ip.section() == 2) {
        auto reused = table.dequeueReusableCellWithIdentifier("textView");
        // The cast gives null both for an empty reuse queue and for a cell of another class, so
        // one test covers both cases.
        auto cell = std::dynamic_pointer_cast<KLTextViewTableViewCell>(reused);
        if (!cell) {
            cell = std::make_shared<KLTextViewTableViewCell>("textView");
        }
        // The text is put back from description_, which textViewDidChange() keeps current, so a
        // rebuilt cell loses nothing that was typed.
        cell->textView().setText(description_);
        cell->textView().setDelegate(this);
        return cell;
    }
    auto reused = table.dequeueReusableCellWithIdentifier("textField");
    auto cell = std::dynamic_pointer_cast<KLTextFieldTableViewCell>(reused);
    if (!cell) {
        cell = std::make_shared<KLTextFieldTableViewCell>("textField");
    }
    ui::TextField& field = cell->textField();
    // Both contact rows use the same identifier, so a cell that served the name may return for the
    // e-mail address; every setting that depends on the row is therefore set again. The pointer
    // stored at the end shares ownership of the whole cell, so nameField_ and emailField_ stay
    // valid even after the table lets the cell go.
    const bool name = ip.row() == 0;
    cell->label().setText(os::localized(name ? "Your Name" : "Your Email"));
    field.setText(name ? reporterName_ : reporterEmail_);
    field.setAutocapitalizationType(name ? ui::TextAutocapitalizationType::Words
                                         : ui::TextAutocapitalizationType::None);
    field.setAutocorrectionType(ui::TextAutocorrectionType::No);
    field.setKeyboardType(name ? ui::KeyboardType::NamePhonePad : ui::KeyboardType::EmailAddress);
    field.setReturnKeyType(name ? ui::ReturnKeyType::Next : ui::ReturnKeyType::Done);
    field.setDelegate(this);
    // The earlier handler has to go first. A name cell reused for the address would otherwise keep
    // its old handler and copy the typed address into reporterName_ too.
    field.removeTarget(this, ui::ControlEventEditingChanged);
    field.addTarget(
        this,
        [this, name](ui::Control& sender, const ui::Event*) {
            const std::string& text = static_cast<ui::TextField&>(sender).text();
            (name ? reporterName_ : reporterEmail_) = text;
        },
        ui::ControlEventEditingChanged);
    (name ? nameField_ : emailField_) = std::shared_ptr<ui::TextField>(cell, &cell->textField());
    return cell;
}

void KLReportAbuseViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                   const ui::IndexPath& ip) {
    // Only the category row leads anywhere. The picker starts from the current category, and its
    // choice returns through the observer set up in the constructor.
    if (ip.section() == 1 && navigationController()) {
        navigationController()->pushViewController(
            std::make_shared<KLAbuseCategoriesViewController>(category_), true);
    }
    table.deselectRowAtIndexPath(ip, true);
}

bool KLReportAbuseViewController::textFieldShouldBeginEditing(ui::TextField&) {
    // Set from here until editing has really begun. If the keyboard hides in between because the
    // focus moves from one field to another, keyboardWillHide() leaves the view's height alone.
    pendingTextBeginEdit_ = true;
    return true;
}

void KLReportAbuseViewController::textFieldDidBeginEditing(ui::TextField&) {
    pendingTextBeginEdit_ = false;
    textViewIsEditing_ = false;
}

bool KLReportAbuseViewController::textFieldShouldReturn(ui::TextField& field) {
    // Return in the name field moves on to the address field if that row has been built; in other
    // cases it ends editing.
    if (&field == nameField_.get() && emailField_) {
        emailField_->becomeFirstResponder();
    } else {
        field.resignFirstResponder();
    }
    return false;
}

bool KLReportAbuseViewController::textViewShouldBeginEditing(ui::TextView&) {
    pendingTextBeginEdit_ = true;
    return true;
}

void KLReportAbuseViewController::textViewDidBeginEditing(ui::TextView&) {
    pendingTextBeginEdit_ = false;
    // The text view has no member pointer as the two fields have, so this flag is how
    // keyboardDidShow() knows that it is the one being edited.
    textViewIsEditing_ = true;
}

void KLReportAbuseViewController::textViewDidEndEditing(ui::TextView&) {
    textViewIsEditing_ = false;
}

void KLReportAbuseViewController::textViewDidChange(ui::TextView& view) {
    description_ = view.text();
}

void KLReportAbuseViewController::keyboardDidShow(const os::Notification& n) {
    const auto* value = n.userInfo.get(ui::KeyboardFrameEndUserInfoKey);
    const auto rect = value ? ui::rectFromValue(*value) : std::nullopt;
    if (!rect) {
        return;
    }
    // The view is shrunk before the table's bounds are read, so the scroll position below is
    // worked out for the height left above the keyboard.
    setMovedUpAmount(rect->size.height);
    ui::TableView& table = tableView();
    ui::View* editing = nullptr;
    if (nameField_ && nameField_->isEditing()) {
        editing = nameField_.get();
    } else if (emailField_ && emailField_->isEditing()) {
        editing = emailField_.get();
    } else if (textViewIsEditing_) {
        // The cast relies on section 2 being built only from KLTextViewTableViewCell. No cell
        // means there is nothing to scroll to.
        if (auto* cell = table.cellForRowAtIndexPath(ui::IndexPath(2, 0))) {
            editing = &static_cast<KLTextViewTableViewCell*>(cell)->textView();
        }
    }
    if (!editing) {
        return;
    }
    const ui::Rect inTable = editing->convertRectToView(editing->bounds(), &table);
    const double centre = inTable.origin.y + table.bounds().origin.y + inTable.size.height / 2;
    const double height = table.bounds().size.height;
    // The lower limit of 0 covers content shorter than the table; a negative upper limit would
    // break the precondition of std::clamp.
    const double most = std::max(0.0, table.contentSize().height - height);
    // Aims to put the edited view in the middle without scrolling past either end. With a height
    // of 200 and content of 600, most is 400: a centre of 400 gives 300, a centre of 50 gives 0
    // and a centre of 580 gives 400.
    const double offset = std::clamp(std::floor(centre - height / 2), 0.0, most);
    table.setContentOffset(ui::Point(0, offset), true);
}

void KLReportAbuseViewController::keyboardWillHide() {
    if (!pendingTextBeginEdit_) {
        setMovedUpAmount(0);
    }
}

void KLReportAbuseViewController::setMovedUpAmount(double amount) {
    if (amount == movedUpAmount_) {
        return;
    }
    // Only the difference is applied, so successive keyboard heights do not add up. Going from 0
    // to 216 takes 216 off the height, 216 to 252 takes off 36 more, and 252 to 0 gives all 252
    // back, animated since the view grows.
    const double change = amount - movedUpAmount_;
    movedUpAmount_ = amount;
    if (!isViewLoaded()) {
        return;
    }
    ui::Rect frame = view()->frame();
    frame.size.height -= change;
    if (change < 0) {
        ui::View::animate(0.3, [&] { view()->setFrame(frame); });
    } else {
        view()->setFrame(frame);
    }
}

std::vector<std::string> KLReportAbuseViewController::formattedChatTranscript() const {
    std::vector<std::string> lines;
    // The comparison comes before the subtraction because size_t would wrap below zero. With 13
    // messages the loop starts at index 3 and yields ten lines; with 4 it starts at 0. The entries
    // themselves must not be null, while a message without a sender gets an empty name.
    const size_t first = recentMessages_.size() > kTranscriptMessages
                             ? recentMessages_.size() - kTranscriptMessages
                             : 0;
    for (size_t i = first; i < recentMessages_.size(); ++i) {
        const auto& m = recentMessages_[i];
        lines.push_back(m->date().description() + " " + (m->sender() ? m->sender()->rawID() : "") +
                        ": " + m->text() + "\n");
    }
    return lines;
}

os::URLRequest KLReportAbuseViewController::reportRequest() const {
    const std::string address = KLSettingsRequests::addressFor(kKLReportAbuseDefaultAddress);
    os::URLRequest request(address, 30.0);
    setCommonHeaders(request);
    os::Array transcript;
    for (const auto& line : formattedChatTranscript()) {
        transcript.push_back(os::Value(line));
    }
    // An empty conversation is sent as a single "(not provided)" entry, so the transcript always
    // has at least one element.
    if (transcript.empty()) {
        transcript.push_back(os::Value(std::string(kNotProvided)));
    }
    const auto info = infoForAbuseCategory(category_);
    // The category goes out as the fixed word from the table, not the localized text, so it does
    // not depend on the user's language. A missing person or an unknown category is sent as an
    // empty string, whereas empty name, address and description become "(not provided)".
    os::Dictionary form{
        {"entity-type", os::Value(std::string("person"))},
        {"entity-id", os::Value(reportee_ ? reportee_->rawID() : std::string())},
        {"reporter-name", os::Value(orNotProvided(reporterName_))},
        {"reporter-email", os::Value(orNotProvided(reporterEmail_))},
        {"category", os::Value(info ? info->description : std::string())},
        {"description", os::Value(orNotProvided(description_))},
        {"transcript", os::Value(std::move(transcript))},
    };
    // The crumb goes in the form, never in the address.
    if (auto crumb = KLCredentialManagerZelvo::defaultManager()->crumb()) {
        form.set("c", os::Value(*crumb));
    }
    setHTTPPOSTDictionary(request, form, false);
    KLSettingsRequests::addSessionCookies(request);
    return request;
}

void KLReportAbuseViewController::sendReport() {
    if (sending_) {
        return;
    }
    // Set before the request is handed over, so that reportFinished() clears it even if the answer
    // comes at once. Until then further taps on Send do nothing. alive_ goes along because the
    // callback holds a plain pointer to this screen, and the destructor turns the flag false.
    sending_ = true;
    KLSettingsRequests::sendFromScreen(
        reportRequest(), navigationItem().rightBarButtonItem(), alive_,
        [this](const std::optional<os::Error>& failure) { reportFinished(failure); });
}

void KLReportAbuseViewController::reportFinished(const std::optional<os::Error>& failure) {
    // Cleared on success and failure alike; after a failure the form is still filled in and Send
    // works again.
    sending_ = false;
    if (failure) {
        showAlert(kKLReportAbuseFailureAlertTag, os::localized("Abuse Report Not Sent"),
                  os::localized("Your report could not be sent. Please try again later."),
                  os::localized("OK"), {});
        return;
    }
    if (reportee_ && KLContactController::sharedController()->isIdentityInBuddyList(reportee_)) {
        // For a buddy the question about ignoring is skipped. cancelReport() is also the ordinary
        // way out after success, as it merely tells the delegate to close the screen.
        cancelReport();
        return;
    }
    showAlert(kKLReportAbuseIgnoreAlertTag, os::localized("Abuse Report Sent"),
              os::localized("Add this person to your Ignore List?"), os::localized("No"),
              {os::localized("Ignore")});
}

void KLReportAbuseViewController::showAlert(int tag, const std::string& title,
                                            const std::string& message, const std::string& cancel,
                                            std::vector<std::string> others) {
    auto alert = std::make_shared<ui::AlertView>(title, message, this, cancel, std::move(others));
    alert->setTag(tag);
    alertTag_ = tag;
    // Only a weak pointer is kept, enough for the destructor to detach the delegate without
    // prolonging the alert's life.
    alert_ = alert;
    alert->show();
}

void KLReportAbuseViewController::cancelReport() {
    // The delegate may destroy this screen while closing it, so no member may be used after the
    // call. Without a delegate the screen stays open.
    if (delegate_) {
        delegate_->reportAbuseViewControllerCancelAnimated(*this, true);
    }
}

void KLReportAbuseViewController::alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) {
    // Dropped first, since the delegate calls below may end this screen. The failure alert then
    // needs nothing more and leaves the form as it was.
    alert_.reset();
    if (alert.tag() != kKLReportAbuseIgnoreAlertTag) {
        return;
    }
    // Index 1 is "Ignore", the single extra button reportFinished() passes. Every other index,
    // such as 0 for "No", closes the form without ignoring anyone.
    if (index == 1) {
        if (delegate_) {
            delegate_->reportAbuseViewControllerIgnoreUser(*this);
        }
    } else {
        cancelReport();
    }
}

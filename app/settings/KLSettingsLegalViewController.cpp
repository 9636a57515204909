/*
 * Shows a short grouped list of legal documents and hands the chosen one to the system browser.
 * One table of label and default address pairs drives both the cell text and the tap, so a row's
 * title and its page can't drift apart. A tap looks the address up in the bundle first, and opens
 * it only when the result passes the same https test that the report requests use.
 */
#include "app/settings/KLSettingsLegalViewController.h"

#include "app/contacts/KLViewFrames.h"
#include "app/settings/KLSettingsRequests.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Application.h"

namespace {

// The order here is the row order. The row count is a separate literal 3 in the header and the
// modulus below is 3 as well, so adding a page means changing all of them together.
constexpr std::pair<const char*, const char*> kPages[] = {
    {"Terms of Service", kKLLegalTermsOfServicePage},
    {"Privacy Policy", kKLLegalPrivacyPolicyPage},
    {"Copyright/License Notice", kKLLegalCopyrightPage},
};

}  // namespace

KLSettingsLegalViewController::KLSettingsLegalViewController() {
    setTitle(os::localized("Legal"));
}

void KLSettingsLegalViewController::loadView() {
    auto root = std::make_shared<ui::View>(KLNavBarViewFrame());
    root->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    const ui::Size size = root->bounds().size;
    table_ = std::make_shared<ui::TableView>(ui::Rect(0, -1, size.width, size.height),
                                             ui::TableViewStyle::Grouped);
    table_->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    table_->setDataSource(this);
    table_->setDelegate(this);
    root->addSubview(table_);
    setView(root);
}

std::shared_ptr<ui::TableViewCell> KLSettingsLegalViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = table.dequeueReusableCellWithIdentifier("cell");
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "cell");
        // Set only at creation because every row has the same arrow; the text differs by row and
        // is set on each call, also for a reused cell.
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    }
    cell->textLabel().setText(os::localized(kPages[ip.row() % 3].first));
    return cell;
}

void KLSettingsLegalViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                     const ui::IndexPath& ip) {
    const std::string page = KLSettingsRequests::addressFor(kPages[ip.row() % 3].second);
    // secureHostOf returns an empty string for anything but an https address with a plain host, so
    // a table entry of another kind opens nothing. The row is deselected either way.
    if (!KLSettingsRequests::secureHostOf(page).empty()) {
        (void)ui::Application::sharedApplication().openURL(page);
    }
    table.deselectRowAtIndexPath(ip, true);
}

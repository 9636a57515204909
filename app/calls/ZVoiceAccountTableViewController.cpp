/*
 * Builds the voice settings table from a voice account and sends the user's choices back to it.
 * The constructor lays out the sections and observes three account values; each notification leads
 * to an update method that rewrites one section's rows and calls reload(). Taps and finished edits
 * go the other way: they call setters on the account and leave the check marks alone until it
 * notifies. Table positions are turned into section ids first, because the set of sections varies.
 * The observers and the delegate link point at this object, so the destructor undoes both.
 */
#include "app/calls/ZVoiceAccountTableViewController.h"

#include "app/calls/UIWindow+ZMAdditions.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/ZMediaController.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"

namespace {

// Names the closing row of the voicemail and call forwarding sections. Code finds that row by its
// place at the end, not by this text, which is localised before it is shown.
constexpr const char* kAddNew = "Add New...";
constexpr const char* kPurchasePath = "/phone_calls.php";
constexpr const char* kAddEmailPath = "/config/set_profile";
// The observer callback compares against entries 0 and 1 and takes whatever is left as the
// balance, so the order matters. A fourth key would need a branch of its own.
constexpr const char* kKeys[] = {"callForwardingInfo", "voicemailInfo", "balanceString"};

// Strips spaces, tabs and line ends from both ends and keeps those inside. For two spaces, "a b"
// and a newline, first is 2 and the last kept index is 4, so 4 - 2 + 1 = 3 characters remain. Text
// made of blanks alone gives an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A page's address, which the bundle's "URLs" table may remap.
std::string remapped(const std::string& url) {
    // The address serves as both the key and the default value, so a page without an entry in the
    // table keeps its own address.
    return os::Bundle::main().localizedString(url, url, "URLs");
}

// Tests a single bit of the feature mask, so other features that are switched on do not affect the
// answer.
bool farlineCallingNow() {
    return (KLFeaturesManager::sharedManager()->features() & kKLFeaturePhoneCalls) != 0;
}

}  // namespace

// Reads the shared account and the feature bit once and passes them on. The sections are not laid
// out again if the features change while the screen exists.
ZVoiceAccountTableViewController::ZVoiceAccountTableViewController(ui::TableViewStyle style)
    : ZVoiceAccountTableViewController(style, ZMediaController::sharedController()->userAccount(),
                                       farlineCallingNow()) {}

// The account must not be null, as it is used at once. Observers are registered before the
// sections exist; an update arriving that early finds no section and returns. The update calls
// further down then fill the rows from what the account already holds.
ZVoiceAccountTableViewController::ZVoiceAccountTableViewController(
    ui::TableViewStyle style, std::shared_ptr<ZMediaAccount> account, bool farlineCalling)
    : ui::TableViewController(style), accountInfo_(std::move(account)) {
    setTitle(os::localized("Voice Settings"));
    accountInfo_->setDelegate(this);
    for (const char* key : kKeys) {
        // A std::string copy makes the comparisons in the callback compare characters, not
        // pointers.
        const std::string name = key;
        observers_.push_back(
            accountInfo_->addObserver(key, [this, name](const std::string&, const auto&) {
                if (name == kKeys[0]) {
                    _updateCallForwardingInfo(accountInfo_->callForwardingInfo());
                } else if (name == kKeys[1]) {
                    _updateVoicemailInfo(accountInfo_->voicemailInfo());
                } else {
                    _updateFarlineBalance(accountInfo_->balanceString());
                }
            }));
    }
    const auto row = [](const char* name, bool selected = false) {
        return ZVoiceAccountTableRow::rowWithName(os::localized(name), selected);
    };
    if (farlineCalling) {
        // The order of these push_back calls is the order on screen. "$0.00" stands in the first
        // row until _updateFarlineBalance overwrites it at the end of the constructor.
        sections_.push_back({os::localized("Farline Balance"),
                             ZVoiceAccountTableSection::kFarlineBalance,
                             {row("$0.00"), row("Purchase Credit")}});
    }
    sections_.push_back(
        {os::localized("Voicemail To:"), ZVoiceAccountTableSection::kVoicemail, {row(kAddNew)}});
    if (farlineCalling) {
        // The update code relies on this shape: row 0 turns forwarding off, the last row adds a
        // number, and known numbers go between them. Row 0 starts out checked, to match a section
        // without numbers.
        sections_.push_back({os::localized("Forward Calls:"),
                             ZVoiceAccountTableSection::kCallForwarding,
                             {row("Do not forward Calls", true), row(kAddNew)}});
        _updateCallForwardingInfo(accountInfo_->callForwardingInfo());
    }
    _updateVoicemailInfo(accountInfo_->voicemailInfo());
    if (farlineCalling) {
        _updateFarlineBalance(accountInfo_->balanceString());
    }
}

// Observers go first, so no notification can reach a half-destroyed screen. The delegate is
// cleared only if it is still this object; another screen may have taken the account over in the
// meantime, and its link must stay.
ZVoiceAccountTableViewController::~ZVoiceAccountTableViewController() {
    observers_.clear();
    if (accountInfo_->delegate() == this) {
        accountInfo_->setDelegate(nullptr);
    }
}

// Searches by id with a linear scan. The returned pointer stays good for the life of the screen,
// because sections_ does not grow or shrink after the constructor; pointers to a section's rows do
// not last like that, as updates rebuild them.
const ZVoiceAccountTableSection* ZVoiceAccountTableViewController::sectionWithId(
    int sectionId) const {
    for (const ZVoiceAccountTableSection& s : sections_) {
        if (s.sectionId == sectionId) {
            return &s;
        }
    }
    return nullptr;
}

ZVoiceAccountTableSection* ZVoiceAccountTableViewController::section(int sectionId) {
    // Reuses the const search. Casting the const away is allowed because sections_ belongs to this
    // object, which is not const here.
    return const_cast<ZVoiceAccountTableSection*>(std::as_const(*this).sectionWithId(sectionId));
}

// Maps a table position to a section id. With Farline calling, positions 0, 1 and 2 give ids 0, 1
// and 2; without it, position 0 gives id 1 and position 1 gives -1. No section has the id -1, so
// passing it to sectionWithId yields null.
int ZVoiceAccountTableViewController::sectionIdAt(int index) const {
    if (index < 0 || index >= static_cast<int>(sections_.size())) {
        return -1;
    }
    return sections_[static_cast<size_t>(index)].sectionId;
}

std::string ZVoiceAccountTableViewController::addEmailPageURL() {
    const std::string done = "https://" + zmediavoice::voiceWebHost();
    return remapped(KLCredentialManagerZelvo::signInPageAddress() + kAddEmailPath + "?" +
                    zmediavoice::formBody({{".emailOnly", "1"}, {".done", done}}));
}

std::string ZVoiceAccountTableViewController::purchaseCreditPageURL() {
    return remapped("https://" + zmediavoice::voiceWebHost() + kPurchasePath);
}

// Changes no rows itself; they follow when the account notifies its observers, or its delegate on
// failure.
void ZVoiceAccountTableViewController::refreshSettings() {
    accountInfo_->refreshSettings();
}

void ZVoiceAccountTableViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    view()->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
        ui::BarButtonSystemItem::Refresh, [this](ui::BarButtonItem&) { refreshSettings(); }));
}

// Notes the state of the navigation bar at each appearance, so that viewWillDisappear can put it
// back. Without the note, a screen that runs with a hidden bar would get it back visible.
void ZVoiceAccountTableViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    ui::NavigationController* navigation = navigationController();
    navigationBarHidden_ = navigation != nullptr && navigation->isNavigationBarHidden();
    // The flag can be true only if a navigation controller was found, so the pointer needs no
    // second check here.
    if (navigationBarHidden_) {
        navigation->setNavigationBarHidden(false, animated);
    }
}

void ZVoiceAccountTableViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    // The navigation controller is fetched and checked again, since the one seen on appearing may
    // no longer be there. A bar that was visible before is left visible.
    if (ui::NavigationController* navigation = navigationController();
        navigation != nullptr && navigationBarHidden_) {
        navigation->setNavigationBarHidden(true, animated);
    }
}

int ZVoiceAccountTableViewController::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int>(sections_.size());
}

int ZVoiceAccountTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int index) {
    // An unknown position becomes -1 and then null, so it counts as a section without rows.
    const ZVoiceAccountTableSection* s = sectionWithId(sectionIdAt(index));
    return s != nullptr ? static_cast<int>(s->rows.size()) : 0;
}

std::string ZVoiceAccountTableViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                               int index) {
    const ZVoiceAccountTableSection* s = sectionWithId(sectionIdAt(index));
    return s != nullptr ? s->name : "";
}

// Makes the last call forwarding row an editable cell and every other row an ordinary one,
// including the voicemail section's "Add New...", which opens a web page when tapped. A path
// outside the table gives null.
std::shared_ptr<ui::TableViewCell> ZVoiceAccountTableViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    const ZVoiceAccountTableSection* s = sectionWithId(sectionIdAt(ip.section()));
    if (s == nullptr || ip.row() < 0 || ip.row() >= static_cast<int>(s->rows.size())) {
        return nullptr;
    }
    const ZVoiceAccountTableRow& row = s->rows[static_cast<size_t>(ip.row())];
    // With three forwarding rows, row 2 is the editable one, as 2 + 1 equals 3. Adding a number
    // moves it down by one, so its index must not be fixed.
    if (s->sectionId == ZVoiceAccountTableSection::kCallForwarding &&
        ip.row() + 1 == static_cast<int>(s->rows.size())) {
        // The cast gives null both for an empty reuse queue and for a cell of another type; either
        // way a new cell is made.
        auto cell = std::dynamic_pointer_cast<AddNewTableViewCell>(
            table.dequeueReusableCellWithIdentifier(kAddNewCellIdentifier));
        if (!cell) {
            cell = std::make_shared<AddNewTableViewCell>(ui::Rect(), kAddNewCellIdentifier);
        }
        // The delegate link brings the cell's editing events to cellShouldBeginEditing and
        // cellDidEndEditing. It is set on reused cells as well as new ones.
        cell->setDelegate(this);
        cell->textField().setAutocapitalizationType(ui::TextAutocapitalizationType::None);
        cell->setEditableText(row.name);
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        return cell;
    }
    std::shared_ptr<ui::TableViewCell> cell =
        table.dequeueReusableCellWithIdentifier(kOrdinaryCellIdentifier);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default,
                                                   kOrdinaryCellIdentifier);
    }
    // Text, accessory and selection style are all set on each pass, because a reused cell still
    // carries those of the row it showed before.
    cell->textLabel().setText(row.name);
    cell->setAccessoryType(row.selected ? ui::TableViewCellAccessoryType::Checkmark
                                        : ui::TableViewCellAccessoryType::None);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Gray);
    return cell;
}

// The bounds check here covers the select methods below, which index the rows without checking
// again.
void ZVoiceAccountTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                        const ui::IndexPath& ip) {
    const ZVoiceAccountTableSection* s = sectionWithId(sectionIdAt(ip.section()));
    if (s == nullptr || ip.row() < 0 || ip.row() >= static_cast<int>(s->rows.size())) {
        return;
    }
    switch (s->sectionId) {
        case ZVoiceAccountTableSection::kCallForwarding:
            selectForwarding(*s, ip.row());
            break;
        case ZVoiceAccountTableSection::kVoicemail:
            selectVoicemail(table, ip);
            break;
        case ZVoiceAccountTableSection::kFarlineBalance:
            selectBalance(table, ip);
            break;
        default:
            break;
    }
}

void ZVoiceAccountTableViewController::selectForwarding(const ZVoiceAccountTableSection& s,
                                                        int row) {
    if (row + 1 == static_cast<int>(s.rows.size())) {
        return;  // the add-new cell edits instead
    }
    // A copy: the account may notify, and rebuild the rows, at once.
    const std::string number = s.rows[static_cast<size_t>(row)].name;
    // Row 0 is "Do not forward Calls" and sends false; a number's row sends true. The check marks
    // move later, in _updateCallForwardingInfo.
    accountInfo_->setForwardIncomingCalls(row > 0, number);
}

void ZVoiceAccountTableViewController::selectVoicemail(ui::TableView& table,
                                                       const ui::IndexPath& ip) {
    // Cannot be null here: the caller has just found this section under the same id.
    const ZVoiceAccountTableSection* s = section(ZVoiceAccountTableSection::kVoicemail);
    if (ip.row() + 1 == static_cast<int>(s->rows.size())) {
        // This row is a link, not a setting, so it does not keep its highlight the way a chosen
        // address does.
        table.deselectRowAtIndexPath(ip, true);
        ui::Application::sharedApplication().openURL(addEmailPageURL());
        return;
    }
    // Copied for the same reason as in selectForwarding: the setter may rebuild the rows and
    // destroy the original string.
    const std::string email = s->rows[static_cast<size_t>(ip.row())].name;
    accountInfo_->setVoicemailEmail(email);
}

// Neither row is a lasting choice, so the highlight always goes. Row 0 shows the balance and does
// nothing more; row 1 opens the purchase page.
void ZVoiceAccountTableViewController::selectBalance(ui::TableView& table,
                                                     const ui::IndexPath& ip) {
    table.deselectRowAtIndexPath(ip, true);
    if (ip.row() > 0) {
        ui::Application::sharedApplication().openURL(purchaseCreditPageURL());
    }
}

// A chosen row stays highlighted after its tap. The highlight is removed here so that it does not
// compete with the number being typed. Editing is always allowed.
bool ZVoiceAccountTableViewController::cellShouldBeginEditing(EditableTableViewCell&) {
    if (const std::optional<ui::IndexPath> selected = tableView().indexPathForSelectedRow()) {
        tableView().deselectRowAtIndexPath(*selected, true);
    }
    return true;
}

// Sends the typed text to the setting whose section holds the cell. A cell that is no longer in
// the table, or text that is blank after trimming, sends nothing, so the present setting stays in
// force.
void ZVoiceAccountTableViewController::cellDidEndEditing(EditableTableViewCell& cell) {
    const std::optional<ui::IndexPath> ip = tableView().indexPathForCell(&cell);
    const std::string text = trimmed(cell.editableText());
    if (!ip || text.empty()) {
        return;
    }
    switch (sectionIdAt(ip->section())) {
        case ZVoiceAccountTableSection::kVoicemail:
            accountInfo_->setVoicemailEmail(text);
            break;
        case ZVoiceAccountTableSection::kCallForwarding:
            accountInfo_->setForwardIncomingCalls(true, text);
            break;
        default:
            break;
    }
}

// Shows the error, then uses its context string to pick the section to rebuild from the account's
// values. An error with some other context is still reported but leaves the rows as they are.
void ZVoiceAccountTableViewController::mediaAccountDidFailUpdatingWithError(
    const os::Error& error) {
    UIResponderZVoiceAdditions::reportError(*this, error);
    const std::string context = error.userInfo().stringFor(kZMediaVoiceErrorContextKey);
    if (context == ZMediaAccount::kCallForwardingInfoErrorContext) {
        _updateCallForwardingInfo(accountInfo_->callForwardingInfo());
    } else if (context == ZMediaAccount::kVoicemailInfoErrorContext) {
        _updateVoicemailInfo(accountInfo_->voicemailInfo());
    }
}

// Replaces the address rows and keeps "Add New..." at the end, where selectVoicemail expects it.
// Two addresses give three rows; an empty list leaves the add row alone. Entries that are not
// dictionaries are skipped.
void ZVoiceAccountTableViewController::_updateVoicemailInfo(const os::Array& info) {
    ZVoiceAccountTableSection* s = section(ZVoiceAccountTableSection::kVoicemail);
    if (s == nullptr || s->rows.empty()) {
        return;
    }
    // Must be a copy: clear() on the next line destroys the row that back() refers to.
    ZVoiceAccountTableRow addNew = s->rows.back();
    s->rows.clear();
    for (const os::Value& entry : info) {
        const os::Dictionary* address = entry.getDictionary();
        if (address == nullptr) {
            continue;
        }
        s->rows.push_back(ZVoiceAccountTableRow::rowWithName(
            address->stringFor(ZMediaAccount::kVoicemailInfoEmailKey),
            address->boolFor(ZMediaAccount::kVoicemailInfoSelectedKey)));
    }
    s->rows.push_back(std::move(addNew));
    reload();
}

// Moves the check mark to match the account. With rows "Do not forward Calls", "555", "Add New..."
// and the number "777", nothing matches, so "777" is inserted checked before the last row and
// "555" stays as an unchecked choice. A later "555" just moves the mark. When forwarding is off,
// the numbers are removed and row 0 is checked.
void ZVoiceAccountTableViewController::_updateCallForwardingInfo(const os::Dictionary& info) {
    ZVoiceAccountTableSection* s = section(ZVoiceAccountTableSection::kCallForwarding);
    // Both fixed rows must be present; with fewer than two, the erase range below would run
    // backwards.
    if (s == nullptr || s->rows.size() < 2) {
        return;
    }
    std::vector<ZVoiceAccountTableRow>& rows = s->rows;
    if (info.boolFor(ZMediaAccount::kCallForwardingInfoFlagKey)) {
        const std::string number = info.stringFor(ZMediaAccount::kCallForwardingInfoNumberKey);
        bool matched = false;
        // Stops short of the add row. Row 0 passes through the loop to lose its mark, but i > 0
        // keeps its label from being taken for a number.
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            rows[i].selected = i > 0 && !number.empty() && rows[i].name == number;
            matched = matched || rows[i].selected;
        }
        rows.back().selected = false;
        if (!matched && !number.empty()) {
            rows.insert(rows.end() - 1, ZVoiceAccountTableRow::rowWithName(number, true));
        }
    } else {
        // With just the two fixed rows, the range is empty and nothing is erased.
        rows.erase(rows.begin() + 1, rows.end() - 1);
        rows.front().selected = true;
        rows.back().selected = false;
    }
    reload();
}

void ZVoiceAccountTableViewController::_updateFarlineBalance(const std::string& balance) {
    // Null on a screen made without Farline calling. The balance is observed there too, so this
    // check is needed.
    ZVoiceAccountTableSection* s = section(ZVoiceAccountTableSection::kFarlineBalance);
    if (s == nullptr || s->rows.empty()) {
        return;
    }
    s->rows.front().name = balance;
    reload();
}

// The constructor's updates run before the view is loaded. They need no redraw then, as the table
// reads sections_ when it first asks for its rows.
void ZVoiceAccountTableViewController::reload() {
    if (isViewLoaded()) {
        tableView().reloadData();
    }
}

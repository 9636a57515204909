/*
 * Runs the contact details screen: a header above a grouped table that offers message actions,
 * calls and the contact's IM, phone and email identities. updateUI() is the hub: it sets the
 * header for the mode, rebuilds sectionTypes_ and the stored row numbers, then reloads the table,
 * whose data source and selection methods look rows up in that layout. A tap in display mode ends
 * in a chat, a call, an alert, the modal "Add SMS" form or a capability handed to the services
 * object. Code that changes the mode, the contact or isMe_ must call updateUI() afterwards, or the
 * stored rows no longer match what is shown.
 */
#include "app/contacts/KLContactDetailsViewController.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "app/contacts/KLAddNewIdentityTableViewCell.h"
#include "app/contacts/KLAlertTableViewCell.h"
#include "app/contacts/KLContactsScreenLinks.h"
#include "app/contacts/KLEditIdentityContactViewController.h"
#include "app/contacts/KLFavoritableTableViewCell.h"
#include "app/contacts/KLNavigationController.h"
#include "app/contacts/KLViewFrames.h"
#include "app/model/KLChat.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLURLsParser.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLContactController.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/os/RunLoop.h"

namespace {

constexpr double kRowHeight = 38;
// The features feed's bit of paid outbound calling.
constexpr int32_t kFeatureOutboundCalling = 1;
// The device-capability feature of telephony.
constexpr int32_t kFeatureTelephony = 1;

// Used both to dequeue and to create the call cells; the two must agree or no cell is ever reused.
const char* const kMediaReuseIdentifier = "KLMediaTableViewCell";

// Networks the messenger reaches for instant messages.
bool messengerReaches(const std::string& network) {
    // Exact match on four specifiers. For another network,
    // performDefaultCapabilityForIdentityInSectionIdentifier() ends a "send instant message" tap
    // without doing anything but deselecting the row.
    return network == kKLIdentityZIMNetworkSpecifierZelvo ||
           network == kKLIdentityZIMNetworkSpecifierMSN ||
           network == kKLIdentityZIMNetworkSpecifierLotus ||
           network == kKLIdentityZIMNetworkSpecifierLCS;
}

template <class T>
std::vector<std::shared_ptr<KLIdentity>> asDetailIdentities(
    const std::vector<std::shared_ptr<T>>& list) {
    // Copies the pointers, converted to the base type: the vector belongs to the caller, while the
    // identities in it are still shared with the contact.
    return {list.begin(), list.end()};
}

}  // namespace

KLContactDetailsViewController::KLContactDetailsViewController() {
    observeDisplayImages();
    // The handler captures a bare this, so the token is kept in observers_, which the destructor
    // clears first. It ignores the notification's contents; presenceValuesChanged() finds out for
    // itself whether this screen is affected.
    observers_.push_back(os::NotificationCenter::defaultCenter().addObserver(
        KLContactPresenceValuesChangedNotification, nullptr,
        [this](const os::Notification&) { presenceValuesChanged(); }));
}

// Children that take this as a bare delegate or data source pointer are told to forget it, since
// one held elsewhere as well could outlive the controller and call into freed memory. The null
// checks are needed because several of them, such as the "Add SMS" form, exist only once used.
KLContactDetailsViewController::~KLContactDetailsViewController() {
    observers_.clear();
    if (actionSheet_) {
        actionSheet_->setDelegate(nullptr);
    }
    if (headerAddTableView_) {
        headerAddTableView_->setDelegate(nullptr);
        headerAddTableView_->setDataSource(nullptr);
    }
    if (alert_) {
        alert_->setDelegate(nullptr);
    }
    if (addSMSForm_) {
        addSMSForm_->setDelegate(nullptr);
    }
    if (mainTableView_) {
        mainTableView_->setDelegate(nullptr);
        mainTableView_->setDataSource(nullptr);
    }
}

// ---- state ----

void KLContactDetailsViewController::setMode(int mode) {
    mode_ = mode;
    // The actions and calls sections belong to display mode alone. updateUI() reads both flags, so
    // they are set before it runs.
    showsAlerts_ = showsMedia_ = (mode == kModeDisplay);
    updateUI();
}

// The contact kept is the merged one the shared controller finds for the identity, so it may be
// another object than the one passed in. A null contact, one without an identity or a failed
// lookup leaves currentContact_ null and returns without updateUI(); a caller that may pass such a
// contact has to call it itself, as viewWillAppear() does.
void KLContactDetailsViewController::setCurrentContact(const std::shared_ptr<KLContact>& contact) {
    currentContact_.reset();
    if (!contact || !contact->identity()) {
        return;
    }
    currentContact_ =
        KLContactController::sharedController()->coalescedContactWithIdentity(contact->identity());
    if (!currentContact_) {
        return;
    }
    view();
    // Worked out before updateUI(), which uses it for the title and to withhold the action and
    // call rows from the user's own contact.
    isMe_ = KLContactsScreenLinks::isUsersOwnContact(*currentContact_);
    updateUI();
}

void KLContactDetailsViewController::fireContactChangedNotification() {
    os::NotificationCenter::defaultCenter().post(KLContactDidChangeNotification, currentContact_);
}

// ---- view ----

void KLContactDetailsViewController::loadView() {
    ui::Rect frame = KLTabBarViewFrame();
    const ui::Rect bar = ui::Application::sharedApplication().statusBarFrame();
    // The longer side is the bar's length whichever way its frame is turned: 320 by 20 and 20 by
    // 320 both give 320.
    frame.size.width = std::max(bar.size.width, bar.size.height);
    // A status bar with an empty frame gives no width, so the tab bar view's own width is used
    // instead.
    if (frame.size.width <= 0) {
        frame.size.width = KLTabBarViewFrame().size.width;
    }
    auto root = std::make_shared<ui::View>(frame);
    root->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                              ui::ViewAutoresizingFlexibleHeight);
    root->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    mainTableView_ = std::make_shared<ui::TableView>(
        ui::Rect(0, -1, frame.size.width, frame.size.height), ui::TableViewStyle::Grouped);
    mainTableView_->setSectionHeaderHeight(9);
    mainTableView_->setSectionFooterHeight(0);
    mainTableView_->setRowHeight(kRowHeight);
    mainTableView_->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    mainTableView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                        ui::ViewAutoresizingFlexibleHeight);
    mainTableView_->setDelegate(this);
    mainTableView_->setDataSource(this);
    root->addSubview(mainTableView_);
    setView(root);
}

void KLContactDetailsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    view();
    // The parser is shared by the whole program, so this must stay paired with the call in
    // viewDidDisappear() that turns storing off again.
    KLURLsParser::sharedParser().setAutomaticallyStoresURLs(true);
    if (auto selected = mainTableView_->indexPathForSelectedRow()) {
        mainTableView_->deselectRowAtIndexPath(*selected, false);
    }
    if (editIdentityContactViewController_) {
        // Back from the name editor: its contact holds the new name.
        currentContact_ = editIdentityContactViewController_->currentContact();
        // Dropped so that the next appearance takes the other branch and merges the contact again,
        // instead of going back to the editor's contact.
        editIdentityContactViewController_.reset();
    } else {
        // Merged again: identities added or removed elsewhere show now.
        auto contact = currentContact_;
        // The local copy matters: setCurrentContact() takes a reference and resets currentContact_
        // first, so passing the member itself would make its argument null and lose the contact.
        setCurrentContact(contact);
    }
    // Needed after the name editor, and when setCurrentContact() returned early without building
    // the screen.
    updateUI();
    if (headerAddTableView_) {
        if (auto selected = headerAddTableView_->indexPathForSelectedRow()) {
            headerAddTableView_->deselectRowAtIndexPath(*selected, animated);
        }
    }
}

void KLContactDetailsViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    KLURLsParser::sharedParser().setAutomaticallyStoresURLs(false);
}

// The order counts: sections and row numbers must be complete before reloadData(), because the
// data source methods answer from them.
void KLContactDetailsViewController::updateUI() {
    // Asking for the view makes sure loadView() has run, so mainTableView_ exists even when
    // setMode() is called before the screen was first shown.
    view();
    if (mode_ == kModeDisplay) {
        updateUIForDisplayMode();
    } else if (isEditingOrAdding()) {
        updateUIForEditOrAddMode();
    }
    // The position in this list is the table's section number. In display mode a contact with only
    // phone numbers gives actions, calls, phone numbers, so section 2 holds the phone numbers.
    sectionTypes_.clear();
    if (showsAlerts_) {
        sectionTypes_.push_back(kSectionActions);
    }
    if (showsMedia_) {
        sectionTypes_.push_back(kSectionCalls);
    }
    const bool editing = isEditingOrAdding();
    const auto& contact = currentContact_;
    // While editing, the three identity sections are listed even when empty, since each then has
    // an extra row for adding an identity. Otherwise an empty one is left out.
    if (editing || (contact && !contact->IMAccounts().empty())) {
        sectionTypes_.push_back(kSectionIMAccounts);
    }
    if (editing || (contact && !contact->phoneNumbers().empty())) {
        sectionTypes_.push_back(kSectionPhoneNumbers);
    }
    if (editing || (contact && !contact->emailAddresses().empty())) {
        sectionTypes_.push_back(kSectionEmailAddresses);
    }
    // -1 marks a row that is not there. No table row has that number, so comparing a row with it
    // fails as it should.
    sendIMRow_ = sendSMSRow_ = sendEmailRow_ = callVoiceRow_ = callVideoRow_ = -1;
    // Rows are numbered from 0 without gaps, as the row count relies on it. With IM and email the
    // rows are IM 0, SMS 1, email 2; without IM they are SMS 0, email 1. "Send SMS" is offered
    // even without a mobile number, because the tap then opens the form to add one. For the user's
    // own contact all five stay -1 and both sections are empty.
    if (contact && !isMe_) {
        int row = 0;
        if (!contact->IMAccounts().empty()) {
            sendIMRow_ = row++;
        }
        sendSMSRow_ = row++;
        if (!contact->emailAddresses().empty()) {
            sendEmailRow_ = row;
        }
        std::tie(callVoiceRow_, callVideoRow_) = callRows();
    }
    mainTableView_->reloadData();
}

// Gives the voice row, then the video row, counted within the calls section. Calls go through the
// ZIM account alone, so without one both are -1. With both kinds supported the result is 0 and 1;
// with video only it is -1 and 0.
std::pair<int, int> KLContactDetailsViewController::callRows() const {
    std::pair<int, int> rows{-1, -1};
    auto zim = currentContact_ ? currentContact_->ZIMAccount() : nullptr;
    if (!zim) {
        return rows;
    }
    auto controller = KLContactController::sharedController();
    int call = 0;
    if (controller->identitySupportsInteraction(zim, kKLInteractionVoiceCall)) {
        rows.first = call++;
    }
    if (controller->identitySupportsInteraction(zim, kKLInteractionVideoCall)) {
        rows.second = call;
    }
    return rows;
}

// Compares fresh call rows with the stored ones, so a change that leaves the calls alone causes no
// reload. The user's own contact is passed over because its stored rows are -1 whatever callRows()
// returns: the two could differ for good and every notification would rebuild the screen.
void KLContactDetailsViewController::presenceValuesChanged() {
    // The calls a buddy takes come with its presence: the screen is built
    // again when they change, as they may while it is shown.
    if (mode_ == kModeDisplay && currentContact_ && !isMe_ &&
        callRows() != std::pair(callVoiceRow_, callVideoRow_)) {
        updateUI();
    }
}

void KLContactDetailsViewController::updateUIForDisplayMode() {
    setTitle(os::localized(isMe_ ? "My Details" : "Details"));
    mainTableView_->setTableFooterView(nullptr);
    headerAddView_.reset();
    headerAddTableView_.reset();
    headerAddImageWell_.reset();
    // Made once and kept across updates; only the contact it shows is set anew each time.
    if (!headerDisplayViewController_) {
        headerDisplayViewController_ = std::make_shared<KLContactHeaderViewController>();
        auto header = headerDisplayViewController_->view();
        // Just the width is settled here. The height starts at 0, and the table gets the view
        // again below once the contact has been set.
        header->setFrame(ui::Rect(0, 0, view()->bounds().size.width, 0));
    }
    headerDisplayViewController_->setCurrentContact(currentContact_);
    headerDisplayViewController_->setImageShowsEditable(false);
    // Set again so that the table follows the header's height.
    mainTableView_->setTableHeaderView(headerDisplayViewController_->view());
    navigationItem().setLeftBarButtonItem(nullptr);
    navigationItem().setHidesBackButton(false);
    if (!editButton_) {
        editButton_ = std::make_shared<ui::BarButtonItem>(
            ui::BarButtonSystemItem::Edit, [this](ui::BarButtonItem&) { beginEditing(); });
    }
    navigationItem().setRightBarButtonItem(editButton_);
}

// ---- table ----

int KLContactDetailsViewController::sectionType(int section) const {
    // A section outside the list gives -1, which matches no section type, so callers fall through
    // to no rows and no identities.
    return section >= 0 && static_cast<size_t>(section) < sectionTypes_.size()
               ? sectionTypes_[static_cast<size_t>(section)]
               : -1;
}

int KLContactDetailsViewController::numberOfSectionsInTableView(ui::TableView& table) {
    if (isNameTable(table)) {
        return 1;
    }
    // One section is reported even when none is listed; its type is then -1 and it has no rows.
    return sectionTypes_.empty() ? 1 : static_cast<int>(sectionTypes_.size());
}

int KLContactDetailsViewController::tableViewNumberOfRowsInSection(ui::TableView& table,
                                                                   int section) {
    if (isNameTable(table)) {
        return 1;
    }
    const int type = sectionType(section);
    switch (type) {
        case kSectionActions:
            // Counts the rows that exist. With IM at -1, SMS at 0 and email at 1 the sum is 2, and
            // rows 0 and 1 are the ones asked for.
            return (sendIMRow_ >= 0) + (sendSMSRow_ >= 0) + (sendEmailRow_ >= 0);
        case kSectionCalls:
            return (callVoiceRow_ >= 0) + (callVideoRow_ >= 0);
        case kSectionIMAccounts:
        case kSectionPhoneNumbers:
        case kSectionEmailAddresses:
            return static_cast<int>(identitiesForTableSectionTypeIdentifier(type).size()) +
                   (isEditingOrAdding() ? 1 : 0);
        default:
            return 0;
    }
}

double KLContactDetailsViewController::tableViewHeightForRowAtIndexPath(ui::TableView& table,
                                                                        const ui::IndexPath&) {
    // The name table's rows are 64 points, the main table's 38.
    return table.rowHeight();
}

// An empty label counts as home. "home phone" and "home e-mail" are separate lookup keys, so the
// two can be worded differently in a translation. A label not listed here is shown as it is
// stored.
std::string KLContactDetailsViewController::phoneRowLabel(const std::string& label) {
    if (label == kKLIdentityLabelMobile) {
        return os::localized("mobile");
    }
    if (label.empty() || label == kKLIdentityLabelHome) {
        return os::Bundle::main().localizedString("home phone", "home");
    }
    for (const char* known : {"work", "main", "home fax", "work fax", "pager", "other"}) {
        if (label == known) {
            return os::localized(label);
        }
    }
    return label;
}

// Knows fewer labels than phoneRowLabel(): "pager", for one, comes back unchanged here.
std::string KLContactDetailsViewController::emailRowLabel(const std::string& label) {
    if (label.empty() || label == kKLIdentityLabelHome) {
        return os::Bundle::main().localizedString("home e-mail", "home");
    }
    if (label == kKLIdentityLabelWork || label == "other") {
        return os::localized(label);
    }
    return label;
}

std::shared_ptr<ui::TableViewCell> KLContactDetailsViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    if (isNameTable(table)) {
        return nameCell(table);
    }
    const int type = sectionType(ip.section());
    const int row = ip.row();
    if (type == kSectionActions) {
        auto cell = std::dynamic_pointer_cast<KLAlertTableViewCell>(
            table.dequeueReusableCellWithIdentifier(KLAlertTableViewCell::kReuseIdentifier));
        if (!cell) {
            cell = std::make_shared<KLAlertTableViewCell>();
        }
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
        // Matched against the stored row numbers, not fixed positions, since the same row can be
        // SMS for one contact and IM for another.
        const char* text = row == sendIMRow_      ? "Send IM"
                           : row == sendSMSRow_   ? "Send SMS"
                           : row == sendEmailRow_ ? "Send Email"
                                                  : nullptr;
        // Set in every case, to empty if need be, because a reused cell still carries the text of
        // its earlier row.
        cell->textLabel().setText(text ? os::localized(text) : std::string());
        cell->setItemCount(0);
        return cell;
    }
    if (type == kSectionCalls) {
        auto cell = table.dequeueReusableCellWithIdentifier(kMediaReuseIdentifier);
        if (!cell) {
            cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default,
                                                       kMediaReuseIdentifier);
        }
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
        const char* text = row == callVoiceRow_   ? "Voice Call"
                           : row == callVideoRow_ ? "Video Call"
                                                  : nullptr;
        cell->textLabel().setText(text ? os::localized(text) : std::string());
        return cell;
    }
    const auto identities = identitiesForTableSectionTypeIdentifier(type);
    // The row after the last identity is the one for adding. With two phone numbers, rows 0 and 1
    // show them and row 2 reads "Add new Phone/SMS".
    if (isEditingOrAdding() && static_cast<size_t>(row) >= identities.size()) {
        auto cell = table.dequeueReusableCellWithIdentifier(
            KLAddNewIdentityTableViewCell::kReuseIdentifier);
        if (!cell) {
            cell = std::make_shared<KLAddNewIdentityTableViewCell>();
        }
        const char* text = type == kSectionIMAccounts     ? "Add new IM"
                           : type == kSectionPhoneNumbers ? "Add new Phone/SMS"
                                                          : "Add new Email";
        cell->textLabel().setText(os::localized(text));
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<KLFavoritableTableViewCell>(
        table.dequeueReusableCellWithIdentifier(KLFavoritableTableViewCell::kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KLFavoritableTableViewCell>();
    }
    // Guards the index below if the table asks for a row the contact's list no longer has; the
    // cell is then returned unfilled.
    if (row < 0 || static_cast<size_t>(row) >= identities.size()) {
        return cell;
    }
    const auto& identity = identities[static_cast<size_t>(row)];
    if (type == kSectionIMAccounts) {
        // The lists come back as the base type, so the cast recovers what only an IM identity
        // knows. The bare pointer is good as long as identities holds the object.
        const auto* im = dynamic_cast<const KLIdentityIM*>(identity.get());
        cell->setLabel(im ? im->networkDisplayName() : std::string());
        cell->setValue(identity->rawID());
    } else if (type == kSectionPhoneNumbers) {
        const auto* phone = dynamic_cast<const KLIdentityTelephone*>(identity.get());
        cell->setLabel(phoneRowLabel(identity->label()));
        cell->setNumberValue(phone ? phone->prettyFormattedNumber() : identity->rawID());
    } else {
        cell->setLabel(emailRowLabel(identity->label()));
        cell->setValue(identity->rawID());
    }
    cell->setFavorited(identity->isFavorite());
    // Follows the value just set, so a reused cell does not keep the mark of its earlier row.
    cell->setDisplaysFavoritedIndicator(cell->isFavorited());
    return cell;
}

void KLContactDetailsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                      const ui::IndexPath& ip) {
    if (isNameTable(table)) {
        // Kept in a member because viewWillAppear() reads the edited contact from it on the way
        // back, and takes its presence as the sign that the editor was open.
        editIdentityContactViewController_ =
            std::make_shared<KLEditIdentityContactViewController>();
        editIdentityContactViewController_->setCurrentContact(currentContact_);
        pushOnNavigation(editIdentityContactViewController_);
        return;
    }
    // Taps in the main table have no effect here while editing or adding.
    if (mode_ == kModeDisplay) {
        inDisplayModeSelectionDidChangeToIndexPath(table, ip);
    }
}

// ---- identities ----

std::vector<std::shared_ptr<KLIdentity>>
KLContactDetailsViewController::identitiesForTableSectionTypeIdentifier(int type) const {
    if (!currentContact_) {
        return {};
    }
    switch (type) {
        case kSectionIMAccounts:
            return asDetailIdentities(currentContact_->IMAccounts());
        case kSectionPhoneNumbers:
            return asDetailIdentities(currentContact_->phoneNumbers());
        case kSectionEmailAddresses:
            return asDetailIdentities(currentContact_->emailAddresses());
        default:
            return {};
    }
}

// Covers the same three sections as identitiesForTableSectionTypeIdentifier(). Other types, the
// actions and calls sections among them, give null, which the caller has to expect.
const KLIdentityClass* KLContactDetailsViewController::identityClassForSectionIdentifier(int type) {
    switch (type) {
        case kSectionIMAccounts:
            return &KLIdentityIM::classObject();
        case kSectionPhoneNumbers:
            return &KLIdentityTelephone::classObject();
        case kSectionEmailAddresses:
            return &KLIdentityEmail::classObject();
        default:
            return nullptr;
    }
}

// The index counts for the identity sections only. The actions section stands for the first IM
// account and the calls section for the ZIM account, whatever index is passed. Null means no
// contact, no such account or an index past the end.
std::shared_ptr<KLIdentity> KLContactDetailsViewController::identityForSectionIdentifier(
    int type, size_t index) const {
    if (!currentContact_) {
        return nullptr;
    }
    if (type == kSectionActions) {
        auto accounts = currentContact_->IMAccounts();
        return accounts.empty() ? nullptr : accounts.front();
    }
    if (type == kSectionCalls) {
        return currentContact_->ZIMAccount();
    }
    auto identities = identitiesForTableSectionTypeIdentifier(type);
    return index < identities.size() ? identities[index] : nullptr;
}

void KLContactDetailsViewController::inDisplayModeSelectionDidChangeToIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    const int type = sectionType(ip.section());
    const int row = ip.row();
    if (type == kSectionActions) {
        if (row == sendIMRow_) {
            // Same effect as tapping the first row of the IM section: index 0 is the contact's
            // first account. "Send Email" below works likewise with the first address.
            performDefaultCapabilityForIdentityInSectionIdentifier(kSectionIMAccounts, 0);
        } else if (row == sendSMSRow_) {
            const auto phones = currentContact_
                                    ? currentContact_->phoneNumbers()
                                    : std::vector<std::shared_ptr<KLIdentityTelephone>>{};
            // One mobile number among the contact's phones is enough to open the chat; with none,
            // or with no contact, the form is presented.
            const bool mobile = std::any_of(phones.begin(), phones.end(),
                                            [](const auto& phone) { return phone->isMobile(); });
            if (mobile) {
                openSMSChat();
            } else {
                presentAddSMSForm();
            }
            deselectRowInTable(table);
        } else if (row == sendEmailRow_) {
            performDefaultCapabilityForIdentityInSectionIdentifier(kSectionEmailAddresses, 0);
        }
        return;
    }
    if (type == kSectionCalls) {
        auto zim = identityForSectionIdentifier(kSectionCalls, 0);
        // The account is looked up at the time of the tap and may be gone since the rows were laid
        // out; then the row is just deselected.
        if (zim) {
            auto services = KLContactsScreenLinks::services();
            if (row == callVoiceRow_) {
                services->makeVoiceCallFor(zim->displayID());
            } else if (row == callVideoRow_) {
                services->makeVideoCallFor(zim->displayID());
            }
        }
        deselectRowInTable(table);
        return;
    }
    if (row >= 0) {
        performDefaultCapabilityForIdentityInSectionIdentifier(type, static_cast<size_t>(row));
    }
}

// Does what a tap on an identity stands for, after ruling out the cases that cannot work: a
// disabled cell, no identity, an IM that cannot be sent and a phone call the device cannot make.
// Each way out deselects the row, so a new early return must do so too.
void KLContactDetailsViewController::performDefaultCapabilityForIdentityInSectionIdentifier(
    int type, size_t index) {
    // The delayed block may run after the controller is gone. alive_ goes with it, so a failed
    // lock() tells the block not to touch this; the lock must stay ahead of the mainTableView_
    // test, which already reads a member.
    std::weak_ptr<bool> alive = alive_;
    auto deselectLater = [this, alive] {
        os::RunLoop::main().performAfter(std::chrono::milliseconds(200), [this, alive] {
            if (alive.lock() && mainTableView_) {
                deselectRowInTable(*mainTableView_);
            }
        });
    };
    if (auto selected = mainTableView_->indexPathForSelectedRow()) {
        // When the call comes from "Send IM" or "Send Email", the selected cell is of another
        // class, the cast gives null and this check is skipped.
        auto* cell = dynamic_cast<KLFavoritableTableViewCell*>(
            mainTableView_->cellForRowAtIndexPath(*selected));
        if (cell && cell->disabled()) {
            deselectLater();
            return;
        }
    }
    auto identity = identityForSectionIdentifier(type, index);
    if (!identity) {
        deselectLater();
        return;
    }
    const std::string capability = identity->defaultCapability();
    auto services = KLContactsScreenLinks::services();
    if (const auto* im = dynamic_cast<const KLIdentityIM*>(identity.get());
        im && capability == kKLCapabilitySendInstantMessage) {
        auto me = services->messengerMe();
        // The user's own messenger account cannot be messaged from the user's own contact. Other
        // IM accounts listed there are not stopped by this test.
        const bool ownAccount = isMe_ && me && me->isEqual(*identity);
        if (!messengerReaches(im->networkSpecifier()) || ownAccount) {
            deselectLater();
            return;
        }
    }
    // Reached when the device has no telephony and the outbound calling bit is off: features of 6
    // give 6 & 1 = 0 and end here, while 5 gives 1 and the call goes ahead. A mobile number falls
    // back to an SMS chat, another number to an alert.
    if (const auto* phone = dynamic_cast<const KLIdentityTelephone*>(identity.get());
        phone && capability == kKLCapabilityCallTelephone &&
        UIDeviceKLAdditions::capabilityForFeature(kFeatureTelephony) == 0 &&
        !(services->features() & kFeatureOutboundCalling)) {
        if (phone->isMobile()) {
            openSMSChat();
        } else {
            showAlert(os::localized("Phone calls not supported"),
                      os::localized("This device is not capable of making phone calls."));
        }
        deselectLater();
        return;
    }
    services->performCapability(capability, identity);
    deselectLater();
}

void KLContactDetailsViewController::deselectRowInTable(ui::TableView& table) {
    if (auto selected = table.indexPathForSelectedRow()) {
        table.deselectRowAtIndexPath(*selected, true);
    }
}

// Serves both "Send SMS" and a tap on a mobile number when no call can be made. Without a contact
// it does nothing.
void KLContactDetailsViewController::openSMSChat() {
    if (!currentContact_) {
        return;
    }
    KLContactSet contacts;
    contacts.insert(currentContact_);
    KLChatController::sharedController()->chatAsIdentity(KLConnectorSMS::sharedConnector()->me(),
                                                         contacts, true, true, true);
}

void KLContactDetailsViewController::showAlert(const std::string& title,
                                               const std::string& message) {
    // The alert has no delegate, so its dismissal is not reported back here. A later alert takes
    // the place of this one in alert_.
    alert_ = std::make_shared<ui::AlertView>(title, message, nullptr, os::localized("OK"));
    alert_->show();
}

// ---- "Add SMS" ----

void KLContactDetailsViewController::presentAddSMSForm() {
    // This controller is the form's delegate: the form answers through stringFormSaveValue() or
    // stringFormCancelWithAnimation(). The member is kept so that dismissal can cut that link.
    addSMSForm_ = std::make_shared<KLStringFormViewController>(os::localized("Add SMS"), this);
    addSMSForm_->setPlaceholder(os::localized("SMS Number"));
    addSMSForm_->setPhoneNumber(true);
    presentModalViewController(std::make_shared<KLNavigationController>(addSMSForm_), true);
}

void KLContactDetailsViewController::stringFormSaveValue(KLStringFormViewController&,
                                                         const std::string& value) {
    // With no contact left to add to, the form closes and nothing is saved.
    if (!currentContact_) {
        dismissAddSMSViewControllerAnimated(true);
        return;
    }
    // A number with other characters makes no identity: the form stays up.
    auto number = KLIdentityTelephone::identityWithIdentifier(value);
    if (!number) {
        showAlert(os::localized("Invalid SMS Number"),
                  os::localized("A number may hold only digits, blanks, parentheses, dashes, "
                                "full stops and the plus sign."));
        return;
    }
    // Labelled before it is added, so addIdentity() receives a number already marked as mobile.
    number->setLabel(kKLIdentityLabelMobile);
    // On failure the form stays up with the alert over it, so the user can try again; the
    // notification and the chat below happen only for a saved number.
    if (!KLContactController::sharedController()->addIdentity(number,
                                                              currentContact_->identity())) {
        showAlert(os::localized("Add SMS"), os::localized("The number could not be saved."));
        return;
    }
    fireContactChangedNotification();
    // The conversation goes from the user's own text-message identity.
    KLContactSet contacts;
    contacts.insert(currentContact_);
    KLChatController::sharedController()->chatAsIdentity(KLConnectorSMS::sharedConnector()->me(),
                                                         contacts, true, true, false);
    dismissAddSMSViewControllerAnimated(true);
}

void KLContactDetailsViewController::stringFormCancelWithAnimation(KLStringFormViewController&,
                                                                   bool animated) {
    dismissAddSMSViewControllerAnimated(animated);
}

void KLContactDetailsViewController::dismissAddSMSViewControllerAnimated(bool animated) {
    if (addSMSForm_) {
        // Cut before the dismissal starts, so the form cannot call back while it is still
        // animating away. The form itself is released last.
        addSMSForm_->setDelegate(nullptr);
    }
    dismissModalViewControllerAnimated(animated);
    addSMSForm_.reset();
}

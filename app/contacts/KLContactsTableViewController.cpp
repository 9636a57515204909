/*
 * Shows a contact group as a table and turns taps, swipes and notifications into chats, calls and
 * details screens. Data flows from currentGroup_ through the table's data source calls into
 * reusable cells, with presence and status texts from messengerCache_. Changes reload the table
 * while it is in a window and otherwise set isDirty_, which viewWillAppear settles. During a drag,
 * pictures missing from memory are queued and asked for when scrolling ends. One swipe menu is
 * moved from row to row, and currentSwipeMenuIndexPath_ says where it lies.
 */
#include "app/contacts/KLContactsTableViewController.h"

#include "app/contacts/KLAddContactNavigationController.h"
#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLContactTableViewCell.h"
#include "app/contacts/KLNavigationController.h"
#include "app/contacts/KLViewFrames.h"
#include "app/model/KLChat.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/UIImage+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLDataCacheMessenger.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/model/controllers/KLGroupSmartZMsgr.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TabBarController.h"

namespace {

// Not owning: the controller made last puts itself here, and its destructor takes it out.
KLContactsTableViewController* gShared = nullptr;

constexpr double kRowHeight = 48;
constexpr double kAvailabilityBarHeight = 36;

ui::ImagePtr defaultDisplayImage() {
    return ui::Image::imageNamed("default_display_image.png");
}

// First and last name joined by a blank, the one there is, else the raw ID.
std::string rowName(const KLIdentity& identity) {
    std::string first;
    std::string last;
    // Other kinds of identity leave both names empty and so end at the raw ID.
    if (const auto* im = dynamic_cast<const KLIdentityIM*>(&identity)) {
        first = im->firstName();
        last = im->lastName();
    }
    if (!first.empty() && !last.empty()) {
        return first + " " + last;
    }
    if (!first.empty() || !last.empty()) {
        return first.empty() ? last : first;
    }
    return identity.rawID();
}

size_t index(int value) {
    // Without the clamp, -1 would turn into a huge unsigned index.
    return static_cast<size_t>(value < 0 ? 0 : value);
}

}  // namespace

KLContactsTableViewController* KLContactsTableViewController::sharedController() {
    return gShared;
}

KLContactsTableViewController::KLContactsTableViewController() {
    setTitle(os::localized("Contacts"));
    auto& center = os::NotificationCenter::defaultCenter();
    observers_ = KLContactsScreenLinks::observeDisplayImages(
        [this](const os::Notification& n) { displayImageChanged(n); },
        [this](const os::Notification& n) { displayImageUpdate(n); });
    for (const char* name : {KLContactWasCreatedNotification, KLContactWasDeletedNotification,
                             KLContactDidChangeNotification, KLContactsWereMergedNotification,
                             KLContactsSortOrderChangedNotification}) {
        // Contact changes may come from the import's worker thread: the
        // decision is taken on the main loop.
        std::weak_ptr<bool> alive = alive_;
        observers_.push_back(
            center.addObserver(name, nullptr, [this, alive](const os::Notification&) {
                // The queued block can outlive the controller. It holds a weak token next to the
                // bare this, and touches this only if the token still locks.
                os::RunLoop::main().performSoon([this, alive] {
                    if (alive.lock()) {
                        updateContactsDisplay();
                    }
                });
            }));
    }
    // These handlers go to the table without a hop of their own, so they count on being called on
    // the main thread.
    for (const char* name :
         {KLContactPresenceValuesChangedNotification, kKLConnectorIMZelvoConnectedSuccessfully}) {
        observers_.push_back(center.addObserver(
            name, nullptr, [this](const os::Notification&) { presenceValuesChanged(); }));
    }
    observers_.push_back(center.addObserver(KLContactControllerResetNotification, nullptr,
                                            [this](const os::Notification&) { resetView(); }));
    gShared = this;
}

KLContactsTableViewController::~KLContactsTableViewController() {
    // The observers' callbacks hold a bare this, so they go before anything else is taken apart.
    observers_.clear();
    if (swipeMenu_) {
        // The menu and the table are told to forget this object, since another holder of them
        // could otherwise call into a destroyed delegate.
        swipeMenu_->setDelegate(nullptr);
    }
    if (tableView_) {
        tableView_->setDelegate(nullptr);
        tableView_->setDataSource(nullptr);
    }
    // A newer controller may have taken the slot, and its pointer must stay.
    if (gShared == this) {
        gShared = nullptr;
    }
}

// ---- view ----

void KLContactsTableViewController::loadView() {
    root_ = std::make_shared<ui::View>(KLTabBarViewFrame());
    root_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                               ui::ViewAutoresizingFlexibleHeight);
    root_->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    setView(root_);
    // Needs root_, whose bounds give the table's frame and which takes the table as a subview.
    buildTable();
    const ui::Rect bounds = root_->bounds();
    // The bar is 37 points high while the table starts at 36, so the bar covers the table's first
    // point.
    availabilityBar_ = KLContactsScreenLinks::services()->makeAvailabilityBar(
        ui::Rect(0, 0, bounds.size.width, kAvailabilityBarHeight + 1));
    if (availabilityBar_) {
        root_->addSubview(availabilityBar_);
    }
    navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
        ui::BarButtonSystemItem::Add, [this](ui::BarButtonItem&) { beginAddNewContact(); }));
    navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
        ui::BarButtonSystemItem::Compose, [this](ui::BarButtonItem&) { addChat(); }));
    navigationItem().setTitleView(
        std::make_shared<ui::ImageView>(ui::Image::imageNamed("logo-z!messenger.png")));
}

void KLContactsTableViewController::buildTable() {
    ui::Rect frame = root_->bounds();
    frame.origin.y += kAvailabilityBarHeight;
    // Shortened by what the origin moved, so the bottom edge stays at the root's: a root 367
    // points high gives a table from 36 with a height of 331.
    frame.size.height -= kAvailabilityBarHeight;
    tableView_ = std::make_shared<ui::TableView>(frame, ui::TableViewStyle::Plain);
    tableView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                    ui::ViewAutoresizingFlexibleHeight);
    tableView_->setRowHeight(kRowHeight);
    tableView_->setEmptyListText(os::localized("No Contacts"));
    tableView_->setDelegate(this);
    tableView_->setDataSource(this);
    // Index 0 puts the table beneath the availability bar, also when it is rebuilt later with the
    // bar already in place.
    root_->insertSubview(tableView_, 0);
}

void KLContactsTableViewController::viewDidLoad() {
    // A null menu is allowed: handleSwipeAtPoint then returns at once, and the list works without
    // swiping.
    swipeMenu_ = KLContactsScreenLinks::services()->makeSwipeMenu();
    if (swipeMenu_) {
        swipeMenu_->setDelegate(this);
    }
}

void KLContactsTableViewController::viewDidUnload() {
    if (swipeMenu_) {
        swipeMenu_->setDelegate(nullptr);
        swipeMenu_.reset();
    }
    // The group, the messenger cache and appeared_ stay, so a view loaded again shows the same
    // group without the first-appearance setup.
    tableView_.reset();
    availabilityBar_.reset();
    root_.reset();
}

void KLContactsTableViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    view();
    // didReceiveMemoryWarning can drop the table while the root view stays, so loadView would not
    // build it again.
    if (!tableView_) {
        buildTable();
    }
    if (!appeared_) {
        appeared_ = true;
        auto group = KLGroupController::zelvoMessengerGroup();
        // The cast leaves null when the group is not a messenger cache; rows then get availability
        // 0, and their height stays fixed.
        messengerCache_ = std::dynamic_pointer_cast<KLDataCacheMessenger>(group);
        setCurrentGroup(group);
        // setCurrentGroup has just reloaded and cleared the flag; raising it again makes the check
        // below reload once more on the first appearance.
        isDirty_ = true;
    }
    if (auto selected = tableView_->indexPathForSelectedRow()) {
        tableView_->deselectRowAtIndexPath(*selected, animated);
    }
    // Catches up with changes that came while the table was in no window.
    if (isDirty_) {
        updateTableViewForSearchString();
    }
}

void KLContactsTableViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    KLContactsScreenLinks::services()->availabilityBarDidAppear(*this, availabilityBar_);
}

void KLContactsTableViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    removeCurrentSwipeMenu();
}

void KLContactsTableViewController::didReceiveMemoryWarning() {
    auto* tabs = tabBarController();
    // The tab may hold this controller directly or inside its navigation controller, so both are
    // compared. With no tab bar controller the list counts as not selected, and its table is
    // dropped.
    const bool selected =
        tabs &&
        (tabs->selectedViewController() == this ||
         (navigationController() && tabs->selectedViewController() == navigationController()));
    if (!selected && tableView_) {
        // Must come while the table still exists, because the removal looks up the menu's cell in
        // it.
        removeCurrentSwipeMenu();
        tableView_->removeFromSuperview();
        tableView_->setDelegate(nullptr);
        tableView_->setDataSource(nullptr);
        tableView_.reset();
    }
    imageRequestQueue_.clear();
}

bool KLContactsTableViewController::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation o) const {
    return KLApplicationAdditions::shouldAutorotateToInterfaceOrientation(o);
}

// ---- data ----

void KLContactsTableViewController::setCurrentGroup(std::shared_ptr<KLGroup> group) {
    currentGroup_ = std::move(group);
    // Both the cells' status texts and the row heights depend on this flag, so it is set before
    // the reload below asks for them.
    showStatusMessages_ = dynamic_cast<KLGroupSmartZMsgr*>(currentGroup_.get()) != nullptr;
    updateTableViewForSearchString();
}

void KLContactsTableViewController::reloadTable() {
    if (tableView_) {
        tableView_->reloadData();
    }
}

// Reloads the whole table and marks it as current. With no table the flag is cleared all the same,
// since a table built later reads the group from the start.
void KLContactsTableViewController::updateTableViewForSearchString() {
    reloadTable();
    isDirty_ = false;
}

bool KLContactsTableViewController::isInWindow() const {
    return tableView_ && tableView_->window();
}

void KLContactsTableViewController::updateContactsDisplay() {
    if (isInWindow()) {
        updateTableViewForSearchString();
    } else {
        isDirty_ = true;
    }
}

void KLContactsTableViewController::presenceValuesChanged() {
    if (isInWindow()) {
        updateTableViewForSearchString();
    } else {
        isDirty_ = true;
    }
}

void KLContactsTableViewController::resetView() {
    // Unlike the two methods above, this reloads whether or not the table is in a window, and the
    // call below leaves the flag cleared.
    isDirty_ = true;
    updateTableViewForSearchString();
}

bool KLContactsTableViewController::isDragging() const {
    return tableView_ && tableView_->isDragging();
}

int KLContactsTableViewController::numberOfSectionsInTableView(ui::TableView&) {
    const size_t n = currentGroup_ ? currentGroup_->numberOfSections() : 0;
    // A group without sections still gives the table one, whose row count is then asked for as
    // section 0.
    return n == 0 ? 1 : static_cast<int>(n);
}

int KLContactsTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    return currentGroup_ ? static_cast<int>(currentGroup_->countForSection(index(section))) : 0;
}

std::string KLContactsTableViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                            int section) {
    if (!currentGroup_) {
        return "";
    }
    return currentGroup_->nameForSection(index(section)).value_or("");
}

std::shared_ptr<ui::TableViewCell> KLContactsTableViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<KLContactTableViewCell>(
        table.dequeueReusableCellWithIdentifier(KLContactTableViewCell::kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KLContactTableViewCell>();
        std::weak_ptr<bool> alive = alive_;
        // A bare pointer, because a shared one held by the button's own handler would be a cycle
        // that keeps the button alive. It is valid whenever the button runs that handler.
        const ui::View* button = cell->detailsButton().get();
        // Added once, when the cell is made. The cell later serves other rows, so the handler
        // passes the button along and the row is found at the time of the tap.
        cell->detailsButton()->addTarget(
            this,
            [this, alive, button](ui::Control&, const ui::Event*) {
                if (alive.lock()) {
                    detailsButtonTapped(*button);
                }
            },
            ui::ControlEventTouchUpInside);
    }
    const size_t section = index(ip.section());
    const size_t row = index(ip.row());
    auto identity = currentGroup_ ? currentGroup_->identityForSection(section, row) : nullptr;
    auto contacts = KLContactController::sharedController();
    const bool dragging = isDragging();

    ui::ImagePtr image;
    // While dragging, only the memory cache is asked, as the service may start a download for each
    // row that rushes past. At rest the service is asked directly.
    if (identity && dragging) {
        bool cached = false;
        if (auto images = contacts->imageCache()) {
            image = images->displayImageFromMemoryForIdentity(identity, &cached);
        }
        // The flag decides, not the image: an identity reported as cached with a null image gets
        // the default picture and is not queued. With no image cache at all, it is queued.
        if (!cached) {
            imageRequestQueue_.push_back(identity);
        }
    } else if (identity) {
        image = KLContactsScreenLinks::services()->displayImageForIdentity(identity);
    }
    cell->setDisplayImage(image ? image : defaultDisplayImage());
    cell->setDisplayName(identity ? rowName(*identity) : std::string());

    int32_t availability = 0;
    // While the chat controller is not connected, availability stays 0 whatever the cache still
    // holds.
    if (identity && messengerCache_ && KLChatController::sharedController()->isConnected()) {
        availability = messengerCache_->availabilityForIdentity(identity);
    }
    cell->setOpiImage(UIImageKLAdditions::iconForAvailability(availability));

    if (showStatusMessages_) {
        std::shared_ptr<KLStatusMessage> status =
            identity && messengerCache_ ? messengerCache_->statusMessageForIdentity(identity)
                                        : nullptr;
        // The messenger's status comes first; the contact's own is a fallback that is left out
        // during a drag to spare the extra lookups.
        if (!status && !dragging && currentGroup_) {
            if (auto contact = currentGroup_->contactForSection(section, row, false)) {
                status = contacts->statusMessageForContact(*contact);
            }
        }
        // The empty text is set too, so that a reused cell drops the previous row's message and
        // goes back to the one-line layout.
        cell->setStatusMessage(status ? status->text() : std::string());
    }
    // Image notifications, the end of scrolling and the swipe menu find out from the cell whom it
    // shows, so this must match the content set above.
    cell->setIdentity(identity);
    return cell;
}

double KLContactsTableViewController::tableViewHeightForRowAtIndexPath(ui::TableView&,
                                                                       const ui::IndexPath& ip) {
    if (!showStatusMessages_ || !currentGroup_ || !messengerCache_) {
        return kRowHeight;
    }
    auto identity = currentGroup_->identityForSection(index(ip.section()), index(ip.row()));
    auto status = identity ? messengerCache_->statusMessageForIdentity(identity) : nullptr;
    const std::string text = status ? status->text() : std::string();
    if (text.empty()) {
        return kRowHeight;
    }
    // Zero stands for not yet measured. The height is then kept on the status message, so later
    // calls for the same object skip the measuring. Font size and the width of 226 must match what
    // KLContactTableViewCellContentView draws with, or text would be cut or leave a gap.
    if (status->contactTextHeight() == 0) {
        const ui::Size size = gfx::sizeWithFont(text, ui::Font::systemFontOfSize(14),
                                                ui::Size{226, 90}, ui::LineBreakMode::WordWrap);
        status->setContactTextHeight(static_cast<float>(size.height));
    }
    // A text 36 points high gives a row of 66; the limit of 90 in the measuring keeps rows to 120
    // at most.
    return status->contactTextHeight() + 30;
}

// ---- selection ----

std::optional<ui::IndexPath> KLContactsTableViewController::tableViewWillSelectRowAtIndexPath(
    ui::TableView&, const ui::IndexPath& ip) {
    // Returning no path refuses the selection, so a tap on the row under the menu does not open a
    // chat.
    if (currentSwipeMenuIndexPath_ && *currentSwipeMenuIndexPath_ == ip) {
        return std::nullopt;
    }
    return ip;
}

void KLContactsTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&,
                                                                     const ui::IndexPath& ip) {
    showChatForIndexPath(ip, false);
}

void KLContactsTableViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(
    ui::TableView&, const ui::IndexPath& ip) {
    if (!currentGroup_) {
        return;
    }
    // Reached from the table and also from detailsButtonTapped, so the path is turned into a
    // contact here, for both.
    auto contact = currentGroup_->contactForSection(index(ip.section()), index(ip.row()), true);
    if (!contact || !navigationController()) {
        return;
    }
    auto details = std::make_shared<KLContactDetailsViewController>();
    details->setMode(KLContactDetailsViewController::kModeDisplay);
    details->setCurrentContact(contact);
    navigationController()->pushViewController(details, true);
}

void KLContactsTableViewController::detailsButtonTapped(const ui::View& button) {
    if (!tableView_) {
        return;
    }
    // Compares button addresses among the visible cells to learn which row the button serves now.
    // A cell first made for row 2 may show row 14 by the time it is tapped, and row 14's details
    // open.
    for (auto* cell : tableView_->visibleCells()) {
        auto* row = dynamic_cast<KLContactTableViewCell*>(cell);
        if (row && row->detailsButton().get() == &button) {
            if (auto ip = tableView_->indexPathForCell(row)) {
                tableViewAccessoryButtonTappedForRowWithIndexPath(*tableView_, *ip);
            }
            return;
        }
    }
}

void KLContactsTableViewController::showChatForIndexPath(const ui::IndexPath& ip,
                                                         bool pictureMode) {
    if (!currentGroup_) {
        return;
    }
    // The path is resolved against the group as it is now; a row that no longer yields a contact
    // opens nothing.
    auto contact = currentGroup_->contactForSection(index(ip.section()), index(ip.row()), true);
    if (!contact) {
        return;
    }
    KLContactSet contacts;
    contacts.insert(contact);
    KLChatController::sharedController()->chatAsIdentity(nullptr, contacts, true, true, pictureMode,
                                                         true);
}

// ---- scrolling ----

void KLContactsTableViewController::scrollViewWillBeginDragging(ui::ScrollView&) {
    // Done before rows move, so that a cell is not reused for another row with the menu still on
    // it.
    removeCurrentSwipeMenu();
}

void KLContactsTableViewController::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
    // If the list glides on, scrollViewDidEndDecelerating does the work instead, so it is done
    // once, at rest.
    if (!willDecelerate) {
        updateVisibleCellsAfterScrollingEnds();
    }
}

void KLContactsTableViewController::scrollViewDidEndDecelerating(ui::ScrollView&) {
    updateVisibleCellsAfterScrollingEnds();
}

// Fetches the pictures put off during the drag, but just for rows still on screen. With 40
// identities queued and 9 rows visible, the service is asked at most 9 times; the rest are dropped
// and asked for when their rows are built again.
void KLContactsTableViewController::updateVisibleCellsAfterScrollingEnds() {
    if (!tableView_) {
        imageRequestQueue_.clear();
        return;
    }
    auto services = KLContactsScreenLinks::services();
    for (auto* cell : tableView_->visibleCells()) {
        auto* row = dynamic_cast<KLContactTableViewCell*>(cell);
        if (!row) {
            continue;
        }
        if (row->identity()) {
            for (const auto& queued : imageRequestQueue_) {
                if (queued->isEqual(*row->identity())) {
                    // Null leaves the present picture in place; if a download was started, a
                    // notification can bring the image later.
                    if (auto image = services->displayImageForIdentity(row->identity())) {
                        row->setDisplayImage(image);
                    }
                    // One match is enough: an identity that scrolled past several times is queued
                    // several times but asked for once per row.
                    break;
                }
            }
        }
        row->setNeedsLayout();
    }
    imageRequestQueue_.clear();
}

// ---- display images ----

void KLContactsTableViewController::displayImageChanged(const os::Notification& n) {
    const auto* identity = n.objectAs<KLIdentity>();
    if (!tableView_ || !identity) {
        return;
    }
    auto image = KLImageObject::imageInUserInfo(n.userInfo, kKLDisplayImageUserInfoImageKey);
    for (auto* cell : tableView_->visibleCells()) {
        auto* row = dynamic_cast<KLContactTableViewCell*>(cell);
        if (row && row->identity() && row->identity()->isEqual(*identity)) {
            // A notification without an image means the picture was reset, so the default replaces
            // the old one. displayImageUpdate differs: there null leaves the row as it is.
            row->setDisplayImage(image ? image : defaultDisplayImage());
        }
    }
}

void KLContactsTableViewController::displayImageUpdate(const os::Notification& n) {
    const auto* identity = n.objectAs<KLIdentity>();
    if (!isInWindow() || !identity) {
        return;
    }
    auto services = KLContactsScreenLinks::services();
    for (auto* cell : tableView_->visibleCells()) {
        auto* row = dynamic_cast<KLContactTableViewCell*>(cell);
        if (row && row->identity() && row->identity()->isEqual(*identity)) {
            // The image is taken from the service, not from the notification, whose user info is
            // not read here.
            if (auto image = services->displayImageForIdentity(row->identity())) {
                row->setDisplayImage(image);
            }
        }
    }
}

// ---- swipe menu ----

void KLContactsTableViewController::handleSwipeAtPoint(ui::Point point) {
    if (!tableView_ || !swipeMenu_) {
        return;
    }
    // Finishes pending layout, so the point is matched against the rows' present places.
    tableView_->layoutIfNeeded();
    auto ip = tableView_->indexPathForRowAtPoint(point);
    // A swipe on the row that already has the menu changes nothing, and one outside the rows or on
    // another kind of cell leaves an open menu where it is.
    if (!ip || (currentSwipeMenuIndexPath_ && *currentSwipeMenuIndexPath_ == *ip) ||
        !dynamic_cast<KLSwipableTableViewCell*>(tableView_->cellForRowAtIndexPath(*ip))) {
        return;
    }
    // Taking the menu off another row reloads that row: the cells are looked up after it.
    removeCurrentSwipeMenu();
    tableView_->layoutIfNeeded();
    auto* cell = dynamic_cast<KLContactTableViewCell*>(tableView_->cellForRowAtIndexPath(*ip));
    if (!cell) {
        return;
    }
    // The one menu serves all rows, so it gets this row's identity before it is shown.
    swipeMenu_->setIdentity(cell->identity());
    cell->addSwipeMenu(swipeMenu_->view());
    // Recorded last, once the menu is really on a cell, since other methods take a set path to
    // mean that a menu is showing.
    currentSwipeMenuIndexPath_ = *ip;
}

void KLContactsTableViewController::removeCurrentSwipeMenu() {
    if (!currentSwipeMenuIndexPath_) {
        return;
    }
    const ui::IndexPath ip = *currentSwipeMenuIndexPath_;
    // Cleared before the cell is touched, so that anything called during the removal or the reload
    // sees no menu, and a nested call returns at once.
    currentSwipeMenuIndexPath_.reset();
    if (!tableView_ || !swipeMenu_) {
        return;
    }
    // If the table has no cell for the path, there is nothing to take the menu off, and the
    // cleared path is enough.
    if (auto* cell = dynamic_cast<KLContactTableViewCell*>(tableView_->cellForRowAtIndexPath(ip))) {
        cell->removeSwipeMenu(swipeMenu_->view());
        tableView_->reloadRowsAtIndexPaths({ip}, ui::TableViewRowAnimation::Fade);
    }
}

std::shared_ptr<KLIdentity> KLContactsTableViewController::swipeMenuIdentity() const {
    if (!currentSwipeMenuIndexPath_ || !tableView_) {
        return nullptr;
    }
    // Read from the cell, not the group, so the call goes to the identity the menu was opened for.
    // Null when the row has no cell, and then no call is placed.
    auto* cell = dynamic_cast<KLContactTableViewCell*>(
        tableView_->cellForRowAtIndexPath(*currentSwipeMenuIndexPath_));
    return cell ? cell->identity() : nullptr;
}

void KLContactsTableViewController::pictureButtonPressed() {
    if (currentSwipeMenuIndexPath_) {
        // Has to come before the removal, which clears the path; the other three buttons keep the
        // same order.
        showChatForIndexPath(*currentSwipeMenuIndexPath_, true);
    }
    removeCurrentSwipeMenu();
}

void KLContactsTableViewController::voiceButtonPressed() {
    if (auto identity = swipeMenuIdentity()) {
        KLContactsScreenLinks::services()->makeVoiceCallFor(identity->rawID());
    }
    removeCurrentSwipeMenu();
}

void KLContactsTableViewController::videoButtonPressed() {
    if (auto identity = swipeMenuIdentity()) {
        KLContactsScreenLinks::services()->makeVideoCallFor(identity->rawID());
    }
    removeCurrentSwipeMenu();
}

void KLContactsTableViewController::smsButtonPressed() {
    if (currentSwipeMenuIndexPath_) {
        showChatForIndexPath(*currentSwipeMenuIndexPath_, false);
        // Acts on the conversation on top, so the chat must have been opened first.
        KLContactsScreenLinks::services()->switchCurrentConversationToSMS();
    }
    removeCurrentSwipeMenu();
}

// ---- new message ----

void KLContactsTableViewController::beginAddNewContact() {
    auto details = std::make_shared<KLContactDetailsViewController>();
    details->setMode(KLContactDetailsViewController::kModeAdd);
    // The details screen, in add mode, becomes the root of a navigation controller of its own,
    // separate from this list's stack.
    presentModalViewController(std::make_shared<KLAddContactNavigationController>(details), true);
}

void KLContactsTableViewController::addChat() {
    // The picker reports back through the two methods below and does not own this controller. No
    // picker means that nothing is presented.
    auto picker = KLContactsScreenLinks::services()->newMessageScreen(*this);
    if (!picker) {
        return;
    }
    presentModalViewController(std::make_shared<KLNavigationController>(picker), true);
}

void KLContactsTableViewController::addChatViewControllerDismissAnimated(ui::ViewController&,
                                                                         bool animated) {
    dismissModalViewControllerAnimated(animated);
}

void KLContactsTableViewController::addChatViewControllerBeginChatWithIdentity(
    ui::ViewController&, const std::shared_ptr<KLIdentity>& identity) {
    if (identity) {
        auto chats = KLChatController::sharedController();
        // A telephone identity is written to by text message: the chat runs under the SMS
        // connector's own identity, with the coalesced contact as participant.
        if (identity->isMemberOfClass(KLIdentityTelephone::classObject())) {
            KLContactSet contacts;
            if (auto contact =
                    KLContactController::sharedController()->coalescedContactWithIdentity(
                        identity)) {
                contacts.insert(contact);
            }
            chats->chatAsIdentity(KLConnectorSMS::sharedConnector()->me(), contacts, true, true,
                                  false);
        } else {
            // Other kinds take part as the identity itself, under the own identity of the
            // connector that serves its default capability; that is null when there is none.
            KLIdentitySet participants;
            participants.insert(identity);
            chats->chatAsIdentity(KLContactsScreenLinks::services()->meOfConnectorForCapability(
                                      identity->defaultCapability()),
                                  participants, true, true, false);
        }
    }
    // Also reached when nothing was picked, so the picker closes in either case.
    dismissModalViewControllerAnimated(true);
}

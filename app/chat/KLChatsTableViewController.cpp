#include "app/chat/KLChatsTableViewController.h"

#include "app/chat/KLAddChatViewController.h"
#include "app/chat/KLChatTableCell.h"
#include "app/contacts/KLBeginChatWithIdentity.h"
#include "app/contacts/KLNavigationController.h"
#include "app/contacts/KLViewFrames.h"
#include "app/contacts/UIBarButtonItem+ZMAdditions.h"
#include "app/model/KLChat.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/UIImage+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/Bundle.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TabBarController.h"

namespace {

KLChatsTableViewController* gSharedChatsTable = nullptr;

constexpr double kTableTop = 37;
constexpr double kAvailabilityBarHeight = 38;
// The availability of a contact reached by text messages only.
constexpr int32_t kTextMessageAvailability = 7;

// The contact of a chat with exactly one participant.
std::shared_ptr<KLContact> onlyParticipant(const KLChat& chat) {
    if (chat.participants().size() != 1) {
        return nullptr;
    }
    return *chat.participants().begin();
}

}  // namespace

KLChatsTableViewController* KLChatsTableViewController::sharedController() {
    return gSharedChatsTable;
}

KLChatsTableViewController::KLChatsTableViewController()
    : chatController_(KLChatController::sharedController()) {
    setTitle(os::localized("Messages"));
    navigationItem().setTitleView(
        std::make_shared<ui::ImageView>(ui::Image::imageNamed("logo-z!messenger.png")));
    chatsObserver_ = chatController_->addObserver(
        "chats", [this](const std::string&, const os::PropertyChange&) { chatsChanged(); });
    auto& center = os::NotificationCenter::defaultCenter();
    observers_.push_back(
        center.addObserver(KLContactPresenceValuesChangedNotification, nullptr,
                           [this](const os::Notification& n) { presenceValuesChanged(n); }));
    for (const char* name :
         {KLDisplayImageDidChangeNotification, kKLBackendIMZelvoDisplayImageUpdateNotification}) {
        observers_.push_back(center.addObserver(
            name, nullptr, [this](const os::Notification& n) { displayImageChanged(n); }));
    }
    observers_.push_back(
        center.addObserver(kKLConnectorIMZelvoConnectedSuccessfully, nullptr,
                           [this](const os::Notification&) { connectedSuccessfully(); }));
    observers_.push_back(center.addObserver(KLContactControllerResetNotification, nullptr,
                                            [this](const os::Notification&) { resetView(); }));
    gSharedChatsTable = this;
}

KLChatsTableViewController::~KLChatsTableViewController() {
    observers_.clear();
    chatsObserver_ = {};
    if (tableView_) {
        tableView_->setDelegate(nullptr);
        tableView_->setDataSource(nullptr);
    }
    if (sheet_) {
        sheet_->setDelegate(nullptr);
    }
    if (gSharedChatsTable == this) {
        gSharedChatsTable = nullptr;
    }
}

KLChatController& KLChatsTableViewController::chatController() {
    return *chatController_;
}

std::string KLChatsTableViewController::cacheKey(const KLContact& contact) const {
    return contact.identity() ? contact.identity()->rawID() : contact.displayName();
}

std::optional<ui::ImagePtr> KLChatsTableViewController::cachedAvailabilityIcon(
    const KLContact& contact) const {
    const auto it = displayCache_.find(cacheKey(contact));
    if (it == displayCache_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// ---- view ----

void KLChatsTableViewController::loadView() {
    root_ = std::make_shared<ui::View>(KLTabBarViewFrame());
    root_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                               ui::ViewAutoresizingFlexibleHeight);
    root_->setBackgroundColor(ui::Color::whiteColor());
    setView(root_);
    setupNavigationBarButtonsForEditing(false);
    const ui::Rect b = root_->bounds();
    tableView_ = std::make_shared<ui::TableView>(
        ui::Rect(0, kTableTop, b.width(), b.height() - kTableTop), ui::TableViewStyle::Plain);
    tableView_->setRowHeight(kRowHeight);
    tableView_->setEmptyListText(os::localized("No Messages"));
    tableView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                    ui::ViewAutoresizingFlexibleHeight);
    tableView_->setDelegate(this);
    tableView_->setDataSource(this);
    root_->addSubview(tableView_);
    availabilityBar_ = KLContactsScreenLinks::services()->makeAvailabilityBar(
        ui::Rect(0, 0, b.width(), kAvailabilityBarHeight));
    if (availabilityBar_) {
        root_->addSubview(availabilityBar_);
    }
    tableView_->reloadData();
}

void KLChatsTableViewController::viewWillAppear(bool) {
    if (!tableView_) {
        loadView();
    }
    if (auto selected = tableView_->indexPathForSelectedRow()) {
        tableView_->deselectRowAtIndexPath(*selected, true);
    }
    KLContactsScreenLinks::services()->availabilityBarDidAppear(*this, availabilityBar_);
}

void KLChatsTableViewController::viewDidAppear(bool) {
    isOnScreen_ = true;
    if (isDirty_) {
        resetCachedPresenceValues();
        reloadTable();
        isDirty_ = false;
    }
}

void KLChatsTableViewController::viewDidDisappear(bool) {
    isOnScreen_ = false;
}

void KLChatsTableViewController::didReceiveMemoryWarning() {
    displayCache_.clear();
    const auto* tabs = tabBarController();
    const ui::ViewController* selected = tabs ? tabs->selectedViewController() : nullptr;
    const bool visible = selected == this || (selected && selected == navigationController());
    if (visible && tableView_ && tableView_->window()) {
        return;
    }
    ui::ViewController::didReceiveMemoryWarning();
    if (!isViewLoaded()) {
        if (tableView_) {
            tableView_->setDelegate(nullptr);
            tableView_->setDataSource(nullptr);
        }
        tableView_.reset();
        root_.reset();
    }
}

bool KLChatsTableViewController::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation o) const {
    return KLApplicationAdditions::shouldAutorotateToInterfaceOrientation(o);
}

void KLChatsTableViewController::reloadTable() {
    if (tableView_) {
        tableView_->reloadData();
    }
}

void KLChatsTableViewController::chatsChanged() {
    setupNavigationBarButtonsForEditing(tableView_ && tableView_->isEditing());
    reloadTable();
}

// ---- buttons ----

void KLChatsTableViewController::setupNavigationBarButtonsForEditing(bool editing) {
    auto& item = navigationItem();
    if (editing) {
        item.setLeftBarButtonItem(UIBarButtonItemZMAdditions::customDoneButtonWithTitle(
            os::localized("Done"), [this] { toggleEditMode(); }));
        item.setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
            os::localized("Delete All"), ui::BarButtonItemStyle::Plain,
            [this](ui::BarButtonItem&) { clearAll(); }));
        return;
    }
    item.setLeftBarButtonItem(
        chatController_->chats().empty()
            ? nullptr
            : std::make_shared<ui::BarButtonItem>(
                  ui::BarButtonSystemItem::Edit, [this](ui::BarButtonItem&) { toggleEditMode(); }));
    item.setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
        ui::BarButtonSystemItem::Compose, [this](ui::BarButtonItem&) { addChat(); }));
}

void KLChatsTableViewController::toggleEditMode() {
    if (!tableView_) {
        return;
    }
    const bool editing = !tableView_->isEditing();
    tableView_->setEditing(editing, true);
    isSwipeDeleteShowing_ = false;
    setupNavigationBarButtonsForEditing(editing);
}

void KLChatsTableViewController::clearAll() {
    sheet_ = std::make_shared<ui::ActionSheet>(
        os::localized("Do you really want to delete all conversations?"), this,
        os::localized("Cancel"), os::localized("Delete"));
    sheet_->setActionSheetStyle(ui::ActionSheetStyle::Default);
    isDialogUp_ = true;
    sheet_->showInView(root_.get());
}

void KLChatsTableViewController::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet,
                                                                 int index) {
    isDialogUp_ = false;
    if (index == sheet.destructiveButtonIndex()) {
        chatController_->removeAllChats();
        displayCache_.clear();
        toggleEditMode();
    }
}

// ---- rows ----

int KLChatsTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(chatController_->chats().size());
}

std::shared_ptr<ui::TableViewCell> KLChatsTableViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<KLChatTableCell>(
        table.dequeueReusableCellWithIdentifier(KLChatTableCell::kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KLChatTableCell>();
    }
    const auto& chats = chatController_->chats();
    if (ip.row() < 0 || static_cast<size_t>(ip.row()) >= chats.size()) {
        return cell;
    }
    const auto& chat = chats[static_cast<size_t>(ip.row())];
    const auto contact = onlyParticipant(*chat);
    std::shared_ptr<KLIdentityIM> im;
    if (contact && !contact->IMAccounts().empty()) {
        im = contact->IMAccounts().front();
    }
    cell->setSwipeDeleteShowing(isSwipeDeleteShowing_);
    cell->setTitle(contact ? contact->displayName() : os::localized("No Contact"));
    auto& contacts = *KLContactController::sharedController();
    ui::ImagePtr image = contact ? contacts.iconForContact(*contact) : nullptr;
    if (!image) {
        image = ui::Image::imageNamed(im ? "default_display_image.png" : "sms_display_image.png");
    }
    cell->setDisplayImage(image);
    ui::ImagePtr icon;
    if (contact) {
        const std::string key = cacheKey(*contact);
        const auto it = displayCache_.find(key);
        if (it != displayCache_.end()) {
            icon = it->second;
        } else {
            icon = im ? contacts.availabilityIconForIdentity(im) : nullptr;
            displayCache_[key] = icon;
        }
    }
    cell->setAvailabilityIcon(icon);
    const auto& last = chat->lastIncomingMessage();
    cell->setMessage(!last            ? std::string()
                     : last->isJolt() ? os::localized("JOLT!!!")
                                      : last->text());
    cell->setDate(last ? std::optional(last->date()) : std::nullopt);
    cell->setHasUnreadMessages(chat->numberOfUnreadMessages() != 0);
    cell->setNeedsLayout();
    return cell;
}

void KLChatsTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&,
                                                                  const ui::IndexPath& ip) {
    const auto& chats = chatController_->chats();
    if (ip.row() < 0 || static_cast<size_t>(ip.row()) >= chats.size()) {
        return;
    }
    const auto chat = chats[static_cast<size_t>(ip.row())];
    if (chat->remoteIdentity()) {
        chatController_->bringChatToFront(chat, true);
        return;
    }
    alert_ = std::make_shared<ui::AlertView>(
        os::localized("Unable to load chat"),
        os::localized("An error has occurred and this chat can not be loaded"), nullptr,
        os::localized("Continue"));
    alert_->show();
}

void KLChatsTableViewController::tableViewWillBeginEditingRowAtIndexPath(ui::TableView&,
                                                                         const ui::IndexPath&) {
    isSwipeDeleteShowing_ = true;
    setupNavigationBarButtonsForEditing(true);
}

void KLChatsTableViewController::tableViewDidEndEditingRowAtIndexPath(ui::TableView&,
                                                                      const ui::IndexPath&) {
    isSwipeDeleteShowing_ = false;
    setupNavigationBarButtonsForEditing(false);
}

void KLChatsTableViewController::tableViewCommitEditingStyle(ui::TableView& table,
                                                             ui::TableViewCellEditingStyle style,
                                                             const ui::IndexPath& ip) {
    const auto& chats = chatController_->chats();
    if (style != ui::TableViewCellEditingStyle::Delete || ip.row() < 0 ||
        static_cast<size_t>(ip.row()) >= chats.size()) {
        return;
    }
    const auto chat = chats[static_cast<size_t>(ip.row())];
    if (!chat->participants().empty()) {
        displayCache_.erase(cacheKey(**chat->participants().begin()));
    }
    chatController_->removeChat(chat);
    if (table.isEditing() && chatController_->chats().empty()) {
        toggleEditMode();
    }
}

// ---- new message ----

void KLChatsTableViewController::addChat() {
    auto picker = std::make_shared<KLAddChatViewController>();
    picker->setDelegate(this);
    presentModalViewController(std::make_shared<KLNavigationController>(picker), true);
}

void KLChatsTableViewController::addChatViewControllerDismissAnimated(ui::ViewController&,
                                                                      bool animated) {
    dismissModalViewControllerAnimated(animated);
}

void KLChatsTableViewController::addChatViewControllerBeginChatWithIdentity(
    ui::ViewController&, const std::shared_ptr<KLIdentity>& identity) {
    KLBeginChatWithIdentity(identity);
    dismissModalViewControllerAnimated(true);
}

// ---- presence and images ----

void KLChatsTableViewController::updateCacheForContact(const std::shared_ptr<KLContact>& contact) {
    const auto ims = contact->IMAccounts();
    displayCache_[cacheKey(*contact)] =
        ims.empty()
            ? UIImageKLAdditions::iconForAvailability(kTextMessageAvailability)
            : KLContactController::sharedController()->availabilityIconForIdentity(ims.front());
}

void KLChatsTableViewController::resetCachedPresenceValues() {
    displayCache_.clear();
}

std::shared_ptr<KLChat> KLChatsTableViewController::existingChatWithContact(
    const std::shared_ptr<KLContact>& contact) {
    if (!contact) {
        return nullptr;
    }
    KLContactSet contacts;
    contacts.insert(contact);
    return chatController_->chatAsIdentity(nullptr, contacts, false, false, false, false);
}

void KLChatsTableViewController::presenceValuesChanged(const os::Notification& n) {
    if (!isOnScreen_) {
        isDirty_ = true;
        return;
    }
    if (n.userInfo.empty() || chatController_->chats().empty()) {
        return;
    }
    bool refreshed = false;
    auto& contacts = *KLContactController::sharedController();
    for (const auto& entry : n.userInfo) {
        auto identity = KLIdentity::identityWithRawIdentifier(entry.first);
        auto contact = identity ? contacts.contactWithIdentity(identity) : nullptr;
        if (existingChatWithContact(contact)) {
            updateCacheForContact(contact);
            refreshed = true;
        }
    }
    if (refreshed) {
        reloadTable();
    }
}

void KLChatsTableViewController::displayImageChanged(const os::Notification& n) {
    const auto* identity = n.objectAs<KLIdentity>();
    if (!identity || chatController_->chats().empty()) {
        return;
    }
    auto contact = KLContactController::sharedController()->contactWithIdentity(
        KLIdentity::identityWithRawIdentifier(identity->identifier()));
    if (existingChatWithContact(contact)) {
        updateCacheForContact(contact);
        reloadTable();
    }
}

void KLChatsTableViewController::connectedSuccessfully() {
    resetCachedPresenceValues();
    reloadTable();
}

void KLChatsTableViewController::resetView() {
    chatController_->reset();
    reloadTable();
}

/*
 * Fills a grouped table of four sections from items_, whose positions must match the section
 * numbers, row numbers and switch tags tested in the cell, selection and switch code. Availability
 * flows both ways: choosing a row marks it and sends its state, while a self-status notification
 * turns the reported state back into a row. Switches and the sort order are read from the
 * preferences whenever a cell is filled, so a reload is enough to bring the table up to date. The
 * user's own entry is refreshed in place instead, when the screen appears or the display image
 * changes.
 */
#include "app/settings/KLSettingsTabTableViewController.h"

#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLContactsScreenLinks.h"
#include "app/contacts/KLNavigationController.h"
#include "app/contacts/KLViewFrames.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentity.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/settings/KLAvailabilityBarController.h"
#include "app/settings/KLMyStatusTableViewController.h"
#include "app/settings/KLNameOrderingTableViewController.h"
#include "app/settings/KLSettingsLegalViewController.h"
#include "app/settings/KLSettingsMyDetailsTableViewCell.h"
#include "app/settings/KLSettingsPresence.h"
#include "app/settings/KLSettingsPrivacyViewController.h"
#include "app/settings/KLSettingsReportProblemViewController.h"
#include "app/settings/KLSettingsScreenLinks.h"
#include "app/settings/KLSwitchTableViewCell.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewCell.h"

namespace {

constexpr const char* kAvailabilityIcons[] = {"availability_indicator_available.png",
                                              "availability_indicator_busy.png",
                                              "availability_indicator_invisible.png"};
// The state sent for each availability row. It must stay the inverse of the mapping in
// availabilityDidChange: row 2 sends 6, and 6 comes back as row 2. If the two disagreed, the check
// mark would jump to another row after a choice.
constexpr int64_t kPresenceForRow[] = {1, 3, 6};

// A row's name: the rows' one font, shrunk as far as it must be to show
// the whole name beside a switch or a value (the system font is wider
// than the one the rows were measured for).
void setRowName(ui::TableViewCell& cell, const std::string& name) {
    ui::Label& label = cell.textLabel();
    label.setFont(ui::Font::boldSystemFontOfSize(20));
    label.setAdjustsFontSizeToFitWidth(true);
    label.setMinimumFontSize(14);
    label.setText(name);
}

}  // namespace

KLSettingsTabTableViewController::KLSettingsTabTableViewController()
    : ui::TableViewController(ui::TableViewStyle::Grouped) {
    // The order is binding, since other methods test rows by number: Options rows 3 to 5 equal the
    // switch tags 3, 4 and 5, and row 2 is the sort order. Inserting a row means changing those
    // tests too. The strings are keys that are localized when a cell is filled.
    items_ = {{"My Details"},
              {"Available", "Busy", "Invisible"},
              {"Privacy", "Voice Settings", "Sort Order", "Offline Contacts", "Landscape Keyboard",
               "Shake to JOLT"},
              {"Version", "Legal", "Report Problem", "Debug Logs"}};
    // Both callbacks capture this object, so they must not run after it is gone; their tokens are
    // held in observers_ for as long as the controller lives.
    auto& center = os::NotificationCenter::defaultCenter();
    observers_.push_back(
        center.addObserver(kSelfStatusDidChangeNotification, nullptr,
                           [this](const os::Notification&) { availabilityDidChange(); }));
    observers_.push_back(center.addObserver(
        KLDisplayImageDidChangeNotification, nullptr, [this](const os::Notification& n) {
            auto contact = ownContact();
            auto account = contact ? contact->ZIMAccount() : nullptr;
            const auto* identity = n.objectAs<KLIdentity>();
            // Only the user's own account counts. A notification about another identity, one
            // without an identity, or one that arrives while there is no own contact is ignored.
            if (account && identity && identity->isEqual(*account)) {
                refreshMyDetails();
            }
        }));
}

KLSettingsTabTableViewController::~KLSettingsTabTableViewController() = default;

std::shared_ptr<KLContact> KLSettingsTabTableViewController::ownContact() {
    // Looked up on each call rather than cached, so a change of the signed-in identity is picked
    // up the next time a cell is filled.
    auto me = KLConnectorIMZelvo::sharedZelvoIMController()->me();
    return me ? KLContactController::sharedController()->contactWithIdentity(me) : nullptr;
}

void KLSettingsTabTableViewController::availabilityDidChange() {
    const int64_t state = KLChatController::sharedController()->selfAvailabilityState();
    // States 3 and 6 give rows 1 and 2. Any other state, not just 1, falls back to row 0, so the
    // result is always a valid row.
    presenceState_ = state == 3 ? 1 : state == 6 ? 2 : 0;
    // Before the view is loaded only the row number is stored; loadView calls this method again
    // once there is a table.
    if (isViewLoaded()) {
        tableView().reloadData();
    }
}

void KLSettingsTabTableViewController::loadView() {
    ui::TableViewController::loadView();
    tableView().setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    // Reads the current state directly, because the last status change may have been announced
    // before this controller existed.
    availabilityDidChange();
    (void)KLAvailabilityBarController::sharedController();
}

void KLSettingsTabTableViewController::viewDidLoad() {
    footer_ = std::make_shared<KLSettingsTabFooterView>();
    tableView().setTableFooterView(footer_);
}

void KLSettingsTabTableViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    auto bars = KLAvailabilityBarController::sharedController();
    // The bar controller is shared between screens, so a screen or bar registered earlier would
    // stay set while the settings are showing.
    bars->setCurrentViewController(nullptr);
    bars->setAvailabilityBar(nullptr);
    refreshMyDetails();
}

void KLSettingsTabTableViewController::viewDidAppear(bool animated) {
    ui::TableViewController::viewDidAppear(animated);
    // Reloads the table 250 ms after each appearance, so a value changed on a pushed screen, such
    // as the sort order, shows on return. The handle is kept in reloadTimer_, where the next
    // appearance replaces it.
    reloadTimer_ = os::RunLoop::main().makeTimerAfter(std::chrono::milliseconds(250),
                                                      os::Duration::zero(), [this] {
                                                          // The view may have been unloaded while the timer
                                                          // was running.
                                                          if (isViewLoaded()) {
                                                              tableView().reloadData();
                                                          }
                                                      });
}

bool KLSettingsTabTableViewController::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation o) const {
    return KLApplicationAdditions::shouldAutorotateToInterfaceOrientation(o);
}

void KLSettingsTabTableViewController::refreshMyDetails() {
    if (!isViewLoaded()) {
        return;
    }
    // With no cell at that position the cast gives null and nothing happens; the entry is then
    // filled from current data when its cell is next requested.
    if (auto* cell = dynamic_cast<KLSettingsMyDetailsTableViewCell*>(
            tableView().cellForRowAtIndexPath(ui::IndexPath(0, 0)))) {
        updateMyDetailsTableViewCell(*cell);
        cell->setNeedsLayout();
    }
}

int KLSettingsTabTableViewController::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int>(items_.size());
}

int KLSettingsTabTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    return section >= 0 && section < static_cast<int>(items_.size())
               ? static_cast<int>(items_[section].size())
               : 0;
}

std::string KLSettingsTabTableViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                               int section) {
    static constexpr const char* kHeaders[] = {"My Details", "Availability", "Options", "About"};
    // The bound 4 is the length of kHeaders, not of items_. A section added to items_ needs a
    // header here as well, or it appears untitled.
    return section >= 0 && section < 4 ? os::localized(kHeaders[section]) : "";
}

double KLSettingsTabTableViewController::tableViewHeightForRowAtIndexPath(ui::TableView&,
                                                                          const ui::IndexPath& ip) {
    return ip.section() == 0 && ip.row() == 0 ? 80 : 48;
}

void KLSettingsTabTableViewController::updateMyDetailsTableViewCell(
    KLSettingsMyDetailsTableViewCell& cell) {
    auto contact = ownContact();
    // The cell may be a reused one, so all three parts are blanked; otherwise the previous user's
    // name, ID or picture would remain.
    if (!contact) {
        cell.textLabel().setText("");
        cell.detailTextLabel().setText("");
        cell.setImage(nullptr);
        return;
    }
    const std::string name = contact->displayName();
    auto account = contact->ZIMAccount();
    const std::string id = account ? account->rawID() : "";
    cell.textLabel().setText(name);
    // The ID appears only when it adds something: name "Ann" with ID "ann1" gives "(ann1)", while
    // an empty ID or one equal to the name gives an empty line.
    cell.detailTextLabel().setText(name == id || id.empty() ? "" : "(" + id + ")");
    cell.setImage(KLContactController::sharedController()->iconForContact(*contact));
}

void KLSettingsTabTableViewController::displayImageTapped() {
    auto form = KLMyStatusTableViewController::sharedController();
    // The form is a shared instance that keeps its settings between openings, so the flag is set
    // each time before it is shown.
    form->setShowPresenceSection(false);
    auto navigation = std::make_shared<KLNavigationController>(form);
    ui::ViewController* from = navigationController();
    (from ? from : this)->presentModalViewController(navigation, true);
}

std::string KLSettingsTabTableViewController::sortLabelTextForIndexPath(
    const ui::IndexPath& ip) const {
    if (ip.section() != kKLSettingsSectionOptions || ip.row() != 2) {
        return "";
    }
    // Zero means first name first; any other stored value is shown as last name first.
    return os::localized(KLAppPreferences::sharedPreferences()->contactsSortOrdering() != 0
                             ? "Last, First"
                             : "First, Last");
}

std::shared_ptr<ui::TableViewCell> KLSettingsTabTableViewController::switchCell(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<KLSwitchTableViewCell>(
        table.dequeueReusableCellWithIdentifier("SwitchCell"));
    if (!cell) {
        cell = std::make_shared<KLSwitchTableViewCell>("SwitchCell");
    }
    ui::Switch& control = cell->switchControl();
    // A reused cell still carries the handler from its former row, with the section captured back
    // then. Without this removal one flip would run both handlers, so a cell that moved from Debug
    // Logs to Offline Contacts would change both settings.
    control.removeTarget(this, ui::ControlEventValueChanged);
    control.setTag(ip.row());
    // The tag holds only the row, and row 3 is a switch in both Options and About. The section is
    // therefore captured in the handler to tell Offline Contacts from Debug Logs.
    const bool about = ip.section() == kKLSettingsSectionAbout;
    control.addTarget(
        this,
        [this, about](ui::Control& sender, const ui::Event*) {
            const bool on = static_cast<ui::Switch&>(sender).isOn();
            if (about) {
                switchValueChangeAbout(sender.tag(), on);
            } else {
                switchValueChangeOptions(sender.tag(), on);
            }
        },
        ui::ControlEventValueChanged);
    auto preferences = KLAppPreferences::sharedPreferences();
    bool on = false;
    if (about) {
        on = preferences->debugLogs();
    } else if (ip.row() == kKLSettingsOfflineContactsTag) {
        on = preferences->displayOfflineContacts();
    } else if (ip.row() == kKLSettingsLandscapeKeyboardTag) {
        // The last branch takes every remaining Options row, so a new switch needs its own case
        // above it or it would show the shake setting.
        on = preferences->allowHorizontalKeyboard();
    } else {
        on = preferences->shakeToJolt();
    }
    control.setOn(on);
    control.setAccessibilityLabel(os::localized(items_[ip.section()][ip.row()]));
    return cell;
}

std::shared_ptr<ui::TableViewCell> KLSettingsTabTableViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    const int s = ip.section();
    const int r = ip.row();
    if (s == kKLSettingsSectionMyDetails) {
        auto cell = std::dynamic_pointer_cast<KLSettingsMyDetailsTableViewCell>(
            table.dequeueReusableCellWithIdentifier("MyDetailsCell"));
        if (!cell) {
            cell = std::make_shared<KLSettingsMyDetailsTableViewCell>("MyDetailsCell");
            // Added only when the cell is created, because the button stays with the cell through
            // reuse. Adding it on each pass would pile up handlers and open the form several times
            // for one tap.
            cell->displayImageButton().addTarget(
                this, [this](ui::Control&, const ui::Event*) { displayImageTapped(); },
                ui::ControlEventTouchUpInside);
        }
        updateMyDetailsTableViewCell(*cell);
        return cell;
    }
    // Switch rows return early and never reach the code below, which sets accessory and selection
    // style for the other rows.
    const bool isSwitch = (s == kKLSettingsSectionOptions && r >= 3) ||
                          (s == kKLSettingsSectionAbout && r == kKLSettingsDebugLogsTag);
    if (isSwitch) {
        auto cell = switchCell(table, ip);
        setRowName(*cell, os::localized(items_[s][r]));
        return cell;
    }
    const bool value =
        (s == kKLSettingsSectionOptions && r == 2) || (s == kKLSettingsSectionAbout && r == 0);
    // The cell style is fixed at construction, so rows with a value on the right are reused
    // separately from plain ones.
    const char* identifier = value ? "ValueCell" : "PlainCell";
    auto cell = table.dequeueReusableCellWithIdentifier(identifier);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(
            value ? ui::TableViewCellStyle::Value1 : ui::TableViewCellStyle::Default, identifier);
    }
    setRowName(*cell, os::localized(items_[s][r]));
    if (s == kKLSettingsSectionAvailability) {
        KLSettingsPresence::setRowIcon(*cell, kAvailabilityIcons[r % 3]);
    } else {
        // Plain cells are shared with the availability rows, so one that comes from there still
        // has its icon and must be reset.
        cell->setIndentationLevel(0);
        cell->imageView().setImage(nullptr);
    }
    // Set for every row, since a value cell last used for Version has selection switched off and
    // may now serve the Sort Order row.
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Blue);
    if (s == kKLSettingsSectionAvailability) {
        // Setting None explicitly matters: a reused cell could otherwise keep a check mark or a
        // disclosure arrow from its former row.
        cell->setAccessoryType(r == presenceState_ ? ui::TableViewCellAccessoryType::Checkmark
                                                   : ui::TableViewCellAccessoryType::None);
    } else if (s == kKLSettingsSectionAbout && r == 0) {
        cell->detailTextLabel().setText(
            os::Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString"));
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    } else {
        if (value) {
            cell->detailTextLabel().setText(sortLabelTextForIndexPath(ip));
        }
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    }
    return cell;
}

void KLSettingsTabTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                        const ui::IndexPath& ip) {
    const int s = ip.section();
    const int r = ip.row();
    ui::NavigationController* navigation = navigationController();
    // Skips a null screen as well as a missing navigation controller, so the voice settings row
    // needs no check of its own when no screen is offered.
    const auto push = [&](std::shared_ptr<ui::ViewController> screen) {
        if (navigation && screen) {
            navigation->pushViewController(std::move(screen), true);
        }
    };
    if (s == kKLSettingsSectionMyDetails) {
        if (auto contact = ownContact()) {
            auto details = std::make_shared<KLContactDetailsViewController>();
            details->setMode(KLContactDetailsViewController::kModeDisplay);
            details->setCurrentContact(contact);
            push(details);
        }
    } else if (s == kKLSettingsSectionAvailability) {
        // The row is marked and the table reloaded before the state is sent, so the check mark
        // does not wait for an answer. A later self-status notification overwrites the row with
        // the state then reported: choosing row 1 sends 3, which maps back to row 1.
        presenceState_ = r;
        table.deselectRowAtIndexPath(ip, false);
        table.reloadData();
        KLSettingsPresence::setPresenceState(kPresenceForRow[r % 3]);
        // The row was already deselected, without animation, ahead of the reload, so the common
        // deselection at the end is skipped.
        return;
    } else if (s == kKLSettingsSectionOptions) {
        if (r == 0) {
            push(std::make_shared<KLSettingsPrivacyViewController>());
        } else if (r == 1) {
            push(KLSettingsScreenLinks::services()->voiceAccountScreen());
        } else if (r == 2) {
            push(std::make_shared<KLNameOrderingTableViewController>(0));
        }
    } else if (s == kKLSettingsSectionAbout) {
        if (r == 1) {
            push(std::make_shared<KLSettingsLegalViewController>());
        } else if (r == 2) {
            push(std::make_shared<KLSettingsReportProblemViewController>());
        }
    }
    // Rows that open nothing, such as Version and the switch rows, come here too and merely lose
    // their highlight.
    table.deselectRowAtIndexPath(ip, true);
}

void KLSettingsTabTableViewController::switchValueChangeOptions(int tag, bool on) {
    auto preferences = KLAppPreferences::sharedPreferences();
    if (tag == kKLSettingsOfflineContactsTag) {
        preferences->setDisplayOfflineContacts(on);
        // Showing or hiding offline contacts is announced through the sort-order notification, so
        // its observers are told of both kinds of change.
        os::NotificationCenter::defaultCenter().post(KLContactsSortOrderChangedNotification);
    } else if (tag == kKLSettingsLandscapeKeyboardTag) {
        preferences->setAllowHorizontalKeyboard(on);
    } else if (tag == kKLSettingsShakeToJoltTag) {
        preferences->setShakeToJolt(on);
        // The value is inverted because a shake can serve only one purpose: with JOLT on, the
        // system's shake-to-undo is turned off so that it does not answer the same gesture.
        ui::Application::sharedApplication().setApplicationSupportsShakeToEdit(!on);
    }
}

void KLSettingsTabTableViewController::switchValueChangeAbout(int tag, bool on) {
    // The tag is a row number in About, where only row 3 has a switch; any other tag changes
    // nothing.
    if (tag != kKLSettingsDebugLogsTag) {
        return;
    }
    auto preferences = KLAppPreferences::sharedPreferences();
    preferences->setDebugLogs(on);
    // On gives level 0 in both places, but off differs: the calling front end gets 6 here, while
    // the level stored in the preferences below becomes 2.
    KLSettingsScreenLinks::services()->setSDKLogLevel(on ? 0 : 6);
    preferences->setZMSDKLogLevel(on ? 0 : 2);
}

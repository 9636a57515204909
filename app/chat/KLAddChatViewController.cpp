/*
 * Turns what the user types into a list of people to chat with and reports the pick to a delegate.
 * Each text change rebuilds searchResults_, first with matching contacts and then with identities
 * made from the text itself, and the table draws its rows from that list. A tapped row or the
 * Return key ends in notifyDelegate, which calls the delegate on a later turn of the run loop. The
 * alive_ token guards callbacks that could outlast the controller.
 */
#include "app/chat/KLAddChatViewController.h"

#include "app/chat/KLAddChatTableCell.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityLCS.h"
#include "app/model/KLIdentityLotus.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactControllerTruthSource.h"
#include "app/shell/KLConnectorController.h"
#include "app/shell/KLConnectorIMNetwork.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/gfx/Text.h"
#include "platform/os/Bundle.h"
#include "platform/os/CharacterSet.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Strings.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace {

// Trimming works from both ends and stops at the first foreign character, so nothing is left only
// when the whole text consists of phone characters. Empty text passes as well, which is why
// textFieldDidChange and textFieldShouldReturn deal with it beforehand.
bool isPhoneNumberText(const std::string& text) {
    return os::trimmingCharacters(text, KLIdentityTelephone::validPhoneNumberCharacters()).empty();
}

// Touches only a to z, so the bytes of other UTF-8 characters stay intact whatever the locale. For
// example, 'c' is 99, and 99 - 97 + 65 = 67, which is 'C'.
std::string asciiUppercase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Gives null when no identity can be made from the text; the label is set only on a real one.
std::shared_ptr<KLIdentity> telephoneIdentity(const std::string& text) {
    auto number = KLIdentityTelephone::identityWithIdentifier(asciiUppercase(text));
    if (number) {
        number->setLabel(kKLIdentityLabelMobile);
    }
    return number;
}

// The identity a result stands for: a contact's (only) matching identity.
std::shared_ptr<KLIdentity> identityOf(const KLAddChatViewController::Result& result) {
    if (result.identity) {
        return result.identity;
    }
    // Rows made from typed text carry an identity and have returned above. A contact row uses the
    // first identity of its set, and a contact without identities gives null, which callers must
    // allow for.
    const auto identities = result.contact ? result.contact->identities() : KLIdentitySet();
    return identities.empty() ? nullptr : *identities.begin();
}

}  // namespace

KLAddChatViewController::KLAddChatViewController() {
    setTitle(os::localized("New Message"));
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Cancel"), ui::BarButtonItemStyle::Plain,
                                            [this](ui::BarButtonItem&) { dismiss(); }));
}

// The views are shared and may outlive the controller, so their raw pointers back to it are
// cleared. The null checks cover a controller whose view was never loaded.
KLAddChatViewController::~KLAddChatViewController() {
    textObserver_ = {};
    if (textField_) {
        textField_->setDelegate(nullptr);
    }
    if (tableView_) {
        tableView_->setDelegate(nullptr);
        tableView_->setDataSource(nullptr);
    }
}

// Can run more than once. The background is new each time, while the field, the list and the
// shadow are made once and moved onto it, so the typed text and the results survive a reload of
// the view.
void KLAddChatViewController::loadView() {
    auto background =
        std::make_shared<KLAddChatBackgroundView>(ui::Screen::mainScreen().applicationFrame());
    background->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                    ui::ViewAutoresizingFlexibleHeight);
    background->setBackgroundColor(UIColorKLAdditions::windowBackgroundColor());
    background->setContentMode(ui::ContentMode::Top);
    setView(background);
    const double width = background->bounds().width();
    if (!textField_) {
        // Leaves a margin of 10 points on both sides: a width of 320 gives a field of 300.
        textField_ = std::make_shared<ui::TextField>(ui::Rect(10, 10, width - 20, 20));
        textField_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                        ui::ViewAutoresizingFlexibleBottomMargin);
        textField_->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
        textField_->setAutocorrectionType(ui::TextAutocorrectionType::No);
        textField_->setEnablesReturnKeyAutomatically(true);
        textField_->setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Center);
        textField_->setFont(ui::Font::systemFontOfSize(16));
        textField_->setDelegate(this);
        const std::string to = os::localized("To:");
        const ui::Size size = gfx::sizeWithFont(to, ui::Font::systemFontOfSize(16));
        // The 7 extra points separate "To:" from the typed text.
        auto label = std::make_shared<ui::Label>(ui::Rect(0, 0, size.width + 7, size.height));
        label->setText(to);
        label->setFont(ui::Font::systemFontOfSize(16));
        textField_->setLeftView(label);
        textField_->setLeftViewMode(ui::TextFieldViewMode::Always);
        // A weak copy, so the observer does not prolong the token's life; once the controller has
        // released it, lock() fails and the callback does nothing.
        std::weak_ptr<bool> alive = alive_;
        textObserver_ = os::NotificationCenter::defaultCenter().addObserver(
            ui::TextFieldTextDidChangeNotification, textField_.get(),
            [this, alive](const os::Notification&) {
                if (alive.lock()) {
                    textFieldDidChange();
                }
            });
    }
    background->addSubview(textField_);
    // Starts right below the background's 40-point strip and its 1-point line. The shadow uses the
    // same frame.
    const ui::Rect listFrame(0, 41, width, 180);
    const unsigned resizing = ui::ViewAutoresizingFlexibleWidth |
                              ui::ViewAutoresizingFlexibleHeight |
                              ui::ViewAutoresizingFlexibleBottomMargin;
    if (!tableView_) {
        tableView_ = std::make_shared<ui::TableView>(listFrame, ui::TableViewStyle::Plain);
        tableView_->setAutoresizingMask(resizing);
        tableView_->setBackgroundColor(ui::Color::colorWithWhite(1, 0.95));
        tableView_->setDataSource(this);
        tableView_->setDelegate(this);
        // Stays hidden until textFieldDidChange sees some text.
        tableView_->setHidden(true);
    }
    background->addSubview(tableView_);
    if (!overlayView_) {
        overlayView_ = std::make_shared<KLShadowOverlayView>(listFrame);
        overlayView_->setAutoresizingMask(resizing);
        overlayView_->setHidden(true);
        // The shadow lies in front of the list, so it must let touches through to the rows.
        overlayView_->setUserInteractionEnabled(false);
    }
    background->addSubview(overlayView_);
}

void KLAddChatViewController::viewWillAppear(bool) {
    textField_->becomeFirstResponder();
}

void KLAddChatViewController::viewWillDisappear(bool) {
    textField_->resignFirstResponder();
}

// ---- searching ----

std::vector<std::shared_ptr<KLIdentity>> KLAddChatViewController::adhocResultsForText(
    const std::string& text) {
    std::vector<std::shared_ptr<KLIdentity>> out;
    if (isPhoneNumberText(text)) {
        if (auto number = telephoneIdentity(text)) {
            out.push_back(number);
        }
        return out;
    }
    if (auto zim = KLIdentityZIM::normalizedIdentityWithIdentifier(text)) {
        out.push_back(zim);
    }
    struct Network {
        const char* title;
        std::shared_ptr<KLIdentity> (*make)(const std::string&);
    };
    // The order here is the order of the rows. The small lambdas give the factories one common
    // signature, so that plain function pointers can hold them.
    static const Network networks[] = {
        {kKLConnectorIMMSNTitle,
         [](const std::string& t) -> std::shared_ptr<KLIdentity> {
             return KLIdentityMSN::identityWithIdentifier(t);
         }},
        {kKLConnectorIMLotusTitle,
         [](const std::string& t) -> std::shared_ptr<KLIdentity> {
             return KLIdentityLotus::identityWithIdentifier(t);
         }},
        {kKLConnectorIMLCSTitle,
         [](const std::string& t) -> std::shared_ptr<KLIdentity> {
             return KLIdentityLCS::identityWithIdentifier(t);
         }},
        {kKLConnectorIMAIMName,
         [](const std::string& t) -> std::shared_ptr<KLIdentity> {
             return KLIdentityAIM::identityWithIdentifier(t);
         }},
    };
    auto connectors = KLConnectorController::sharedController();
    for (const Network& network : networks) {
        if (connectors->connectorWithTitle(network.title)) {
            if (auto identity = network.make(text)) {
                out.push_back(identity);
            }
        }
    }
    return out;
}

// Old results are dropped before anything else, so an emptied field also empties the list.
// Contacts come before typed identities, and kContactLimit applies to the contact search alone.
// Each result has one of its two members set, which is what identityOf and the row code go by.
void KLAddChatViewController::textFieldDidChange() {
    const std::string text = textField_->text();
    searchResults_.clear();
    if (text.empty()) {
        tableView_->setHidden(true);
        overlayView_->setHidden(true);
        tableView_->reloadData();
        return;
    }
    for (auto& contact : KLContactController::sharedController()->chatContactsForSearchString(
             text, kContactLimit)) {
        searchResults_.push_back({std::move(contact), nullptr});
    }
    for (auto& identity : adhocResultsForText(text)) {
        searchResults_.push_back({nullptr, std::move(identity)});
    }
    tableView_->setHidden(false);
    overlayView_->setHidden(false);
    tableView_->reloadData();
}

// ---- rows ----

int KLAddChatViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    // Checks the field as well as the results, so the list has no rows while the field is missing
    // or empty.
    return textField_ && !textField_->text().empty() ? static_cast<int>(searchResults_.size()) : 0;
}

std::shared_ptr<ui::TableViewCell> KLAddChatViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<KLAddChatTableCell>(
        table.dequeueReusableCellWithIdentifier(KLAddChatTableCell::kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KLAddChatTableCell>();
    }
    // A row outside the results gets a cell without new contents instead of null.
    if (ip.row() < 0 || static_cast<size_t>(ip.row()) >= searchResults_.size()) {
        return cell;
    }
    const Result& result = searchResults_[static_cast<size_t>(ip.row())];
    const auto identity = identityOf(result);
    if (!identity) {
        return cell;
    }
    cell->networkImageView().setImage(ui::Image::imageNamed(identity->iconName()));
    cell->identityLabel().setText(identity->displayID());
    // A contact shows its name above the ID. A typed identity has no name, so its ID appears on
    // both lines.
    cell->nameLabel().setText(result.contact ? result.contact->displayName()
                                             : identity->displayID());
    return cell;
}

// ---- choosing ----

void KLAddChatViewController::notifyDelegate(std::shared_ptr<KLIdentity> identity) {
    std::weak_ptr<bool> alive = alive_;
    os::RunLoop::main().performSoon([this, alive, identity = std::move(identity)] {
        if (alive.lock() && delegate_) {
            delegate_->addChatViewControllerBeginChatWithIdentity(*this, identity);
        }
    });
}

void KLAddChatViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&,
                                                               const ui::IndexPath& ip) {
    if (ip.row() >= 0 && static_cast<size_t>(ip.row()) < searchResults_.size()) {
        notifyDelegate(identityOf(searchResults_[static_cast<size_t>(ip.row())]));
    }
}

// Return uses the typed text and not the first row of the list: a phone number becomes a telephone
// identity, anything else a ZIM identity. The other networks can be reached only by tapping their
// row. An empty field does nothing.
bool KLAddChatViewController::textFieldShouldReturn(ui::TextField& field) {
    const std::string text = field.text();
    if (text.empty()) {
        return false;
    }
    notifyDelegate(isPhoneNumberText(text) ? telephoneIdentity(text)
                                           : KLIdentityZIM::normalizedIdentityWithIdentifier(text));
    return false;
}

// Leaves the closing to the delegate and calls it directly, unlike notifyDelegate. Without a
// delegate the Cancel button has no effect.
void KLAddChatViewController::dismiss() {
    if (delegate_) {
        delegate_->addChatViewControllerDismissAnimated(*this, true);
    }
}

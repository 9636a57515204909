/*
 * Edits the first and last name of currentContact_ and writes the details back through the shared
 * KLContactController. loadView makes the table and two text fields that outlive the cells showing
 * them, and viewDidAppear fills them from the contact. The Save button, or Return in the last-name
 * field, runs saveContactIdentity, which gathers the details, updates the contact, posts the
 * change and pops the screen.
 */
#include "app/contacts/KLEditIdentityContactViewController.h"

#include "app/contacts/KLFormViews.h"
#include "app/contacts/KLViewFrames.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/Bundle.h"
#include "platform/ui/NavigationController.h"

KLEditIdentityContactViewController::KLEditIdentityContactViewController() = default;

// Views can be retained elsewhere and outlive the controller, so the fields' delegate pointers to
// it are cleared. The fields are null if the view was never loaded.
KLEditIdentityContactViewController::~KLEditIdentityContactViewController() {
    KLFormViews::detach(tableView_.get());
    for (auto* field : {firstName_.get(), lastName_.get()}) {
        if (field) {
            field->setDelegate(nullptr);
        }
    }
}

void KLEditIdentityContactViewController::loadView() {
    auto root = KLFormViews::rootView(KLTabBarViewFrame());
    navigationItem().setRightBarButtonItem(
        std::make_shared<ui::BarButtonItem>(os::localized("Save"), ui::BarButtonItemStyle::Done,
                                            [this](ui::BarButtonItem&) { saveContactIdentity(); }));
    tableView_ = KLFormViews::groupedTable(root->bounds(), this);
    tableView_->setSectionHeaderHeight(4);
    tableView_->setSectionFooterHeight(0);
    root->addSubview(tableView_);
    setView(root);
    // makeField reads the table's width, so the table has to exist before this point.
    firstName_ = makeField(os::localized("First Name"));
    lastName_ = makeField(os::localized("Last Name"));
}

// The field is 40 points narrower than the table: 280 in a table 320 wide. The placeholder does
// double duty, as it is also the reuse identifier of the field's cell.
std::shared_ptr<ui::TextField> KLEditIdentityContactViewController::makeField(
    const std::string& placeholder) {
    auto field =
        std::make_shared<ui::TextField>(ui::Rect(10, 2, tableView_->bounds().size.width - 40, 37));
    field->setDelegate(this);
    field->setPlaceholder(placeholder);
    field->setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Center);
    field->setKeyboardType(ui::KeyboardType::ASCIICapable);
    field->setAutocapitalizationType(ui::TextAutocapitalizationType::Words);
    field->setAutocorrectionType(ui::TextAutocorrectionType::No);
    field->setReturnKeyType(ui::ReturnKeyType::Next);
    return field;
}

std::shared_ptr<ui::TableViewCell>
KLEditIdentityContactViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                    const ui::IndexPath& ip) {
    // Section 0 shows the first name and any other section the last name; the row is not looked
    // at.
    const auto& field = ip.section() == 0 ? firstName_ : lastName_;
    // With the field's own placeholder as identifier, a reused cell goes back to the same field,
    // and the two names never share a cell.
    auto cell = table.dequeueReusableCellWithIdentifier(field->placeholder());
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default,
                                                   field->placeholder());
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    }
    // A new cell doesn't hold the field yet. Adding it moves it out of any earlier cell, since a
    // view has one superview.
    if (field->superview() != &cell->contentView()) {
        cell->contentView().addSubview(field);
    }
    return cell;
}

void KLEditIdentityContactViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    view();
    // Without a contact the fields keep the text they have.
    if (currentContact_) {
        firstName_->setText(currentContact_->firstName());
        lastName_->setText(currentContact_->lastName());
    }
    // The fields are in their cells once the table is laid out.
    tableView_->layoutIfNeeded();
    firstName_->becomeFirstResponder();
}

// Return moves from the first name to the last name, and from there saves and leaves the screen
// just as the Save button does.
bool KLEditIdentityContactViewController::textFieldShouldReturn(ui::TextField& field) {
    if (&field == firstName_.get()) {
        lastName_->becomeFirstResponder();
    } else {
        saveContactIdentity();
    }
    return true;
}

void KLEditIdentityContactViewController::saveContactIdentity() {
    // Asking for the view loads it if needed, so the fields read below exist.
    view();
    // Without a contact or its identity nothing is written or posted, and the screen is just
    // popped.
    if (currentContact_ && currentContact_->identity()) {
        const os::Dictionary& details = currentContact_->details();
        // Starts empty, so whatever is not set below is absent from the update. A blank name field
        // leaves its key out instead of storing empty text.
        os::Dictionary info;
        if (!firstName_->text().empty()) {
            info.set(kKLContactInfoFirstName, firstName_->text());
        }
        if (!lastName_->text().empty()) {
            info.set(kKLContactInfoLastName, lastName_->text());
        }
        // These details have no field on this screen, so they are copied over from the contact
        // when present.
        for (const char* kept :
             {kKLContactInfoTitle, kKLContactInfoCompany, kKLContactInfoOrganizationalTags}) {
            if (const os::Value* value = details.get(kept)) {
                info.set(kept, *value);
            }
        }
        const KLIdentitySet identities = currentContact_->identities();
        if (!identities.empty()) {
            info.set(kKLContactInfoOtherIdentities, KLContact::valueForIdentities(identities));
        }
        // Worked out from info, not from the old contact, so it has to come after the new names
        // are set.
        const std::string display = KLContact::displayNameForDetails(info);
        if (!display.empty()) {
            info.set(kKLContactInfoDisplayName, display);
        }
        auto controller = KLContactController::sharedController();
        std::shared_ptr<KLIdentityContact> master = currentContact_->identity();
        (void)controller->updateContactWithIdentity(master, info, nullptr);
        // Fetches the contact again after the update, so that the notification below carries the
        // controller's current object. If none is found, the old one stays.
        if (auto again =
                controller->coalescedContactWithIdentity(std::shared_ptr<KLIdentity>(master))) {
            currentContact_ = again;
        }
        os::NotificationCenter::defaultCenter().post(KLContactDidChangeNotification,
                                                     currentContact_);
    }
    if (auto* nav = navigationController()) {
        nav->popViewControllerAnimated(true);
    }
}

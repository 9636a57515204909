/*
 * Runs the two-row form that the telephone, e-mail and IM editors share. The value lives in one
 * text field, made with the first value cell and kept across reloads; the label lives in
 * currentLabel_ and is changed by the picker or by a subclass. Each text change reaches
 * textFieldDidChange through a notification, which sets the state of the Save button. Save
 * validates, makes the new identity, removes the old one and then tells the screen below, in that
 * order, so that a refused value leaves the old identity untouched.
 */
#include "app/contacts/KLEditIdentityViewController.h"

#include <algorithm>

#include "app/contacts/KLEditIdentityEmailViewController.h"
#include "app/contacts/KLEditIdentityIMViewController.h"
#include "app/contacts/KLEditIdentityLabelViewController.h"
#include "app/contacts/KLEditIdentityTelephoneViewController.h"
#include "app/contacts/KLFormViews.h"
#include "app/contacts/KLViewFrames.h"
#include "app/contacts/UINavigationController+KLAdditions.h"
#include "app/model/KLIdentity.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/Bundle.h"
#include "platform/ui/NavigationController.h"

namespace {

const char* const kValueReuseIdentifier = "EditValueCell";
const char* const kLabelReuseIdentifier = "EditLabelCell";
// The table leaves room for the keyboard below it.
constexpr double kKeyboardRoom = 168;

// The translated form of a label key.
std::string translated(const char* key) {
    if (std::string(key) == "home phone" || std::string(key) == "home e-mail") {
        return os::Bundle::main().localizedString(key, "home");
    }
    return os::localized(key);
}

}  // namespace

std::shared_ptr<KLEditIdentityViewController>
KLEditIdentityViewController::viewControllerForIdentityClass(const KLIdentityClass* identityClass) {
    if (!identityClass) {
        return nullptr;
    }
    if (*identityClass == KLIdentityTelephone::classObject()) {
        return std::make_shared<KLEditIdentityTelephoneViewController>();
    }
    if (*identityClass == KLIdentityEmail::classObject()) {
        return std::make_shared<KLEditIdentityEmailViewController>();
    }
    // The IM editor does not keep the class asked for: it starts with KLIdentityZIM, and Save may
    // change that according to the label.
    if (*identityClass == KLIdentityIM::classObject()) {
        return std::make_shared<KLEditIdentityIMViewController>();
    }
    return nullptr;
}

// Works backwards from the displayed text by translating each key and comparing. The first match
// wins, so if two keys translate alike the earlier one decides. An untranslated "home fax" gives
// "home fax", while "Windows Live (MSN)" matches no key and comes back unchanged.
std::string KLEditIdentityViewController::storedLabelForLabel(const std::string& label) {
    static const std::pair<const char*, const char*> keys[] = {
        {"mobile", "mobile"},     {"home", "home"},         {"home phone", "home"},
        {"home e-mail", "home"},  {"work", "work"},         {"main", "main"},
        {"home fax", "home fax"}, {"work fax", "work fax"}, {"pager", "pager"},
        {"other", "other"},
    };
    for (const auto& [shown, stored] : keys) {
        if (label == translated(shown)) {
            return stored;
        }
    }
    return label;
}

// The parameter is moved into configuration_ first, so the later initializers read the member and
// not the emptied parameter. This relies on configuration_ being declared before them.
// identityClass_ is a separate copy that setIdentityClass can change.
KLEditIdentityViewController::KLEditIdentityViewController(Configuration configuration)
    : configuration_(std::move(configuration)),
      identityClass_(configuration_.identityClass),
      placeholder_(os::localized(configuration_.placeholder)) {
    for (const auto& label : configuration_.labels) {
        labels_.push_back(translated(label.c_str()));
    }
    setTitle(os::localized(configuration_.title));
}

KLEditIdentityViewController::~KLEditIdentityViewController() {
    // The change handler and the field's delegate both point at this editor, and the field is
    // shared and may outlive it, so both ties are cut here. The field is null if no value cell was
    // ever made.
    textChange_.reset();
    KLFormViews::detach(tableView_.get());
    if (rawIDTextField_) {
        rawIDTextField_->setDelegate(nullptr);
    }
}

void KLEditIdentityViewController::setCurrentIdentity(std::shared_ptr<KLIdentity> identity) {
    currentIdentity_ = std::move(identity);
}

std::string KLEditIdentityViewController::valueText() const {
    return rawIDTextField_ ? rawIDTextField_->text() : currentRawID_;
}

void KLEditIdentityViewController::showAlert(const std::string& title, const std::string& message) {
    alert_ = std::make_shared<ui::AlertView>(title, message, nullptr, os::localized("OK"));
    alert_->show();
}

// ---- view ----

void KLEditIdentityViewController::loadView() {
    auto root = KLFormViews::rootView(KLTabBarViewFrame());
    // The button is made before the table, because filling the table makes the text field, whose
    // change handler uses saveButton_ without a null check.
    saveButton_ =
        std::make_shared<ui::BarButtonItem>(os::localized("Save"), ui::BarButtonItemStyle::Plain,
                                            [this](ui::BarButtonItem&) { saveIdentity(); });
    saveButton_->setEnabled(false);
    navigationItem().setRightBarButtonItem(saveButton_);
    ui::Rect frame = root->bounds();
    frame.size.height -= kKeyboardRoom;
    tableView_ = KLFormViews::groupedTable(frame, this);
    root->addSubview(tableView_);
    setView(root);
    tableView_->reloadData();
}

std::shared_ptr<ui::TextField> KLEditIdentityViewController::textFieldForValueCell() {
    const double width =
        tableView_ ? tableView_->bounds().size.width : KLTabBarViewFrame().size.width;
    // The field starts 10 points in and ends 30 short of the right edge: a 320-point table gives a
    // field 280 wide, from 10 to 290.
    auto field =
        std::make_shared<ui::TextField>(ui::Rect(10, 10, width - 40, configuration_.fieldHeight));
    if (configuration_.fontSize > 0) {
        field->setFont(ui::Font::systemFontOfSize(configuration_.fontSize));
    }
    field->setKeyboardType(configuration_.keyboardType);
    field->setPlaceholder(placeholder_);
    field->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
    field->setAutocorrectionType(ui::TextAutocorrectionType::No);
    field->setDelegate(this);
    return field;
}

void KLEditIdentityViewController::textFieldDidChange() {
    // Clearing the field disables Save again, so the button follows the text both ways.
    const bool any = rawIDTextField_ && !rawIDTextField_->text().empty();
    saveButton_->setEnabled(any);
    saveButton_->setStyle(any ? ui::BarButtonItemStyle::Done : ui::BarButtonItemStyle::Plain);
}

void KLEditIdentityViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Asks for the view so that loadView has run; tableView_ is used below without a null check.
    view();
    // A picker still held means the editor is coming back from it. Its label is taken once and the
    // picker released, so a later appearance does not overwrite a label set since. Otherwise the
    // first label is only a default: one given by the caller stays, even if it is not among those
    // offered.
    if (labelViewController_) {
        currentLabel_ = labelViewController_->currentLabel();
        labelViewController_.reset();
    } else if (currentLabel_.empty() && !labels_.empty()) {
        currentLabel_ = labels_.front();
    }
    if (auto selected = tableView_->indexPathForSelectedRow()) {
        tableView_->deselectRowAtIndexPath(*selected, true);
    }
    tableView_->reloadData();
}

void KLEditIdentityViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The value field has the keyboard whenever the editor is on screen.
    tableView_->layoutIfNeeded();
    // The field exists only once the table has asked for the value cell, which is why the table is
    // laid out first.
    if (rawIDTextField_) {
        rawIDTextField_->becomeFirstResponder();
    }
}

// ---- table ----

std::shared_ptr<ui::TableViewCell> KLEditIdentityViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    // Separate identifiers keep a cell that holds the text field from being reused as the label
    // row.
    const char* reuse = ip.section() == 0 ? kValueReuseIdentifier : kLabelReuseIdentifier;
    auto cell = table.dequeueReusableCellWithIdentifier(reuse);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::Rect(), reuse);
    }
    if (ip.section() == 0) {
        populateEditValueCell(*cell);
    } else {
        populateEditLabelCell(*cell);
    }
    return cell;
}

void KLEditIdentityViewController::populateEditValueCell(ui::TableViewCell& cell) {
    // The field is made once, so typed text survives every reload. The starting text is set before
    // the observer is added, so filling it in does not enable Save.
    if (!rawIDTextField_) {
        rawIDTextField_ = textFieldForValueCell();
        rawIDTextField_->setText(currentRawID_);
        textChange_ = os::NotificationCenter::defaultCenter().addObserver(
            ui::TextFieldTextDidChangeNotification, rawIDTextField_.get(),
            [this](const os::Notification&) { textFieldDidChange(); });
    }
    // A reload may supply a different cell, and the field then moves into it.
    if (rawIDTextField_->superview() != &cell.contentView()) {
        cell.contentView().addSubview(rawIDTextField_);
    }
    cell.setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell.setAccessoryType(ui::TableViewCellAccessoryType::None);
    rawIDTextField_->becomeFirstResponder();
}

void KLEditIdentityViewController::populateEditLabelCell(ui::TableViewCell& cell) {
    cell.textLabel().setText(currentLabel_);
    cell.setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
}

void KLEditIdentityViewController::populateEditLabelCellWithText(const std::string& text) {
    if (text.empty()) {
        return;
    }
    // The label is stored even when there is no table or the row is not on screen; the row then
    // shows it when next filled. Only the label cell is updated, which leaves the value row alone
    // while the user types.
    currentLabel_ = text;
    if (tableView_) {
        if (auto* cell = tableView_->cellForRowAtIndexPath(ui::IndexPath(1, 0))) {
            populateEditLabelCell(*cell);
        }
    }
}

double KLEditIdentityViewController::tableViewHeightForRowAtIndexPath(ui::TableView& table,
                                                                      const ui::IndexPath& ip) {
    // The telephone editor gets 60 for the value row; the e-mail and IM editors leave the setting
    // at 0 and get the table's row height.
    return ip.section() == 0 && configuration_.valueRowHeight > 0 ? configuration_.valueRowHeight
                                                                  : table.rowHeight();
}

std::optional<ui::IndexPath> KLEditIdentityViewController::tableViewWillSelectRowAtIndexPath(
    ui::TableView&, const ui::IndexPath& ip) {
    // The value row is for typing only, so it refuses selection; the label row alone can open the
    // picker.
    if (ip.section() == 0) {
        return std::nullopt;
    }
    return ip;
}

void KLEditIdentityViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&,
                                                                    const ui::IndexPath& ip) {
    if (ip.section() != 1) {
        return;
    }
    currentRawID_ = valueText();
    const auto it = std::find(labels_.begin(), labels_.end(), currentLabel_);
    // With the labels "mobile", "home phone" and "work", a current "work" gives 2. A label not
    // offered gives -1, so the picker checks no row.
    const int row = it == labels_.end() ? -1 : static_cast<int>(it - labels_.begin());
    // Kept in a member so that viewWillAppear can read the choice after the picker has been
    // popped.
    labelViewController_ =
        std::make_shared<KLEditIdentityLabelViewController>(labels_, currentLabel_, row);
    if (auto* nav = navigationController()) {
        nav->pushViewController(labelViewController_, true);
    }
}

// ---- saving ----

void KLEditIdentityViewController::saveIdentity() {
    // Returns without a message, as an override that refuses shows its own alert, like the IM
    // editor's duplicate check.
    if (!validateIdentity() || !identityClass_) {
        return;
    }
    const std::string text = valueText();
    // Made before anything is removed, so a text the class refuses leaves the identity being
    // changed in place.
    auto identity = text.empty() ? nullptr : identityClass_->identityWithIdentifier(text);
    if (!identity) {
        showAlert(title(), os::localized("This value cannot be saved."));
        return;
    }
    bool favourite = false;
    if (currentIdentity_) {
        // The flag is read before the old identity is removed. An identity that is being added
        // starts as no favourite.
        favourite = currentIdentity_->isFavorite();
        (void)KLContactController::sharedController()->removeIdentity(currentIdentity_);
    }
    identity->setLabel(storedLabelForLabel(currentLabel_));
    identity->setIsFavorite(favourite);
    // Set after the label and the flag and before the delegate is told, because the delegate takes
    // the finished identity from currentIdentity().
    currentIdentity_ = identity;
    auto* nav = navigationController();
    auto* below = nav ? UINavigationControllerKLAdditions::previousViewController(*nav) : nullptr;
    // The cast gives null when there is no screen below or it is not a delegate; the identity then
    // just stays in currentIdentity_. The call comes last because the delegate may pop this
    // editor, so no member is used after it.
    if (auto* delegate = dynamic_cast<KLEditIdentityViewControllerDelegate*>(below)) {
        delegate->doneAddingIdentity();
    }
}

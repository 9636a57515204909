/*
 * Computes what the merged contact would show, without merging anything. The header texts and
 * image come straight from the merge screen's contacts and preferences, while the table is served
 * from three identity lists that updatePreviewTable rebuilds. sectionTypes_ links the two: it
 * names the list behind each section, and the data source methods go through identitiesOfSection
 * to reach it. Both update methods load the view first, so they can be called before it was ever
 * shown.
 */
#include "app/contacts/KLContactMergePreviewViewController.h"

#include <algorithm>

#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLContactMergeViewController.h"
#include "app/contacts/KLDisplayImageWell.h"
#include "app/contacts/KLFavoritableTableViewCell.h"
#include "app/contacts/KLFormViews.h"
#include "app/contacts/KLSeparatorBarView.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/controllers/KLContactController.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/os/RunLoop.h"

namespace {

// Copies the list into one of base class pointers, because a vector of derived pointers doesn't
// convert by itself. The identities are shared, not cloned.
template <class T>
KLContactMergePreviewViewController::Identities asIdentities(
    const std::vector<std::shared_ptr<T>>& list) {
    return {list.begin(), list.end()};
}

// The header: the display image at the left, the texts to its right up to
// a margin from the edge, and room below the image.
const ui::Rect kImageWellFrame(9, 12, 72, 72);
// The image ends at 12 + 72 = 84, which leaves 6 points under it.
constexpr double kHeaderHeight = 90;
constexpr double kTextGap = 10;
constexpr double kRightMargin = 10;

// The label starts at 9 + 72 + 10 = 91, so a width of 320 leaves 320 - 91 - 10 = 219 points for
// the text.
std::shared_ptr<ui::Label> headerLabel(double y, double width, const ui::Font& font) {
    const double x = kImageWellFrame.maxX() + kTextGap;
    auto label = std::make_shared<ui::Label>(ui::Rect(x, y, width - x - kRightMargin, 20));
    label->setBackgroundColor(ui::Color::clearColor());
    label->setFont(font);
    return label;
}

}  // namespace

KLContactMergePreviewViewController::KLContactMergePreviewViewController(
    KLContactMergeViewController* merge)
    : merge_(merge) {
    setTitle(os::localized("Preview"));
}

// Detaches the table from this object, since holders of tableView() may keep it longer than the
// screen lives.
KLContactMergePreviewViewController::~KLContactMergePreviewViewController() {
    KLFormViews::detach(tableView_.get());
}

void KLContactMergePreviewViewController::loadView() {
    auto root = KLFormViews::rootView(KLContactMergeViewController::subScreenFrame());
    tableView_ = KLFormViews::groupedTable(root->bounds(), this);
    tableView_->setBackgroundColor(ui::Color::clearColor());
    tableView_->setSectionHeaderHeight(9);
    tableView_->setSectionFooterHeight(0);
    tableView_->setRowHeight(38);
    tableView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleHeight);
    auto header = std::make_shared<KLSeparatorBarView>(ui::Rect(0, 0, 320, kHeaderHeight));
    imageWell_ = std::make_shared<KLDisplayImageWell>(kImageWellFrame);
    header->addSubview(imageWell_);
    const double width = root->bounds().size.width;
    // Each label is 20 high, so the title (30 to 50) and the company (from 47) overlap by 3
    // points; the clear label background keeps one from covering the other.
    nameLabel_ = headerLabel(9, width, ui::Font::boldSystemFontOfSize(16));
    titleLabel_ = headerLabel(30, width, ui::Font::systemFontOfSize(14));
    companyLabel_ = headerLabel(47, width, ui::Font::systemFontOfSize(14));
    for (const auto& label : {nameLabel_, titleLabel_, companyLabel_}) {
        header->addSubview(label);
    }
    tableView_->setTableHeaderView(header);
    root->addSubview(tableView_);
    setView(root);
}

// Refreshes the header only. The lists depend on the two contacts and not on the preferences, and
// segmentWillAppear rebuilds them.
void KLContactMergePreviewViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    updateContflictsDisplay();
}

void KLContactMergePreviewViewController::segmentWillAppear() {
    updateContflictsDisplay();
    updatePreviewTable();
}

// Tries three sources in order: the preferred contact, the chosen one, the source one. A title
// held only by the source contact is no conflict, so it has no preference; the chosen contact
// gives an empty text and the source's title is shown in grey. If both are empty the label is
// emptied, which also removes an earlier text.
void KLContactMergePreviewViewController::displayValueForConflictKey(const std::string& key,
                                                                     ui::Label& label) {
    const auto& chosen = merge_->currentContact();
    const auto& other = merge_->otherContact();
    const auto& preferred = merge_->preferredContactForConflicts();
    // A key can be present with a null contact, as setPreferredContact stores what it is given;
    // that counts as no preference.
    if (auto it = preferred.find(key); it != preferred.end() && it->second) {
        label.setText(KLContactMergeViewController::valueForKey(*it->second, key));
        label.setTextColor(UIColorKLAdditions::attentionBlueTextColor());
        return;
    }
    std::string value = chosen ? KLContactMergeViewController::valueForKey(*chosen, key) : "";
    if (value.empty() && other) {
        value = KLContactMergeViewController::valueForKey(*other, key);
    }
    label.setText(value);
    label.setTextColor(ui::Color::grayColor());
}

void KLContactMergePreviewViewController::updateContflictsDisplay() {
    // Makes sure loadView has run, because the labels and the image well are dereferenced below.
    view();
    displayValueForConflictKey(kKLContactInfoDisplayName, *nameLabel_);
    displayValueForConflictKey(kKLContactInfoTitle, *titleLabel_);
    displayValueForConflictKey(kKLContactInfoCompany, *companyLabel_);
    const auto& preferred = merge_->preferredContactForConflicts();
    // Starts from the chosen contact and gives way to a name preference, so image and name change
    // together. With no contact at all the image is cleared.
    auto named = merge_->currentContact();
    if (auto it = preferred.find(kKLContactInfoDisplayName); it != preferred.end() && it->second) {
        named = it->second;
    }
    imageWell_->setImage(named ? KLContactController::sharedController()->iconForContact(*named)
                               : nullptr);
}

// Compares with isEqual against `to` as it grows, so repeats within `from` are dropped as well:
// {A} and {A, B, B} give {A, B}. The first of two equal identities stays, in its place. The
// pointers in both lists must not be null.
void KLContactMergePreviewViewController::addUniqueValuesFromArray(const Identities& from,
                                                                   Identities& to) {
    for (const auto& identity : from) {
        const bool held = std::any_of(
            to.begin(), to.end(), [&](const auto& present) { return present->isEqual(*identity); });
        if (!held) {
            to.push_back(identity);
        }
    }
}

// Rebuilds the lists from nothing, so calling it again adds no duplicates. The chosen contact is
// read first: its entries lead each list, and where both contacts hold an equal identity the
// chosen contact's object, with its label, is the one displayed.
void KLContactMergePreviewViewController::updatePreviewTable() {
    view();
    phones_.clear();
    mails_.clear();
    accounts_.clear();
    for (const auto& contact : {merge_->currentContact(), merge_->otherContact()}) {
        if (!contact) {
            continue;
        }
        addUniqueValuesFromArray(asIdentities(contact->phoneNumbers()), phones_);
        addUniqueValuesFromArray(asIdentities(contact->emailAddresses()), mails_);
        addUniqueValuesFromArray(asIdentities(contact->IMAccounts()), accounts_);
    }
    // Only lists with entries get a section, so a section number is not a type. With no phone
    // numbers, section 0 holds the e-mail addresses and section 1 the IM accounts. The reload
    // comes last, once lists and types agree again.
    sectionTypes_.clear();
    if (!phones_.empty()) {
        sectionTypes_.push_back(kSectionPhoneNumbers);
    }
    if (!mails_.empty()) {
        sectionTypes_.push_back(kSectionEmailAddresses);
    }
    if (!accounts_.empty()) {
        sectionTypes_.push_back(kSectionIMAccounts);
    }
    tableView_->reloadData();
}

// Null for a section without a list, such as the single empty one shown when neither contact has
// any identity. The default case serves the IM accounts, so a new section type must get its own
// case.
const KLContactMergePreviewViewController::Identities*
KLContactMergePreviewViewController::identitiesOfSection(int section) const {
    if (section < 0 || static_cast<size_t>(section) >= sectionTypes_.size()) {
        return nullptr;
    }
    switch (sectionTypes_[static_cast<size_t>(section)]) {
        case kSectionPhoneNumbers:
            return &phones_;
        case kSectionEmailAddresses:
            return &mails_;
        default:
            return &accounts_;
    }
}

// Never below one: with no types, section 0 still exists and has 0 rows, because
// identitiesOfSection(0) is null.
int KLContactMergePreviewViewController::numberOfSectionsInTableView(ui::TableView&) {
    return std::max(1, static_cast<int>(sectionTypes_.size()));
}

int KLContactMergePreviewViewController::tableViewNumberOfRowsInSection(ui::TableView&,
                                                                        int section) {
    const auto* list = identitiesOfSection(section);
    return list ? static_cast<int>(list->size()) : 0;
}

std::shared_ptr<ui::TableViewCell>
KLContactMergePreviewViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                    const ui::IndexPath& ip) {
    // The cast gives null both when there is no cell to reuse and when the cell is of another
    // class; a new one is made in either case.
    auto cell = std::dynamic_pointer_cast<KLFavoritableTableViewCell>(
        table.dequeueReusableCellWithIdentifier(KLFavoritableTableViewCell::kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KLFavoritableTableViewCell>();
    }
    cell->setDisplaysFavoritedIndicator(false);
    cell->setLabelTextColor(ui::Color::grayColor());
    const auto* list = identitiesOfSection(ip.section());
    if (!list || ip.row() < 0 || static_cast<size_t>(ip.row()) >= list->size()) {
        return cell;
    }
    const auto& identity = (*list)[static_cast<size_t>(ip.row())];
    // The lists hold base class pointers, so the dynamic type decides the format. A phone number
    // is shown formatted, an IM account takes its network's name as label in place of its own
    // label, and whatever remains is treated as an e-mail address.
    if (const auto* phone = dynamic_cast<const KLIdentityTelephone*>(identity.get())) {
        cell->setLabel(KLContactDetailsViewController::phoneRowLabel(identity->label()));
        cell->setNumberValue(phone->prettyFormattedNumber());
    } else if (const auto* im = dynamic_cast<const KLIdentityIM*>(identity.get())) {
        cell->setLabel(im->networkDisplayName());
        cell->setValue(identity->rawID());
    } else {
        cell->setLabel(KLContactDetailsViewController::emailRowLabel(identity->label()));
        cell->setValue(identity->rawID());
    }
    return cell;
}

// Rows lead nowhere; a tap only has its selection removed again through the main run loop. The
// block holds a raw this, so it checks alive_ first, which expires with this object.
void KLContactMergePreviewViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&,
                                                                           const ui::IndexPath&) {
    std::weak_ptr<bool> alive = alive_;
    os::RunLoop::main().performSoon([this, alive] {
        if (alive.lock() && tableView_) {
            if (auto selected = tableView_->indexPathForSelectedRow()) {
                tableView_->deselectRowAtIndexPath(*selected, true);
            }
        }
    });
}

#include "app/contacts/KLContactChooserTableViewController.h"

#include <algorithm>
#include <chrono>

#include "app/contacts/KLViewFrames.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Strings.h"
#include "platform/ui/Keyboard.h"

namespace {

// Where a section name stands in the index; past every title when it is not there.
size_t indexPosition(const std::string& name) {
    const auto& titles = KLContactChooserTableViewController::indexTitles();
    const auto it = std::find(titles.begin(), titles.end(), name);
    return static_cast<size_t>(it - titles.begin());
}

}  // namespace

KLContactChooserTableViewController::KLContactChooserTableViewController() = default;

KLContactChooserTableViewController::~KLContactChooserTableViewController() {
    if (searchField_) {
        searchField_->setDelegate(nullptr);
    }
    if (tableView_) {
        tableView_->setDelegate(nullptr);
        tableView_->setDataSource(nullptr);
    }
}

const std::vector<std::string>& KLContactChooserTableViewController::indexTitles() {
    static const std::vector<std::string> titles = [] {
        std::vector<std::string> t;
        for (char c = 'A'; c <= 'Z'; ++c) {
            t.emplace_back(1, c);
        }
        t.emplace_back("#");
        return t;
    }();
    return titles;
}

void KLContactChooserTableViewController::loadView() {
    auto root = std::make_shared<ui::View>(KLNavBarViewFrame());
    root->setAutoresizingMask(ui::ViewAutoresizingFlexibleHeight);
    setView(root);
    setupBarButtonItems();
    const ui::Rect bounds = root->bounds();
    searchField_ = std::make_shared<LKSemiTransparentSearchField>(
        ui::Rect(0, 0, bounds.size.width, kSearchFieldHeight));
    searchField_->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
    searchField_->setAutocorrectionType(ui::TextAutocorrectionType::No);
    searchField_->setAutoresizesSubviews(false);
    searchField_->setAutoresizingMask(ui::ViewAutoresizingFlexibleHeight);
    searchField_->setDelegate(this);
    root->addSubview(searchField_);

    ui::Rect frame = bounds;
    frame.origin.y += kSearchFieldHeight;
    frame.size.height -= kSearchFieldHeight;
    tableView_ = std::make_shared<ui::TableView>(frame, ui::TableViewStyle::Plain);
    tableView_->setDelegate(this);
    tableView_->setDataSource(this);
    tableView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleHeight);
    root->insertSubviewBelow(tableView_, searchField_.get());

    std::weak_ptr<bool> alive = alive_;
    textChange_ = os::NotificationCenter::defaultCenter().addObserver(
        ui::TextFieldTextDidChangeNotification, searchField_.get(),
        [this, alive](const os::Notification&) {
            os::RunLoop::main().performSoon([this, alive] {
                if (alive.lock()) {
                    updateTableViewForSearchString();
                }
            });
        });
}

std::string KLContactChooserTableViewController::searchText() const {
    return searchField_ ? os::asciiLowercase(searchField_->text()) : "";
}

void KLContactChooserTableViewController::updateTableViewForSearchString() {
    const std::string text = searchText();
    filtered_.clear();
    if (!text.empty()) {
        KLGroup::Section results;
        if (auto store = KLContactController::sharedController()->contactCache()) {
            for (auto& identity : store->identitiesForDisplayNameSearchString(text, kSearchLimit)) {
                results.identities.push_back(std::move(identity));
            }
        }
        filtered_.push_back(std::move(results));
    } else if (auto all = KLGroupController::allContactsGroup()) {
        filtered_ = all->loadSectionsAndIdentities();
    }
    const bool changed = text != shownSearchText_;
    shownSearchText_ = text;
    if (tableView_) {
        tableView_->reloadData();
        if (changed) {
            tableView_->setContentOffset(ui::Point{0, 0}, false);
        }
    }
}

void KLContactChooserTableViewController::reduceTableHeight() {
    if (tableView_) {
        ui::Rect frame = tableView_->frame();
        frame.size.height -= keyboardHeight_;
        tableView_->setFrame(frame);
    }
}

void KLContactChooserTableViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    view();
    updateTableViewForSearchString();
    keyboard_ = os::NotificationCenter::defaultCenter().addObserver(
        ui::KeyboardWillShowNotification, nullptr, [this](const os::Notification& n) {
            if (const os::Value* value = n.userInfo.get(ui::KeyboardFrameEndUserInfoKey)) {
                if (auto rect = ui::rectFromValue(*value)) {
                    keyboardHeight_ = rect->size.height - 4;
                }
            }
        });
    if (auto selected = tableView_->indexPathForSelectedRow()) {
        tableView_->deselectRowAtIndexPath(*selected, false);
    }
}

void KLContactChooserTableViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    keyboard_.reset();
}

void KLContactChooserTableViewController::textFieldDidBeginEditing(ui::TextField&) {
    std::weak_ptr<bool> alive = alive_;
    os::RunLoop::main().performAfter(
        std::chrono::milliseconds(static_cast<int>(kReduceDelaySeconds * 1000)), [this, alive] {
            if (alive.lock()) {
                reduceTableHeight();
            }
        });
}

void KLContactChooserTableViewController::textFieldDidEndEditing(ui::TextField&) {
    if (tableView_) {
        ui::Rect frame = tableView_->frame();
        frame.size.height += keyboardHeight_;
        tableView_->setFrame(frame);
    }
}

// ---- table ----

const KLGroup::Section* KLContactChooserTableViewController::sectionAt(int section) const {
    return section >= 0 && static_cast<size_t>(section) < filtered_.size()
               ? &filtered_[static_cast<size_t>(section)]
               : nullptr;
}

int KLContactChooserTableViewController::numberOfSectionsInTableView(ui::TableView&) {
    return std::max(1, static_cast<int>(filtered_.size()));
}

int KLContactChooserTableViewController::tableViewNumberOfRowsInSection(ui::TableView&,
                                                                        int section) {
    const auto* s = sectionAt(section);
    return s ? static_cast<int>(s->identities.size()) : 0;
}

std::string KLContactChooserTableViewController::tableViewTitleForHeaderInSection(ui::TableView&,
                                                                                  int section) {
    const auto* s = sectionAt(section);
    return s ? s->name : std::string();
}

std::shared_ptr<ui::TableViewCell>
KLContactChooserTableViewController::tableViewCellForRowAtIndexPath(ui::TableView&,
                                                                    const ui::IndexPath& ip) {
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "");
    const auto* s = sectionAt(ip.section());
    if (s && ip.row() >= 0 && static_cast<size_t>(ip.row()) < s->identities.size()) {
        if (auto contact = KLContactController::sharedController()->contactWithIdentity(
                s->identities[static_cast<size_t>(ip.row())])) {
            cell->textLabel().setText(contact->displayName());
        }
    }
    return cell;
}

std::vector<std::string> KLContactChooserTableViewController::sectionIndexTitlesForTableView(
    ui::TableView&) {
    return filtered_.size() > 1 ? indexTitles() : std::vector<std::string>{};
}

int KLContactChooserTableViewController::sectionForSectionIndexTitle(
    const std::string& title) const {
    const size_t tapped = indexPosition(title);
    for (size_t i = 0; i < filtered_.size(); ++i) {
        if (indexPosition(filtered_[i].name) >= tapped) {
            return static_cast<int>(i);
        }
    }
    return filtered_.empty() ? 0 : static_cast<int>(filtered_.size()) - 1;
}

int KLContactChooserTableViewController::tableViewSectionForSectionIndexTitle(
    ui::TableView&, const std::string& title, int) {
    return sectionForSectionIndexTitle(title);
}

/*
 * Takes one snapshot of the address book at construction, keeps the people who have a telephone
 * number sorted in people_, and leads from a list of names to a list of one person's numbers. Both
 * screens are a PickerList, which reports the chosen row by number: selectPerson takes it as an
 * index into people_, and selectPhone turns it into a phone entry's identifier for the delegate.
 * Rows must therefore stay in the order of the data they were built from. Without a delegate, a
 * chosen number and Cancel do nothing.
 */
#include "platform/addressbook/PeoplePickerNavigationController.h"

#include <algorithm>
#include <functional>

#include "platform/os/Bundle.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewController.h"

namespace os {

namespace {

// One list of the picker: rows of a title and a detail, a choice handed on.
class PickerList : public ui::ViewController,
                   public ui::TableViewDataSource,
                   public ui::TableViewDelegate {
  public:
    struct Row {
        std::string title;
        std::string detail;
    };

    PickerList(std::vector<Row> rows, ui::TableViewCellStyle style,
               std::function<void(size_t)> chosen)
        : rows_(std::move(rows)), style_(style), chosen_(std::move(chosen)) {}
    ~PickerList() override {
        // The table is shared and was given plain pointers to this object, so they are cleared in
        // case it lives longer. It is null if loadView never ran.
        if (table_) {
            table_->setDataSource(nullptr);
            table_->setDelegate(nullptr);
        }
    }

    void loadView() override {
        table_ =
            std::make_shared<ui::TableView>(ui::Rect(0, 0, 320, 416), ui::TableViewStyle::Plain);
        table_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                    ui::ViewAutoresizingFlexibleHeight);
        table_->setDataSource(this);
        table_->setDelegate(this);
        table_->setEmptyListText(localized("No Contacts"));
        setView(table_);
    }

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override {
        return static_cast<int>(rows_.size());
    }
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& table, const ui::IndexPath& ip) override {
        auto cell = table.dequeueReusableCellWithIdentifier("PeoplePickerRow");
        if (!cell) {
            cell = std::make_shared<ui::TableViewCell>(style_, "PeoplePickerRow");
        }
        const Row& row = rows_.at(static_cast<size_t>(ip.row()));
        // Both texts are set even when empty, since a reused cell still has those of its former
        // row.
        cell->textLabel().setText(row.title);
        cell->detailTextLabel().setText(row.detail);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& ip) override {
        table.deselectRowAtIndexPath(ip, true);
        chosen_(static_cast<size_t>(ip.row()));
    }

  private:
    std::vector<Row> rows_;
    ui::TableViewCellStyle style_;
    std::function<void(size_t)> chosen_;
    std::shared_ptr<ui::TableView> table_;
};

std::shared_ptr<ui::BarButtonItem> cancelButton(PeoplePickerNavigationController& picker) {
    // A plain reference, not a shared pointer: the picker holds the list that carries this button,
    // and an owning capture would keep the picker alive for good.
    return std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel,
                                               [&picker](ui::BarButtonItem&) { picker.cancel(); });
}

}  // namespace

PeoplePickerNavigationController::PeoplePickerNavigationController(AddressBook::Settings settings) {
    // people() returns copies, so each record can be moved out without touching the book, which is
    // a temporary here.
    for (ABRecord& person : AddressBook::create(std::move(settings))->people()) {
        if (person.phones.count() > 0) {
            people_.push_back(std::move(person));
        }
    }
    // Names compare byte by byte, so "Zoe" comes before "adam" (0x5A before 0x61). Equal names
    // fall back to the record ID, so the order does not depend on where the records stand in the
    // file.
    std::stable_sort(people_.begin(), people_.end(), [](const ABRecord& a, const ABRecord& b) {
        const std::string na = displayNameOfPerson(a);
        const std::string nb = displayNameOfPerson(b);
        return na != nb ? na < nb : a.recordID < b.recordID;
    });
    std::vector<PickerList::Row> rows;
    for (const ABRecord& person : people_) {
        rows.push_back({displayNameOfPerson(person), ""});
    }
    auto list = std::make_shared<PickerList>(std::move(rows), ui::TableViewCellStyle::Default,
                                             [this](size_t index) { selectPerson(index); });
    list->setTitle(localized("All Contacts"));
    list->navigationItem().setRightBarButtonItem(cancelButton(*this));
    pushViewController(list, false);
}

PeoplePickerNavigationController::~PeoplePickerNavigationController() = default;

std::string PeoplePickerNavigationController::displayNameOfPerson(const ABRecord& person) {
    std::string name = person.firstName;
    if (!person.lastName.empty()) {
        // The space goes in only after a first name: "Ann" and "Lee" give "Ann Lee", while "Lee"
        // alone gets no leading space.
        name += (name.empty() ? "" : " ") + person.lastName;
    }
    if (name.empty()) {
        name = person.organization;
    }
    return name.empty() ? localized("No Name") : name;
}

void PeoplePickerNavigationController::selectPerson(size_t index) {
    if (index >= people_.size()) {
        return;
    }
    // A copy, which the new list's closure keeps, so that row numbers go on matching these phones
    // for as long as the list exists.
    const ABRecord person = people_[index];
    std::vector<PickerList::Row> rows;
    for (const auto& entry : person.phones.entries()) {
        rows.push_back({AddressBook::localizedLabel(entry.label), entry.value});
    }
    auto list =
        std::make_shared<PickerList>(std::move(rows), ui::TableViewCellStyle::Value2,
                                     [this, person](size_t row) { selectPhone(person, row); });
    list->setTitle(displayNameOfPerson(person));
    list->navigationItem().setRightBarButtonItem(cancelButton(*this));
    pushViewController(list, true);
}

void PeoplePickerNavigationController::selectPhone(const ABRecord& person, size_t index) {
    if (index >= person.phones.count() || delegate_ == nullptr) {
        return;
    }
    // Kept alive: the delegate usually dismisses the picker from here.
    const auto self = shared_from_this();
    delegate_->peoplePickerDidSelectPhone(*this, person, person.phones.identifierAtIndex(index));
}

void PeoplePickerNavigationController::cancel() {
    if (delegate_ != nullptr) {
        // Kept alive as in selectPhone. shared_from_this throws unless a shared_ptr owns the
        // picker.
        const auto self = shared_from_this();
        delegate_->peoplePickerNavigationControllerDidCancel(*this);
    }
}

}  // namespace os

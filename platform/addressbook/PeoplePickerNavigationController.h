#pragma once
// os::PeoplePickerNavigationController: the address book's people in a
// list, to pick a telephone number from. Choosing a person lists the
// person's numbers (label and value); choosing a number tells the
// delegate, which says whether the picker goes on (it has nothing further
// to show, so the answer only matters to delegates that keep it up).
// Cancel tells the delegate too. The picker never dismisses itself: the
// delegate does, as the presenter of the modal screen.
//
//   auto picker = std::make_shared<os::PeoplePickerNavigationController>();
//   picker->setPeoplePickerDelegate(this);
//   presentModalViewController(picker, true);
//   ... peoplePickerDidSelectPhone(picker, person, identifier)
//
// The book is read when the picker is made (the default file of
// os::AddressBook, or the one the settings name); people without a
// number are not listed. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/addressbook/AddressBook.h"
#include "platform/ui/NavigationController.h"

namespace os {

class PeoplePickerNavigationController;

class PeoplePickerNavigationControllerDelegate {
  public:
    virtual ~PeoplePickerNavigationControllerDelegate() = default;
    virtual void peoplePickerNavigationControllerDidCancel(
        PeoplePickerNavigationController& picker) = 0;
    // The number of `person` whose entry has `identifier` (phones'
    // identifierAtIndex) was chosen; true lets the picker go on.
    virtual bool peoplePickerDidSelectPhone(PeoplePickerNavigationController& picker,
                                            const ABRecord& person, int32_t identifier) = 0;
};

class PeoplePickerNavigationController : public ui::NavigationController {
  public:
    explicit PeoplePickerNavigationController(AddressBook::Settings settings = {});
    ~PeoplePickerNavigationController() override;

    // Not retained.
    void setPeoplePickerDelegate(PeoplePickerNavigationControllerDelegate* delegate) {
        delegate_ = delegate;
    }
    PeoplePickerNavigationControllerDelegate* peoplePickerDelegate() const { return delegate_; }

    // The people listed, in the list's order (by name, then by ID).
    const std::vector<ABRecord>& people() const { return people_; }
    // The name a person is listed by: the first and last names, else the
    // organisation, else "No Name".
    static std::string displayNameOfPerson(const ABRecord& person);

    // What the list's rows do, for the screens' own use and for tests.
    void selectPerson(size_t index);
    void selectPhone(const ABRecord& person, size_t index);
    void cancel();

  private:
    std::vector<ABRecord> people_;
    PeoplePickerNavigationControllerDelegate* delegate_ = nullptr;
};

}  // namespace os

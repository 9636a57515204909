/*
 * Drives the contact chooser through its table methods and its search field, over contacts that
 * each have a name and one e-mail address. A test normally stores its people first and then calls
 * the show helper, which builds the chooser that the other helpers read. Contacts added later need
 * an explicit refresh of the list. The cases cover the lettered sections, the index beside them,
 * the search, and the room given up to the keyboard.
 */
#include <gtest/gtest.h>

#include "app/contacts/KLContactChooserTableViewController.h"
#include "app/contacts/KLNavigationController.h"
#include "app/model/KLIdentityEmail.h"
#include "platform/ui/Keyboard.h"
#include "tests/app/contacts/ContactsFixture.h"

namespace {

using contactstest::ContactsFixture;

class KLContactChooserTest : public ContactsFixture {
  protected:
    std::shared_ptr<KLContactChooserTableViewController> show() {
        // Kept in the fixture because the row and search helpers work on this object; they may be
        // called only after it is set.
        chooser = std::make_shared<KLContactChooserTableViewController>();
        showController(std::make_shared<KLNavigationController>(chooser));
        pump();
        return chooser;
    }
    void person(const char* first, const char* last, const char* mailbox) {
        addPerson(first, last, {KLIdentityEmail::identityWithIdentifier(mailbox)});
    }
    // Asks the chooser itself for each cell instead of reading the cells on screen, so rows
    // outside the visible part are included.
    std::vector<std::string> rows(int section) {
        auto& table = *chooser->tableView();
        std::vector<std::string> names;
        for (int r = 0; r < table.numberOfRowsInSection(section); ++r) {
            names.push_back(
                chooser->tableViewCellForRowAtIndexPath(table, ui::IndexPath(section, r))
                    ->textLabel()
                    .text());
        }
        return names;
    }
    void search(const std::string& text) {
        chooser->searchField()->setText(text);
        // The change notification is posted by hand after the text is set, with the field as its
        // sender, and pumping then lets the list catch up before the test reads it.
        os::NotificationCenter::defaultCenter().post(ui::TextFieldTextDidChangeNotification,
                                                     os::unowned(chooser->searchField().get()));
        pump();
    }
    std::shared_ptr<KLContactChooserTableViewController> chooser;
};

TEST_F(KLContactChooserTest, AnEmptyAddressBookShowsOneEmptySectionWithoutIndex) {
    show();
    auto& table = *chooser->tableView();
    EXPECT_EQ(table.numberOfSections(), 1);
    EXPECT_EQ(table.numberOfRowsInSection(0), 0);
    EXPECT_TRUE(chooser->sectionIndexTitlesForTableView(table).empty());
    EXPECT_EQ(chooser->searchField()->frame(), ui::Rect(0, 0, 320, 43));
    // The list starts at 43, exactly where the search field of height 43 ends.
    EXPECT_EQ(table.frame().origin.y, 43);
}

TEST_F(KLContactChooserTest, AllContactsInLetteredSectionsWithAnIndex) {
    person("Ann", "Lee", "ann@example.org");
    person("Bob", "Anders", "bob@example.org");
    person("Meg", "Ryan", "meg@example.org");
    show();
    auto& table = *chooser->tableView();
    ASSERT_GT(table.numberOfSections(), 1);
    const auto titles = chooser->sectionIndexTitlesForTableView(table);
    // The index carries the 26 letters and "#", however few of them have a section.
    ASSERT_EQ(titles.size(), 27u);
    EXPECT_EQ(titles.front(), "A");
    EXPECT_EQ(titles.back(), "#");
    // Adding up the rows of all sections shows that no contact was dropped or listed twice; each
    // section must also have a header title.
    int rowsInAll = 0;
    for (int s = 0; s < table.numberOfSections(); ++s) {
        rowsInAll += table.numberOfRowsInSection(s);
        EXPECT_FALSE(chooser->tableViewTitleForHeaderInSection(table, s).empty());
    }
    EXPECT_EQ(rowsInAll, 3);
    // Past the last letter, and without a "#" section: the last section.
    const int last = table.numberOfSections() - 1;
    EXPECT_EQ(chooser->sectionForSectionIndexTitle("Z"), last);
    EXPECT_EQ(chooser->sectionForSectionIndexTitle("#"), last);
    EXPECT_EQ(chooser->sectionForSectionIndexTitle("A"), 0);
}

TEST_F(KLContactChooserTest, IndexTitlesLeadToTheFirstSectionAtOrAfterThem) {
    // The chooser is shown while the address book is empty, so the sections must be rebuilt by
    // hand once the three people are stored.
    show();
    struct Case {
        const char* title;
        int section;
    };
    person("Ann", nullptr, "a@example.org");
    person("Bea", nullptr, "b@example.org");
    person("Mo", nullptr, "m@example.org");
    chooser->updateTableViewForSearchString();
    const auto& sections = chooser->filteredContactIdentities();
    ASSERT_EQ(sections.size(), 3u);
    ASSERT_EQ(sections[2].name, "M");
    // The sections are A, B and M. "C" has none of its own and leads on to M at 2, while "N" and
    // "#" lie past the last section and stay at 2.
    for (const Case c :
         {Case{"A", 0}, Case{"B", 1}, Case{"C", 2}, Case{"M", 2}, Case{"N", 2}, Case{"#", 2}}) {
        EXPECT_EQ(chooser->sectionForSectionIndexTitle(c.title), c.section) << c.title;
    }
}

TEST_F(KLContactChooserTest, SearchMatchesTheStartOfFirstOrLastName) {
    person("Ann", "Lee", "ann@example.org");
    person("Bob", "Anders", "bob@example.org");
    person("Meg", "Ryan", "meg@example.org");
    show();
    // Upper-case "AN" finds Ann by her first name and Anders by his last. "Ryan" also contains
    // "an", but not at its start, so Meg is left out.
    search("AN");
    auto& table = *chooser->tableView();
    ASSERT_EQ(table.numberOfSections(), 1);
    EXPECT_EQ(chooser->tableViewTitleForHeaderInSection(table, 0), "");
    auto found = rows(0);
    // Sorted because the test is about which people are found, not about their order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Ann Lee", "Bob Anders"}));
    EXPECT_TRUE(chooser->sectionIndexTitlesForTableView(table).empty());
    // A search without a match still leaves one section, with no rows in it. Clearing the text
    // brings the lettered sections back.
    search("zz");
    EXPECT_EQ(table.numberOfSections(), 1);
    EXPECT_EQ(table.numberOfRowsInSection(0), 0);
    search("");
    EXPECT_GT(table.numberOfSections(), 1);
}

TEST_F(KLContactChooserTest, EditingShortensTheListByTheKeyboardHalfASecondLater) {
    show();
    const double height = chooser->tableView()->frame().size.height;
    ASSERT_TRUE(chooser->searchField()->becomeFirstResponder());
    pump();
    const double keyboard = chooser->keyboardHeight();
    ASSERT_GT(keyboard, 0);
    // At 400 ms the height is still the old one; another 100 ms completes the half second and
    // takes the keyboard's height off.
    advance(std::chrono::milliseconds(400));
    EXPECT_EQ(chooser->tableView()->frame().size.height, height);
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(chooser->tableView()->frame().size.height, height - keyboard);
    // Giving up the field restores the full height at once, with no time advanced in between.
    chooser->searchField()->resignFirstResponder();
    EXPECT_EQ(chooser->tableView()->frame().size.height, height);
}

}  // namespace

#include <gtest/gtest.h>

#include "app/contacts/KLContactChooserMergeIntoTableViewController.h"
#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLContactMergeConflictViewController.h"
#include "app/contacts/KLContactMergePreviewViewController.h"
#include "app/contacts/KLContactMergeViewController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/contacts/KLFavoritableTableViewCell.h"
#include "app/contacts/KLNavigationController.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/gfx/Text.h"
#include "tests/app/contacts/ContactsFixture.h"

namespace {

using contactstest::ContactsFixture;
using Merge = KLContactMergeViewController;

struct Person {
    const char* first;
    const char* last;
    const char* title;
    const char* company;
};

class KLContactMergeTest : public ContactsFixture {
  protected:
    std::shared_ptr<KLContact> person(const Person& p, const char* mailbox,
                                      KLIdentitySet more = {}) {
        auto mail = KLIdentityEmail::identityWithIdentifier(mailbox);
        more.insert(mail);
        os::Dictionary info =
            storetest::information((std::string(p.first) + " " + p.last).c_str(),
                                   *p.first ? p.first : nullptr, *p.last ? p.last : nullptr, more);
        if (*p.title) {
            info.set(kKLContactInfoTitle, p.title);
        }
        if (*p.company) {
            info.set(kKLContactInfoCompany, p.company);
        }
        return controller()->addContactWithIdentity(mail, info);
    }
    // The details of the source contact on screen, with the merge flow started.
    std::shared_ptr<KLContactChooserMergeIntoTableViewController> startMerge(
        const std::shared_ptr<KLContact>& source) {
        details = std::make_shared<KLContactDetailsViewController>();
        details->setCurrentContact(source);
        nav = std::make_shared<KLNavigationController>(details);
        showController(nav);
        pump();
        details->mergeIntoButtonPressed();
        pump();
        auto* flow = dynamic_cast<KLNavigationController*>(nav->modalViewController());
        EXPECT_TRUE(flow);
        return flow ? std::dynamic_pointer_cast<KLContactChooserMergeIntoTableViewController>(
                          flow->viewControllers().front())
                    : nullptr;
    }
    static bool lists(const KLContactChooserMergeIntoTableViewController& chooser,
                      const KLContact& contact) {
        for (const auto& section : chooser.filteredContactIdentities()) {
            for (const auto& identity : section.identities) {
                if (identity->isEqual(*contact.identity())) {
                    return true;
                }
            }
        }
        return false;
    }
    std::shared_ptr<Merge> mergeOf(const std::shared_ptr<KLContact>& chosen,
                                   const std::shared_ptr<KLContact>& source) {
        auto merge = std::make_shared<Merge>();
        merge->setCurrentContact(chosen);
        merge->setOtherContact(source);
        merge->view();
        merge->viewWillAppear(false);
        return merge;
    }
    std::shared_ptr<KLContactDetailsViewController> details;
    std::shared_ptr<KLNavigationController> nav;
    std::vector<os::ObserverToken> observers;
    int merges = 0;
};

TEST_F(KLContactMergeTest, TheChooserHidesTheSourceAndScrollsToTheRowAboveIt) {
    // By first or by last name, the source is the third of the A section.
    auto first = person({"Ann", "Aaby", "", ""}, "ann@example.org");
    person({"Ava", "Abbot", "", ""}, "ava@example.org");
    auto source = person({"Axel", "Acre", "", ""}, "axel@example.org");
    person({"Bo", "Bell", "", ""}, "bo@example.org");
    // Where the full list holds the source and the contact above it.
    const auto sections = KLGroupController::allContactsGroup()->loadSectionsAndIdentities();
    std::optional<ui::IndexPath> above;
    for (size_t s = 0; s < sections.size(); ++s) {
        const auto& ids = sections[s].identities;
        for (size_t r = 0; r < ids.size(); ++r) {
            if (ids[r]->isEqual(*source->identity())) {
                ASSERT_GT(r, 0u) << "the source must not open its section";
                above = ui::IndexPath(static_cast<int>(s), static_cast<int>(r) - 1);
            }
        }
    }
    ASSERT_TRUE(above);

    auto chooser = startMerge(source);
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->title(), "Merge Axel Acre With\u2026");
    EXPECT_FALSE(lists(*chooser, *source));
    EXPECT_TRUE(lists(*chooser, *first));
    EXPECT_EQ(chooser->indexPathOfCurrentContact(), above);
    // Search results never hold the source either.
    chooser->searchField()->setText("a");
    chooser->updateTableViewForSearchString();
    EXPECT_FALSE(lists(*chooser, *source));
    EXPECT_FALSE(chooser->filteredContactIdentities().front().identities.empty());
    EXPECT_EQ(chooser->indexPathOfCurrentContact()->row(), -1);

    // Cancel leaves both contacts and the details on the source.
    chooser->cancelButtonPressed();
    pump();
    EXPECT_FALSE(nav->modalViewController());
    EXPECT_TRUE(details->currentContact()->isEqual(*source));
    EXPECT_TRUE(controller()->contactWithIdentity(source->identity(), false, false));
}

// The list opens scrolled down to the source; the search's few results
// show from the top rather than where the long list was.
TEST_F(KLContactMergeTest, TheSearchResultsShowFromTheTop) {
    std::shared_ptr<KLContact> source;
    for (char letter = 'A'; letter <= 'Y'; ++letter) {
        const std::string last = std::string(1, letter) + "ster";
        const std::string mailbox = std::string(1, letter) + "@example.org";
        auto made = person({"Pat", last.c_str(), "", ""}, mailbox.c_str());
        if (letter == 'X') {
            source = made;
        }
    }
    person({"Zed", "Zorn", "", ""}, "zed@example.org");
    auto chooser = startMerge(source);
    ASSERT_TRUE(chooser);
    host->update();
    auto table = chooser->tableView();
    ASSERT_TRUE(table);
    ASSERT_GT(table->contentOffset().y, 0);

    chooser->searchField()->setText("zed");
    chooser->updateTableViewForSearchString();
    host->update();
    ASSERT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_EQ(table->contentOffset().y, 0);
    EXPECT_FALSE(table->visibleCells().empty());
}

TEST_F(KLContactMergeTest, TheVeryFirstContactScrollsNowhere) {
    auto source = person({"Aaron", "Aal", "", ""}, "aaron@example.org");
    person({"Zed", "Zorn", "", ""}, "zed@example.org");
    auto chooser = startMerge(source);
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->indexPathOfCurrentContact(), ui::IndexPath(0, 0));
    EXPECT_EQ(chooser->tableView()->contentOffset().y, 0);
}

TEST_F(KLContactMergeTest, Conflicts) {
    const std::string name = kKLContactInfoDisplayName;
    const std::string title = kKLContactInfoTitle;
    const std::string company = kKLContactInfoCompany;
    const std::vector<std::tuple<Person, Person, std::vector<std::string>>> cases = {
        {{"Ann", "Lee", "", ""}, {"Ann", "Moss", "", ""}, {name}},
        {{"Ann", "", "", ""}, {"Ann", "Lee", "", ""}, {}},
        {{"", "", "", ""}, {"Ann", "", "", ""}, {name}},
        {{"Ann", "", "Chef", "Diner"}, {"Ann", "", "chef", "Diner"}, {title}},
        {{"Ann", "", "", "Diner"}, {"Ann", "", "Chef", "Cafe"}, {company}},
        {{"Ann", "Lee", "Chef", "Diner"}, {"Bo", "Lee", "Cook", "Cafe"}, {name, title, company}},
    };
    int n = 0;
    for (const auto& [a, b, keys] : cases) {
        const std::string tag = std::to_string(n++);
        auto merge = mergeOf(person(a, ("a" + tag + "@example.org").c_str()),
                             person(b, ("b" + tag + "@example.org").c_str()));
        EXPECT_EQ(merge->conflictKeys(), keys) << tag;
        for (const auto& key : keys) {
            EXPECT_TRUE(
                merge->preferredContactForConflicts().at(key)->isEqual(*merge->currentContact()))
                << tag;
        }
        EXPECT_EQ(merge->segmentedControl()->titleForSegmentAtIndex(0),
                  keys.empty() ? "No Conflicts" : "Conflicts");
        EXPECT_EQ(merge->segmentedControl()->selectedSegmentIndex(), keys.empty() ? 1 : 0);
        EXPECT_EQ(merge->segmentedControl()->isEnabledForSegmentAtIndex(0), !keys.empty());
    }
}

TEST_F(KLContactMergeTest, MergingWithTheSourcesNameRemovesTheSource) {
    auto shared = KLIdentityTelephone::identityWithIdentifier("555 0177");
    auto chosen = person({"Ann", "Lee", "", ""}, "ann@example.org", {shared});
    auto source = person({"Ann", "Moss", "Chef", ""}, "moss@example.org",
                         {KLIdentityTelephone::identityWithIdentifier("555 0177")});
    observers.push_back(os::NotificationCenter::defaultCenter().addObserver(
        KLContactsWereMergedNotification, nullptr, [this](const os::Notification&) { ++merges; }));
    auto chooser = startMerge(source);
    ASSERT_TRUE(chooser);
    const auto& sections = chooser->filteredContactIdentities();
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(sections[0].identities.size(), 1u);
    chooser->tableViewDidSelectRowAtIndexPath(*chooser->tableView(), ui::IndexPath(0, 0));
    pump();
    auto* flow = chooser->navigationController();
    auto* merge = dynamic_cast<Merge*>(flow->topViewController());
    ASSERT_TRUE(merge);
    EXPECT_TRUE(merge->currentContact()->isEqual(*chosen));
    EXPECT_TRUE(merge->otherContact()->isEqual(*source));
    EXPECT_EQ(merge->conflictKeys(), std::vector<std::string>{kKLContactInfoDisplayName});

    // The conflict list: the chosen contact's name checked, then the source's.
    auto conflicts = merge->conflictViewController();
    ASSERT_TRUE(conflicts);
    auto& table = *conflicts->tableView();
    EXPECT_EQ(conflicts->tableViewTitleForHeaderInSection(table, 0), "Name");
    auto row = [&](int r) { return conflicts->tableViewCellForRowAtIndexPath(table, {0, r}); };
    EXPECT_EQ(row(0)->textLabel().text(), "Ann Lee");
    EXPECT_EQ(row(0)->accessoryType(), ui::TableViewCellAccessoryType::Checkmark);
    conflicts->tableViewDidSelectRowAtIndexPath(table, ui::IndexPath(0, 1));
    EXPECT_EQ(row(0)->accessoryType(), ui::TableViewCellAccessoryType::None);
    EXPECT_EQ(row(1)->accessoryType(), ui::TableViewCellAccessoryType::Checkmark);

    // The preview: the preferred name in attention blue, the title from
    // the source, the shared number once.
    merge->showSegment(1);
    auto preview = merge->previewViewController();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->displayNameLabel()->text(), "Ann Moss");
    EXPECT_EQ(preview->displayNameLabel()->textColor(),
              UIColorKLAdditions::attentionBlueTextColor());
    EXPECT_EQ(preview->titleLabel()->text(), "Chef");
    EXPECT_EQ(preview->displayedPhoneNumbers().size(), 1u);
    EXPECT_EQ(preview->displayedEmailAddresses().size(), 2u);
    EXPECT_EQ(preview->tableSectionTypeIdentifiers(),
              (std::vector<int>{KLContactMergePreviewViewController::kSectionPhoneNumbers,
                                KLContactMergePreviewViewController::kSectionEmailAddresses}));

    merge->executeMerge();
    pump();
    EXPECT_FALSE(nav->modalViewController());
    EXPECT_EQ(merges, 1);
    EXPECT_TRUE(details->currentContact()->isEqual(*chosen));
    EXPECT_EQ(details->currentContact()->fullName(), "Ann Moss");
    const auto masters = controller()->contactIdentities();
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_TRUE(masters[0]->isEqual(*chosen->identity()));
    auto merged = controller()->coalescedContactWithIdentity(chosen->identity());
    EXPECT_EQ(merged->firstName(), "Ann");
    EXPECT_EQ(merged->lastName(), "Moss");
    EXPECT_EQ(merged->emailAddresses().size(), 2u);
}

}  // namespace
namespace {

TEST_F(KLContactMergeTest, ThePreviewsNameStandsBesideThePictureAndLongNumbersKeepTheirEnds) {
    auto chosen =
        person({"Alexandra", "Montgomery-Fairweather", "Chief Executive", "Diner"},
               "alexandra@example.org",
               {KLIdentityTelephone::identityWithIdentifier("+1 555 000 1234 5678 9012")});
    auto source =
        person({"Ann", "Moss", "Chef", ""}, "moss@example.org",
               {KLIdentityTelephone::identityWithIdentifier("+1 555 000 1234 5678 3456")});
    auto merge = mergeOf(chosen, source);
    showController(merge);
    pump();
    merge->showSegment(1);
    pump();
    host->update();
    auto preview = merge->previewViewController();
    ASSERT_TRUE(preview);

    // The texts start right of the picture, which the header holds whole.
    const ui::Rect well = preview->contactImageView()->frame();
    for (const auto& label :
         {preview->displayNameLabel(), preview->titleLabel(), preview->companyLabel()}) {
        EXPECT_GE(label->frame().minX(), well.maxX() + 1) << label->text();
        EXPECT_LE(label->frame().maxX(), preview->view()->bounds().width());
    }
    EXPECT_LE(well.maxY(), preview->contactImageView()->superview()->bounds().height());

    // Two numbers too long for their rows read apart: the ends that tell
    // them apart are shown.
    auto& table = *preview->tableView();
    ASSERT_EQ(preview->displayedPhoneNumbers().size(), 2u);
    std::vector<gfx::ImagePtr> drawn;
    for (int row = 0; row < 2; ++row) {
        auto cell = std::dynamic_pointer_cast<KLFavoritableTableViewCell>(
            preview->tableViewCellForRowAtIndexPath(table, ui::IndexPath(0, row)));
        ASSERT_TRUE(cell);
        cell->setFrame(ui::Rect(0, 0, 300, 38));
        cell->layoutIfNeeded();
        ASSERT_GT(gfx::sizeWithFont(cell->value(), cell->valueLabel().font()).width,
                  cell->valueLabel().bounds().width());  // too long for the row
        drawn.push_back(host->renderView(cell->valueLabel()));
    }
    bool differ = false;
    for (int y = 0; y < drawn[0]->pixelHeight() && !differ; ++y) {
        for (int x = 0; x < drawn[0]->pixelWidth() && !differ; ++x) {
            differ = drawn[0]->pixelAt(x, y).a != drawn[1]->pixelAt(x, y).a;
        }
    }
    EXPECT_TRUE(differ);
}

}  // namespace

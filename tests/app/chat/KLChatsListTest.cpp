/*
 * Checks the list of chats, the layout and texts of its rows, and the picker that chooses whom to
 * write to. The list tests put their chats into the shared chat controller, build the navigation
 * controller on top and then call the list's table methods directly, as the table would. The row
 * tests lay out single cells with no list around them. The picker tests set the text, tell the
 * picker about it and collect what it hands to its delegate, which it does only on a later pass of
 * the loop.
 */
#include <gtest/gtest.h>

#include "app/chat/KLAddChatTableCell.h"
#include "app/chat/KLAddChatViewController.h"
#include "app/chat/KLChatTableCell.h"
#include "app/chat/KLChatsNavigationController.h"
#include "app/chat/KLChatsTableViewController.h"
#include "app/model/KLChat.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "platform/gfx/Text.h"
#include "platform/ui/Application.h"
#include "tests/app/chat/ChatFixture.h"

namespace {

using chattest::ChatFixture;

class ChatsListTest : public ChatFixture {
  protected:
    void TearDown() override {
        tab.reset();
        ChatFixture::TearDown();
    }
    // A chat with the contact whose last message is `text`, `unread` of
    // its messages unread.
    std::shared_ptr<KLChat> chatOf(const std::shared_ptr<KLContact>& contact,
                                   const std::string& text, uint32_t unread) {
        auto chat = KLChat::chatAsIdentity(me, contact);
        chat->addInstantMessage(message(text, false), false);
        // Set by hand and independent of the messages: the chat holds one message, whatever count
        // it claims to have unread.
        chat->setNumberOfUnreadMessages(unread);
        return chat;
    }
    void showList(std::vector<std::shared_ptr<KLChat>> chats) {
        // The controller is shared, so this replaces the list left there before. It is filled
        // before the list is built, so the first layout already has its rows.
        KLChatController::sharedController()->setChats(std::move(chats));
        tab = std::make_shared<KLChatsNavigationController>();
        showController(tab);
        host->update();
    }
    // Valid only after showList, which creates tab.
    KLChatsTableViewController& list() { return *tab->chatsTableViewController(); }
    // Asks the list for a new answer on each call, so a row fetched after a change shows the new
    // state. The cell is kept in cells because the caller gets a bare reference, which would
    // otherwise outlive its object.
    KLChatTableCell& row(int index) {
        auto cell = list().tableViewCellForRowAtIndexPath(*list().tableView(),
                                                          ui::IndexPath::indexPathForRow(index, 0));
        cells.push_back(cell);
        auto* chatCell = dynamic_cast<KLChatTableCell*>(cell.get());
        // ASSERT isn't possible in a function that returns a value, so a wrong cell type is
        // reported here and the next line then uses a null pointer.
        EXPECT_NE(chatCell, nullptr);
        return *chatCell;
    }

    std::shared_ptr<KLChatsNavigationController> tab;
    std::vector<std::shared_ptr<ui::TableViewCell>> cells;
};

TEST_F(ChatsListTest, RowsFollowTheChatsOrderWithUnreadBadges) {
    auto annContact = addContact("Ann Lee", {ann});
    auto carl = addContact("Carl Berg", {KLIdentityZIM::identityWithIdentifier("carl")});
    auto nobody = KLChat::chatAsIdentity(me, KLContactSet());
    nobody->addInstantMessage(message("<ding>", false), false);
    showList({chatOf(annContact, "newest", 3), chatOf(carl, "older", 2), nobody});
    ASSERT_EQ(list().tableViewNumberOfRowsInSection(*list().tableView(), 0), 3);
    EXPECT_EQ(row(0).chatContentView().title, "Ann Lee");
    EXPECT_EQ(row(0).chatContentView().message, "newest");
    EXPECT_TRUE(row(0).chatContentView().hasUnreadMessages);
    EXPECT_EQ(row(1).chatContentView().title, "Carl Berg");
    EXPECT_EQ(row(2).chatContentView().title, "No Contact");
    // A row shows the jolt in words, not the "<ding>" that the message holds as its text.
    EXPECT_EQ(row(2).chatContentView().message, "JOLT!!!");
    EXPECT_FALSE(row(2).chatContentView().hasUnreadMessages);
    // 3 + 2 + 0: the tab and the application icon both carry the sum over all chats, not the
    // number of chats with something unread.
    EXPECT_EQ(tab->tabBarItem().badgeValue(), "5");
    EXPECT_EQ(ui::Application::sharedApplication().applicationIconBadgeNumber(), 5);
    // A new message moves its chat to the top and the rows follow.
    const auto second = KLChatController::sharedController()->chats()[1];
    KLChatController::sharedController()->addInstantMessage(message("latest", false, 100), second,
                                                            false, true);
    EXPECT_EQ(row(0).chatContentView().title, "Carl Berg");
    EXPECT_EQ(row(0).chatContentView().message, "latest");
}

TEST_F(ChatsListTest, NoUnreadMessagesMeansNoBadge) {
    showList({chatOf(addContact("Ann Lee", {ann}), "hi", 0)});
    // A count of zero gives an empty badge, not "0".
    EXPECT_EQ(tab->tabBarItem().badgeValue(), "");
    EXPECT_EQ(ui::Application::sharedApplication().applicationIconBadgeNumber(), 0);
    // The badge sits in the date's place of an unread row only.
    EXPECT_FALSE(row(0).chatContentView().hasUnreadMessages);
}

TEST_F(ChatsListTest, DeletingTheLastChatLeavesEditingAndDropsTheEditButton) {
    showList({chatOf(addContact("Ann Lee", {ann}), "hi", 0)});
    // The button is there while the list has a chat; the checks below need it to have existed
    // before it goes.
    ASSERT_TRUE(list().navigationItem().leftBarButtonItem());
    list().toggleEditMode();
    EXPECT_TRUE(list().tableView()->isEditing());
    // What the table calls once the user confirms the deletion of a row, here the only one.
    list().tableViewCommitEditingStyle(*list().tableView(), ui::TableViewCellEditingStyle::Delete,
                                       ui::IndexPath::indexPathForRow(0, 0));
    EXPECT_TRUE(KLChatController::sharedController()->chats().empty());
    EXPECT_FALSE(list().tableView()->isEditing());
    EXPECT_FALSE(list().navigationItem().leftBarButtonItem());
    EXPECT_EQ(list().tableViewNumberOfRowsInSection(*list().tableView(), 0), 0);
}

TEST_F(ChatsListTest, DeleteAllAsksFirstAndCancelKeepsEverything) {
    showList({chatOf(addContact("Ann Lee", {ann}), "hi", 0),
              chatOf(addContact("Carl Berg", {KLIdentityZIM::identityWithIdentifier("carl")}), "yo",
                     0)});
    list().toggleEditMode();
    list().clearAll();
    ASSERT_TRUE(list().deleteAllSheet());
    EXPECT_TRUE(list().isDialogUp());
    auto& sheet = *list().deleteAllSheet();
    // The index is asked of the sheet, so the test doesn't depend on the order of the buttons.
    list().actionSheetClickedButtonAtIndex(sheet, sheet.cancelButtonIndex());
    EXPECT_FALSE(list().isDialogUp());
    EXPECT_EQ(KLChatController::sharedController()->chats().size(), 2u);
    // Cancelling must undo nothing else: the list stays in editing mode, ready for another try.
    EXPECT_TRUE(list().tableView()->isEditing());
    // The same handler gets the other answer, so one sheet covers both outcomes.
    list().actionSheetClickedButtonAtIndex(sheet, sheet.destructiveButtonIndex());
    EXPECT_TRUE(KLChatController::sharedController()->chats().empty());
    EXPECT_FALSE(list().tableView()->isEditing());
}

TEST_F(ChatsListTest, AChatWithoutAnyoneToReachCannotBeOpened) {
    // An empty contact set leaves no identity to write to, so selecting the row must raise an
    // alert.
    showList({KLChat::chatAsIdentity(me, KLContactSet())});
    list().tableViewDidSelectRowAtIndexPath(*list().tableView(),
                                            ui::IndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(list().alert());
    EXPECT_EQ(list().alert()->title(), "Unable to load chat");
}

TEST_F(ChatsListTest, RowLayoutFollowsEditingAndTheAvailabilityIcon) {
    KLChatTableCell cell;
    cell.setFrame(ui::Rect(0, 0, 320, 62));
    cell.setAvailabilityIcon(ui::Image::imageNamed("default_display_image.png"));
    // Called directly, since this cell is in no window that would lay it out.
    cell.layoutSubviews();
    EXPECT_EQ(cell.chatContentView().titleRect, ui::Rect(88, 5, 153, 20));
    EXPECT_TRUE(cell.chatContentView().showsDate);
    cell.setAvailabilityIcon(nullptr);
    cell.setEditing(true, false);
    cell.layoutSubviews();
    EXPECT_EQ(cell.chatContentView().displayImageRect, ui::Rect(8, 0, 61, 61));
    // Against the first layout the title starts 13 points further left (88 to 75) and is 21 wider
    // (153 to 174), so it now ends at 249 and no longer at 241.
    EXPECT_EQ(cell.chatContentView().titleRect, ui::Rect(75, 5, 174, 20));  // no icon: 21 left
    EXPECT_FALSE(cell.chatContentView().showsDate);
}

TEST_F(ChatsListTest, TheAgeOfTheLastMessageShowsWholeInsideTheRow) {
    KLChatTableCell cell;
    cell.setFrame(ui::Rect(0, 0, 320, 62));
    cell.setAvailabilityIcon(ui::Image::imageNamed("default_display_image.png"));
    cell.setTitle("Klara Dorn");
    cell.setHasUnreadMessages(true);
    // Ten seconds ago, which is under a minute and gives the fixed text checked below.
    cell.setDate(os::Date::now().addingTimeInterval(-10));
    cell.layoutIfNeeded();
    const auto& v = cell.chatContentView();
    ASSERT_EQ(v.dateString, "< 1 Minute");
    const ui::Rect pill = v.badgeRect();
    // Measured in bold 13, and compared with the date's rectangle less 5 points, so a text that
    // only just touches the edge counts as cut.
    const double words = gfx::sizeWithFont(v.dateString, ui::Font::boldSystemFontOfSize(13)).width;
    EXPECT_LE(words, v.dateRect.width() - 5) << "the age is cut";
    // In a row 320 wide the pill may reach 314 at most.
    EXPECT_LE(pill.maxX(), 320 - 6) << "the pill ends at the row's end";
    EXPECT_LE(v.titleRect.maxX(), pill.x()) << "the title runs under the pill";
}

TEST_F(ChatsListTest, EachRowReadsTheAgeOfItsLastMessage) {
    const double hour = 3600;
    const std::pair<double, const char*> cases[] = {
        {10, "< 1 Minute"},
        {5 * 60 + 10, "5 Minutes"},
        {3 * hour + 60, "3 Hours"},
        {2 * 24 * hour + 60, "2 Days"},
    };
    for (const auto& [age, text] : cases) {
        KLChatTableCell cell;
        cell.setDate(os::Date::now().addingTimeInterval(-age));
        EXPECT_EQ(cell.chatContentView().dateString, text) << age;
    }
}

// ---- recipient picker ----

class RecipientPickerTest : public ChatFixture, public KLAddChatViewControllerDelegate {
  protected:
    void SetUp() override {
        ChatFixture::SetUp();
        picker = std::make_shared<KLAddChatViewController>();
        picker->setDelegate(this);
        showController(picker);
    }
    void TearDown() override {
        picker.reset();
        ChatFixture::TearDown();
    }
    void type(const std::string& text) {
        // Both steps are needed to act like a user: the text is set, then the picker is told that
        // it changed.
        picker->textField()->setText(text);
        picker->textFieldDidChange();
    }
    void addChatViewControllerDismissAnimated(ui::ViewController&, bool) override { ++dismissed; }
    void addChatViewControllerBeginChatWithIdentity(
        ui::ViewController&, const std::shared_ptr<KLIdentity>& identity) override {
        // Records every call, null included, so a test can tell "told with nothing" from "never
        // told".
        picked.push_back(identity);
    }

    std::shared_ptr<KLAddChatViewController> picker;
    std::vector<std::shared_ptr<KLIdentity>> picked;
    int dismissed = 0;
};

TEST_F(RecipientPickerTest, PartOfANameFindsTheContactBeforeTheTypedID) {
    addContact("Ann Lee", {ann});
    addContact("Carl Berg", {KLIdentityZIM::identityWithIdentifier("carl")});
    // Found in "Lee" but not in "Carl Berg", so Ann's entry must come first.
    type("Le");
    ASSERT_FALSE(picker->tableView()->isHidden());
    ASSERT_GE(picker->searchResults().size(), 1u);
    EXPECT_EQ(picker->searchResults().front().contact->displayName(), "Ann Lee");
    auto cell = picker->tableViewCellForRowAtIndexPath(*picker->tableView(),
                                                       ui::IndexPath::indexPathForRow(0, 0));
    auto* row = dynamic_cast<KLAddChatTableCell*>(cell.get());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameLabel().text(), "Ann Lee");
    EXPECT_EQ(row->identityLabel().text(), ann->displayID());
    // After the contacts: the messenger ID made from the text.
    EXPECT_FALSE(picker->searchResults().back().contact);
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(),
                                             ui::IndexPath::indexPathForRow(0, 0));
    EXPECT_TRUE(picked.empty());  // told on the next pass of the loop
    pump();
    ASSERT_EQ(picked.size(), 1u);
    // Compares by value: the picker may hand over another object for the same identity.
    EXPECT_TRUE(picked.front()->isEqual(*ann));
    // An emptied field leaves nothing to search for, so both the results and the overlay behind
    // them must go.
    type("");
    EXPECT_TRUE(picker->tableView()->isHidden());
    EXPECT_TRUE(picker->overlayView()->isHidden());
}

TEST_F(RecipientPickerTest, ANumberBecomesOneMobileIdentityAndReturnPicksIt) {
    auto number = KLIdentityTelephone::identityWithIdentifier("555 0134");
    number->setLabel(kKLIdentityLabelMobile);
    addContact("Ann Lee", {ann, number});
    // Typed with a hyphen while the contact's number was given with a space.
    type("555-0134");
    const auto& results = picker->searchResults();
    ASSERT_FALSE(results.empty());
    // The last entry is again the one made from the text; being a number, it becomes a telephone
    // identity with the mobile label.
    const auto& last = results.back();
    ASSERT_TRUE(last.identity);
    EXPECT_TRUE(last.identity->isMemberOfClass(KLIdentityTelephone::classObject()));
    EXPECT_EQ(last.identity->label(), kKLIdentityLabelMobile);
    // False keeps the field from its own handling of Return. The pick itself arrives through the
    // delegate, and only after pump.
    EXPECT_FALSE(picker->textFieldShouldReturn(*picker->textField()));
    pump();
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_TRUE(picked.front()->isMemberOfClass(KLIdentityTelephone::classObject()));
}

TEST_F(RecipientPickerTest, ReturnWithNoValidIDHandsNothingAndCancelDismisses) {
    type("#!%");
    EXPECT_FALSE(picker->textFieldShouldReturn(*picker->textField()));
    pump();
    // The delegate is still called once, with null in place of an identity, so whoever implements
    // it must be ready for null.
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked.front(), nullptr);
    picker->dismiss();
    // Counted at once, without pump, unlike a pick.
    EXPECT_EQ(dismissed, 1);
}

}  // namespace

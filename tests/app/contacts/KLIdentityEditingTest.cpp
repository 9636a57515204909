#include <gtest/gtest.h>

#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLEditIdentityContactViewController.h"
#include "app/contacts/KLEditIdentityIMViewController.h"
#include "app/contacts/KLEditIdentityLabelViewController.h"
#include "app/contacts/KLEditIdentityViewController.h"
#include "app/contacts/KLFavoritableTableViewCell.h"
#include "app/contacts/KLNavigationController.h"
#include "app/model/KLAvailability.h"
#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "tests/app/contacts/ContactsFixture.h"

namespace {

using contactstest::ContactsFixture;
using Details = KLContactDetailsViewController;
using Editor = KLEditIdentityViewController;

class KLIdentityEditingTest : public ContactsFixture {
  protected:
    // The contact's details in edit mode on a navigation controller on screen.
    std::shared_ptr<Details> editDetails(const std::shared_ptr<KLContact>& contact) {
        auto details = std::make_shared<Details>();
        details->setCurrentContact(contact);
        nav = std::make_shared<KLNavigationController>(details);
        showController(nav);
        details->beginEditing();
        pump();
        return details;
    }
    // The editor of a row (the add-new row past the identities), on screen.
    std::shared_ptr<Editor> open(Details& details, int type, int row) {
        const auto& types = details.tableSectionTypeIdentifiers();
        const int section =
            static_cast<int>(std::find(types.begin(), types.end(), type) - types.begin());
        details.tableViewCommitEditingStyle(*details.mainTableView(),
                                            KLFavoritableTableViewCell::kTapEditingStyle,
                                            ui::IndexPath(section, row));
        pump();
        host->update();
        return details.editIdentityViewController();
    }
    // Replaces the value typed in the editor.
    void retype(Editor& editor, const std::string& text) {
        editor.rawIDTextField()->becomeFirstResponder();
        while (!editor.rawIDTextField()->text().empty()) {
            host->pressBackspace();
        }
        host->typeText(text);
    }
    std::shared_ptr<KLNavigationController> nav;
};

TEST_F(KLIdentityEditingTest, EditorsForIdentityClasses) {
    const std::vector<std::tuple<const KLIdentityClass*, std::string, std::vector<std::string>>>
        cases = {
            {&KLIdentityTelephone::classObject(),
             "Edit Phone",
             {"mobile", "home", "work", "main", "home fax", "work fax", "pager", "other"}},
            {&KLIdentityEmail::classObject(), "Email", {"home", "work", "other"}},
            {&KLIdentityIM::classObject(), "Edit IM", {"Zelvo!", "Windows Live (MSN)"}},
        };
    for (const auto& [cls, title, labels] : cases) {
        auto editor = Editor::viewControllerForIdentityClass(cls);
        ASSERT_TRUE(editor) << title;
        EXPECT_EQ(editor->title(), title);
        EXPECT_EQ(editor->labels(), labels);
    }
    // Classes are compared for equality: a network's class gets no editor.
    EXPECT_FALSE(Editor::viewControllerForIdentityClass(&KLIdentityZIM::classObject()));
    EXPECT_FALSE(Editor::viewControllerForIdentityClass(&KLIdentityAIM::classObject()));
}

TEST_F(KLIdentityEditingTest, StoredLabels) {
    for (const auto& [shown, stored] :
         std::vector<std::pair<std::string, std::string>>{{"mobile", "mobile"},
                                                          {"home", "home"},
                                                          {"work fax", "work fax"},
                                                          {"other", "other"},
                                                          {"Zelvo!", "Zelvo!"},
                                                          {"car", "car"}}) {
        EXPECT_EQ(Editor::storedLabelForLabel(shown), stored) << shown;
    }
}

TEST_F(KLIdentityEditingTest, ChangingAPhoneNumberAndItsLabel) {
    auto zim = KLIdentityZIM::identityWithIdentifier("cy");
    auto number = KLIdentityTelephone::identityWithIdentifier("555 0150");
    number->setLabel("work");
    number->setIsFavorite(true);
    auto contact = addPerson("Cy", nullptr, {zim, number});
    ASSERT_TRUE(controller()->updateIdentity(number));
    auto details = editDetails(contact);
    auto editor = open(*details, Details::kSectionPhoneNumbers, 0);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->rawIDTextField()->text(), number->rawID());
    EXPECT_EQ(editor->currentLabel(), "work");
    EXPECT_TRUE(editor->rawIDTextField()->isFirstResponder());
    // Save waits for the user to change the number.
    EXPECT_FALSE(editor->saveButton()->isEnabled());

    // An asterisk is no part of a phone number: nothing changes.
    retype(*editor, "555*0151");
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->saveIdentity();
    pump();
    EXPECT_EQ(nav->topViewController(), editor.get());
    ASSERT_EQ(controller()->coalescedContactWithIdentity(zim)->phoneNumbers().size(), 1u);
    EXPECT_EQ(controller()->coalescedContactWithIdentity(zim)->phoneNumbers()[0]->rawID(),
              number->rawID());

    // The label picker: "home phone" (shown as "home" without a string
    // table) is stored as "home".
    retype(*editor, "555 0152");
    editor->tableViewDidSelectRowAtIndexPath(*editor->tableView(), ui::IndexPath(1, 0));
    pump();
    auto picker = editor->labelViewController();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->selectedRow(), 2);
    EXPECT_EQ(picker->title(), "Label");
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), ui::IndexPath(0, 1));
    EXPECT_EQ(picker->selectedRow(), 1);
    advance(std::chrono::milliseconds(250));
    pump();
    EXPECT_EQ(nav->topViewController(), editor.get());
    EXPECT_EQ(editor->currentLabel(), "home");
    EXPECT_EQ(editor->rawIDTextField()->text(), "555 0152");
    editor->saveIdentity();
    pump();
    EXPECT_EQ(nav->topViewController(), details.get());
    const auto numbers = controller()->coalescedContactWithIdentity(zim)->phoneNumbers();
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_EQ(numbers[0]->rawID(),
              KLIdentityTelephone::identityWithIdentifier("555 0152")->rawID());
    EXPECT_EQ(numbers[0]->label(), "home");
    EXPECT_TRUE(numbers[0]->isFavorite());
}

TEST_F(KLIdentityEditingTest, ANewIdentityTakesTheFirstLabelAndIsNoFavourite) {
    auto zim = KLIdentityZIM::identityWithIdentifier("di");
    auto details = editDetails(addPerson("Di", nullptr, {zim}));
    auto editor = open(*details, Details::kSectionEmailAddresses, 0);
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->currentIdentity());
    EXPECT_EQ(editor->currentLabel(), "home");
    host->typeText("di@example.org");
    editor->saveIdentity();
    pump();
    const auto mails = controller()->coalescedContactWithIdentity(zim)->emailAddresses();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]->label(), "home");
    EXPECT_FALSE(mails[0]->isFavorite());
}

TEST_F(KLIdentityEditingTest, DuplicateIMAccountsAreRefusedButALabelChangeIsNot) {
    buddy("taken", kKLAvailabilityAvailable, "Friends");
    auto own = buddy("eve", kKLAvailabilityAvailable, "Friends");
    auto details = editDetails(addPerson("Eve", nullptr, {own}));

    // Another contact's buddy: refused, nothing stored, the editor stays.
    auto editor = open(*details, Details::kSectionIMAccounts, 1);
    ASSERT_TRUE(editor);
    host->typeText("taken");
    editor->saveIdentity();
    pump();
    ASSERT_TRUE(editor->alertView());
    EXPECT_EQ(editor->alertView()->title(), "Duplicate IM Address");
    EXPECT_EQ(editor->alertView()->message(),
              "This Zelvo! ID is already in your Messenger List, and cannot be added to another "
              "contact.");
    EXPECT_EQ(nav->topViewController(), editor.get());
    EXPECT_EQ(controller()->coalescedContactWithIdentity(own)->IMAccounts().size(), 1u);
    nav->popViewControllerAnimated(false);
    pump();

    // The account itself with only its label changed: saved.
    editor = open(*details, Details::kSectionIMAccounts, 0);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->rawIDTextField()->text(), "eve");
    editor->populateEditLabelCellWithText("Zelvo!");
    retype(*editor, "eve");
    editor->saveIdentity();
    pump();
    EXPECT_FALSE(editor->alertView());
    EXPECT_EQ(nav->topViewController(), details.get());
    const auto accounts = controller()->coalescedContactWithIdentity(own)->IMAccounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_TRUE(accounts[0]->isEqual(*own));
    EXPECT_EQ(accounts[0]->label(), "Zelvo!");
}

TEST_F(KLIdentityEditingTest, TheNetworkFollowsTheTypedMailDomain) {
    for (const auto& [text, msn] :
         std::vector<std::pair<std::string, bool>>{{"pal@hotmail.com", true},
                                                   {"pal@live.com", true},
                                                   {"pal@HOTMAIL.COM", false},
                                                   {"pal@example.org", false},
                                                   {"hotmail.com", false}}) {
        EXPECT_EQ(KLEditIdentityIMViewController::doesItLookLikeMSNId(text), msn) << text;
    }
    auto zim = KLIdentityZIM::identityWithIdentifier("flo");
    auto details = editDetails(addPerson("Flo", nullptr, {zim}));
    auto editor = std::dynamic_pointer_cast<KLEditIdentityIMViewController>(open(*details, 2, 1));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->currentLabel(), "Zelvo!");
    host->typeText("flo@hotmail.com");
    EXPECT_EQ(editor->currentLabel(), "Windows Live (MSN)");
    EXPECT_EQ(editor->currentLabelIndex(), 1u);
    retype(*editor, "flo@example");
    EXPECT_EQ(editor->currentLabel(), "Zelvo!");
    retype(*editor, "flo2@hotmail.com");
    editor->saveIdentity();
    pump();
    const auto accounts = controller()->coalescedContactWithIdentity(zim)->IMAccounts();
    ASSERT_EQ(accounts.size(), 2u);
    const bool oneIsMSN = std::any_of(accounts.begin(), accounts.end(), [](const auto& a) {
        return dynamic_cast<const KLIdentityMSN*>(a.get()) != nullptr;
    });
    EXPECT_TRUE(oneIsMSN);
}

TEST_F(KLIdentityEditingTest, TheNameEditorKeepsTitleAndCompany) {
    auto zim = KLIdentityZIM::identityWithIdentifier("gil");
    os::Dictionary info = storetest::information("Gil Ray", "Gil", "Ray", {zim});
    info.set(kKLContactInfoTitle, "Chef");
    info.set(kKLContactInfoCompany, "Diner");
    auto contact = controller()->addContactWithIdentity(zim, info);
    auto names = std::make_shared<KLEditIdentityContactViewController>();
    names->setCurrentContact(contact);
    auto nav = std::make_shared<KLNavigationController>(std::make_shared<ui::ViewController>());
    showController(nav);
    nav->pushViewController(names, false);
    pump();
    EXPECT_EQ(names->firstNameTextField()->text(), "Gil");
    EXPECT_TRUE(names->firstNameTextField()->isFirstResponder());
    // Return moves to the last name, and saves from there.
    host->pressReturn();
    EXPECT_TRUE(names->lastNameTextField()->isFirstResponder());
    while (!names->lastNameTextField()->text().empty()) {
        host->pressBackspace();
    }
    host->typeText("Roe");
    host->pressReturn();
    pump();
    EXPECT_NE(nav->topViewController(), names.get());
    auto stored = controller()->coalescedContactWithIdentity(zim);
    EXPECT_EQ(stored->fullName(), "Gil Roe");
    EXPECT_EQ(stored->displayName(), "Gil Roe");
    EXPECT_EQ(stored->title(), "Chef");
    EXPECT_EQ(stored->organizationName(), "Diner");
    EXPECT_EQ(stored->IMAccounts().size(), 1u);
}

TEST_F(KLIdentityEditingTest, TheValueRowStandsOffTheBarAndTheLabelRowOffTheValueRow) {
    auto zim = KLIdentityZIM::identityWithIdentifier("cy");
    auto number = KLIdentityTelephone::identityWithIdentifier("555 0150");
    auto contact = addPerson("Cy", nullptr, {zim, number});
    auto details = editDetails(contact);
    for (const int section : {Details::kSectionPhoneNumbers, Details::kSectionIMAccounts}) {
        auto editor = open(*details, section, 0);
        ASSERT_TRUE(editor);
        host->update();
        const auto inWindow = [](ui::View* v) {
            return v->convertRectToView(v->bounds(), nullptr);
        };
        auto* value = editor->tableView()->cellForRowAtIndexPath(ui::IndexPath(0, 0));
        auto* label = editor->tableView()->cellForRowAtIndexPath(ui::IndexPath(1, 0));
        ASSERT_TRUE(value && label);
        const ui::Rect bar = inWindow(&nav->navigationBar());
        EXPECT_GE(inWindow(value).y(), bar.maxY() + 10) << "the value row is glued to the bar";
        EXPECT_GE(inWindow(label).y(), inWindow(value).maxY() + 10);
        nav->popViewControllerAnimated(false);
        pump();
    }
}

}  // namespace

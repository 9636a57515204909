#include "app/model/controllers/KLConnectorAppleAB.h"

#include <gtest/gtest.h>

#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityAppleAB.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "platform/os/Files.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/Application.h"
#include "tests/app/model/controllers/ControllersFixture.h"

namespace {

// Ann: two numbers and an account of each network; Bo: a Jabber account
// and an e-mail address only; a group.
constexpr const char* kAnn =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ZELVO-RECORD-ID:1\r\nN:Appleseed;Ann;;;\r\n"
    "TEL;TYPE=CELL:+1 415 555 0100\r\nTEL;TYPE=WORK:+1 415 555 0101\r\nTEL:not a number\r\n"
    "X-ICQ;TYPE=HOME:123456\r\nX-AIM:annaim\r\nX-MSN;TYPE=WORK:ann@msn.example\r\n"
    "X-ZELVO:ann_z\r\nREV:2026-12-01T10:00:00Z\r\nPHOTO;ENCODING=b:AQID\r\nEND:VCARD\r\n";
constexpr const char* kBo =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ZELVO-RECORD-ID:2\r\nN:;Bo;;;\r\n"
    "X-JABBER:bo@jabber.example\r\nEMAIL:bo@example.org\r\nREV:2026-12-01T10:00:00Z\r\n"
    "END:VCARD\r\n";
constexpr const char* kGroup =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ZELVO-RECORD-ID:3\r\nX-ZELVO-KIND:group\r\nFN:Friends\r\n"
    "X-ZELVO-MEMBER:1\r\nEND:VCARD\r\n";

class Links : public KLConnectorAppleABLinks {
  public:
    int64_t features() override { return flags; }
    void makePstnCallFor(const std::string& number) override { calls.push_back(number); }
    ui::TabBar* tabBar() override { return nullptr; }
    int64_t flags = 1;
    std::vector<std::string> calls;
};

class KLConnectorAppleABTest : public controllerstest::ControllersFixture {
  protected:
    void SetUp() override {
        ControllersFixture::SetUp();
        writeBook(std::string(kAnn) + kBo + kGroup);
        connector->setLinks(links);
    }
    void writeBook(const std::string& text) {
        ASSERT_TRUE(os::writeFileAtomically(
            os::joinPath(os::documentsDirectory(), "AddressBook.vcf"), text));
    }
    std::shared_ptr<KLIdentity> person(int id) {
        return KLIdentityAppleAB::initWithIdentifier(std::to_string(id));
    }
    size_t contacts() { return controller()->contactCache()->numberOfContactIdentities(); }

    std::shared_ptr<KLConnectorAppleAB> connector = std::make_shared<KLConnectorAppleAB>();
    std::shared_ptr<Links> links = std::make_shared<Links>();
};

TEST_F(KLConnectorAppleABTest, PeopleWithTheirTelephoneAndMessengerIdentities) {
    EXPECT_EQ(connector->title(), "iPhone Contacts");
    EXPECT_EQ(connector->identityClass(), &KLIdentityAppleAB::classObject());
    EXPECT_EQ(connector->importOptions(), unsigned(kKLContactImportOptionNoOverlapInFullImport));
    EXPECT_TRUE(connector->hasCapability(kKLCapabilitySendEmail));
    EXPECT_TRUE(connector->hasCapability(kKLCapabilityCallTelephone));
    EXPECT_TRUE(
        storetest::sameIdentities(connector->allUniqueIdentities(), {person(1), person(2)}));
    EXPECT_EQ(connector->allGroups(), std::set<std::string>{"Friends"});
    EXPECT_EQ(connector->numberOfUniqueIdentities(), 2u);
    EXPECT_EQ(connector->numberOfGroups(), 1u);

    const auto ann = connector->contactInformationForIdentity(person(1));
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->stringFor(kKLContactInfoFirstName), "Ann");
    EXPECT_EQ(ann->stringFor(kKLContactInfoLastName), "Appleseed");
    const auto others = KLContact::identitiesInDetails(*ann);
    struct Expected {
        const KLIdentityClass& kind;
        const char* rawID;
        const char* label;
    };
    const Expected expected[] = {
        {KLIdentityTelephone::classObject(), "+14155550100", "mobile"},
        {KLIdentityTelephone::classObject(), "+14155550101", "work"},
        {KLIdentityAIM::classObject(), "123456", "home"},  // ICQ is reached as AIM
        {KLIdentityAIM::classObject(), "annaim", "other"},
        {KLIdentityMSN::classObject(), "ann@msn.example", "work"},
        {KLIdentityZIM::classObject(), "ann_z", "other"},
    };
    ASSERT_EQ(others.size(), std::size(expected));  // the entry that is no number is skipped
    for (size_t i = 0; i < others.size(); ++i) {
        EXPECT_TRUE(others[i]->isMemberOfClass(expected[i].kind)) << i;
        EXPECT_EQ(others[i]->rawID(), expected[i].rawID) << i;
        EXPECT_EQ(others[i]->label(), expected[i].label) << i;
    }

    // Neither Jabber nor e-mail becomes an identity; groups and other identities give nothing.
    const auto bo = connector->contactInformationForIdentity(person(2));
    ASSERT_TRUE(bo);
    EXPECT_TRUE(KLContact::identitiesInDetails(*bo).empty());
    EXPECT_FALSE(bo->contains(kKLContactInfoLastName));
    EXPECT_TRUE(
        connector->contactInformationValueForKey(kKLContactInfoFirstName, person(3)).isNull());
    EXPECT_FALSE(connector->contactInformationForIdentity(KLIdentityZIM::initWithIdentifier("x")));

    os::Data picture{9};
    EXPECT_EQ(connector->urlForIcon(&picture, person(1)),
              "--kiteLink://userIcon/KLIdentityAppleAB/1");
    EXPECT_EQ(picture, (os::Data{1, 2, 3}));
    EXPECT_EQ(connector->urlForIcon(&picture, person(2)),
              "--kiteLink://userIcon/KLIdentityAppleAB/2");
    EXPECT_TRUE(picture.empty());
    EXPECT_EQ(connector->urlForIcon(&picture, KLIdentityZIM::initWithIdentifier("x")), "");
}

TEST_F(KLConnectorAppleABTest, SwitchedOffItListsNobodyButStillAnswers) {
    os::UserDefaults::standard().setBool(kKLConnectorAppleABActivePreference, false);
    EXPECT_TRUE(connector->allUniqueIdentities().empty());
    EXPECT_TRUE(connector->allGroups().empty());
    EXPECT_EQ(connector->numberOfUniqueIdentities() + connector->numberOfGroups(), 0u);
    EXPECT_TRUE(connector->contactInformationForIdentity(person(1)));
}

TEST_F(KLConnectorAppleABTest, IncrementalReadsFollowTheFile) {
    const auto before = os::Date::fromUnix(1796119200.0 - 60);  // a minute before the cards' date
    const auto after = before.addingTimeInterval(3600);
    EXPECT_TRUE(connector->updatedContactInformationForIdentity(person(1), before));
    EXPECT_FALSE(connector->updatedContactInformationForIdentity(person(1), after));
    EXPECT_TRUE(connector->updatedContactInformationForIdentity(person(1), std::nullopt));

    writeBook(std::string(kAnn).replace(std::string(kAnn).find("2026-12-01"), 10, "2026-12-09") +
              kBo);
    EXPECT_TRUE(connector->updatedContactInformationForIdentity(person(1), after));
    EXPECT_TRUE(
        storetest::sameIdentities(connector->updatedIdentitiesSinceDate(after), {person(1)}));
}

TEST_F(KLConnectorAppleABTest, DeletedPeopleGoOnlyWhenTheBookIsReadWhole) {
    sources = {connector};
    controller()->shouldStartInitialImport();
    finishImports();
    ASSERT_EQ(contacts(), 2u);

    // Bo is gone, but the file is cut short: nothing is deleted.
    writeBook(std::string(kAnn) + "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Cut");
    controller()->dataSourceInformOfIdentities(*connector, {});
    finishImports();
    EXPECT_EQ(contacts(), 2u);
    EXPECT_FALSE(connector->couldReadIdentities());

    // Read whole, the next incremental import removes Bo's contact.
    writeBook(kAnn);
    controller()->dataSourceInformOfIdentities(*connector, {});
    finishImports();
    EXPECT_EQ(contacts(), 1u);
}

TEST_F(KLConnectorAppleABTest, PeopleAddedToTheFileLaterArriveWithoutARestart) {
    sources = {connector};
    controller()->shouldStartInitialImport();
    finishImports();
    ASSERT_EQ(contacts(), 2u);

    // Another program adds Cy: the system reports the change, or the book
    // sees it when it next looks at the file.
    writeBook(std::string(kAnn) + kBo +
              "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ZELVO-RECORD-ID:4\r\nN:;Cy;;;\r\n"
              "TEL:+1 415 555 0199\r\nREV:2026-12-02T10:00:00Z\r\nEND:VCARD\r\n");
    advance(std::chrono::seconds(61));
    finishImports();
    EXPECT_EQ(contacts(), 3u);
}

TEST_F(KLConnectorAppleABTest, ActionsMailAndCallChoices) {
    std::vector<std::string> opened;
    ui::Application::sharedApplication().setOpenURLHandler([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto mail = KLIdentityEmail::initWithIdentifier("ann@example.org");
    connector->performCapability(kKLCapabilitySendEmail, mail);
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:ann@example.org"});

    auto number = KLIdentityTelephone::initWithIdentifier("+14155550100");
    connector->performCapability(kKLCapabilityCallTelephone, number);
    EXPECT_EQ(connector->numberToCall(), "+14155550100");
    ASSERT_FALSE(connector->actionSheetButtons().empty());
    EXPECT_EQ(connector->actionSheetButtons()[0].actionType,
              KLConnectorAppleABAction::kCallThroughService);
    ui::ActionSheet sheet("", nullptr, "Cancel", "", {"Zelvo! Voice"});
    connector->actionSheetClickedButtonAtIndex(sheet, sheet.firstOtherButtonIndex());
    EXPECT_EQ(links->calls, std::vector<std::string>{"+14155550100"});
    EXPECT_TRUE(connector->numberToCall().empty());

    // Cancelling places no call and forgets the number.
    connector->performCapability(kKLCapabilityCallTelephone, number);
    connector->actionSheetClickedButtonAtIndex(sheet, sheet.cancelButtonIndex());
    EXPECT_EQ(links->calls.size(), 1u);
    EXPECT_TRUE(connector->numberToCall().empty());
    EXPECT_TRUE(connector->actionSheetButtons().empty());

    // No calling service and no telephony: the "not supported" alert, no choices.
    links->flags = 0;
    connector->performCapability(kKLCapabilityCallTelephone, number);
    EXPECT_TRUE(connector->actionSheetButtons().empty());
    ui::Application::sharedApplication().setOpenURLHandler(nullptr);
}

}  // namespace

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/controllers/KLContactControllerTruthSource.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/NotificationCenter.h"
#include "tests/app/model/controllers/ControllersFixture.h"

namespace {

using controllerstest::FakeSource;
using controllerstest::person;

class KLContactImportTest : public controllerstest::ControllersFixture {
  protected:
    // Counts the changed-contact notifications by first name.
    void countChanges() {
        changes_ = os::NotificationCenter::defaultCenter().addObserver(
            KLContactDidChangeNotification, nullptr, [this](const os::Notification& n) {
                std::lock_guard lock(mutex_);
                changed.push_back(n.objectAs<KLContact>()->firstName());
            });
    }
    size_t contacts() { return controller()->contactCache()->numberOfContactIdentities(); }

    std::mutex mutex_;
    std::vector<std::string> changed;
    os::ObserverToken changes_;
};

std::shared_ptr<KLIdentity> mobile(const std::string& number) {
    auto phone = KLIdentityTelephone::identityWithIdentifier(number);
    phone->setLabel(kKLIdentityLabelMobile);
    return phone;
}

TEST_F(KLContactImportTest, ImportsAndMergesASourceWithOverlaps) {
    auto book = std::make_shared<FakeSource>(kKLConnectorAppleABName);
    auto messenger = std::make_shared<FakeSource>(kKLConnectorIMZelvoName);
    messenger->deliveredClass = &KLIdentityZIM::classObject();
    auto buddy = [&](int i, const std::string& first) {
        const std::string n = std::to_string(i);
        auto zim = KLIdentityZIM::identityWithIdentifier("buddy" + n);
        messenger->addPerson(zim, {zim, mobile("+1415555" + std::to_string(1000 + i))},
                             person((first + n).c_str(), nullptr, {}));
    };
    // 100 people of the address book with a mail address and a mobile
    // number; 50 of them are also buddies, known by the same mobile number.
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        book->addPerson({KLIdentityEmail::identityWithIdentifier("p" + n + "@example.org"),
                         mobile("+1415555" + std::to_string(1000 + i))},
                        person(("Book" + n).c_str(), "Person", {}));
        if (i % 2 == 0) {
            buddy(i, "Buddy");
        }
    }
    sources = {messenger, book};
    countChanges();
    controller()->shouldStartInitialImport();
    finishImports();

    EXPECT_EQ(contacts(), 100u);
    // A full import announces nothing; the messenger's names win over the
    // store's record of the address book.
    EXPECT_TRUE(changed.empty());
    auto contact = controller()->coalescedContactWithIdentity(
        KLIdentityZIM::identityWithIdentifier("buddy42"));
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->firstName(), "Buddy42");
    EXPECT_EQ(contact->identities().size(), 3u);

    // The initial import completed and is recorded.
    EXPECT_TRUE(controller()->initialImportStatus());
    EXPECT_TRUE(controller()->lastImportDate(*book));

    // An update of the messenger: one changed contact per buddy reported.
    buddy(4, "Robin");
    buddy(6, "Robin");
    messenger->updated = {KLIdentityZIM::identityWithIdentifier("buddy4"),
                          KLIdentityZIM::identityWithIdentifier("buddy6")};
    advance(std::chrono::hours(1));
    controller()->dataSourceInformOfIdentities(*messenger, {});
    finishImports();
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"Robin4", "Robin6"}));
    EXPECT_EQ(contacts(), 100u);
}

TEST_F(KLContactImportTest, AnImportStoredInSeveralPasses) {
    auto book = std::make_shared<FakeSource>(kKLConnectorAppleABName);
    KLIdentitySet all;
    for (int i = 0; i < 40; ++i) {
        const auto mail =
            KLIdentityEmail::identityWithIdentifier("p" + std::to_string(i) + "@x.org");
        const auto phone = mobile("+1415555" + std::to_string(2000 + i));
        book->addPerson({mail, phone}, person("P", std::to_string(i).c_str(), {}));
        all.insert(mail);
        all.insert(phone);
    }
    KLContactController::Settings settings;
    settings.importPassSize = 7;
    KLContactController small(settings);
    countChanges();
    EXPECT_TRUE(small._collectIdentities(all, *book, kKLContactImportModeNewAndUpdated));
    EXPECT_EQ(small.contactCache()->numberOfContactIdentities(), 40u);
    EXPECT_TRUE(small.lastImportDate(*book));
    // Stored again unchanged, nothing is announced.
    changed.clear();
    EXPECT_TRUE(small._collectIdentities(all, *book, kKLContactImportModeNewAndUpdated));
    EXPECT_TRUE(changed.empty());
}

TEST_F(KLContactImportTest, InformModesAndOnePendingOperationPerSource) {
    auto source = std::make_shared<FakeSource>(kKLConnectorAppleABName);
    sources = {source};
    auto* queue = controller()->contactOperationsQueue();
    struct Case {
        std::optional<double> hoursAgo;
        int32_t mode;
    };
    for (const Case c : {Case{std::nullopt, 0}, Case{5, 0}, Case{3, 1}}) {
        controller()->setLastImportDate(
            *source, c.hoursAgo
                         ? std::optional(os::Date::now().addingTimeInterval(-*c.hoursAgo * 3600))
                         : std::nullopt);
        queue->setSuspended(true);
        controller()->dataSourceInformOfIdentities(*source, {});
        controller()->dataSourceInformOfIdentities(*source, {});
        ASSERT_EQ(queue->operationCount(), 1u);
        auto op = std::dynamic_pointer_cast<KLContactImportOperation>(queue->operations()[0]);
        EXPECT_EQ(op->mode(), c.mode);
        finishImports();
    }
}

TEST_F(KLContactImportTest, SourceOptions) {
    const auto zim = KLIdentityZIM::identityWithIdentifier("ann");
    auto noCreation =
        std::make_shared<FakeSource>("Quiet", kKLContactImportOptionNoContactCreation);
    noCreation->addPerson({zim}, person("Ann", nullptr, {}));
    EXPECT_TRUE(controller()->_collectIdentities({zim}, *noCreation, kKLContactImportModeFull));
    EXPECT_EQ(contacts(), 0u);

    // Without the overlap, two records sharing a mail address stay two
    // contacts in a full import.
    auto book = std::make_shared<FakeSource>(kKLConnectorAppleABName,
                                             kKLContactImportOptionNoOverlapInFullImport);
    const auto shared = KLIdentityEmail::identityWithIdentifier("family@example.org");
    book->addPerson({KLIdentityTelephone::identityWithIdentifier("+14155550001"), shared},
                    person("Ann", nullptr, {}));
    book->addPerson({KLIdentityTelephone::identityWithIdentifier("+14155550002")},
                    person("Bo", nullptr, {}));
    EXPECT_TRUE(controller()->_collectIdentities(
        {KLIdentityTelephone::identityWithIdentifier("+14155550001"),
         KLIdentityTelephone::identityWithIdentifier("+14155550002")},
        *book, kKLContactImportModeFull));
    EXPECT_EQ(contacts(), 2u);
}

TEST_F(KLContactImportTest, DeletionsOnlyFromASourceThatCouldBeRead) {
    auto book = std::make_shared<FakeSource>(kKLConnectorAppleABName);
    const auto mail = KLIdentityEmail::identityWithIdentifier("ann@example.org");
    book->addPerson({mail}, person("Ann", nullptr, {}));
    sources = {book};
    controller()->shouldStartInitialImport();
    finishImports();
    ASSERT_EQ(contacts(), 1u);

    for (bool readable : {false, true}) {
        book->readable = readable;
        book->deletedInNextImport = {mail};
        controller()->dataSourceInformOfIdentities(*book, {});
        finishImports();
        EXPECT_EQ(contacts(), readable ? 0u : 1u);
    }
}

TEST_F(KLContactImportTest, AnIdentityRefusedByTheTruthSourceGetsItsOwnContact) {
    auto book = std::make_shared<FakeSource>(kKLConnectorAppleABName);
    const auto home = KLIdentityEmail::identityWithIdentifier("home@example.org");
    book->addPerson({KLIdentityTelephone::identityWithIdentifier("+14155550001"), home},
                    person("Ann", nullptr, {}));
    EXPECT_TRUE(controller()->_collectIdentities({home}, *book, kKLContactImportModeFull));
    auto other = std::make_shared<FakeSource>(kKLConnectorIMZelvoName);
    const auto zim = KLIdentityZIM::identityWithIdentifier("bo");
    other->addPerson({zim, home}, person("Bo", nullptr, {}));
    std::shared_ptr<KLContact> contact;
    controller()->_collectContactWithIdentity(zim, std::nullopt, other.get(),
                                              kKLContactImportModeNewAndUpdated, &contact, 0);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contacts(), 2u);
    EXPECT_EQ(contact->firstName(), "Bo");
}

// A write the store refuses (here: a trigger of another connection refuses
// every change of a contact's names) is logged, and the change it would
// have made is announced to nobody; the next write that is stored is.
TEST_F(KLContactImportTest, AWriteTheStoreRefusesIsLoggedAndAnnouncesNothing) {
    auto messenger = std::make_shared<FakeSource>(kKLConnectorIMZelvoName);
    const auto zim = KLIdentityZIM::identityWithIdentifier("ann");
    messenger->addPerson({zim}, person("Ann", nullptr, {}));
    ASSERT_TRUE(controller()->_collectIdentities({zim}, *messenger, kKLContactImportModeFull));
    ASSERT_EQ(contacts(), 1u);
    countChanges();

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(controller()->contactCache()->databasePath().c_str(), &other),
              SQLITE_OK);
    auto exec = [&](const char* sql) {
        return sqlite3_exec(other, sql, nullptr, nullptr, nullptr);
    };
    ASSERT_EQ(exec("CREATE TRIGGER refuse_names BEFORE UPDATE ON contacts "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              SQLITE_OK);
    messenger->addPerson({zim}, person("Anna", nullptr, {}));
    for (const bool inAPass : {false, true}) {
        testing::internal::CaptureStderr();
        if (inAPass) {
            EXPECT_FALSE(controller()->_collectIdentities({zim}, *messenger,
                                                          kKLContactImportModeNewAndUpdated));
        } else {
            controller()->_collectContactWithIdentity(
                zim, std::nullopt, messenger.get(), kKLContactImportModeNewAndUpdated, nullptr, 0);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("the merged contact of " + zim->identifier() + " was not stored"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(changed.empty()) << (inAPass ? "in a pass" : "alone");
        EXPECT_EQ(controller()->coalescedContactWithIdentity(zim)->firstName(), "Ann");
    }

    ASSERT_EQ(exec("DROP TRIGGER refuse_names"), SQLITE_OK);
    sqlite3_close(other);
    controller()->_collectContactWithIdentity(zim, std::nullopt, messenger.get(),
                                              kKLContactImportModeNewAndUpdated, nullptr, 0);
    EXPECT_EQ(changed, (std::vector<std::string>{"Anna"}));
    EXPECT_EQ(controller()->coalescedContactWithIdentity(zim)->firstName(), "Anna");
}

}  // namespace

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/controllers/KLContactControllerTruthSource.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheContactsWorkingSet.h"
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

// The writing statements (INSERT, UPDATE, DELETE) a store's connection
// runs while the log lives, each by its text (values never are in it).
class WriteLog {
  public:
    explicit WriteLog(KLDataCacheContacts& store) : db_(store.database()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &WriteLog::trace, this);
    }
    ~WriteLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    WriteLog(const WriteLog&) = delete;
    WriteLog& operator=(const WriteLog&) = delete;

    // The writes whose text names the table ("contacts" followed by a
    // blank, so that "contacts" matches that table alone).
    size_t writesTo(const std::string& table) {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(
            writes_.begin(), writes_.end(),
            [&](const std::string& sql) { return (sql + " ").find(table + " ") != sql.npos; }));
    }
    size_t writes() {
        std::lock_guard lock(mutex_);
        return writes_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        writes_.clear();
    }

  private:
    static int trace(unsigned, void* self, void* statement, void*) {
        const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql.starts_with("INSERT") || sql.starts_with("UPDATE") || sql.starts_with("DELETE")) {
            auto* log = static_cast<WriteLog*>(self);
            std::lock_guard lock(log->mutex_);
            log->writes_.push_back(sql);
        }
        return 0;
    }

    sqlite3* db_;
    std::mutex mutex_;
    std::vector<std::string> writes_;
};

os::Dictionary withGroups(os::Dictionary info, const std::vector<std::string>& groups) {
    os::Array names;
    for (const auto& group : groups) {
        names.emplace_back(group);
    }
    info.set(kKLContactInfoOrganizationalTags, os::Value(std::move(names)));
    return info;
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

// A full import stores each person of the source in one go: the contact
// that its first identity makes holds what merging the record of the
// others leaves (the display name the merge makes), so that they write
// nothing, and an incremental import of the same source afterwards finds
// nothing to store. A record of one identity is stored as it comes.
TEST_F(KLContactImportTest, AFullImportStoresEachPersonAsItsMergeLeavesIt) {
    auto book = std::make_shared<FakeSource>(kKLConnectorAppleABName);
    struct Case {
        const char* first;
        const char* last;
        std::vector<std::shared_ptr<KLIdentity>> identities;
        std::vector<std::string> groups;
        // The display name stored; none: no display name.
        std::optional<std::string> displayName;
    };
    const std::vector<Case> cases = {
        {"Ann",
         "Lee",
         {KLIdentityZIM::identityWithIdentifier("ann"),
          KLIdentityEmail::identityWithIdentifier("ann@example.org"), mobile("+14155550101")},
         {"Family", "Golf"},
         "Ann Lee"},
        // Without names the merge names the contact after its messenger ID.
        {nullptr,
         nullptr,
         {mobile("+14155550102"), KLIdentityZIM::identityWithIdentifier("bo.zim")},
         {},
         "bo.zim"},
        {"Cy", nullptr, {mobile("+14155550103")}, {"Work"}, std::nullopt},
    };
    KLIdentitySet all;
    size_t identities = 0;
    for (const auto& c : cases) {
        const KLIdentitySet set(c.identities.begin(), c.identities.end());
        book->addPerson(set, withGroups(person(c.first, c.last, {}), c.groups));
        all.insert(set.begin(), set.end());
        identities += set.size();
    }
    auto store = controller()->contactCache();
    WriteLog log(*store);
    ASSERT_TRUE(controller()->_collectIdentities(all, *book, kKLContactImportModeFull));

    EXPECT_EQ(contacts(), cases.size());
    // One row per contact, identity and group, each written once.
    size_t groups = 0;
    for (const auto& c : cases) {
        groups += c.groups.size();
    }
    EXPECT_EQ(log.writesTo("contacts"), cases.size());
    EXPECT_EQ(log.writesTo("group_members"), groups);
    EXPECT_EQ(log.writes(), cases.size() + identities + groups);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identities.front()->identifier());
        const auto master = store->contactIdentityForIdentity(c.identities.front());
        ASSERT_TRUE(master);
        const auto stored = store->cachedContactInformationForContactIdentity(master, true);
        ASSERT_TRUE(stored);
        const os::Value* name = stored->get(kKLContactInfoDisplayName);
        EXPECT_EQ(name ? std::optional(name->toString()) : std::nullopt, c.displayName);
        EXPECT_EQ(KLContact::identitiesInDetails(*stored).size(), c.identities.size());
        EXPECT_EQ(store->groupNamesForContactIdentity(master),
                  std::set<std::string>(c.groups.begin(), c.groups.end()));
    }

    // The merged contacts are what merging again makes of them: only the
    // contact of one identity gets its display name, from its first merge.
    log.clear();
    ASSERT_TRUE(controller()->_collectIdentities(all, *book, kKLContactImportModeNewAndUpdated));
    EXPECT_EQ(log.writes(), 1u);
    EXPECT_EQ(log.writesTo("contacts"), 1u);
    const auto cy = store->cachedContactInformationForContactIdentity(
        store->contactIdentityForIdentity(cases.back().identities.front()));
    ASSERT_TRUE(cy && cy->get(kKLContactInfoDisplayName));
    EXPECT_EQ(cy->get(kKLContactInfoDisplayName)->toString(), "Cy");
}

// What the store holds for each identity: the names of its contact and
// the contact's identities (class, identifier, label) in order, the
// contacts' own identifiers left out; and the number of contacts.
std::vector<std::string> storedPeople(KLDataCacheContacts& store,
                                      const std::vector<std::shared_ptr<KLIdentity>>& identities) {
    std::vector<std::string> out;
    for (const auto& identity : identities) {
        std::string line = identity->identifier() + " ->";
        const auto master = store.contactIdentityForIdentity(identity);
        const auto stored =
            master ? store.cachedContactInformationForContactIdentity(master, true) : std::nullopt;
        if (stored) {
            for (const char* key :
                 {kKLContactInfoDisplayName, kKLContactInfoFirstName, kKLContactInfoLastName}) {
                line += " " + stored->stringFor(key, "-");
            }
            std::vector<std::string> held;
            for (const auto& other : KLContact::identitiesInDetails(*stored)) {
                held.push_back(other->className() + " " + other->identifier() + " " +
                               other->label());
            }
            std::sort(held.begin(), held.end());
            for (const auto& h : held) {
                line += " [" + h + "]";
            }
        }
        out.push_back(std::move(line));
    }
    out.push_back(std::to_string(store.numberOfContactIdentities()) + " contacts");
    return out;
}

// An import in passes stores what the same steps store one at a time
// outside a pass, where each asks the store itself. Its people have three
// identities each, so that the later ones of a person meet the contact
// unchanged since an earlier one merged into it; among them, people
// without a first name, whose e-mail addresses and home numbers the truth
// source keeps apart however the messenger ID before them merged.
TEST_F(KLContactImportTest, AnImportInPassesStoresWhatItsStepsStoreOneAtATime) {
    FakeSource book(kKLConnectorAppleABName);
    KLIdentitySet all;
    // The identities of the people without a first name, each with
    // whether the truth source keeps it apart.
    std::vector<std::vector<std::pair<std::shared_ptr<KLIdentity>, bool>>> nameless;
    const int people = 60;
    for (int i = 0; i < people; ++i) {
        const std::string n = std::to_string(i);
        const std::string number = "+1415555" + std::to_string(3000 + i);
        const auto phone =
            i % 2 ? mobile(number) : KLIdentityTelephone::identityWithIdentifier(number);
        const auto mail = KLIdentityEmail::identityWithIdentifier("p" + n + "@example.org");
        const auto zim = KLIdentityZIM::identityWithIdentifier("user" + n);
        const char* first = i % 3 == 0 ? nullptr : "Ann";
        book.addPerson({zim, mail, phone}, person(first, ("L" + n).c_str(), {}));
        all.insert({zim, mail, phone});
        if (!first) {
            nameless.push_back({{zim, false}, {mail, true}, {phone, i % 2 == 0}});
        }
    }
    const std::vector<std::shared_ptr<KLIdentity>> order(all.begin(), all.end());
    // The data meets the case in question at least once: an identity kept
    // apart comes after two that merge (the first made the contact, the
    // second found it stored as its merge made it).
    const auto at = [&](const std::shared_ptr<KLIdentity>& identity) {
        return std::find(order.begin(), order.end(), identity) - order.begin();
    };
    size_t keptApartLast = 0;
    for (auto identities : nameless) {
        std::sort(identities.begin(), identities.end(),
                  [&](const auto& a, const auto& b) { return at(a.first) < at(b.first); });
        keptApartLast += !identities[1].second && identities[2].second;
    }
    ASSERT_GT(keptApartLast, 0u);
    for (const int32_t mode : {kKLContactImportModeFull, kKLContactImportModeNewAndUpdated}) {
        SCOPED_TRACE(mode);
        KLContactController::Settings settings;
        settings.importPassSize = 10;
        auto run = [&](bool inPasses) {
            KLContactController c(settings);
            if (inPasses) {
                EXPECT_TRUE(c._collectIdentities(all, book, mode));
            } else {
                for (const auto& identity : order) {
                    c._collectContactWithIdentity(identity, std::nullopt, &book, mode, nullptr,
                                                  book.importOptions());
                }
            }
            return storedPeople(*c.contactCache(), order);
        };
        userName = "passes" + std::to_string(mode);
        KLDataCacheContacts::dispose();
        const auto inPasses = run(true);
        userName = "steps" + std::to_string(mode);
        KLDataCacheContacts::dispose();
        const auto oneAtATime = run(false);
        EXPECT_EQ(inPasses, oneAtATime);
        // Every person was stored, with contacts of their own for what was
        // kept apart.
        EXPECT_GT(std::stoul(inPasses.back()), static_cast<unsigned long>(people));
    }
}

// As an address book lists its people, one identity each with the others
// in its record: the contacts a pass stored are let go at its end, and a
// person of a later pass whose record shares a number or an address with
// one of them finds that contact in the store as a step alone would; the
// import in passes stores what its steps store one at a time, every person
// once.
TEST_F(KLContactImportTest, ALaterPassFindsTheContactsAnEarlierPassStoredAndLetGo) {
    FakeSource book(kKLConnectorAppleABName);
    KLIdentitySet all;
    const int people = 40;
    for (int i = 0; i < people; ++i) {
        const std::string n = std::to_string(i);
        // Each number twice, each address thrice: the sharers fall in
        // different passes whatever the set's order.
        const auto phone = mobile("+1415555" + std::to_string(4000 + i % 20));
        const auto mail =
            KLIdentityEmail::identityWithIdentifier("p" + std::to_string(i % 13) + "@example.org");
        const auto zim = KLIdentityZIM::identityWithIdentifier("user" + n);
        book.addPerson(zim, {zim, mail, phone}, person("Ann", ("L" + n).c_str(), {}));
        all.insert(zim);
    }
    const std::vector<std::shared_ptr<KLIdentity>> order(all.begin(), all.end());
    KLContactController::Settings settings;
    settings.importPassSize = 6;
    auto run = [&](bool inPasses) {
        KLContactController c(settings);
        if (inPasses) {
            EXPECT_TRUE(c._collectIdentities(all, book, kKLContactImportModeFull));
        } else {
            for (const auto& identity : order) {
                c._collectContactWithIdentity(identity, std::nullopt, &book,
                                              kKLContactImportModeFull, nullptr,
                                              book.importOptions());
            }
        }
        return storedPeople(*c.contactCache(), order);
    };
    userName = "passes";
    KLDataCacheContacts::dispose();
    const uint64_t hashedBefore = KLDataCacheContactsWorkingSet::identitiesHashedToCome();
    const auto inPasses = run(true);
    // What is to come after each pass is kept from pass to pass: each
    // identity is hashed for it once, not again at the end of every pass
    // before its own.
    EXPECT_EQ(KLDataCacheContactsWorkingSet::identitiesHashedToCome() - hashedBefore, all.size());
    userName = "steps";
    KLDataCacheContacts::dispose();
    const auto oneAtATime = run(false);
    EXPECT_EQ(inPasses, oneAtATime);
    // Every person's messenger ID is stored under a contact.
    for (size_t i = 0; i + 1 < inPasses.size(); ++i) {
        EXPECT_NE(inPasses[i].find("Ann"), std::string::npos) << inPasses[i];
    }
}

// A merge rewrites a contact's groups when the record names other groups
// than those stored, and leaves the group rows alone when it names the
// same ones.
TEST_F(KLContactImportTest, AMergeWritesTheGroupsOnlyWhenTheyChanged) {
    auto book = std::make_shared<FakeSource>(kKLConnectorAppleABName);
    const auto zim = KLIdentityZIM::identityWithIdentifier("dee");
    const KLIdentitySet both = {zim, mobile("+14155550104")};
    book->addPerson(both, withGroups(person("Dee", "Ray", {}), {"Work"}));
    ASSERT_TRUE(controller()->_collectIdentities(both, *book, kKLContactImportModeFull));
    auto store = controller()->contactCache();
    const auto master = store->contactIdentityForIdentity(zim);
    ASSERT_TRUE(master);

    struct Case {
        const char* first;
        std::vector<std::string> groups;
        size_t groupWrites;
    };
    for (const Case& c : {Case{"Dee", {"Work", "Golf"}, 3}, Case{"Didi", {"Golf", "Work"}, 0},
                          Case{"Didi", {"Golf"}, 2}, Case{"Dee", {}, 1}}) {
        SCOPED_TRACE(c.first + std::string(" ") + std::to_string(c.groups.size()));
        book->addPerson(both, withGroups(person(c.first, "Ray", {}), c.groups));
        WriteLog log(*store);
        ASSERT_TRUE(
            controller()->_collectIdentities({zim}, *book, kKLContactImportModeNewAndUpdated));
        EXPECT_EQ(log.writesTo("group_members"), c.groupWrites);
        EXPECT_EQ(store->groupNamesForContactIdentity(master),
                  std::set<std::string>(c.groups.begin(), c.groups.end()));
        EXPECT_EQ(controller()->coalescedContactWithIdentity(zim)->firstName(), c.first);
    }
}

TEST_F(KLContactImportTest, InformModesAndOnePendingOperationPerSource) {
    auto source = std::make_shared<FakeSource>(kKLConnectorAppleABName);
    sources = {source};
    auto* queue = controller()->contactOperationsQueue();
    struct Case {
        std::optional<double> hoursAgo;
        int32_t mode;
    };
    for (const Case& c : {Case{std::nullopt, 0}, Case{5, 0}, Case{3, 1}}) {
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

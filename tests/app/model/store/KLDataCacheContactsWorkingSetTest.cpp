#include "app/model/store/KLDataCacheContactsWorkingSet.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <set>

#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "tests/app/model/store/StoreFixture.h"

namespace {

using storetest::information;

std::shared_ptr<KLIdentity> zimIdentity(const std::string& id) {
    return KLIdentityZIM::identityWithIdentifier(id);
}
std::shared_ptr<KLIdentity> emailIdentity(const std::string& address) {
    return KLIdentityEmail::identityWithIdentifier(address);
}
std::shared_ptr<KLIdentity> mobile(const std::string& number) {
    auto identity = KLIdentityTelephone::identityWithIdentifier(number);
    identity->setLabel(kKLIdentityLabelMobile);
    return identity;
}

std::string identifierOf(const std::shared_ptr<KLIdentityContact>& contact) {
    return contact ? contact->identifier() : "(none)";
}

std::string identifierOf(const std::shared_ptr<KLIdentity>& identity) {
    return identity ? identity->className() + ":" + identity->identifier() + ":" + identity->label()
                    : "(none)";
}

// The identities information lists, with their labels, in order.
std::multiset<std::string> listed(const os::Dictionary& info) {
    std::multiset<std::string> out;
    for (const auto& identity : KLContact::identitiesInDetails(info)) {
        out.insert(identifierOf(identity));
    }
    return out;
}

// The working set answers each lookup as the store does, and its writes
// leave the store as the store's own would.
class KLDataCacheContactsWorkingSetTest : public storetest::StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = KLDataCacheContacts::defaultCache();
        ASSERT_TRUE(store->isOpen());
    }

    std::shared_ptr<KLIdentityContact> add(const os::Dictionary& info) {
        auto contact = std::make_shared<KLIdentityContact>();
        EXPECT_TRUE(store->addContactIdentity(contact, info));
        return contact;
    }

    // Every lookup the merge makes, through the rows and through the store.
    void expectSameAnswers(KLDataCacheContactsWorkingSet& rows,
                           const std::vector<KLIdentitySet>& sets) {
        for (const auto& set : sets) {
            for (const auto& identity : set) {
                SCOPED_TRACE(identity->identifier());
                const auto contact = rows.contactIdentityForIdentity(identity);
                EXPECT_EQ(identifierOf(contact),
                          identifierOf(store->contactIdentityForIdentity(identity)));
                const auto cached = rows.cachedContactInformation(contact);
                const auto stored =
                    store->cachedContactInformationForContactIdentity(contact, true, false);
                ASSERT_EQ(cached.has_value(), stored.has_value());
                if (cached) {
                    EXPECT_EQ(cached->size(), stored->size());
                    for (const auto& [key, value] : *stored) {
                        if (key == kKLContactInfoOtherIdentities) {
                            EXPECT_EQ(listed(*cached), listed(*stored));
                        } else {
                            EXPECT_EQ(cached->get(key) ? *cached->get(key) : os::Value(), value)
                                << key;
                        }
                    }
                }
            }
            std::shared_ptr<KLIdentity> matchedByRows, matchedByStore;
            EXPECT_EQ(
                identifierOf(rows.contactIdentityForUniqueIdentitiesFromSet(set, &matchedByRows)),
                identifierOf(
                    store->contactIdentityForUniqueIdentitiesFromSet(set, &matchedByStore)));
            EXPECT_EQ(identifierOf(matchedByRows), identifierOf(matchedByStore));
        }
        // The answers came from the rows.
        EXPECT_TRUE(rows.isLoaded());
    }

    std::shared_ptr<KLDataCacheContacts> store;
};

TEST_F(KLDataCacheContactsWorkingSetTest, LookupsAnswerAsTheStoreDoes) {
    // The cases the set lookup distinguishes: table order, an identifier
    // in another kind's table, case, the parts of an address left out, an
    // identifier under two contacts, an identity without a contact.
    add(information("Mail", "Ann", nullptr, {emailIdentity("ann@x.y"), mobile("5550001")}));
    add(information("IM", nullptr, "Bo", {zimIdentity("ann@x.y"), zimIdentity("bo")}));
    add(information("Street", nullptr, nullptr, {zimIdentity("Case")}));
    // A part of an address, as a file from elsewhere may hold one.
    execute(store->databasePath(),
            "INSERT INTO identities (identifier, label, masterrowid, classname) SELECT 'Main@St', "
            "'', id, 'KLIdentityStreet1' FROM contacts WHERE displayname = 'Street'");
    add(information("Twice A", nullptr, nullptr, {emailIdentity("twice@x.y")}));
    add(information("Twice B", nullptr, nullptr, {emailIdentity("twice@x.y")}));
    ASSERT_TRUE(store->addIdentity(zimIdentity("loose")));
    const std::vector<KLIdentitySet> sets = {
        {emailIdentity("ann@x.y"), mobile("5550001")},
        {emailIdentity("ANN@X.Y")},
        {zimIdentity("case"), emailIdentity("Main@St")},
        {emailIdentity("main@st")},
        {emailIdentity("twice@x.y"), mobile("5550009")},
        {zimIdentity("loose"), zimIdentity("unknown")},
        {emailIdentity("nobody@x.y")},
    };
    std::vector<std::shared_ptr<KLIdentity>> everyone;
    for (const auto& set : sets) {
        everyone.insert(everyone.end(), set.begin(), set.end());
    }
    // A few identities read by index probes, the others on first use; or
    // as many as the store has rows, read in one pass over the tables.
    for (const auto& first :
         {std::vector<std::shared_ptr<KLIdentity>>{emailIdentity("ann@x.y"), zimIdentity("bo")},
          everyone}) {
        SCOPED_TRACE(first.size());
        KLDataCache::Batch batch(*store);
        KLDataCacheContactsWorkingSet rows(*store);
        rows.load(first);
        ASSERT_TRUE(rows.isLoaded());
        expectSameAnswers(rows, sets);
        EXPECT_TRUE(batch.commit());
    }
}

TEST_F(KLDataCacheContactsWorkingSetTest, WritesKeepTheRowsAsTheStoreHoldsThem) {
    auto old = add(information("Old", "Old", nullptr, {emailIdentity("old@x.y")}));
    KLDataCache::Batch batch(*store);
    KLDataCacheContactsWorkingSet rows(*store);
    rows.load({emailIdentity("old@x.y"), zimIdentity("new")});
    auto made = rows.makeContact();
    EXPECT_FALSE(rows.cachedContactInformation(made));
    ASSERT_TRUE(
        rows.addContactIdentity(made, information(nullptr, "New", "Person", {zimIdentity("new")})));
    // A second label for the same identifier replaces the row.
    auto relabelled = emailIdentity("old@x.y");
    relabelled->setLabel("work");
    const auto stored = rows.cachedContactInformation(old);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(rows.updateContactIdentity(
        old, information("Old One", "Old", "One", {relabelled, mobile("5550002")}), &*stored));
    ASSERT_TRUE(rows.addIdentity(zimIdentity("NEW-2"), made));
    ASSERT_TRUE(rows.addIdentity(zimIdentity("without"), nullptr));
    ASSERT_TRUE(rows.isLoaded());
    expectSameAnswers(rows, {{emailIdentity("old@x.y"), mobile("5550002")},
                             {zimIdentity("new"), zimIdentity("new-2")},
                             {zimIdentity("without")}});
    EXPECT_TRUE(batch.commit());
}

// A contact's stamp stays while nothing changes its rows, and each write
// of them gives it one never given before, leaving the other contacts'
// alone; without rows to answer for it there is none.
TEST_F(KLDataCacheContactsWorkingSetTest, AContactsStampChangesWithEachWriteOfItsRows) {
    auto ann = add(information("Ann", "Ann", nullptr, {emailIdentity("ann@x.y")}));
    auto bo = add(information("Bo", "Bo", nullptr, {zimIdentity("bo")}));
    KLDataCache::Batch batch(*store);
    KLDataCacheContactsWorkingSet rows(*store);
    EXPECT_FALSE(rows.contactStamp(ann));
    rows.load({emailIdentity("ann@x.y"), zimIdentity("bo")});
    auto stamp = [&](const std::shared_ptr<KLIdentityContact>& contact) {
        const auto s = rows.contactStamp(contact);
        EXPECT_TRUE(s);
        return s.value_or(0);
    };
    const uint64_t annAt = stamp(ann);
    const uint64_t boAt = stamp(bo);
    EXPECT_NE(annAt, boAt);
    // Lookups change nothing.
    EXPECT_EQ(identifierOf(rows.contactIdentityForIdentity(emailIdentity("ann@x.y"))),
              identifierOf(ann));
    EXPECT_TRUE(rows.cachedContactInformation(ann));
    EXPECT_EQ(stamp(ann), annAt);
    const std::pair<const char*, std::function<bool()>> writes[] = {
        {"an identity", [&] { return rows.addIdentity(mobile("5550003"), ann); }},
        {"the record, merged",
         [&] {
             const auto stored = rows.cachedContactInformation(ann);
             return stored && rows.updateContactIdentity(
                                  ann, information("Ann B", "Ann", "B", {emailIdentity("ann@x.y")}),
                                  &*stored);
         }},
        {"the record as it comes",
         [&] {
             return rows.addContactIdentity(
                 ann, information("Ann C", "Ann", "C", {emailIdentity("ann@x.y")}));
         }},
    };
    std::set<uint64_t> given = {annAt, boAt};
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(write());
        EXPECT_TRUE(given.insert(stamp(ann)).second);
        EXPECT_EQ(stamp(bo), boAt);
    }
    rows.discard();
    EXPECT_FALSE(rows.contactStamp(ann));
    EXPECT_TRUE(batch.commit());
}

// The rows know the groups of the contacts they read (by index probes or
// in one pass over the tables), and a merge that names the same groups
// leaves the group rows alone; one that names others, or a contact whose
// rows name a group twice, gets them written again.
TEST_F(KLDataCacheContactsWorkingSetTest, GroupRowsAreWrittenOnlyWhenTheyChange) {
    auto ann = add(information(nullptr, "Ann", nullptr, {zimIdentity("ann")}, {"Work", "Golf"}));
    auto bo = add(information(nullptr, "Bo", nullptr, {zimIdentity("bo")}, {"Work"}));
    for (int i = 0; i < 10; ++i) {
        add(information(nullptr, "Other", nullptr, {zimIdentity("other" + std::to_string(i))}));
    }
    // Bo's group a second time, under his identifier in other case.
    execute(store->databasePath(),
            "INSERT INTO group_members (identifier, group_name) "
            "SELECT upper(identifier), 'Work' FROM contacts WHERE firstname = 'Bo'");
    struct Case {
        std::shared_ptr<KLIdentityContact> contact;
        os::Dictionary information;
        // Rows inserted, updated and deleted.
        int64_t changes;
        std::set<std::string> groups;
    };
    const std::vector<Case> cases = {
        {ann,
         information(nullptr, "Anna", nullptr, {zimIdentity("ann")}, {"Golf", "Work"}),
         1,
         {"Golf", "Work"}},
        {ann,
         information(nullptr, "Anna", nullptr, {zimIdentity("ann")}, {"Golf"}),
         1 + 2 + 1,
         {"Golf"}},
        {bo,
         information(nullptr, "Bo", nullptr, {zimIdentity("bo")}, {"Work"}),
         1 + 2 + 1,
         {"Work"}},
    };
    for (const auto& first :
         {std::vector<std::shared_ptr<KLIdentity>>{zimIdentity("ann"), zimIdentity("bo")},
          std::vector<std::shared_ptr<KLIdentity>>{}}) {
        SCOPED_TRACE(first.size());
        // Rolled back at the end, for the next round.
        KLDataCache::Batch batch(*store);
        KLDataCacheContactsWorkingSet rows(*store);
        if (first.empty()) {
            auto everyone = store->allUniqueIdentities();
            rows.load({everyone.begin(), everyone.end()});
        } else {
            rows.load(first);
        }
        for (const auto& c : cases) {
            const auto stored = rows.cachedContactInformation(c.contact);
            ASSERT_TRUE(stored);
            const int64_t before = sqlite3_total_changes64(store->database());
            ASSERT_TRUE(rows.updateContactIdentity(c.contact, c.information, &*stored));
            EXPECT_EQ(sqlite3_total_changes64(store->database()) - before, c.changes);
            EXPECT_EQ(store->groupNamesForContactIdentity(c.contact), c.groups);
        }
        EXPECT_TRUE(rows.isLoaded());
    }
}

TEST_F(KLDataCacheContactsWorkingSetTest, RowsKeptForTheNextBatchGoWhenTheStoreChanged) {
    add(information("A", nullptr, nullptr, {zimIdentity("a")}));
    KLDataCacheContactsWorkingSet rows(*store);
    {
        KLDataCache::Batch batch(*store);
        rows.load({zimIdentity("a"), zimIdentity("b")});
        rows.endBatch();
        ASSERT_TRUE(batch.commit());
    }
    // Unchanged, the rows serve the next batch.
    {
        KLDataCache::Batch batch(*store);
        EXPECT_TRUE(rows.resume());
        rows.endBatch();
        ASSERT_TRUE(batch.commit());
    }
    // A write between the batches (through the store, not the rows): the
    // next batch reads again, and sees it.
    auto b = add(information("B", nullptr, nullptr, {zimIdentity("b")}));
    KLDataCache::Batch batch(*store);
    EXPECT_FALSE(rows.resume());
    rows.load({zimIdentity("a")});
    EXPECT_EQ(identifierOf(rows.contactIdentityForIdentity(zimIdentity("b"))), b->identifier());
    // And another connection's commit.
    rows.endBatch();
    ASSERT_TRUE(batch.commit());
    execute(store->databasePath(), "UPDATE contacts SET firstname = 'Changed'");
    KLDataCache::Batch again(*store);
    rows.load({});
    EXPECT_EQ(rows.cachedContactInformation(b)->stringFor(kKLContactInfoFirstName), "Changed");
    EXPECT_TRUE(again.commit());
}

TEST_F(KLDataCacheContactsWorkingSetTest, ARefusedWriteHandsEverythingToTheStore) {
    KLDataCache::Batch batch(*store);
    KLDataCacheContactsWorkingSet rows(*store);
    rows.load({zimIdentity("a")});
    EXPECT_FALSE(rows.addContactIdentity(rows.makeContact(), os::Dictionary{}));
    EXPECT_FALSE(rows.isLoaded());
    auto contact = rows.makeContact();
    ASSERT_TRUE(
        rows.addContactIdentity(contact, information("A", nullptr, nullptr, {zimIdentity("a")})));
    EXPECT_EQ(identifierOf(rows.contactIdentityForIdentity(zimIdentity("a"))),
              contact->identifier());
    EXPECT_TRUE(batch.commit());
}

// At a batch's end the contacts the set made and stored are let go, but for
// those holding a row of an identity to come; what it read from the store
// it keeps. Lookups in the next batch that meet a
// contact let go (by its identities, a set of them, its record, a write)
// read it from the store again and answer as the store does, whether the
// store was read whole or by index probes.
TEST_F(KLDataCacheContactsWorkingSetTest, ContactsMadeAndStoredAreLetGoAtABatchsEnd) {
    for (const int others : {0, 40}) {
        SCOPED_TRACE(others);
        for (int i = 0; i < others; ++i) {
            add(information("Other", nullptr, nullptr, {zimIdentity("o" + std::to_string(i))}));
        }
        const std::string n = std::to_string(others);
        const std::string phone = "55501" + n;
        auto old = add(information("Old", "Old", nullptr, {emailIdentity("old" + n + "@x.y")}));
        KLDataCacheContactsWorkingSet rows(*store);
        std::shared_ptr<KLIdentityContact> a, b;
        {
            KLDataCache::Batch batch(*store);
            rows.load({emailIdentity("old" + n + "@x.y"), zimIdentity("a" + n)});
            a = rows.makeContact();
            ASSERT_TRUE(rows.addContactIdentity(
                a, information("A", "Ann", nullptr,
                               {zimIdentity("a" + n), emailIdentity("Shared" + n + "@x.y")})));
            b = rows.makeContact();
            ASSERT_TRUE(rows.addContactIdentity(
                b, information("B", nullptr, "Bo", {zimIdentity("b" + n)})));
            EXPECT_EQ(rows.contactsHeld(), 3u);
            // B's identity comes again (whatever its case), A's do not.
            rows.endBatch({zimIdentity("B" + n), zimIdentity("later" + n)});
            ASSERT_TRUE(batch.commit());
        }
        EXPECT_EQ(rows.contactsHeld(), 2u);  // B, and the one read from the store
        const std::vector<KLIdentitySet> sets = {
            {zimIdentity("a" + n)},
            {emailIdentity("shared" + n + "@x.y"), mobile(phone)},
            {zimIdentity("B" + n), zimIdentity("nobody" + n)},
            {emailIdentity("old" + n + "@x.y")},
        };
        KLDataCache::Batch batch(*store);
        ASSERT_TRUE(rows.resume());
        expectSameAnswers(rows, sets);
        // Writes to a contact let go, and the rows they leave.
        const auto stored = rows.cachedContactInformation(a);
        ASSERT_TRUE(stored);
        ASSERT_TRUE(rows.updateContactIdentity(
            a, information("A2", "Ann", "Lee", {zimIdentity("a" + n), mobile(phone)}), &*stored));
        ASSERT_TRUE(rows.addIdentity(zimIdentity("b2-" + n), b));
        expectSameAnswers(rows, sets);
        expectSameAnswers(rows, {{zimIdentity("b2-" + n)}, {mobile(phone)}});
        EXPECT_EQ(identifierOf(rows.contactIdentityForIdentity(mobile(phone))), a->identifier());
        rows.endBatch();
        EXPECT_EQ(rows.contactsHeld(), 1u);  // A read again and B go
        EXPECT_TRUE(batch.commit());
        EXPECT_EQ(
            identifierOf(store->contactIdentityForIdentity(emailIdentity("old" + n + "@x.y"))),
            old->identifier());
    }
}

}  // namespace

#include "app/model/KLContact.h"

#include <gtest/gtest.h>

#include "app/model/KLAvailability.h"
#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityAppleAB.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityFactory.h"
#include "app/model/KLIdentityLotus.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLIdentityZelvoAB.h"
#include "tests/support/TextPattern.h"

namespace {

using IdentityList = std::vector<std::shared_ptr<KLIdentity>>;

os::Dictionary details(const char* first, const char* last, const IdentityList& identities = {}) {
    os::Dictionary d;
    if (first) {
        d.set(kKLContactInfoFirstName, first);
    }
    if (last) {
        d.set(kKLContactInfoLastName, last);
    }
    if (!identities.empty()) {
        os::Array array;
        for (const auto& identity : identities) {
            array.emplace_back(identity);
        }
        d.set(kKLContactInfoOtherIdentities, os::Value(std::move(array)));
    }
    return d;
}

std::shared_ptr<KLContact> contactFromInfo(os::Dictionary d) {
    auto contact = std::make_shared<KLContact>(std::make_shared<KLIdentityContact>());
    contact->setDetails(std::move(d));
    return contact;
}

TEST(KLContactTest, DisplayNamesFromInformation) {
    const auto msn = KLIdentityMSN::identityWithIdentifier("mike@msn.test");
    const auto phone = KLIdentityTelephone::identityWithIdentifier("555 123 4567");
    const auto mail = KLIdentityEmail::identityWithIdentifier("ann@example.org");
    const auto nameless = KLIdentityZIM::identityWithIdentifier("");
    struct Case {
        const char* what;
        os::Dictionary details;
        const char* name;
    };
    const Case cases[] = {
        {"both names", details("Ann", "Lee", {msn}), "Ann Lee"},
        {"last name only", details(nullptr, "Lee", {msn}), "Lee"},
        {"empty first name", details("", "Lee"), "Lee"},
        {"first name only", details("Ann", ""), "Ann"},
        {"IM before telephone", details(nullptr, nullptr, {phone, msn}), "mike@msn.test"},
        {"e-mail before telephone", details(nullptr, nullptr, {phone, mail}), "ann@example.org"},
        {"IM without ID skipped", details(nullptr, nullptr, {nameless, mail}), "ann@example.org"},
        {"telephone", details(nullptr, nullptr, {phone}), "+15551234567"},
        {"nothing", os::Dictionary{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KLContact::displayNameForDetails(c.details), c.name) << c.what;
        EXPECT_EQ(contactFromInfo(c.details)->displayName(), c.name) << c.what;
    }

    auto stored = details("Ann", "Lee");
    stored.set(kKLContactInfoDisplayName, "Annie");
    EXPECT_EQ(contactFromInfo(stored)->displayName(), "Annie");
    stored.set(kKLContactInfoDisplayName, "");
    EXPECT_EQ(contactFromInfo(stored)->displayName(), "Ann Lee");
}

TEST(KLContactTest, NamesAndTexts) {
    struct Case {
        const char* first;
        const char* last;
        const char* full;
    };
    const Case cases[] = {
        {"Ann", "Lee", "Ann Lee"},
        {"", "Lee", "Lee"},
        {"Ann", nullptr, "Ann"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contactFromInfo(details(c.first, c.last))->fullName(), c.full);
    }
    auto d = details("Ann", "Lee");
    d.set(kKLContactInfoTitle, "Engineer");
    d.set(kKLContactInfoCompany, "Acme");
    d.set(kKLContactInfoFirstName, 12);  // not a text
    const auto contact = contactFromInfo(d);
    EXPECT_EQ(contact->title(), "Engineer");
    EXPECT_EQ(contact->organizationName(), "Acme");
    EXPECT_EQ(contact->firstName(), "");
    EXPECT_EQ(contact->availability(), 0);
    EXPECT_TRUE(
        testsupport::matchesPattern(contact->description(), R"(<KLContact 0x[0-9a-f]+: Lee>)"))
        << contact->description();
}

TEST(KLContactTest, IdentitiesAreOnlyEverAddedAndEachKeptOnce) {
    const auto bob = KLIdentityZIM::identityWithIdentifier("bob");
    const auto mail = KLIdentityEmail::identityWithIdentifier("bob@example.org");
    auto contact = contactFromInfo(details("Bob", nullptr, {bob, mail}));
    const os::Dictionary before = contact->details();

    KLIdentitySet more;
    more.insert(KLIdentityZIM::identityWithIdentifier("BOB"));  // equal to bob
    more.insert(KLIdentityTelephone::identityWithIdentifier("5551234"));
    contact->setIdentities(more);

    const KLIdentitySet now = contact->identities();
    EXPECT_EQ(now.size(), 3u);
    EXPECT_EQ(now.count(bob), 1u);
    EXPECT_EQ(now.count(mail), 1u);
    EXPECT_EQ(contact->phoneNumbers().size(), 1u);
    EXPECT_EQ(contact->ZIMAccount(), bob);  // the one held first stays
    EXPECT_EQ(contact->firstName(), "Bob");
    // The details were replaced by a copy: what was read before is unchanged.
    EXPECT_EQ(KLContact::identitiesInDetails(before).size(), 2u);

    contact->setIdentities({});
    EXPECT_EQ(contact->identities().size(), 3u);
    EXPECT_EQ(KLContact::identitiesInDetails(details(nullptr, nullptr)).size(), 0u);
    EXPECT_EQ(KLContact::valueForIdentities(now).getArray()->size(), 3u);
}

TEST(KLContactTest, SelectionsOverTheIdentities) {
    const auto zed = KLIdentityZIM::identityWithIdentifier("zed");
    const auto alice = KLIdentityAIM::identityWithIdentifier("alice");
    const auto mike = KLIdentityMSN::identityWithIdentifier("mike");
    const auto jabber = KLIdentityFactory::imIdentityWithIdentifier("bert@j.test", "jabber");
    const auto home = KLIdentityTelephone::identityWithIdentifier("5551234");
    const auto work = KLIdentityTelephone::identityWithIdentifier("5559876");
    const auto mail = KLIdentityEmail::identityWithIdentifier("z@example.org");
    const auto person = KLIdentityAppleAB::identityWithIdentifier("4");
    const auto record = KLIdentityZelvoAB::identityWithIdentifier("9");
    work->setIsFavorite(true);
    mail->setIsFavorite(true);
    const auto contact = contactFromInfo(
        details(nullptr, nullptr, {zed, home, alice, mail, mike, person, work, jabber, record}));

    EXPECT_EQ(contact->ZIMAccount(), zed);
    EXPECT_EQ(contact->appleAB(), person);
    EXPECT_EQ(contact->zelvoAB(), record);
    EXPECT_EQ(contact->identityOfClass(KLIdentityIM::classObject()), zed);
    EXPECT_EQ(contact->identityOfClass(KLIdentityLotus::classObject()), nullptr);
    EXPECT_EQ(contact->phoneNumbers(),
              (std::vector<std::shared_ptr<KLIdentityTelephone>>{home, work}));
    EXPECT_EQ(contact->emailAddresses(), (std::vector<std::shared_ptr<KLIdentityEmail>>{mail}));
    // By raw ID, whatever the network.
    EXPECT_EQ(contact->IMAccounts(),
              (std::vector<std::shared_ptr<KLIdentityIM>>{alice, jabber, mike, zed}));
    EXPECT_EQ(contact->favoriteIdentities(), (IdentityList{mail, work}));
    EXPECT_EQ(contact->numberOfFavoriteIdentities(), 2u);

    const auto empty = contactFromInfo({});
    EXPECT_EQ(empty->ZIMAccount(), nullptr);
    EXPECT_TRUE(empty->IMAccounts().empty());
}

TEST(KLContactTest, OrderingsForLists) {
    const auto ann = contactFromInfo(details("ann", "Zorn"));
    const auto bea = contactFromInfo(details("Bea", "young"));
    EXPECT_EQ(ann->compareByFirstName(*bea), std::weak_ordering::less);
    EXPECT_EQ(ann->compareByLastName(*bea), std::weak_ordering::greater);
    EXPECT_EQ(contactFromInfo(details("ANN", nullptr))->compareByFirstName(*ann),
              std::weak_ordering::equivalent);
    EXPECT_EQ(ann->compareDistance(*bea), std::weak_ordering::equivalent);
}

TEST(KLContactTest, EqualContactsHaveEqualHashes) {
    const auto master = std::make_shared<KLIdentityContact>();
    const auto sameMaster = KLIdentityContact::identityWithRawIdentifier(master->identifier());
    const auto bob = KLIdentityZIM::identityWithIdentifier("bob");

    // Snapshots of one contact, with different information.
    auto a = std::make_shared<KLContact>(master);
    a->setDetails(details("Bob", nullptr, {bob}));
    auto b = std::make_shared<KLContact>(sameMaster);
    // Another contact that shares the messenger account.
    auto c = std::make_shared<KLContact>(std::make_shared<KLIdentityContact>());
    c->setDetails(details(nullptr, nullptr, {KLIdentityZIM::identityWithIdentifier("BOB")}));
    auto d = std::make_shared<KLContact>(nullptr);
    auto e = std::make_shared<KLContact>(nullptr);

    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_FALSE(a->isEqual(*c));
    EXPECT_FALSE(d->isEqual(*e));
    EXPECT_TRUE(d->isEqual(*d));

    const std::vector<std::shared_ptr<KLContact>> pool = {a, b, c, d, e};
    for (const auto& x : pool) {
        for (const auto& y : pool) {
            EXPECT_EQ(x->isEqual(*y), y->isEqual(*x));
            if (x->isEqual(*y)) {
                EXPECT_EQ(x->hash(), y->hash());
            }
        }
    }
    const os::ObjectSet<KLContact> set(pool.begin(), pool.end());
    EXPECT_EQ(set.size(), 4u);
    EXPECT_EQ(set.count(std::make_shared<KLContact>(
                  KLIdentityContact::identityWithRawIdentifier(master->identifier()))),
              1u);
}

TEST(KLContactTest, AvailabilityTextsAndIndicators) {
    struct Case {
        int32_t value;
        const char* text;
        const char* image;
    };
    const Case cases[] = {
        {0, "Offline", "availability_indicator_unknown.png"},
        {1, "Available", "availability_indicator_available.png"},
        {2, "Idle", "availability_indicator_idle.png"},
        {3, "Busy", "availability_indicator_busy.png"},
        {4, "SMS", "availability_indicator_sms.png"},
        {5, "Offline", "availability_indicator_offline.png"},
        {6, "Invisible", "availability_indicator_invisible.png"},
        {7, "", "availability_indicator_sms.png"},
        {8, "Offline", "availability_indicator_unknown.png"},
        {-1, "Offline", "availability_indicator_unknown.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KLAvailabilityDisplayText(c.value), c.text) << c.value;
        EXPECT_EQ(KLAvailabilityIndicatorImageName(c.value), c.image) << c.value;
    }
}

}  // namespace

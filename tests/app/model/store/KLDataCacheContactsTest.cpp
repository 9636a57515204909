/*
 * Exercises how KLDataCacheContacts stores contacts and what hangs on them: names, identities,
 * groups, favourites, presence, buddy lists and blocked identities. Tests mostly build a
 * dictionary with information(), store it through add() and read it back by contact, by identity,
 * by group or by search text. Identities lead back to their contact, and the contact's row holds
 * its data together, so many tests check that rows are kept on updates and that nothing is left
 * behind on removal. Changes made to an identity object are handed to the store with
 * updateIdentity(). Direct SQL is used where the store's own answers would hide what the tables
 * contain, and the last test runs the store from several threads.
 */
#include "app/model/store/KLDataCacheContacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "tests/app/model/store/StoreFixture.h"

namespace {

using storetest::information;

// This maker and the two after it return the base type, so identities of different kinds can stand
// together in one set.
std::shared_ptr<KLIdentity> zim(const std::string& id) {
    return KLIdentityZIM::identityWithIdentifier(id);
}
std::shared_ptr<KLIdentity> email(const std::string& address) {
    return KLIdentityEmail::identityWithIdentifier(address);
}
// Takes a label because the store's answers depend on it: a chat search finds a mobile number but
// not a home number.
std::shared_ptr<KLIdentity> phone(const std::string& number, const char* label) {
    auto identity = KLIdentityTelephone::identityWithIdentifier(number);
    identity->setLabel(label);
    return identity;
}

// Turns a missing contact into a text, so that a failed lookup shows up as an unequal value and
// not as a null dereference.
std::string identifierOrNone(const std::shared_ptr<KLIdentityContact>& contact) {
    return contact ? contact->identifier() : "(none)";
}

class KLDataCacheContactsTest : public storetest::StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = KLDataCacheContacts::defaultCache();
        // A failed ASSERT in SetUp() keeps gtest from running the test body, so no test goes on
        // with a store that did not open.
        ASSERT_TRUE(store->isOpen());
    }

    // Makes a new contact on each call, so equal information added twice gives two contacts. A
    // test that expects a refusal, or needs a contact that already exists, calls the store
    // directly.
    std::shared_ptr<KLIdentityContact> add(const os::Dictionary& info) {
        auto contact = std::make_shared<KLIdentityContact>();
        EXPECT_TRUE(store->addContactIdentity(contact, info));
        return contact;
    }

    // Keeps the order of its input, so the result can be compared with an expected sort order. The
    // contacts must be stored ones: for an unknown contact the store returns null, which is
    // dereferenced here.
    std::vector<std::string> displayNames(
        const std::vector<std::shared_ptr<KLIdentityContact>>& contacts) {
        std::vector<std::string> names;
        for (const auto& c : contacts) {
            names.push_back(store->cachedContactInformationForContactIdentity(c)->stringFor(
                kKLContactInfoDisplayName));
        }
        return names;
    }

    std::shared_ptr<KLDataCacheContacts> store;
};

TEST_F(KLDataCacheContactsTest, ContactsRoundTripWithAnyCharacters) {
    // Combines both kinds of quotes, a statement end, an SQL comment start, the LIKE wildcards, a
    // backslash and bytes outside ASCII, so that a missing escape shows as a failed write or a
    // changed text.
    const char* tricky = "O'Brien \"Bob\"; DROP TABLE contacts; -- %_\\ \xc3\xa9";
    auto contact = std::make_shared<KLIdentityContact>();
    // The other names, the identities and the group have quotes of their own, and the title has a
    // semicolon, because each goes into a different column or table.
    auto info =
        information(tricky, "Ann's", "d\"Arc", {zim("o'brien"), email("a'b@c.d")}, {"Fam'ly"});
    info.set(kKLContactInfoTitle, "Chief; Officer");
    info.set(kKLContactInfoCompany, "A & B");
    ASSERT_TRUE(store->addContactIdentity(contact, info));

    // With true the record also has the title, the company and the identities.
    auto back = store->cachedContactInformationForContactIdentity(contact, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->stringFor(kKLContactInfoDisplayName), tricky);
    EXPECT_EQ(back->stringFor(kKLContactInfoFirstName), "Ann's");
    EXPECT_EQ(back->stringFor(kKLContactInfoLastName), "d\"Arc");
    EXPECT_EQ(back->stringFor(kKLContactInfoTitle), "Chief; Officer");
    EXPECT_EQ(back->stringFor(kKLContactInfoCompany), "A & B");
    // Put into a set first, because the order in which the identities come back does not matter.
    const auto identities = KLContact::identitiesInDetails(*back);
    EXPECT_TRUE(storetest::sameIdentities(KLIdentitySet(identities.begin(), identities.end()),
                                          {zim("o'brien"), email("a'b@c.d")}));
    EXPECT_EQ(store->groupNamesForContactIdentity(contact), std::set<std::string>{"Fam'ly"});

    // Without identities: only the names.
    auto names = store->cachedContactInformationForContactIdentity(contact);
    EXPECT_FALSE(names->contains(kKLContactInfoTitle));
    EXPECT_FALSE(names->contains(kKLContactInfoOtherIdentities));
    EXPECT_EQ(store->contactIdentityForIdentity(zim("o'brien"))->identifier(),
              contact->identifier());
    // The lookup by identity gives the same short record, with names but no identities.
    EXPECT_EQ(*store->contactInformationForIdentity(email("a'b@c.d")), *names);
    // A contact that was not stored gives null, not an empty dictionary.
    EXPECT_FALSE(
        store->cachedContactInformationForContactIdentity(std::make_shared<KLIdentityContact>()));
}

TEST_F(KLDataCacheContactsTest, EmptyInformationWritesNothingAndAbsentNamesAreNull) {
    auto contact = std::make_shared<KLIdentityContact>();
    // An empty dictionary is refused before a contact row is made, as the count of 0 shows.
    EXPECT_FALSE(store->addContactIdentity(contact, {}));
    EXPECT_EQ(store->numberOfContactIdentities(), 0u);

    add(information("Only Display", nullptr, nullptr));
    const std::string path = store->databasePath();
    // COALESCE turns an SQL NULL into the text NULL, so four absent columns give it four times. A
    // column holding an empty string would add nothing to the joined text, and the comparison
    // would fail.
    EXPECT_EQ(queryText(path,
                        "SELECT COALESCE(firstname, 'NULL') || COALESCE(lastname, 'NULL') || "
                        "COALESCE(title, 'NULL') || COALESCE(company, 'NULL') FROM contacts"),
              "NULLNULLNULLNULL");
}

TEST_F(KLDataCacheContactsTest, AddingAgainAndUpdatingKeepTheContactsRow) {
    auto contact = add(information("First", "A", "B", {zim("one")}));
    // Identities are tied to their contact by its row. A second add that made a new row would
    // leave the first identities with the old one.
    const int64_t row = store->_rowIDForContactID(contact);
    ASSERT_NE(row, kKLDataCacheRowNotFound);
    ASSERT_TRUE(
        store->addContactIdentity(contact, information("Second", "A", nullptr, {zim("two")})));
    EXPECT_EQ(store->_rowIDForContactID(contact), row);
    EXPECT_EQ(store->numberOfContactIdentities(), 1u);
    // This record has no first name, and the stored "A" must disappear with it: an update writes
    // the names as a whole, so an absent name clears the old one.
    ASSERT_TRUE(store->updateContactIdentity(contact,
                                             information("Third", nullptr, nullptr, {zim("one")})));
    auto info = store->cachedContactInformationForContactIdentity(contact);
    EXPECT_EQ(info->stringFor(kKLContactInfoDisplayName), "Third");
    EXPECT_FALSE(info->contains(kKLContactInfoFirstName));
    // Identities are added, not replaced, and each is stored once.
    EXPECT_TRUE(storetest::sameIdentities(store->identitiesForContactIdentity(contact),
                                          {zim("one"), zim("two")}));
    // The identity "one" was given twice and "two" once, which makes two rows.
    EXPECT_EQ(store->numberOfUniqueIdentities(), 2u);
    // An update does not create: a contact without a row is refused, and the identity that came
    // with it is not stored either.
    EXPECT_FALSE(store->updateContactIdentity(std::make_shared<KLIdentityContact>(),
                                              information("Nobody", nullptr, nullptr, {zim("x")})));
    EXPECT_FALSE(store->contactIdentityForIdentity(zim("x")));
}

// A contact known to be new is stored as addContactIdentity stores it; one
// with a row already is refused and keeps what it had.
TEST_F(KLDataCacheContactsTest, ANewContactIsInsertedWithItsIdentitiesAndGroups) {
    auto contact = std::make_shared<KLIdentityContact>();
    ASSERT_TRUE(store->addNewContactIdentity(
        contact, information("New", "N", nullptr, {zim("one"), email("n@x.y")}, {"Friends"})));
    auto info = store->cachedContactInformationForContactIdentity(contact, true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stringFor(kKLContactInfoDisplayName), "New");
    EXPECT_TRUE(storetest::sameIdentities(store->identitiesForContactIdentity(contact),
                                          {zim("one"), email("n@x.y")}));
    EXPECT_EQ(store->groupNamesForContactIdentity(contact), std::set<std::string>{"Friends"});
    EXPECT_EQ(identifierOrNone(store->contactIdentityForIdentity(zim("one"))),
              contact->identifier());
    // The refusal has to cover the whole record. Neither the new name nor the identity "two" may
    // be written, which the next two checks confirm.
    EXPECT_FALSE(store->addNewContactIdentity(
        contact, information("Again", nullptr, nullptr, {zim("two")})));
    EXPECT_EQ(store->cachedContactInformationForContactIdentity(contact)->stringFor(
                  kKLContactInfoDisplayName),
              "New");
    EXPECT_FALSE(store->contactIdentityForIdentity(zim("two")));
    EXPECT_FALSE(store->addNewContactIdentity(std::make_shared<KLIdentityContact>(), {}));
}

// An update given what the store held writes the names and the
// identities that are new or changed; the stored ones stay as they are.
TEST_F(KLDataCacheContactsTest, AnUpdateGivenTheStoredRecordWritesWhatChanged) {
    auto contact = add(information("First", nullptr, nullptr,
                                   {zim("one"), phone("5550001", "home"), email("a@b.c")}));
    const auto stored = store->cachedContactInformationForContactIdentity(contact, true, false);
    ASSERT_TRUE(stored);
    // The comparison ignores the case of the identifier, so "ONE" is listed as "one". The label
    // does count: the number stored as "home" is not listed as "work", and this is how a changed
    // label is noticed.
    EXPECT_TRUE(KLDataCacheContacts::listsIdentity(*stored, *zim("ONE")));
    EXPECT_FALSE(KLDataCacheContacts::listsIdentity(*stored, *phone("5550001", "work")));
    // Measured against the stored record, "one" is unchanged, the phone number has a new label and
    // "two" is new. The mail address is missing from the new information but stays stored, since
    // an update adds identities and does not remove them, so four are expected below.
    ASSERT_TRUE(store->updateContactIdentity(
        contact,
        information("Second", nullptr, nullptr, {zim("one"), phone("5550001", "work"), zim("two")}),
        *stored));
    const auto info = store->cachedContactInformationForContactIdentity(contact, true, false);
    EXPECT_EQ(info->stringFor(kKLContactInfoDisplayName), "Second");
    EXPECT_TRUE(KLDataCacheContacts::listsIdentity(*info, *phone("5550001", "work")));
    EXPECT_TRUE(storetest::sameIdentities(
        store->identitiesForContactIdentity(contact),
        {zim("one"), phone("5550001", "work"), email("a@b.c"), zim("two")}));
    // A stored record passed along does not replace the contact's own row: a contact that was not
    // added is still refused.
    EXPECT_FALSE(store->updateContactIdentity(std::make_shared<KLIdentityContact>(),
                                              information("Nobody", nullptr, nullptr, {}), *info));
}

// A set of identities larger than one statement takes is looked up in
// pieces, and the table order still decides: an IM identity wins over mail
// addresses wherever it stands in the set.
TEST_F(KLDataCacheContactsTest, ALargeSetIsLookedUpInTableOrder) {
    KLIdentitySet identities;
    for (int i = 0; i < 450; ++i) {
        identities.insert(email("p" + std::to_string(i) + "@x.y"));
    }
    // The 450 addresses belong to one contact, so a lookup that stopped at the first hit among
    // them would answer "Mail".
    add(information("Mail", nullptr, nullptr, KLIdentitySet(identities)));
    auto withIM = add(information("IM", nullptr, nullptr, {zim("im")}));
    identities.insert(zim("im"));
    std::shared_ptr<KLIdentity> matched;
    // The second argument receives the identity that decided the match, here the IM identity and
    // not one of the addresses.
    auto contact = store->contactIdentityForUniqueIdentitiesFromSet(identities, &matched);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->identifier(), withIM->identifier());
    EXPECT_TRUE(matched && matched->isEqual(*zim("im")));
}

TEST_F(KLDataCacheContactsTest, RemovingAContactRemovesWhatBelongsToIt) {
    auto fav = zim("fav");
    fav->setIsFavorite(true);
    auto other = add(information("Stays", nullptr, nullptr, {zim("stays")}, {"Work"}));
    // The removed contact has the highest row, the one a new row could get again.
    auto contact = add(information("Gone", nullptr, nullptr,
                                   {fav, email("g@x.y"), phone("5551234", "mobile")}, {"Work"}));
    // The favourite, the availability and the status message are written so that the removal below
    // has something to clear in each of these places. The size check after them makes sure that
    // the later empty set of favourites means something.
    ASSERT_TRUE(store->updateIdentity(fav));
    ASSERT_TRUE(store->setAvailability(1, fav));
    ASSERT_TRUE(store->setStatusMessage("here", os::Date::now(), fav, contact));
    ASSERT_EQ(store->favorites().size(), 1u);

    // The contact takes its three identities with it, so the one contact and one identity counted
    // next are those of "Stays".
    ASSERT_TRUE(store->removeContactIdentity(contact, false));
    EXPECT_EQ(store->numberOfContactIdentities(), 1u);
    EXPECT_EQ(store->numberOfUniqueIdentities(), 1u);
    EXPECT_TRUE(store->favorites().empty());
    EXPECT_TRUE(store->groupNamesForContactIdentity(contact).empty());
    EXPECT_FALSE(store->contactIdentityForIdentity(email("g@x.y")));
    // The group remains, with the other contact as its member.
    EXPECT_EQ(store->contactIdentitiesForGroupName("Work").size(), 1u);
    EXPECT_EQ(store->availabilityForContactIdentity(contact), 7);  // its presence went too
    EXPECT_FALSE(store->statusMessageForIdentity(fav));

    // A new contact inherits nothing of the removed one.
    auto fresh = add(information("Fresh", nullptr, nullptr));
    EXPECT_NE(store->_rowIDForContactID(fresh), kKLDataCacheRowNotFound);
    EXPECT_TRUE(store->identitiesForContactIdentity(fresh).empty());
    EXPECT_TRUE(store->favoriteIdentiesForContactWithIdentity(fresh).empty());
    // A second removal finds no row for the contact and answers false.
    EXPECT_FALSE(store->removeContactIdentity(contact, true));
    EXPECT_TRUE(
        storetest::sameIdentities(store->identitiesForContactIdentity(other), {zim("stays")}));
}

TEST_F(KLDataCacheContactsTest, ContactsAreOrderedBySortNames) {
    add(information("Zed", "Ann", "Young"));
    add(information("adam", nullptr, nullptr));
    add(information("Bert", "bert", "Adams"));
    // Without a last-name order, contacts sort by first name, and the display name stands in where
    // there is none: adam, Ann, bert. Case is ignored; by byte value "Ann" would come before
    // "adam".
    EXPECT_EQ(displayNames(store->allContactIdentities()),
              (std::vector<std::string>{"adam", "Zed", "Bert"}));
    // With 1 the last name leads, so the keys are adam, Adams and Young. The provider is set on
    // the class, and the new order applies without storing the contacts again.
    KLDataCacheContacts::setContactsSortOrderingProvider([] { return 1; });
    EXPECT_EQ(displayNames(store->allContactIdentities()),
              (std::vector<std::string>{"adam", "Bert", "Zed"}));
}

TEST_F(KLDataCacheContactsTest, GroupIdentitiesGetSectionLetters) {
    // A contact without a name is still stored, since the identity alone makes the information
    // non-empty.
    add(information(nullptr, nullptr, nullptr, {zim("noname")}));
    add(information("9lives", nullptr, nullptr));
    add(information("x", "\xc3\xa9mile", nullptr));  // a letter outside ASCII
    add(information("x", "bea", nullptr));
    add(information("x", "Al", nullptr));
    add(information("x", "alf", nullptr));
    std::vector<std::string> letters;
    for (const auto& entry : store->allContactGroupIdentities()) {
        letters.push_back(entry.stringFor(kKLDataCacheGroupNameKey));
        EXPECT_TRUE(entry.valueFor(kKLDataCacheIdentityKey).getObjectAs<KLIdentityContact>());
    }
    // The section is the first character of the sort name, so "Al" and "alf" both fall under A.
    // ASCII letters are put in upper case, while the accented letter keeps its case and its two
    // bytes. Letters come first, then the digit, then the letter outside ASCII, and the contact
    // without a name is last with an empty section.
    EXPECT_EQ(letters, (std::vector<std::string>{"A", "A", "B", "9", "\xc3\xa9", ""}));
}

TEST_F(KLDataCacheContactsTest, DisplayNameSearchMatchesBeginnings) {
    add(information("Annabel Lee", nullptr, nullptr));
    add(information("Bob", "Anna", nullptr));
    add(information("Carl", nullptr, "anders"));
    add(information("Dan", nullptr, nullptr));
    // "ann" begins the display name Annabel Lee and the first name Anna. The shorter "an" also
    // begins the last name anders, which makes three, while Dan has it in the middle and does not
    // count. A limit of 0 means no limit, and 1 cuts the three down to one.
    EXPECT_EQ(store->identitiesForDisplayNameSearchString("ann", 0).size(), 2u);
    EXPECT_EQ(store->identitiesForDisplayNameSearchString("an", 0).size(), 3u);
    EXPECT_EQ(store->identitiesForDisplayNameSearchString("an", 1).size(), 1u);
    // Pasted into a statement, this text would make the condition true for every row. As plain
    // text it begins no name.
    EXPECT_EQ(store->identitiesForDisplayNameSearchString("x' OR '1'='1", 0).size(), 0u);
}

TEST_F(KLDataCacheContactsTest, ChatSearchFindsMessengerIdentitiesAndMobileNumbers) {
    add(information("Ann Lee", "Ann", "Lee", {zim("annlee"), phone("5550001", "mobile")}));
    add(information("Ann Home", "Ann", "Home", {phone("5550002", "home")}));
    add(information("Bo", "Bo", "Annson", {KLIdentityMSN::identityWithIdentifier("bo@msn.com")}));
    // The text is split at spaces and each part has to match the same contact. Ann Home and Bo
    // Annson both match "ann" but fail on "lee". The result has an entry for each matching
    // identity, so one contact can appear twice.
    auto found = store->chatIdentitiesForSearchString("ann lee", 0);
    ASSERT_EQ(found.size(), 2u);  // the messenger identity and the mobile number
    for (const auto& entry : found) {
        EXPECT_EQ(entry.stringFor(kKLContactInfoLastName), "Lee");
        EXPECT_TRUE(entry.valueFor(kKLContactInfoPreferredIdentity).getObjectAs<KLIdentity>());
    }
    // The three are the two identities of Ann Lee and the MSN identity of Bo, who is found by the
    // last name Annson.
    EXPECT_EQ(store->chatIdentitiesForSearchString("ann", 0).size(), 3u);  // no home number
    EXPECT_EQ(store->chatIdentitiesForSearchString("ann", 1).size(), 1u);
    // Two spaces leave an empty part between the words. It is ignored, so the result is the same
    // as with one space.
    EXPECT_EQ(store->chatIdentitiesForSearchString("ann  lee", 0).size(), 2u);  // empty part
    // One part that matches nothing empties the result, although "ann" alone finds three entries.
    EXPECT_TRUE(store->chatIdentitiesForSearchString("ann zzz", 0).empty());
}

// The search text is literal: '%', '_' and '\\' match only themselves.
TEST_F(KLDataCacheContactsTest, SearchTextsMatchWildcardCharactersLiterally) {
    add(information("100% Club", "Pat", "Smith", {zim("club100")}));
    add(information("100 Club", "Max", "Jones", {zim("club")}));
    add(information("a_b", "Ann_Lee", "x", {zim("annlee")}));
    add(information("axb", "Annxlee", "y", {zim("annx")}));
    add(information("back\\slash", "Bo", "z", {zim("bo")}));
    // Pairs a search text with the number of contacts it should find by the beginning of a name.
    struct Case {
        const char* text;
        size_t displayNameMatches;
    };
    // As wildcards, "100%" would find both clubs, "a_" would also find axb and the two names
    // starting with Ann, and "%" would find every contact. Read literally, "100%" and "a_" find
    // one each, and "%" and "_" find none because no name begins with them.
    for (const Case& c : {Case{"100%", 1}, Case{"100", 2}, Case{"a_", 1}, Case{"%", 0},
                          Case{"_", 0}, Case{"back\\", 1}, Case{"back\\s", 1}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(store->identitiesForDisplayNameSearchString(c.text, 0).size(),
                  c.displayNameMatches);
    }
    // The chat search has to escape in the same way: as a wildcard, the underscore would also
    // match Annxlee and give two.
    EXPECT_EQ(store->chatIdentitiesForSearchString("ann_", 0).size(), 1u);
    EXPECT_TRUE(store->chatIdentitiesForSearchString("%", 0).empty());
}

TEST_F(KLDataCacheContactsTest, IdentitiesFindTheirContacts) {
    auto withEmail = add(information("E", nullptr, nullptr, {email("shared@x.y")}));
    auto withIM = add(information("I", nullptr, nullptr, {zim("im"), phone("5550003", "mobile")}));
    std::shared_ptr<KLIdentity> matched;
    auto contact = store->contactIdentityForUniqueIdentitiesFromSet(
        {email("shared@x.y"), zim("im")}, &matched);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->identifier(), withIM->identifier());  // IM identities are tried first
    EXPECT_TRUE(matched && matched->isEqual(*zim("im")));
    // An empty set finds nothing and also clears the identity left in matched by the call before,
    // so a caller does not see an old match.
    EXPECT_FALSE(store->contactIdentityForUniqueIdentitiesFromSet({}, &matched));
    EXPECT_FALSE(matched);
    EXPECT_EQ(store->contactIdentityForIdentity(withEmail), withEmail);  // a contact answers itself

    // The class is reached through its name, so the test does not need the header of this identity
    // type.
    auto ab = KLIdentityClass::classNamed("KLIdentityAppleAB")->identityWithIdentifier("17");
    auto withAB = add(information("AB", nullptr, nullptr, {ab}));
    // The IM identity belongs to another contact, yet the contact of the second identity is the
    // answer, because this lookup does not consider IM identities.
    EXPECT_EQ(store->contactIdentityForIdentities({zim("im"), ab})->identifier(),
              withAB->identifier());
    EXPECT_FALSE(store->contactIdentityForIdentities({zim("im")}));  // the identities table only
}

TEST_F(KLDataCacheContactsTest, IdentitiesKeepLabelsAndFavourites) {
    auto mobile = phone("5550004", "mobile");
    auto contact = add(information("P", nullptr, nullptr, {mobile, zim("p")}));
    // Both changes are made on the object and reach the store together through updateIdentity().
    // The reads below check the label and the favourite mark.
    mobile->setIsFavorite(true);
    mobile->setLabel("work");
    ASSERT_TRUE(store->updateIdentity(mobile));

    auto withFavourites = store->identitiesOfClass(KLIdentityTelephone::classObject(), contact);
    ASSERT_EQ(withFavourites.size(), 1u);
    EXPECT_EQ(withFavourites[0]->label(), "work");
    EXPECT_TRUE(withFavourites[0]->isFavorite());
    // With false the identities are read without their favourite marks, so even the favourite
    // number comes back unmarked.
    for (const auto& identity : store->identitiesForContactIdentity(contact, false)) {
        EXPECT_FALSE(identity->isFavorite());
    }
    EXPECT_EQ(store->identityOfClass(KLIdentityZIM::classObject(), contact)->rawID(), "p");
    EXPECT_EQ(store->favoriteContactIdentities().size(), 1u);
    EXPECT_EQ(store->favoriteIdentiesForContactWithIdentity(contact).size(), 1u);
    EXPECT_EQ(store->allIdentitiesOfType(KLIdentityTelephone::classObject()).size(), 1u);
    // The ZIM identity counts as IM; the phone number does not, even though it belongs to the same
    // contact.
    EXPECT_EQ(store->allIMIdentities().size(), 1u);

    // Writing the identity without the mark takes it out of the favourites.
    mobile->setIsFavorite(false);
    ASSERT_TRUE(store->updateIdentity(mobile));
    EXPECT_TRUE(store->favorites().empty());

    // Removing an identity removes its presence as this contact's.
    ASSERT_TRUE(store->setAvailability(1, zim("p")));
    ASSERT_TRUE(store->setStatusMessage("away", os::Date::now(), zim("p"), contact));
    ASSERT_TRUE(store->removeIdentity(zim("p")));
    EXPECT_FALSE(store->contactIdentityForIdentity(zim("p")));
    EXPECT_EQ(store->identitiesForContactIdentity(contact).size(), 1u);
    // The store answers 7 when it holds no availability for a contact. The count of 0 below
    // confirms that the row is gone.
    EXPECT_EQ(store->availabilityForContactIdentity(contact), 7);
    EXPECT_FALSE(store->statusMessageForIdentity(zim("p")));
    EXPECT_EQ(queryInt(store->databasePath(), "SELECT COUNT(*) FROM availability"), 0);

    // An identity without contact is stored, and found by no contact.
    auto loose = email("loose@x.y");
    ASSERT_TRUE(store->addIdentity(loose));
    ASSERT_TRUE(store->addIdentity(email("LOOSE@x.y")));  // the same identity: one row
    EXPECT_EQ(store->allUniqueIdentities().count(loose), 1u);
    // An identity without a contact has -1 as its master row. The two spellings differ only in
    // case, so one row is expected.
    EXPECT_EQ(queryInt(store->databasePath(),
                       "SELECT COUNT(*) FROM identities_email WHERE masterrowid = -1"),
              1);
    EXPECT_FALSE(store->contactIdentityForIdentity(loose));
    // The phone number and the loose address are left, since the ZIM identity was removed.
    EXPECT_EQ(store->numberOfUniqueIdentities(), 2u);
    // Called twice because building must also succeed when the indexes are there already.
    EXPECT_TRUE(store->buildIndexes());
    EXPECT_TRUE(store->buildIndexes());
}

TEST_F(KLDataCacheContactsTest, FavouritesReadNullLabelsAsEmpty) {
    const std::string path = store->databasePath();
    // The store is closed before the file is written directly, and a new store object does the
    // reading, so the result comes from the file and not from something the first object held.
    store->close();
    execute(path,
            "INSERT INTO identities_favorite (identifier, label, masterrowid, classname) "
            "VALUES ('zmsgr:q ;zelvo', NULL, -1, 'KLIdentityZIM')");
    auto reopened = std::make_shared<KLDataCacheContacts>();
    const auto favorites = reopened->favorites();
    ASSERT_EQ(favorites.size(), 1u);
    // The NULL label must arrive as an empty string, and the identity must be marked as a
    // favourite because of the table it was read from.
    EXPECT_EQ((*favorites.begin())->label(), "");
    EXPECT_TRUE((*favorites.begin())->isFavorite());
}

TEST_F(KLDataCacheContactsTest, IdentifiersMatchIgnoringCaseAsIdentitiesDo) {
    auto contact = add(information("Mixed", nullptr, nullptr, {zim("MixedCase")}, {"G"}));
    const auto lower = zim("mixedcase");
    // Identities compare equal regardless of case, and the store has to agree with that. Otherwise
    // an identity that is equal in memory would be missed in the tables.
    ASSERT_TRUE(lower->isEqual(*zim("MixedCase")));
    ASSERT_TRUE(store->contactIdentityForIdentity(lower));
    EXPECT_EQ(store->contactIdentityForIdentity(lower)->identifier(), contact->identifier());
    std::shared_ptr<KLIdentity> matched;
    EXPECT_TRUE(store->contactIdentityForUniqueIdentitiesFromSet({lower}, &matched));
    // Availability, the block list and the buddy groups are each written in one spelling and read
    // in another, so the rule is checked for each of them.
    ASSERT_TRUE(store->setAvailability(2, zim("MIXEDCASE")));
    EXPECT_EQ(store->availabilityForIdentity(lower), 2);
    EXPECT_EQ(store->availabilityForContactIdentity(contact), 2);
    ASSERT_TRUE(store->blockIdentity(zim("MixedCase")));
    EXPECT_TRUE(store->isIdentityBlocked(lower));
    ASSERT_TRUE(store->setMessengerGroupNames({"Buddies"}, zim("MixedCase")));
    EXPECT_EQ(store->messengerGroupNamesForIdentity(lower), std::set<std::string>{"Buddies"});
    // Storing the identity again in other case keeps one row.
    ASSERT_TRUE(store->updateContactIdentity(
        contact, information("Mixed", nullptr, nullptr, {zim("MIXEDcase")})));
    EXPECT_EQ(store->identitiesForContactIdentity(contact).size(), 1u);
}

TEST_F(KLDataCacheContactsTest, ContactGroups) {
    ASSERT_TRUE(store->setGroupNames({"Family", "Work"}));
    // Setting the group names replaces the list: Family goes, Work stays and Friends is new.
    ASSERT_TRUE(store->setGroupNames({"Friends", "Work"}));
    EXPECT_EQ(store->groupNames(), (std::set<std::string>{"Friends", "Work"}));

    auto b = add(information("B", "B", nullptr, {}, {"Work"}));
    auto a = add(information("A", "A", nullptr, {}, {"Work", "Friends"}));
    // The members come sorted by name: A is first although B was stored before it.
    EXPECT_EQ(displayNames(store->contactIdentitiesForGroupName("Work")),
              (std::vector<std::string>{"A", "B"}));
    // With a contact given, the call replaces that contact's memberships, so an empty set takes it
    // out of its groups. B remains in Work.
    ASSERT_TRUE(store->setGroupNames({}, a));
    EXPECT_TRUE(store->groupNamesForContactIdentity(a).empty());
    EXPECT_EQ(store->contactIdentitiesForGroupName("Work").size(), 1u);
    EXPECT_TRUE(store->contactIdentitiesForGroupName("Friends").empty());
}

TEST_F(KLDataCacheContactsTest, BuddyListGroups) {
    auto ann = zim("ann");
    auto bob = zim("bob");
    add(information("Ann", "Ann", "Zulu", {ann}));
    add(information("Bob", "Bob", "Alpha", {bob}));
    ASSERT_TRUE(store->setMessengerGroupNames({"Buddies", "Work"}, ann));
    // Unlike contact groups, buddy groups are added and not replaced: ann was in Buddies and Work,
    // and naming only Buddies leaves her in both.
    ASSERT_TRUE(store->setMessengerGroupNames({"Buddies"}, ann));
    // The batch form takes pairs of an identity and its groups. Naming the vector type tells the
    // compiler which form the braces stand for.
    ASSERT_TRUE(store->setMessengerGroupNames(
        std::vector<KLDataCacheContacts::MessengerGroups>{{bob, {"Buddies"}}}));
    EXPECT_EQ(store->messengerGroupNames(), (std::set<std::string>{"Buddies", "Work"}));
    EXPECT_EQ(store->messengerGroupNamesForIdentity(ann),
              (std::set<std::string>{"Buddies", "Work"}));
    auto members = store->messengerIdentitiesForGroupNamed("Buddies");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]->rawID(), "ann");
    EXPECT_EQ(members[1]->rawID(), "bob");
    // By first name Ann came before Bob. By last name Alpha comes before Zulu, so bob is now
    // first.
    KLDataCacheContacts::setContactsSortOrderingProvider([] { return 1; });
    EXPECT_EQ(store->messengerIdentitiesForGroupNamed("Buddies")[0]->rawID(), "bob");

    // The stored buddy list needs availability, status message and contact.
    ASSERT_TRUE(store->setAvailability(3, ann));
    ASSERT_TRUE(store->setStatusMessage("at lunch", os::Date::now(), ann,
                                        store->contactIdentityForIdentity(ann)));
    ASSERT_TRUE(store->setAvailability(1, bob));  // no status message: left out
    auto list = store->messengerGroupIdentities();
    ASSERT_EQ(list.size(), 2u);  // ann in Buddies and in Work
    EXPECT_EQ(list[0].stringFor(kKLDataCacheGroupNameKey), "Buddies");
    EXPECT_EQ(list[1].stringFor(kKLDataCacheGroupNameKey), "Work");
    // The identity in an entry is filled from several places: the availability comes from presence
    // and the first name from the contact.
    auto identity = list[0].valueFor(kKLDataCacheIdentityKey).getObjectAs<KLIdentityIM>();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->availability(), 3);
    EXPECT_EQ(identity->firstName(), "Ann");
    EXPECT_EQ(list[0].stringFor(kKLDataCacheStatusMessageKey), "at lunch");

    // Takes ann out of both of her groups; the reset after it clears the group names as well.
    ASSERT_TRUE(store->deleteMessengerGroupNamesForIdentity(ann));
    EXPECT_TRUE(store->messengerGroupNamesForIdentity(ann).empty());
    ASSERT_TRUE(store->resetMessengerGroups());
    EXPECT_TRUE(store->messengerGroupNames().empty());
}

TEST_F(KLDataCacheContactsTest, BlockList) {
    auto spam = zim("sp'am");
    auto msn = KLIdentityMSN::identityWithIdentifier("x@msn.com");
    EXPECT_FALSE(store->isIdentityBlocked(spam));
    ASSERT_TRUE(store->blockIdentity(spam));
    // Blocking again succeeds without adding an entry, so the count below is 2 with the MSN
    // identity.
    ASSERT_TRUE(store->blockIdentity(spam));
    ASSERT_TRUE(store->blockIdentity(msn));
    EXPECT_TRUE(store->isIdentityBlocked(spam));
    auto blocked = store->blockedIdentities();
    ASSERT_EQ(blocked.size(), 2u);
    // The class name is compared too, since the identity has to come back as the kind it was
    // stored as, not just with the same identifier.
    EXPECT_TRUE(std::any_of(blocked.begin(), blocked.end(), [&](const auto& i) {
        return i->isEqual(*msn) && i->className() == "KLIdentityMSN";
    }));
    ASSERT_TRUE(store->unblockIdentity(spam));
    EXPECT_FALSE(store->isIdentityBlocked(spam));
    ASSERT_TRUE(store->unblockAllIdentities());
    EXPECT_TRUE(store->blockedIdentities().empty());
}

TEST_F(KLDataCacheContactsTest, DataSourceAnswers) {
    EXPECT_EQ(store->title(), "kiteLink Local AB Cache");
    EXPECT_EQ(store->identityClass(), nullptr);
    EXPECT_EQ(store->importOptions(), 0u);
    EXPECT_TRUE(store->allGroups().empty());
    add(information("S", nullptr, nullptr, {zim("s"), email("s@x.y")}));
    // The ZIM identity and the mail address are of different kinds, and both the set and the count
    // have to cover both.
    EXPECT_EQ(store->allUniqueIdentities().size(), 2u);
    EXPECT_EQ(store->numberOfUniqueIdentities(), 2u);
}

TEST_F(KLDataCacheContactsTest, ConcurrentUseIsOrderedByTheLock) {
    // Four threads with 25 contacts each give 100 contacts with one identity each, all in group G.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // threads run. The fixture is captured by pointer and stays valid, since the threads are
        // joined before the test ends.
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The names run from u0_0 to u3_24 and do not repeat across threads. Each thread
                // must find its own contact right after storing it, whatever the others write in
                // between.
                const std::string id = "u" + std::to_string(t) + "_" + std::to_string(i);
                auto contact = std::make_shared<KLIdentityContact>();
                EXPECT_TRUE(store->addContactIdentity(
                    contact, information(id.c_str(), nullptr, nullptr, {zim(id)}, {"G"})));
                EXPECT_EQ(store->contactIdentityForIdentity(zim(id))->identifier(),
                          contact->identifier());
                EXPECT_TRUE(store->setAvailability(1, zim(id)));
                // The result is not used; the full read is there to overlap with writes from the
                // other threads.
                store->allContactIdentities();
            }
        });
    }
    // The totals are read after the threads have finished; before that the counts would still be
    // changing.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(store->numberOfContactIdentities(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(store->numberOfUniqueIdentities(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(store->contactIdentitiesForGroupName("G").size(),
              static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace

#include "platform/addressbook/AddressBook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/Files.h"
#include "platform/os/RunLoopTimers.h"
#include "tests/support/OsFixture.h"

namespace {

std::string corpusFile(const std::string& name) {
    return os::readFile(std::string(VCARD_FUZZ_CORPUS_DIR) + "/" + name).value_or("");
}

class AddressBookTest : public testsupport::OsFixture {
  protected:
    std::string bookPath() { return os::joinPath(os::documentsDirectory(), "AddressBook.vcf"); }
    void writeBook(const std::string& text) {
        ASSERT_TRUE(os::writeFileAtomically(bookPath(), text));
    }
};

TEST_F(AddressBookTest, PeopleWithTheirEntriesAndGroups) {
    writeBook(corpusFile("person.vcf") + corpusFile("folded-group.vcf"));
    auto book = os::AddressBook::create();
    EXPECT_EQ(book->path(), bookPath());
    EXPECT_TRUE(book->lastReadComplete());
    ASSERT_EQ(book->personCount(), 2u);
    ASSERT_EQ(book->groupCount(), 1u);

    const auto ann = book->recordWithID(7);
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->firstName, "Ann");
    EXPECT_EQ(ann->lastName, "Appleseed");
    EXPECT_EQ(ann->organization, "Example Works");
    ASSERT_EQ(ann->phones.count(), 2u);
    EXPECT_EQ(ann->phones.labelAtIndex(0), os::kABPersonPhoneMobileLabel);
    EXPECT_EQ(ann->phones.labelAtIndex(1), os::kABPersonPhoneWorkFAXLabel);
    EXPECT_EQ(ann->phones.indexForIdentifier(ann->phones.identifierAtIndex(1)), 1u);
    EXPECT_EQ(ann->emails.valueAtIndex(0), "ann@example.org");
    const std::vector<os::ABInstantMessage> accounts{
        {os::kABPersonInstantMessageServiceAIM, "annaim"},
        {os::kABPersonInstantMessageServiceICQ, "123456"},
        {os::kABPersonInstantMessageServiceMSN, "ann@msn.example"},
        {os::kABPersonInstantMessageServiceJabber, "ann@jabber.example"},
        {os::kABPersonInstantMessageServiceZelvo, "ann_z"}};
    ASSERT_EQ(ann->instantMessages.count(), accounts.size());
    for (size_t i = 0; i < accounts.size(); ++i) {
        EXPECT_EQ(ann->instantMessages.valueAtIndex(i), accounts[i]) << i;
    }
    EXPECT_EQ(ann->instantMessages.labelAtIndex(2), os::kABWorkLabel);
    ASSERT_TRUE(ann->modificationDate);
    EXPECT_EQ(ann->modificationDate->isoString(), "2026-12-01T10:00:00Z");

    // The card without a record ID gets the next free one; the group keeps its own.
    const auto people = book->people();
    EXPECT_EQ(people[1].firstName, "Ása");
    EXPECT_EQ(people[1].recordID, 21);
    EXPECT_EQ(people[1].instantMessages.valueAtIndex(0).username, "asa_aim");
    EXPECT_FALSE(people[1].image.empty());
    const auto group = book->recordWithID(20);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->type, os::ABRecordType::Group);
    EXPECT_EQ(group->groupName, "Friends");
    EXPECT_EQ(group->members, std::vector<os::ABRecordID>{7});
    EXPECT_FALSE(book->recordWithID(99));
}

TEST_F(AddressBookTest, WrittenRecordsReadBackWithTheirIDs) {
    auto book = os::AddressBook::create();
    EXPECT_EQ(book->personCount(), 0u);  // no file: an empty book
    os::ABRecord person;
    person.firstName = "Zoë";
    person.lastName = "Semi;colon, Comma";
    person.phones.add("+14155550123", os::kABPersonPhoneMobileLabel);
    person.instantMessages.add({os::kABPersonInstantMessageServiceMSN, "zoe@msn"},
                               os::kABHomeLabel);
    person.note = "two\nlines";
    person.image = os::Data{1, 2, 3};
    const os::ABRecordID id = book->addRecord(person);
    os::ABRecord gone;
    gone.firstName = "Gone";
    const os::ABRecordID goneID = book->addRecord(gone);
    EXPECT_TRUE(book->removeRecord(goneID));
    EXPECT_FALSE(book->removeRecord(goneID));
    ASSERT_TRUE(book->save());

    auto again = os::AddressBook::create();
    ASSERT_EQ(again->personCount(), 1u);
    const auto read = again->recordWithID(id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->lastName, "Semi;colon, Comma");
    EXPECT_EQ(read->phones.labelAtIndex(0), os::kABPersonPhoneMobileLabel);
    EXPECT_EQ(read->instantMessages.valueAtIndex(0).username, "zoe@msn");
    EXPECT_EQ(read->note, "two\nlines");
    EXPECT_EQ(read->image, (os::Data{1, 2, 3}));
    EXPECT_TRUE(read->modificationDate);
}

TEST_F(AddressBookTest, ChangesOnDiskAreReadAndAnnounced) {
    writeBook(corpusFile("person.vcf"));
    auto book = os::AddressBook::create({bookPath(), std::chrono::seconds(2)});
    int calls = 0;
    auto token = book->registerExternalChangeCallback([&] { ++calls; });
    advance(std::chrono::seconds(3));
    EXPECT_EQ(calls, 0);  // nothing changed

    writeBook(corpusFile("person.vcf") + corpusFile("quoted-printable.vcf"));
    advance(std::chrono::seconds(2));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(book->personCount(), 2u);
    EXPECT_FALSE(book->checkForExternalChanges());

    token.reset();
    writeBook("");
    advance(std::chrono::seconds(2));
    EXPECT_EQ(calls, 1);  // no longer registered, yet the book follows the file
    EXPECT_EQ(book->personCount(), 0u);
    EXPECT_TRUE(book->lastReadComplete());
}

TEST_F(AddressBookTest, AChangeOnDiskIsToldAsItHappensWithoutATimerOfItsOwn) {
    writeBook(corpusFile("person.vcf"));
    auto book = os::AddressBook::create({bookPath()});
    int calls = 0;
    auto token = book->registerExternalChangeCallback([&] { ++calls; });
    // Idle, it looks at the file no more often than once a minute.
    for (const auto& t : os::scheduledTimers(os::RunLoop::main())) {
        EXPECT_GE(t.wait, std::chrono::minutes(1));
    }
    // Another file of the folder changing tells nothing.
    ASSERT_TRUE(os::writeFileAtomically(bookPath() + ".other", "x"));
    writeBook(corpusFile("person.vcf") + corpusFile("quoted-printable.vcf"));
    EXPECT_TRUE(pumpUntil([&] { return calls > 0; }));  // the clock stands still
    pump();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(book->personCount(), 2u);
}

TEST_F(AddressBookTest, AWatchingBookHoldsNoRecordsAndOnlyTellsOfChanges) {
    writeBook(corpusFile("person.vcf"));
    os::AddressBook::Settings settings{bookPath(), std::chrono::seconds(2)};
    settings.readsRecords = false;
    auto book = os::AddressBook::create(settings);
    EXPECT_EQ(book->personCount(), 0u);
    int calls = 0;
    auto token = book->registerExternalChangeCallback([&] { ++calls; });
    writeBook(corpusFile("person.vcf") + corpusFile("quoted-printable.vcf"));
    advance(std::chrono::seconds(2));
    pump();
    EXPECT_GE(calls, 1);
    EXPECT_EQ(book->personCount(), 0u);
    // It knows no records, so it never writes the file over.
    EXPECT_FALSE(book->save());
    EXPECT_EQ(os::AddressBook::create({bookPath()})->personCount(), 2u);
}

TEST_F(AddressBookTest, ADamagedFileDeletesNothingKnownBefore) {
    writeBook(corpusFile("person.vcf") + corpusFile("quoted-printable.vcf"));
    auto book = os::AddressBook::create();
    ASSERT_EQ(book->personCount(), 2u);

    // Ann stays whole; the second card is now damaged: it stays as it was known.
    writeBook(corpusFile("person.vcf") + corpusFile("truncated.vcf"));
    EXPECT_TRUE(book->checkForExternalChanges());
    EXPECT_FALSE(book->lastReadComplete());
    EXPECT_EQ(book->personCount(), 3u);  // Gary read anew, Jörg kept, Carla cut off
    const auto people = book->people();
    bool joerg = false;
    for (const auto& p : people) {
        joerg = joerg || p.firstName == "Jörg";
        EXPECT_NE(p.firstName, "Carla");
    }
    EXPECT_TRUE(joerg);

    // A card without a record ID keeps the ID it was given while the book is open.
    writeBook(corpusFile("person.vcf") + corpusFile("quoted-printable.vcf"));
    EXPECT_TRUE(book->checkForExternalChanges());
    EXPECT_TRUE(book->lastReadComplete());
    ASSERT_EQ(book->personCount(), 2u);
    EXPECT_EQ(book->people()[1].recordID, 8);

    writeBook(corpusFile("person.vcf"));
    EXPECT_TRUE(book->checkForExternalChanges());
    EXPECT_TRUE(book->lastReadComplete());
    EXPECT_EQ(book->personCount(), 1u);
}

std::string card(const std::string& name, const std::string& recordID) {
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + name + ";;;;\r\nFN:" + name + "\r\n";
    if (!recordID.empty()) {
        text += "X-ZELVO-RECORD-ID:" + recordID + "\r\n";
    }
    return text + "END:VCARD\r\n";
}

// Cards in file order, each with the ID it claims ("" for none), and the
// IDs they are known by once read: a later card claiming a taken ID gets
// the next ID above every one read, as does a card without one.
TEST_F(AddressBookTest, CardsClaimingOneIDAreToldApartInFileOrder) {
    struct Case {
        std::vector<std::string> claimed;
        std::vector<os::ABRecordID> known;
    };
    const Case cases[] = {
        {{"1", "2", "3"}, {1, 2, 3}}, {{"5", "5"}, {5, 6}},
        {{"4", "4", "4"}, {4, 5, 6}}, {{"3", "9", "3", "9"}, {3, 9, 10, 11}},
        {{"", "2", "2"}, {3, 2, 4}},  {{"2", "7", "", "7", "2"}, {2, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        std::string text;
        for (size_t i = 0; i < c.claimed.size(); ++i) {
            text += card("P" + std::to_string(i), c.claimed[i]);
        }
        writeBook(text);
        auto book = os::AddressBook::create();
        const auto people = book->people();
        ASSERT_EQ(people.size(), c.known.size());
        for (size_t i = 0; i < people.size(); ++i) {
            EXPECT_EQ(people[i].recordID, c.known[i]) << text;
            const os::ABRecord* found = book->findRecord(c.known[i]);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->lastName, "P" + std::to_string(i));
        }
    }
}

// Lookups by ID stay right as records are added, changed and removed.
TEST_F(AddressBookTest, RecordsAreFoundByIDAfterEveryChange) {
    std::string text;
    for (int i = 1; i <= 50; ++i) {
        text += card("P" + std::to_string(i), std::to_string(i * 2));
    }
    writeBook(text);
    auto book = os::AddressBook::create();
    ASSERT_EQ(book->personCount(), 50u);
    EXPECT_EQ(book->findRecord(7), nullptr);
    EXPECT_EQ(book->findRecord(20)->lastName, "P10");

    EXPECT_TRUE(book->removeRecord(2));
    EXPECT_TRUE(book->removeRecord(50));
    EXPECT_FALSE(book->removeRecord(50));
    EXPECT_FALSE(book->recordWithID(2));
    for (int i = 2; i <= 50; ++i) {
        const auto found = book->recordWithID(i * 2);
        ASSERT_EQ(found.has_value(), i != 25) << i;
        if (found) {
            EXPECT_EQ(found->lastName, "P" + std::to_string(i));
        }
    }

    os::ABRecord added;
    added.lastName = "New";
    const os::ABRecordID id = book->addRecord(added);
    EXPECT_EQ(id, 101);
    EXPECT_EQ(book->findRecord(id)->lastName, "New");

    os::ABRecord changed = *book->recordWithID(60);
    changed.lastName = "Changed";
    EXPECT_TRUE(book->updateRecord(changed));
    EXPECT_EQ(book->findRecord(60)->lastName, "Changed");
    changed.recordID = 61;
    EXPECT_FALSE(book->updateRecord(changed));

    ASSERT_TRUE(book->save());
    auto again = os::AddressBook::create();
    EXPECT_EQ(again->personCount(), 49u);
    EXPECT_EQ(again->findRecord(60)->lastName, "Changed");
    EXPECT_EQ(again->findRecord(101)->lastName, "New");
    EXPECT_EQ(again->findRecord(2), nullptr);
}

}  // namespace

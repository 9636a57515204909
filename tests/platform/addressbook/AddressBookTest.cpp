#include "platform/addressbook/AddressBook.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace

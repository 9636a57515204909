#include <gtest/gtest.h>

#include "app/model/KLAvailability.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLGroupSmartZMsgr.h"
#include "app/model/controllers/KLGroupSmartZMsgrSection.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "tests/app/model/controllers/ControllersFixture.h"

namespace {

class KLGroupSmartZMsgrTest : public controllerstest::ControllersFixture {
  protected:
    void SetUp() override {
        ControllersFixture::SetUp();
        list = KLGroupSmartZMsgr::make("Zelvo! Messenger");
    }
    void TearDown() override {
        list.reset();
        ControllersFixture::TearDown();
    }
    std::shared_ptr<KLIdentityIM> buddy(const std::string& id, int32_t availability,
                                        const std::string& first = "") {
        auto identity = KLIdentityZIM::identityWithIdentifier(id);
        identity->setFirstName(first);
        list->setAvailability(availability, nullptr, identity);
        return identity;
    }
    void join(const std::shared_ptr<KLIdentityIM>& identity, const std::string& group) {
        list->setMessengerGroupNames(std::optional(std::vector<std::string>{group}), identity);
    }
    std::vector<std::string> shown(size_t section) {
        std::vector<std::string> ids;
        for (size_t i = 0; i < list->countForSection(section); ++i) {
            ids.push_back(list->identityForSection(section, i)->rawID());
        }
        return ids;
    }

    std::shared_ptr<KLGroupSmartZMsgr> list;
};

TEST_F(KLGroupSmartZMsgrTest, CachesAvailabilityAndSortsBuddiesIntoTheirGroups) {
    auto cy = buddy("cy", kKLAvailabilityAvailable);
    auto al = buddy("al", kKLAvailabilityBusy);
    auto bo = buddy("bo", kKLAvailabilityIdle);
    for (const auto& b : {cy, al, bo}) {
        join(b, "Friends");
    }
    join(bo, "Work");
    // The same buddy under another case is not shown twice.
    join(KLIdentityZIM::identityWithIdentifier("AL"), "Friends");
    ASSERT_EQ(list->numberOfSections(), 2u);
    EXPECT_EQ(*list->nameForSection(0), "Friends");
    EXPECT_EQ(shown(0), (std::vector<std::string>{"al", "bo", "cy"}));
    EXPECT_EQ(shown(1), std::vector<std::string>{"bo"});
    EXPECT_FALSE(list->identityForSection(2, 0));
    EXPECT_EQ(list->availabilityForIdentity(KLIdentityZIM::identityWithIdentifier("al")),
              kKLAvailabilityBusy);
    EXPECT_EQ(list->availabilityForIdentity(KLIdentityZIM::identityWithIdentifier("zed")), 0);
    EXPECT_EQ(list->messengerGroupNames(), (std::set<std::string>{"Friends", "Work"}));
}

TEST_F(KLGroupSmartZMsgrTest, HidesOfflineBuddies) {
    preferences->setDisplayOfflineContacts(false);
    auto al = buddy("al", kKLAvailabilityAvailable);
    auto bo = buddy("bo", kKLAvailabilityAvailable);
    join(al, "Friends");
    join(bo, "Work");
    buddy("bo", kKLAvailabilityOffline);
    EXPECT_EQ(list->numberOfSections(), 1u);
    buddy("bo", kKLAvailabilityAvailable);
    EXPECT_EQ(list->numberOfSections(), 2u);
    EXPECT_EQ(shown(1), std::vector<std::string>{"bo"});
}

TEST_F(KLGroupSmartZMsgrTest, ABatchRefreshesOnceAndARefreshForgetsMissingBuddies) {
    auto al = buddy("al", kKLAvailabilityAvailable);
    auto bo = buddy("bo", kKLAvailabilityAvailable);
    join(al, "Friends");
    join(bo, "Friends");
    int notices = 0;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        KLIdentityAvailabilityDidChangeNotification, nullptr, [&](const auto&) { ++notices; });

    KLPresenceUpdates updates;
    os::Dictionary labels{{kKLContactInfoOrganizationalTags, os::Value(os::Array{"Friends"})}};
    for (int i = 0; i < 8; ++i) {
        auto identity = KLIdentityZIM::identityWithIdentifier("new" + std::to_string(i));
        identity->setAvailability(kKLAvailabilityAvailable);
        updates.emplace_back(identity, labels);
    }
    auto alAgain = KLIdentityZIM::identityWithIdentifier("al");
    alAgain->setAvailability(kKLAvailabilityIdle);
    updates.emplace_back(alAgain, labels);
    controller()->setMessengerCache(list);
    controller()->processPresenceAndGroupsForIdentities(updates);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(list->countForSection(0), 9u);
    EXPECT_EQ(list->queueLengths().deletions, 1u);
    EXPECT_EQ(list->availabilityForIdentity(KLIdentityZIM::identityWithIdentifier("bo")), 0);
    EXPECT_EQ(list->availabilityForIdentity(alAgain), kKLAvailabilityIdle);

    // Seven updates notify one by one.
    updates.resize(7);
    controller()->processPresenceAndGroupsForIdentities(updates);
    EXPECT_EQ(notices, 7);
}

TEST_F(KLGroupSmartZMsgrTest, SignOutKeepsTheListWhenOnlyTheCookiesAreRenewed) {
    auto al = buddy("al", kKLAvailabilityAvailable);
    join(al, "Friends");
    list->resetForSignOut(os::Dictionary{{kKLSilentlyRefreshCookiesKey, true}});
    EXPECT_EQ(list->numberOfSections(), 1u);
    EXPECT_TRUE(list->hasPendingWrites());
    list->resetForSignOut({});
    EXPECT_EQ(list->numberOfSections(), 0u);
    EXPECT_FALSE(list->hasPendingWrites());
    EXPECT_EQ(list->queueLengths(), (KLGroupSmartZMsgr::QueueLengths{0, 0, 0}));
}

TEST_F(KLGroupSmartZMsgrTest, WriterPassesAreLimitedByThePresenceQueue) {
    auto al = buddy("al", kKLAvailabilityAvailable);
    for (const char* group : {"A", "B", "C"}) {
        list->setMessengerGroupNames(std::vector<std::string>{group}, al, false);
    }
    ASSERT_EQ(list->queueLengths(), (KLGroupSmartZMsgr::QueueLengths{3, 1, 0}));
    list->_writePass();
    EXPECT_EQ(list->queueLengths(), (KLGroupSmartZMsgr::QueueLengths{2, 0, 0}));
    // With an empty presence queue a pass still writes one entry of each queue.
    list->_writePass();
    EXPECT_EQ(list->queueLengths(), (KLGroupSmartZMsgr::QueueLengths{1, 0, 0}));
    EXPECT_EQ(KLDataCacheContacts::defaultCache()->messengerGroupNamesForIdentity(al),
              (std::set<std::string>{"A", "B"}));
    EXPECT_TRUE(list->hasPendingWrites());
    list->_writePass();
    EXPECT_FALSE(list->hasPendingWrites());
}

TEST_F(KLGroupSmartZMsgrTest, TheWriterStartsAfterItsDelayAndEmptiesTheQueues) {
    int done = 0;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        KLContactPresenceValuesChangedNotification, nullptr, [&](const auto&) {
            EXPECT_TRUE(os::RunLoop::isMainThread());
            ++done;
        });
    auto al = buddy("al", kKLAvailabilityBusy);
    al->setStatus(std::make_shared<KLStatusMessage>("at lunch"));
    join(al, "Friends");
    advance(std::chrono::milliseconds(1400));
    EXPECT_FALSE(list->isProcessingInBackground());
    EXPECT_EQ(list->queueLengths().presence, 1u);
    advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(pumpUntil([&] { return !list->hasPendingWrites() && done > 0; }));
    auto store = KLDataCacheContacts::defaultCache();
    EXPECT_EQ(store->availabilityForIdentity(al), kKLAvailabilityBusy);
    EXPECT_EQ(store->statusMessageForIdentity(al).value_or(""), "at lunch");
    EXPECT_EQ(store->messengerGroupNamesForIdentity(al), std::set<std::string>{"Friends"});
    // Queued after a sign-out, a change is written again.
    list->resetForSignOut({});
    buddy("bo", kKLAvailabilityIdle);
    advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(pumpUntil([&] { return !list->hasPendingWrites(); }));
    EXPECT_EQ(store->availabilityForIdentity(KLIdentityZIM::identityWithIdentifier("bo")),
              kKLAvailabilityIdle);
}

TEST_F(KLGroupSmartZMsgrTest, TheApplicationEndsOnlyAfterTheWritesUnderWay) {
    auto al = buddy("al", kKLAvailabilityBusy);
    join(al, "Friends");
    advance(std::chrono::milliseconds(1500));  // the writer starts
    ui::Application::sharedApplication().terminate();
    EXPECT_FALSE(list->isProcessingInBackground());
    EXPECT_FALSE(list->hasPendingWrites());
    auto store = KLDataCacheContacts::defaultCache();
    EXPECT_EQ(store->availabilityForIdentity(al), kKLAvailabilityBusy);
    EXPECT_EQ(store->messengerGroupNamesForIdentity(al), std::set<std::string>{"Friends"});
}

}  // namespace

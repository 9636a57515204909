// Buddy authorisation against the network stand-in: a request accepted
// makes the requester a contact and a buddy, one refused is refused on the
// server; requests are asked one at a time.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/model/KLContact.h"
#include "app/model/controllers/KLContactController.h"
#include "app/settings/KLBuddyAuthorizationController.h"
#include "app/webservices/ZMIdentity.h"
#include "tests/app/settings/SettingsFixture.h"

namespace settingstest {
namespace {

class KLBuddyAuthorizationTest : public SettingsFixture {
  protected:
    // The peer asks alice to be a buddy.
    void requestFrom(const std::string& user) {
        auto p = peer(user);
        p->service->addBuddy(ZMIdentity::identityWithUid("alice", kZMCloudZelvo),
                             ZMIdentity::identityWithUid(user, kZMCloudZelvo), "Friends", "hi",
                             std::nullopt);
        settle(*p->service);
    }
    std::vector<std::string> buddyCalls() const {
        std::vector<std::string> out;
        for (const auto& r : standIn->requests()) {
            if (r.path.find("/buddyrequest/") != std::string::npos ||
                r.path.find("/group/") != std::string::npos) {
                out.push_back(r.method + " " + r.path.substr(r.path.rfind('/') + 1));
            }
        }
        return out;
    }
    void waitUntilSent() { settle(*backend()->messengerService()); }
};

TEST_F(KLBuddyAuthorizationTest, AnAcceptedRequestMakesAContactAndABuddy) {
    requestFrom("bob");
    signInShared("alice");
    standIn->clearRequests();
    auto controller = KLBuddyAuthorizationController::sharedController();
    controller->addRequestFromIdentity(zim("bob"), zim("alice"), "Bob", "Builder", "hi");
    EXPECT_EQ(topAlert(), "|Bob Builder (bob) would like to add you to his or her Messenger List.");
    ASSERT_TRUE(tapAlertButton("Accept"));
    waitUntilSent();
    // The acceptance and the buddy go out side by side: either may arrive first.
    auto calls = buddyCalls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"POST bob", "PUT bob"}));
    auto contacts = KLContactController::sharedController();
    EXPECT_TRUE(contacts->contactWithIdentity(zim("bob"), false, false));
    EXPECT_TRUE(controller->requests().empty());
    EXPECT_FALSE(controller->alertView());
}

TEST_F(KLBuddyAuthorizationTest, ARefusedRequestIsRefusedOnTheServerAndMakesNoContact) {
    requestFrom("carol");
    signInShared("alice");
    standIn->clearRequests();
    KLBuddyAuthorizationController::sharedController()->addRequestFromIdentity(
        zim("carol"), zim("alice"), "", "", "");
    EXPECT_EQ(topAlert(), "|carol would like to add you to his or her Messenger List.");
    ASSERT_TRUE(tapAlertButton("Decline"));
    waitUntilSent();
    EXPECT_EQ(buddyCalls(), std::vector<std::string>{"DELETE carol"});
    EXPECT_FALSE(KLContactController::sharedController()->isIdentityInBuddyList(zim("carol")));
}

TEST_F(KLBuddyAuthorizationTest, ARequesterTheAddressBookDoesNotKnowBecomesAContact) {
    signInShared("alice");
    auto contacts = KLContactController::sharedController();
    ASSERT_FALSE(contacts->contactWithIdentity(zim("dana"), false, false));
    KLBuddyAuthorizationController::sharedController()->addRequestFromIdentity(
        zim("dana"), zim("alice"), "Dana", "Scully", "");
    ASSERT_TRUE(tapAlertButton("Accept"));
    auto contact = contacts->contactWithIdentity(zim("dana"), false, false);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->displayName(), "Dana Scully");
}

TEST_F(KLBuddyAuthorizationTest, RequestsAreAskedOneAtATimeAndRepeatsAreDropped) {
    signInShared("alice");
    auto controller = KLBuddyAuthorizationController::sharedController();
    controller->addRequestFromIdentity(zim("bob"), zim("alice"), "", "Builder", "");
    controller->addRequestFromIdentity(zim("carol"), zim("alice"), "", "", "");
    controller->addRequestFromIdentity(zim("bob"), zim("alice"), "Bob", "", "again");
    controller->addRequestFromIdentity(nullptr, zim("alice"), "", "", "");
    EXPECT_EQ(controller->requests().size(), 2u);
    EXPECT_EQ(topAlert(), "|Builder (bob) would like to add you to his or her Messenger List.");
    ASSERT_TRUE(tapAlertButton("Decline"));
    EXPECT_EQ(topAlert(), "|carol would like to add you to his or her Messenger List.");
    ASSERT_TRUE(tapAlertButton("Decline"));
    EXPECT_TRUE(controller->requests().empty());
}

TEST(KLBuddyAuthorizationGroups, ANewBuddyGoesToFriendsOrTheFirstGroup) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "Friends"},
        {{"Work", "Friends"}, "Friends"},
        {{"Work", "Family"}, "Family"},
    };
    for (const auto& [groups, expected] : cases) {
        EXPECT_EQ(KLBuddyAuthorizationController::groupForNewBuddy(groups), expected);
    }
}

}  // namespace
}  // namespace settingstest

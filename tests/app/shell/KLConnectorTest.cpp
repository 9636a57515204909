// The connectors: titles and identity classes, the controller's loading
// and lookups, the messenger connectors' start and their forwarding to the
// backend, and the buddy list as a contact data source.

#include <gtest/gtest.h>

#include "app/model/KLContact.h"
#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityLotus.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorAppleAB.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/store/KLDataCache.h"
#include "app/shell/KLConnectorController.h"
#include "app/shell/KLConnectorIMNetwork.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "tests/app/shell/BackendFixture.h"

namespace {

using Strings = std::vector<std::string>;

// A null identity is written as "-", so a recorded call made without an identity reads differently
// from one made with it. zim("bob") comes out as "bob".
std::string describe(const std::shared_ptr<KLIdentity>& identity) {
    return identity ? identity->rawID() : "-";
}

// Records what the connectors hand over.
class RecordingBackend : public KLMessengerNetworkBackend {
  public:
    // Answers from the flag a test sets. signIn() below only records, so being signed in does not
    // by itself make this true.
    bool isConnected() const override { return connected; }
    void signIn() override { calls.push_back("signIn"); }
    void signOut(bool silent) override { calls.push_back(silent ? "signOut silent" : "signOut"); }
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) override {
        calls.push_back("send " + message->text());
    }
    // The document is left unnamed and untouched, which lets a test pass nullptr for it.
    void sendResponse(bool accept, const std::shared_ptr<KLInstantMessageDocument>&) override {
        calls.push_back(accept ? "response yes" : "response no");
    }
    void setPresence(int64_t state, const std::string& message) override {
        calls.push_back("presence " + std::to_string(state) + " " + message);
    }
    void removeBuddy(const std::shared_ptr<KLIdentity>& buddy,
                     const std::optional<std::string>& group) override {
        // No group at all is recorded as "*", while an empty group would leave nothing after the
        // space. The two cases stay apart in the recorded string.
        calls.push_back("remove " + describe(buddy) + " " + group.value_or("*"));
    }
    gfx::ImagePtr displayImageForIdentity(const std::shared_ptr<KLIdentity>&) override {
        return nullptr;
    }
    void setContactInfo(const os::Dictionary& info,
                        const std::shared_ptr<KLIdentity>& identity) override {
        // Only the value under "k" is recorded, so a dictionary handed over in a test needs that
        // key for its content to show.
        calls.push_back("info " + describe(identity) + " " + info.stringFor("k"));
    }
    void ignoreUser(const std::shared_ptr<KLIdentity>& identity) override {
        calls.push_back("ignore " + describe(identity));
    }
    void unignoreUser(const std::shared_ptr<KLIdentity>& identity) override {
        calls.push_back("unignore " + describe(identity));
    }
    void acceptBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                  const std::shared_ptr<KLIdentity>& sender) override {
        calls.push_back("accept " + describe(requester) + " " + describe(sender));
    }
    void denyBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                const std::shared_ptr<KLIdentity>& sender,
                                const std::string& message) override {
        calls.push_back("deny " + describe(requester) + " " + describe(sender) + " " + message);
    }
    void addBuddy(const std::shared_ptr<KLIdentity>& buddy,
                  const std::shared_ptr<KLIdentity>& sender, const std::string& group,
                  const std::string& message,
                  const std::optional<os::Dictionary>& contactInfo) override {
        // The suffix depends on whether the optional holds a dictionary, not on what is in it: an
        // empty dictionary still gives " +info", std::nullopt gives nothing. An empty message
        // leaves a trailing space after the group.
        calls.push_back("add " + describe(buddy) + " " + describe(sender) + " " + group + " " +
                        message + (contactInfo ? " +info" : ""));
    }

    bool connected = false;
    Strings calls;
};

// Keeps the size of each delivered set, so one comparison checks both how often and how much was
// delivered: {2} means a single delivery of two identities.
class RecordingDelegate : public KLContactAsynchronousDataDelegate {
  public:
    void dataSourceInformOfIdentities(KLContactDataSource& source,
                                      const KLIdentitySet& identities) override {
        informed.push_back(identities.size());
    }
    void dataSourceUpdateToContactInformation(KLContactDataSource&, const os::Dictionary&,
                                              const std::shared_ptr<KLIdentity>&) override {}
    std::vector<size_t> informed;
};

class KLConnectorTest : public testsupport::BackendFixture {
  protected:
    // The backend is set on the class rather than on an instance, so it is in place before a test
    // makes or fetches its first messenger connector.
    void SetUp() override {
        BackendFixture::SetUp();
        KLDataCache::setUserNameProvider([] { return std::string("alice"); });
        recording = std::make_shared<RecordingBackend>();
        KLConnectorIMZelvo::setBackend(recording);
    }
    // The user name provider is process-wide state, like the SMS connector, so both are dropped
    // here before the base fixture goes down and do not reach the next test.
    void TearDown() override {
        KLConnectorSMS::dispose();
        KLDataCache::setUserNameProvider(nullptr);
        BackendFixture::TearDown();
    }
    std::shared_ptr<KLConnectorController> controller() {
        return KLConnectorController::sharedController();
    }
    static std::shared_ptr<KLIdentityZIM> zim(const std::string& id) {
        return KLIdentityZIM::initWithIdentifier(id);
    }

    // The test keeps its own reference next to the one given to the connector class. The calls
    // therefore stay readable after the class has let go of the backend.
    std::shared_ptr<RecordingBackend> recording;
};

TEST_F(KLConnectorTest, EachConnectorAnswersItsOwnTitleAndIdentityClass) {
    // Braced lists are evaluated left to right, so the Zelvo entry is made before the MSN, Lotus
    // and LCS ones. The check after the loop depends on that order; moving a row above it would
    // make another connector the first.
    struct Case {
        std::shared_ptr<KLConnector> connector;
        std::string title;
        const KLIdentityClass* identityClass;
    } cases[] = {
        {std::make_shared<KLConnectorIM>(), "Generic IM", &KLIdentityIM::classObject()},
        {KLConnectorIMZelvo::make<KLConnectorIMZelvo>(), "Zelvo! Instant Messenger",
         &KLIdentityZIM::classObject()},
        {KLConnectorIMZelvo::make<KLConnectorIMMSN>(), "MSN Instant Messenger",
         &KLIdentityMSN::classObject()},
        {KLConnectorIMZelvo::make<KLConnectorIMLotus>(), "Lotus Sametime Instant Messenger",
         &KLIdentityLotus::classObject()},
        {KLConnectorIMZelvo::make<KLConnectorIMLCS>(), "LCS Instant Messenger",
         &KLIdentityLCS::classObject()},
    };
    for (const Case& c : cases) {
        // The instance's title is its class's: the import and the truth
        // source tell the networks apart by it.
        EXPECT_EQ(c.connector->title(), c.title);
        // Identity classes are compared by address, so classObject() has to return the same object
        // on each call.
        EXPECT_EQ(c.connector->identityClass(), c.identityClass) << c.title;
        EXPECT_EQ(c.connector->capabilities(), (Strings{kKLCapabilitySendInstantMessage}));
    }
    // The first messenger connector made is the shared one.
    EXPECT_EQ(KLConnectorIMZelvo::sharedZelvoIMController(), cases[1].connector);
}

// Fixes the load order: address book, messenger, MSN, SMS. Other tests index into the same list,
// for example [2] for MSN, so a change of order has to be followed there too.
TEST_F(KLConnectorTest, ControllerLoadsInOrderAndFindsConnectors) {
    const auto all = controller()->allConnectors();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(std::dynamic_pointer_cast<KLConnectorAppleAB>(all[0]));
    EXPECT_EQ(all[1], KLConnectorIMZelvo::sharedZelvoIMController());
    EXPECT_EQ(all[2]->title(), "MSN Instant Messenger");
    EXPECT_EQ(all[3], KLConnectorSMS::sharedConnector());
    // Asked after allConnectors() has loaded them, the loaded list holds the same four objects in
    // the same order.
    EXPECT_EQ(controller()->loadedConnectors(), all);

    // An identity whose class no loaded connector serves gives null; there is no fallback to the
    // generic connector or to the first in the list.
    EXPECT_FALSE(controller()->connectorForIdentity(KLIdentityAIM::initWithIdentifier("al")));
    EXPECT_EQ(controller()->connectorForIdentity(zim("bob")), all[1]);
    EXPECT_EQ(controller()->connectorForIdentity(KLIdentityMSN::initWithIdentifier("m@x.com")),
              all[2]);
    // Both the messenger and the MSN connector offer this capability. The one earlier in load
    // order wins, so the answer is all[1] and not all[2].
    EXPECT_EQ(controller()->connectorForCapability(kKLCapabilitySendInstantMessage), all[1]);
    EXPECT_EQ(controller()->connectorForCapability(kKLCapabilityCallTelephone), all[0]);
    EXPECT_FALSE(controller()->connectorForCapability("kKLCapabilityTeleport"));
    EXPECT_EQ(controller()->connectorWithTitle("Zelvo! Instant Messenger"), all[1]);
    // This is the title of the plain KLConnectorIM, which is not among the four loaded connectors,
    // so the lookup comes back empty.
    EXPECT_FALSE(controller()->connectorWithTitle("Generic IM"));

    // A class registered later is made on demand, once.
    KLConnectorController::registerConnectorClass(
        KLConnectorController::ConnectorClass::of<KLConnectorIMLotus>(
            [] { return KLConnectorIMZelvo::make<KLConnectorIMLotus>(); }));
    // The lookup itself makes the connector: the loaded count goes from 4 to 5 here. The second
    // lookup by class and the one by title return the same object, and the count stays at 5.
    const auto lotus = controller()->connectorForIdentityClass(&KLIdentityLotus::classObject());
    ASSERT_TRUE(lotus);
    EXPECT_EQ(controller()->loadedConnectors().size(), 5u);
    EXPECT_EQ(controller()->connectorForIdentityClass(&KLIdentityLotus::classObject()), lotus);
    EXPECT_EQ(controller()->connectorWithTitle("Lotus Sametime Instant Messenger"), lotus);
    EXPECT_EQ(controller()->loadedConnectors().size(), 5u);
    // The data sources among them, for the contact controller.
    EXPECT_EQ(controller()->contactDataSources().size(), 5u);
}

TEST_F(KLConnectorTest, StartingWithoutAStoredUserDoesNothing) {
    // No credentials are stored in this test. The recording backend is in place and would note a
    // sign-in, so the empty call list shows that none was attempted.
    controller()->startLoading();
    EXPECT_FALSE(KLConnectorIMZelvo::sharedZelvoIMController()->me());
    EXPECT_TRUE(recording->calls.empty());
}

TEST_F(KLConnectorTest, StartingSignsInOnceAsTheStoredUser) {
    // The credentials have to be stored before startLoading(), which takes the user from them;
    // with nothing stored the connectors keep a null me().
    storeCredentials(alice);
    controller()->startLoading();
    const auto messenger = KLConnectorIMZelvo::sharedZelvoIMController();
    ASSERT_TRUE(messenger->me());
    EXPECT_EQ(messenger->me()->rawID(), "alice");
    // The list holds base class pointers, and me() is reached here through KLConnectorIM. Index 2
    // is the MSN connector by the load order.
    const auto msn = std::dynamic_pointer_cast<KLConnectorIM>(controller()->allConnectors()[2]);
    ASSERT_TRUE(msn->me());
    EXPECT_EQ(msn->me()->rawID(), "alice");
    EXPECT_EQ(recording->calls, (Strings{"signIn"}));  // only the messenger signs in
    EXPECT_EQ(controller()->messengerMe(), messenger->me());
    // The given identity only selects the connector, whose own me() is returned. Bob is a
    // messenger identity and leads to alice, a telephone number leads to the SMS connector's me(),
    // and an AIM identity finds no connector and gives null.
    EXPECT_EQ(controller()->meOfConnectorForIdentity(zim("bob")), messenger->me());
    EXPECT_EQ(
        controller()->meOfConnectorForIdentity(KLIdentityTelephone::initWithIdentifier("5551234")),
        KLConnectorSMS::sharedConnector()->me());
    EXPECT_FALSE(controller()->meOfConnectorForIdentity(KLIdentityAIM::initWithIdentifier("al")));

    // The sign-in has been recorded, yet the connector is not connected until the backend says so.
    // It asks the backend each time instead of remembering an earlier answer, so flipping the flag
    // shows at once.
    EXPECT_FALSE(messenger->isConnected());
    recording->connected = true;
    EXPECT_TRUE(messenger->isConnected());
}

// Each action is called in turn and the recorded strings are compared as one list, so a missing,
// extra or reordered call fails as well as a wrong argument.
TEST_F(KLConnectorTest, MessengerActionsGoToTheBackend) {
    const auto messenger = KLConnectorIMZelvo::sharedZelvoIMController();
    const auto bob = zim("bob");
    const auto me = zim("alice");
    auto message = std::make_shared<KLInstantMessage>("hi", me, bob, true);
    messenger->sendInstantMessage(message);
    messenger->setPresence(3, "busy now");
    messenger->setContactInfo(os::Dictionary{{"k", "v"}}, bob);
    messenger->ignoreUser(bob);
    messenger->unignoreUser(bob);
    messenger->acceptBuddyAuthorization(bob, me);
    messenger->denyBuddyAuthorization(bob, me, "no thanks");
    messenger->addBuddy(bob, me, "Friends", "add me", os::Dictionary{});
    // The null sender is filled in before the backend sees it: the record reads "add bob alice
    // Friends " and not "add bob - Friends ". The trailing space is the empty message, and the
    // absent dictionary adds no " +info".
    messenger->addBuddy(bob, nullptr, "Friends", "", std::nullopt);  // from the self contact
    messenger->removeBuddy(bob, std::nullopt);
    // The null document passes through the connector untouched, and the recorder does not look at
    // it.
    messenger->sendResponse(true, nullptr);
    messenger->signOut(true);
    EXPECT_EQ(recording->calls,
              (Strings{"send hi", "presence 3 busy now", "info bob v", "ignore bob", "unignore bob",
                       "accept bob alice", "deny bob alice no thanks",
                       "add bob alice Friends add me +info", "add bob alice Friends ",
                       "remove bob *", "response yes", "signOut silent"}));

    // Without a backend nothing is handed over and nothing breaks.
    KLConnectorIMZelvo::setBackend({});
    // Cleared after the backend is detached, so whatever appears from here on could only come from
    // the two calls below.
    recording->calls.clear();
    messenger->sendInstantMessage(message);
    messenger->signOut(false);
    EXPECT_TRUE(recording->calls.empty());
    EXPECT_FALSE(messenger->isConnected());
}

TEST_F(KLConnectorTest, BuddyListIsTheMessengerConnectorsContactInformation) {
    const auto messenger = KLConnectorIMZelvo::sharedZelvoIMController();
    // The delegate lives on the stack while the shared connector outlives this test body, which is
    // why it is unset again on the last line.
    RecordingDelegate delegate;
    messenger->setAsynchronousDataDelegate(&delegate);
    auto bob = zim("bob");
    bob->setFirstName("Bob");
    bob->setLastName("Stone");
    const auto carol = zim("carol");
    const auto bobsPhone = KLIdentityTelephone::initWithIdentifier("5551234");
    const os::Date monday = os::Date::fromReferenceDate(1000);
    KLConnectorIMContactList list;
    // Bob's entry has a date but no display name, carol's has a display name but no date. The
    // difference matters for the query by date further down.
    list[bob] = os::Dictionary{
        {kKLContactInfoModifiedDate, monday},
        {kKLContactInfoOtherIdentities, KLContact::valueForIdentities(KLIdentitySet{bobsPhone})}};
    list[carol] = os::Dictionary{{kKLContactInfoDisplayName, "Carol"}};
    messenger->informOfIdentitiesAndDetails(list);
    // Both entries arrive in one call to the delegate, not one call per identity.
    EXPECT_EQ(delegate.informed, (std::vector<size_t>{2}));
    EXPECT_EQ(messenger->numberOfUniqueIdentities(), 2u);
    EXPECT_EQ(messenger->allUniqueIdentities().size(), 2u);

    // Asked with an identity that carries no names, the answer has the
    // delivered identity's.
    const auto info = messenger->contactInformationForIdentity(zim("bob"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->stringFor(kKLContactInfoFirstName), "Bob");
    EXPECT_EQ(info->stringFor(kKLContactInfoLastName), "Stone");
    const auto primary = info->find(kKLContactInfoPreferredIdentity);
    ASSERT_NE(primary, info->end());
    // The pointers are compared, so this has to be the very object that was delivered. The entry
    // was found through a separate zim("bob"), which shows that the lookup goes by equality and
    // not by object.
    EXPECT_EQ(primary->second.getObjectAs<KLIdentity>().get(), bob.get());
    const auto others = KLContact::identitiesInDetails(*info);
    // Only the phone was delivered under the other identities; bob himself is added as the
    // preferred one, which makes 1 + 1 = 2. Checking the size before the comparison as sets rules
    // out duplicates, and the sets make the order irrelevant.
    EXPECT_EQ(others.size(), 2u);
    EXPECT_EQ(KLIdentitySet(others.begin(), others.end()), (KLIdentitySet{bob, bobsPhone}));
    const os::Value name =
        messenger->contactInformationValueForKey(kKLContactInfoDisplayName, carol);
    ASSERT_TRUE(name.getString());
    EXPECT_EQ(*name.getString(), "Carol");
    EXPECT_FALSE(messenger->contactInformationForIdentity(zim("dave")));

    // Changed since a date: the entries modified after it.
    EXPECT_EQ(messenger->updatedIdentitiesSinceDate(os::Date::fromReferenceDate(999)).size(), 1u);
    EXPECT_TRUE(messenger->updatedIdentitiesSinceDate(monday).empty());

    // The network connectors list none of it.
    const auto msn = KLConnectorIMZelvo::make<KLConnectorIMMSN>();
    EXPECT_EQ(msn->numberOfUniqueIdentities(), 0u);
    EXPECT_TRUE(msn->allUniqueIdentities().empty());
    // Has to happen before the local delegate goes out of scope, or the shared connector would
    // keep a pointer to a destroyed object.
    messenger->setAsynchronousDataDelegate(nullptr);
}

// The generic connector keeps no contact entries: the display name is derived from the identity's
// raw ID, a first name gives a null value, and there is no dictionary to return.
TEST_F(KLConnectorTest, GenericIMConnectorAnswersOnlyTheDisplayName) {
    KLConnectorIM im;
    const auto bob = zim("bob");
    EXPECT_EQ(*im.contactInformationValueForKey(kKLContactInfoDisplayName, bob).getString(), "bob");
    EXPECT_TRUE(im.contactInformationValueForKey(kKLContactInfoFirstName, bob).isNull());
    EXPECT_FALSE(im.contactInformationForIdentity(bob));
    // A telephone number is not an instant messaging identity, so even the display name is null
    // here.
    EXPECT_TRUE(im.contactInformationValueForKey(kKLContactInfoDisplayName,
                                                 KLIdentityTelephone::initWithIdentifier("555"))
                    .isNull());
    EXPECT_FALSE(im.isConnected());
}

TEST_F(KLConnectorTest, AvatarAddressOfAMessengerIdentity) {
    // The base address is read from the "URLs" table, so the entry has to be written before the
    // connector is asked.
    writeTable("URLs", {{kKLConnectorIMZelvoAvatarAddress, "https://img.test/avatar"}});
    const auto messenger = KLConnectorIMZelvo::sharedZelvoIMController();
    os::Data icon{1, 2, 3};
    // The ID is escaped as a query value: the space becomes "+" and "&" becomes "%26". A raw "&"
    // would end the value after "bob smith".
    EXPECT_EQ(messenger->urlForIcon(&icon, zim("bob smith&co")),
              "https://img.test/avatar?zids=bob+smith%26co");
    // The caller's icon is changed through the pointer: its three bytes are gone after the call.
    EXPECT_TRUE(icon.empty());
    // A null icon is accepted, and an identity of another network gives an empty string instead of
    // an address.
    EXPECT_EQ(messenger->urlForIcon(nullptr, KLIdentityMSN::initWithIdentifier("m@x.com")), "");
}

TEST_F(KLConnectorTest, SendingAnInstantMessageOpensTheChat) {
    storeCredentials(alice);
    const auto messenger = KLConnectorIMZelvo::sharedZelvoIMController();
    // Gives the connector its me(), which is one half of the pair the chat is looked up by below.
    messenger->startLoading();
    const auto bob = zim("bob");
    messenger->performCapability(kKLCapabilitySendInstantMessage, bob);
    const auto chat = KLChatController::sharedController()->chatAsIdentityWithRemoteIdentity(
        messenger->me(), bob);
    ASSERT_TRUE(chat);
    // No message has been sent, so the new chat counts as empty. A size of 1 also shows that
    // neither the action nor the lookup left a second one behind.
    EXPECT_EQ(KLChatController::sharedController()->emptyChats().size(), 1u);
}

}  // namespace

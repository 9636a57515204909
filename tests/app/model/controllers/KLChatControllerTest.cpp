#include "app/model/controllers/KLChatController.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/model/KLChatDelegate.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/KLInstantMessageDocument.h"
#include "app/model/KLInstantMessagePhoto.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "tests/app/model/ChatDelegateStub.h"
#include "tests/app/model/controllers/ControllersFixture.h"

namespace {

using controllerstest::ControllersFixture;
using Messages = std::vector<std::shared_ptr<KLInstantMessage>>;

// The messenger backend's side: what was handed over to send.
class RecordingBackend : public KLMessengerBackend {
  public:
    bool isConnected() const override { return connected; }
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) override {
        sent.push_back(message);
    }
    void sendResponse(bool accept, const std::shared_ptr<KLInstantMessageDocument>&) override {
        responses.push_back(accept);
    }
    void setPresence(int64_t state, const std::string& message) override {
        presences.emplace_back(state, message);
    }
    void signIn() override { ++signIns; }

    bool connected = true;
    Messages sent;
    std::vector<bool> responses;
    std::vector<std::pair<int64_t, std::string>> presences;
    int signIns = 0;
};

class Connectors : public KLChatConnectors {
  public:
    std::shared_ptr<KLIdentity> meOfConnectorForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override {
        return identity && identity->isKindOfClass(KLIdentityZIM::classObject()) ? me : nullptr;
    }
    std::shared_ptr<KLIdentity> messengerMe() override { return me; }
    std::shared_ptr<KLIdentity> me = KLIdentityZIM::initWithIdentifier("bob");
};

class ConversationScreen : public ui::ViewController, public KLChatScreen {
  public:
    ConversationScreen(std::shared_ptr<KLChat> chat, int32_t mode)
        : chat_(std::move(chat)), mode(mode) {}
    std::shared_ptr<KLChat> chat() const override { return chat_; }
    void setupNetworkSelector() override { ++selectorSetups; }
    std::shared_ptr<KLChat> chat_;
    int32_t mode;
    int selectorSetups = 0;
};

class Screens : public KLChatScreens {
  public:
    ui::NavigationController* selectedNavigationController() override { return navigation.get(); }
    std::shared_ptr<ui::ViewController> conversationScreen(const std::shared_ptr<KLChat>& chat,
                                                           int32_t mode) override {
        return std::make_shared<ConversationScreen>(chat, mode);
    }
    std::shared_ptr<ui::NavigationController> navigation =
        std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
};

// A conversation screen's side of a chat: what it was shown and told.
class ScreenDelegate : public ChatDelegateStub {
  public:
    void handleError(const os::Error& e) override { codes.push_back(e.code()); }
    void chatDidAddMessage(KLChat&, const std::shared_ptr<KLInstantMessage>& m) override {
        shown.push_back(m);
    }

    Messages shown;
    std::vector<int64_t> codes;
};

class KLChatControllerTest : public ControllersFixture {
  protected:
    void SetUp() override {
        ControllersFixture::SetUp();
        // The archive answers the messages and chats of stored identities.
        for (const char* name : {"bob", "ann", "cy"}) {
            controller()->addContactWithIdentity(
                zim(name), storetest::information(name, name, nullptr, {zim(name)}));
        }
        chats = KLChatController::sharedController();
        chats->setBackend(backend);
        chats->setConnectors(connectors);
        chats->setScreens(screens);
        summaries = os::NotificationCenter::defaultCenter().addObserver(
            KLChatUnreadMessageSummaryNotification, nullptr,
            [this](const os::Notification& n) { posted.push_back(n.userInfo); });
    }
    void TearDown() override {
        summaries.reset();
        chats.reset();
        KLChatController::dispose();
        KLConnectorSMS::dispose();
        ControllersFixture::TearDown();
    }
    std::shared_ptr<KLIdentity> zim(const char* name) {
        return KLIdentityZIM::initWithIdentifier(name);
    }
    std::shared_ptr<KLInstantMessage> incoming(const std::string& text, const char* from) {
        return std::make_shared<KLInstantMessage>(text, zim(from), connectors->me, false);
    }
    std::shared_ptr<KLChat> chatOf(const char* name) { return chats->chatWithIdentity(zim(name)); }
    // A contact with a messenger identity and telephone numbers.
    std::shared_ptr<KLContact> personWithPhones(
        const char* name, std::vector<std::pair<const char*, const char*>> phones) {
        KLIdentitySet identities{zim(name)};
        for (auto [number, label] : phones) {
            auto phone = KLIdentityTelephone::initWithIdentifier(number);
            phone->setLabel(label);
            identities.insert(phone);
        }
        return controller()->addContactWithIdentity(
            zim(name), storetest::information(name, name, nullptr, identities));
    }

    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    std::shared_ptr<Connectors> connectors = std::make_shared<Connectors>();
    std::shared_ptr<Screens> screens = std::make_shared<Screens>();
    std::shared_ptr<KLChatController> chats;
    std::vector<os::Dictionary> posted;
    os::ObserverToken summaries;
};

TEST_F(KLChatControllerTest, ChatsAreFoundByTheirParticipants) {
    EXPECT_TRUE(chats->chats().empty());  // nothing archived yet
    std::vector<std::string> changes;
    auto watch = chats->addObserver(
        "emptyChats", [&](const std::string& key, const auto&) { changes.push_back(key); });
    EXPECT_FALSE(chats->chatAsIdentity(nullptr, KLIdentitySet{zim("ann")}, false, false, false));
    auto ann = chatOf("ann");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->localIdentity(), connectors->me);  // the messenger connector's identity
    EXPECT_EQ(chats->emptyChats().size(), 1u);
    EXPECT_TRUE(chats->chats().empty());
    EXPECT_EQ(changes, std::vector<std::string>{"emptyChats"});
    EXPECT_EQ(KLDataCacheContacts::defaultCache()->archivedChatIDs().count(ann->uniqueID()), 1u);

    // The same participants find the same chat; a given local identity becomes its own.
    auto other = zim("bob2");
    EXPECT_EQ(chats->chatAsIdentity(other, KLIdentitySet{zim("ann")}, true, false, false), ann);
    EXPECT_EQ(ann->localIdentity(), other);
    EXPECT_NE(chatOf("cy"), ann);
    EXPECT_EQ(chats->emptyChats().size(), 2u);
}

TEST_F(KLChatControllerTest, AddingAMessageParsesAddsMovesToTopAnnouncesAndArchives) {
    auto ann = chatOf("ann");
    auto cy = chatOf("cy");
    chats->addInstantMessage(incoming("hello :)", "cy"), zim("cy"));
    chats->addInstantMessage(incoming("first", "ann"), zim("ann"));
    ASSERT_EQ(chats->chats().size(), 2u);
    EXPECT_EQ(chats->chats()[0], ann);
    EXPECT_TRUE(chats->emptyChats().empty());
    EXPECT_FALSE(cy->instantMessages()[0]->attributes().empty());  // the emoticon's place
    EXPECT_GT(cy->instantMessages()[0]->archiveRowID(), 0);

    // Two chats with unread messages: the count only.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].integerFor(kKLChatUnreadSummaryCountKey), 2);
    EXPECT_FALSE(posted[1].contains(kKLChatUnreadSummaryChatKey));

    // One chat with unread messages: it and its own last unread message,
    // even when the message of the call went to the chat on screen.
    cy->markUnreadMessagesAsRead();
    ScreenDelegate screen;
    cy->setDelegate(&screen);
    auto toScreen = incoming("seen at once", "cy");
    chats->addInstantMessage(toScreen, zim("cy"));
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[2].integerFor(kKLChatUnreadSummaryCountKey), 1);
    EXPECT_EQ(posted[2].valueFor(kKLChatUnreadSummaryChatKey).getObjectAs<KLChat>(), ann);
    EXPECT_EQ(
        posted[2].valueFor(kKLChatUnreadSummaryMessageKey).getObjectAs<KLInstantMessage>()->text(),
        "first");
    EXPECT_EQ(screen.shown, Messages{toScreen});
    EXPECT_EQ(chats->chats()[0], cy);

    // Without notification: parsed and archived, the order and counts untouched.
    auto quiet = incoming("quiet", "ann");
    chats->addInstantMessage(quiet, ann, true, false);
    EXPECT_EQ(chats->chats()[0], cy);
    EXPECT_EQ(ann->numberOfUnreadMessages(), 1u);
    EXPECT_EQ(posted.size(), 3u);
    EXPECT_GT(quiet->archiveRowID(), 0);

    // No chat has unread messages: nothing is posted.
    ann->markUnreadMessagesAsRead();
    chats->addInstantMessage(incoming("again", "cy"), zim("cy"));
    EXPECT_EQ(posted.size(), 3u);
    cy->setDelegate(nullptr);
}

TEST_F(KLChatControllerTest, SendsTextAsInstantMessageOrTextMessage) {
    auto ann = personWithPhones("ann", {{"+14155550100", "home"}, {"+14155550111", "mobile"}});
    auto chat = chats->chatWithContact(ann);
    chats->sendMessageText("hi", chat, false);
    ASSERT_EQ(backend->sent.size(), 1u);
    EXPECT_EQ(backend->sent[0]->sender(), connectors->me);
    EXPECT_EQ(backend->sent[0]->recipient()->rawID(), "ann");
    EXPECT_TRUE(backend->sent[0]->isLocal());
    EXPECT_EQ(chat->lastIncomingMessage(), backend->sent[0]);
    EXPECT_EQ(chats->chats()[0], chat);

    chats->sendMessageText("by text", chat, true);
    ASSERT_EQ(backend->sent.size(), 2u);
    EXPECT_EQ(backend->sent[1]->sender(), KLConnectorSMS::sharedConnector()->me());
    EXPECT_EQ(backend->sent[1]->recipient()->rawID(), "+14155550111");

    // Without a mobile number, or without an IM identity, nothing is sent.
    auto cy = personWithPhones("cy", {{"+14155550122", "work"}});
    auto cyChat = chats->chatWithContact(cy);
    chats->sendMessageText("no mobile", cyChat, true);
    EXPECT_EQ(backend->sent.size(), 2u);
    EXPECT_TRUE(cyChat->instantMessages().empty());
}

TEST_F(KLChatControllerTest, PhotosAndMoviesGoAsDocuments) {
    auto chat = chatOf("ann");
    gfx::ImageContext drawing(gfx::Size(16, 8));
    drawing.context().setFillColor(gfx::Color::redColor());
    drawing.context().fillRect(gfx::Rect(0, 0, 16, 8));
    auto image = drawing.makeImage();
    chats->sendPhoto(image, chat);
    ASSERT_EQ(backend->sent.size(), 1u);
    auto photo = std::dynamic_pointer_cast<KLInstantMessagePhoto>(backend->sent[0]);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->name(), "Image.jpg");
    EXPECT_EQ(photo->size(), image->jpegRepresentation(0.8).size());
    EXPECT_EQ(photo->sender(), connectors->me);
    EXPECT_FALSE(photo->isDownload());
    EXPECT_EQ(chats->fileTransfers().size(), 1u);

    const std::string movie = os::joinPath(root, "picked.mov");
    ASSERT_TRUE(os::writeFileAtomically(movie, std::string(1234, 'm')));
    chats->sendMovie(movie, chat);
    ASSERT_EQ(backend->sent.size(), 2u);
    auto document = std::dynamic_pointer_cast<KLInstantMessageDocument>(backend->sent[1]);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->name(), "Movie.mov");
    EXPECT_EQ(document->size(), 1234u);
    EXPECT_EQ(document->path(), movie);

    // A folder or a path that does not exist is not sent.
    chats->sendMovie(root, chat);
    chats->sendMovie(os::joinPath(root, "missing.mov"), chat);
    EXPECT_EQ(backend->sent.size(), 2u);

    // Answers only for an open offer.
    chats->sendResponse(true, document);
    document->setStatus(kKLDocumentStatusOffered);
    chats->sendResponse(true, document);
    EXPECT_EQ(backend->responses, std::vector<bool>{true});
    EXPECT_EQ(chats->fileTransferWithSessionID(""), photo);
    document->setStatus(kKLDocumentStatusCancelled);
}

TEST_F(KLChatControllerTest, FailedMessagesAreResentOrDeleted) {
    auto chat = chatOf("ann");
    chats->sendMessageText("one", chat, false);
    chats->sendMessageText("two", chat, false);
    const Messages failed = backend->sent;
    advance(std::chrono::seconds(30));
    chats->resendFailedMessages(failed);
    ASSERT_EQ(backend->sent.size(), 4u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(backend->sent[2 + i]->text(), failed[i]->text());
        EXPECT_NE(backend->sent[2 + i], failed[i]);
        EXPECT_GT(backend->sent[2 + i]->date(), failed[i]->date());
    }
    EXPECT_EQ(chat->instantMessages(), (Messages{backend->sent[2], backend->sent[3]}));
    EXPECT_EQ(chat->localIdentity(), connectors->me);

    // Deleting takes them out of the archive.
    auto store = KLDataCacheContacts::defaultCache();
    EXPECT_EQ(
        store->archivedInstantMessagesForChatID(chat->uniqueID(), std::nullopt, 0, true).size(),
        4u);
    chats->deleteFailedMessages({failed[0]});
    chats->handleMessageFailed(failed[1]);
    EXPECT_EQ(
        store->archivedInstantMessagesForChatID(chat->uniqueID(), std::nullopt, 0, true).size(),
        2u);
}

TEST_F(KLChatControllerTest, AMessageTheNetworkTookKeepsItsTimeInTheChatAndTheArchive) {
    auto chat = chatOf("ann");
    chats->sendMessageText("mine", chat, false);
    ASSERT_EQ(backend->sent.size(), 1u);
    const auto mine = backend->sent[0];
    advance(std::chrono::seconds(30));
    auto theirs = incoming("theirs", "ann");
    chats->addInstantMessage(theirs, zim("ann"), true);
    ASSERT_EQ(chat->instantMessages(), (Messages{mine, theirs}));

    // The network took it after Ann's: the chat and the archive follow.
    mine->setDate(theirs->date().addingTimeInterval(1));
    os::NotificationCenter::defaultCenter().post(kKLInstantMessageSentNotification, mine);
    EXPECT_EQ(chat->instantMessages(), (Messages{theirs, mine}));
    std::vector<std::string> archived;
    for (const auto& m : KLDataCacheContacts::defaultCache()->archivedInstantMessagesForChatID(
             chat->uniqueID(), std::nullopt, 0, true)) {
        archived.push_back(m->text());
    }
    EXPECT_EQ(archived, (std::vector<std::string>{"theirs", "mine"}));

    // A message no chat holds changes nothing.
    auto stranger = incoming("elsewhere", "cy");
    stranger->setDate(os::Date::fromReferenceDate(0));
    os::NotificationCenter::defaultCenter().post(kKLInstantMessageSentNotification, stranger);
    EXPECT_EQ(chat->instantMessages(), (Messages{theirs, mine}));
}

TEST_F(KLChatControllerTest, ArchivedChatsComeBackWithTheirUnreadCounts) {
    auto ann = chatOf("ann");
    auto cy = chatOf("cy");
    auto dee = chatOf("dee");  // no message: not restored
    chats->addInstantMessage(incoming("old", "ann"), zim("ann"));
    advance(std::chrono::seconds(10));
    for (int i = 0; i < 25; ++i) {
        chats->addInstantMessage(incoming("cy " + std::to_string(i), "cy"), zim("cy"));
    }
    ann->markUnreadMessagesAsRead();
    chats->saveUnreadMessageCounts();
    const std::string annID = ann->uniqueID();
    const std::string cyID = cy->uniqueID();

    chats->reset();
    const auto restored = chats->chats();
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0]->uniqueID(), cyID);  // newest first
    EXPECT_EQ(restored[1]->uniqueID(), annID);
    EXPECT_EQ(restored[0]->numberOfUnreadMessages(), 25u);
    EXPECT_EQ(restored[1]->numberOfUnreadMessages(), 0u);
    EXPECT_EQ(restored[0]->lastIncomingMessage()->text(), "cy 24");
    EXPECT_EQ(restored[0]->instantMessages(), Messages{nullptr});
    EXPECT_TRUE(chats->emptyChats().empty());

    // Opening loads the newest 20, oldest first, once.
    chats->willLoadViewForChat(restored[0]);
    ASSERT_EQ(restored[0]->instantMessages().size(), 20u);
    EXPECT_EQ(restored[0]->instantMessages().front()->text(), "cy 5");
    EXPECT_EQ(restored[0]->instantMessages().back()->text(), "cy 24");
    chats->willLoadViewForChat(restored[0]);
    EXPECT_EQ(restored[0]->instantMessages().size(), 20u);

    // Nothing unread: the saved counts go.
    for (const auto& chat : chats->chats()) {
        chat->markUnreadMessagesAsRead();
    }
    chats->saveUnreadMessageCounts();
    EXPECT_FALSE(preferences->objectForUserKey(kKLChatUnreadMessageCountsPreference));
}

TEST_F(KLChatControllerTest, AuthorizationRequestsStayRequestsInTheArchive) {
    auto request = std::make_shared<KLInstantMessageAuthorization>(
        "ann would like to add you", zim("ann"), connectors->me, "", "");
    chats->addAuthorizationMessage(request, zim("ann"));
    auto chat = chatOf("ann");
    EXPECT_EQ(chat->instantMessages().back(), request);
    chats->reset();
    auto restored = chats->chats().front();
    chats->willLoadViewForChat(restored);
    ASSERT_EQ(restored->instantMessages().size(), 1u);
    EXPECT_TRUE(
        std::dynamic_pointer_cast<KLInstantMessageAuthorization>(restored->instantMessages()[0]));
}

TEST_F(KLChatControllerTest, BringsTheChatsScreenToTheFront) {
    auto& navigation = *screens->navigation;
    auto ann = chatOf("ann");
    auto cy = chatOf("cy");
    chats->bringChatToFront(ann);
    ASSERT_EQ(navigation.viewControllers().size(), 2u);
    auto* annScreen = dynamic_cast<ConversationScreen*>(navigation.viewControllers()[1].get());
    ASSERT_TRUE(annScreen);
    EXPECT_EQ(annScreen->chat(), ann);
    EXPECT_EQ(annScreen->mode, kKLChatDisplayModeOpenTextInput);

    navigation.pushViewController(std::make_shared<ui::ViewController>(), false);
    chats->bringChatToFront(ann, false);  // back to its screen, nothing pushed
    EXPECT_EQ(navigation.viewControllers().size(), 2u);
    EXPECT_EQ(annScreen->selectorSetups, 1);

    chats->chatAsIdentity(nullptr, cy->participants(), false, true, true, false);
    ASSERT_EQ(navigation.viewControllers().size(), 2u);  // the other chat's screen goes
    auto* cyScreen = dynamic_cast<ConversationScreen*>(navigation.viewControllers()[1].get());
    ASSERT_TRUE(cyScreen);
    EXPECT_EQ(cyScreen->chat(), cy);
    EXPECT_EQ(cyScreen->mode, kKLChatDisplayModePicture);
}

TEST_F(KLChatControllerTest, ArchivesAndScreensAreReachedThroughTheirInterfaces) {
    KLInstantMessageArchive& messages = *chats;
    KLChatArchive& archive = *chats;
    KLChatUIController& front = *chats;
    auto ann = chatOf("ann");
    auto message = incoming("kept", "ann");
    ann->addInstantMessage(message);
    ASSERT_TRUE(messages.archiveInstantMessage(message, ann));
    ASSERT_TRUE(chats->archiveChat(ann, true));

    chats->reset();
    archive.loadArchivedChats();
    ASSERT_EQ(archive.chats().size(), 1u);
    auto restored = archive.chats().front();
    chats->willLoadViewForChat(restored);
    ASSERT_EQ(restored->instantMessages().size(), 1u);
    EXPECT_EQ(restored->instantMessages()[0]->text(), "kept");

    front.bringChatToFront(restored);
    ASSERT_EQ(screens->navigation->viewControllers().size(), 2u);
    auto* screen =
        dynamic_cast<ConversationScreen*>(screens->navigation->viewControllers()[1].get());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->mode, kKLChatDisplayModeOpenTextInput);
}

TEST_F(KLChatControllerTest, OwnStatusFollowsTheConnection) {
    int changes = 0;
    auto watch = os::NotificationCenter::defaultCenter().addObserver(
        kSelfStatusDidChangeNotification, nullptr, [&](const os::Notification&) { ++changes; });
    preferences->setObject(os::Value(2), kKLChatPresenceStatePreference);
    chats->setSelfStatusMessage(KLStatusMessage("at lunch"));
    EXPECT_EQ(backend->presences, (std::vector<std::pair<int64_t, std::string>>{{2, "at lunch"}}));
    EXPECT_EQ(changes, 1);
    chats->setSelfStatusMessage(KLStatusMessage("at lunch"));  // the same text: nothing
    EXPECT_EQ(backend->presences.size(), 1u);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(chats->selfAvailabilityState(), 2);
    ASSERT_TRUE(chats->selfStatusMessage());
    EXPECT_EQ(chats->selfStatusMessage()->fullText(), "at lunch");

    backend->connected = false;
    EXPECT_EQ(chats->selfAvailabilityState(), kKLChatAvailabilityOffline);
    EXPECT_FALSE(chats->selfStatusMessage());
    chats->setSelfStatusMessage(KLStatusMessage("away"));
    EXPECT_EQ(backend->signIns, 1);
    EXPECT_EQ(backend->presences.size(), 1u);
}

TEST_F(KLChatControllerTest, TextMessageErrorsGoToTheirChatsScreen) {
    auto chat = chatOf("ann");
    ScreenDelegate screen;
    chat->setDelegate(&screen);
    chats->handleError(os::Error(kKLBackendIMZelvoSMSErrorDomain, 12,
                                 os::Dictionary{{kKLBackendIMZelvoErrorIdentityKey, zim("ann")}}));
    chats->handleError(os::Error("OtherDomain", 13));
    EXPECT_EQ(screen.codes, std::vector<int64_t>{12});

    // A message error is an alert of its own.
    const size_t windows = ui::Application::sharedApplication().windows().size();
    chats->handleError(
        os::Error::make(kKLBackendIMZelvoErrorDomain, 4, "Not delivered", "Offline"));
    EXPECT_EQ(ui::Application::sharedApplication().windows().size(), windows + 1);
    EXPECT_TRUE(screen.codes.size() == 1);
    chat->setDelegate(nullptr);
}

}  // namespace

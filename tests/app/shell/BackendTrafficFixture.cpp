#include "tests/app/shell/BackendTrafficFixture.h"

#include <algorithm>

#include "app/model/KLChat.h"
#include "app/model/KLContactPreferences.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/store/KLCoreDataManager.h"
#include "app/model/store/KLDataCache.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "app/shell/KLSoundSet.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace backendtest {

void BackendTrafficFixture::SetUp() {
    BackendFixture::SetUp();
    for (const char* user : {"bob", "carol"}) {
        standIn->addAccount(user, "pw");
    }
    // The test's bundle gets the application's store templates, store
    // model and sounds.
    os::Bundle::setMainResourcePath("");
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name :
         {"zelvo.db", "zelvo_images.db", "helion.mom", kKLSoundSetEventSignOn,
          kKLSoundSetEventIMSend, kKLSoundSetEventIMReceive, kKLSoundSetEventJolt}) {
        const std::string file = name;
        const size_t dot = file.rfind('.');
        files.emplace_back(
            file, os::Bundle::main().pathForResource(file.substr(0, dot), file.substr(dot + 1)));
    }
    for (const auto& [name, path] : files) {
        const auto contents = os::readFile(path);
        ASSERT_TRUE(contents) << name;
        ASSERT_TRUE(os::writeFileAtomically(os::joinPath(bundle, name), *contents));
    }
    os::Bundle::setMainResourcePath(bundle);
    KLDataCache::setUserNameProvider([this] { return currentUser; });
    // The messenger connector is the address book's source of buddies.
    KLContactController::setDataSourceProvider([] {
        return std::vector<std::shared_ptr<KLContactDataSource>>{
            KLConnectorIMZelvo::sharedZelvoIMController()};
    });
    sounds = std::make_shared<media::NullSoundOutput>();
    KLSoundSet::setSoundOutput(sounds);
}

void BackendTrafficFixture::TearDown() {
    for (auto& backend : backends) {
        backend->signOut(true);
        std::weak_ptr<ZMService> service = backend->messengerService();
        backend.reset();
        pumpUntil([&] { return service.expired(); });
    }
    backends.clear();
    BackendFixture::TearDown();
    KLContactController::setDataSourceProvider(nullptr);
    KLCoreDataManager::sharedManager().dispose();
    KLDataCache::setUserNameProvider(nullptr);
    KLSoundSet::setSoundOutput(nullptr);
}

std::shared_ptr<KLBackendIMZelvo> BackendTrafficFixture::signIn(
    const std::string& user, std::shared_ptr<KLBackendIMZelvo> backend) {
    // Each backend signs in with a credential manager of its user's own.
    KLCredentialManagerZelvo::dispose();
    currentUser = user;
    auto manager = KLCredentialManagerZelvo::defaultManager();
    EXPECT_TRUE(KLCredentialStore::sharedInstance()->setName(user, standIn->account(user)->token,
                                                             *manager));
    if (!backend) {
        backend = std::make_shared<KLBackendIMZelvo>();
    }
    if (std::find(backends.begin(), backends.end(), backend) == backends.end()) {
        backends.push_back(backend);  // once, however often it signs in
    }
    backend->signIn();
    EXPECT_TRUE(pumpUntil([&] { return backend->isConnected(); })) << user << " signs in";
    settle(*backend->messengerService());
    return backend;
}

std::unique_ptr<Peer> BackendTrafficFixture::peer(const std::string& user) {
    auto p = std::make_unique<Peer>();
    p->user = user;
    const auto account = *standIn->account(user);
    const os::Dictionary cookies{{"Z", account.z}, {"T", account.t}};
    p->service = std::make_shared<ZMService>(cookies);
    p->service->setServer(standIn->host());
    const auto session = standIn->openSession(user);
    p->service->setSessionId(session.sessionId);
    p->service->setCrumb(session.crumb);
    p->service->setRelayServerIpAddress(standIn->host());
    p->service->setDelegate(&p->calls);
    p->files = std::make_unique<ZMFileTransferService>(cookies);
    p->files->setDelegate(p.get());
    return p;
}

void BackendTrafficFixture::finishImports() {
    if (auto* queue = KLContactController::sharedController()->contactOperationsQueue()) {
        queue->waitUntilAllOperationsAreFinished();
    }
    pump();
}

bool BackendTrafficFixture::writeBuddyList(const std::function<bool()>& written) {
    advance(std::chrono::seconds(2));
    return pumpUntil(written);
}

void BackendTrafficFixture::settle(ZMService& service) {
    ASSERT_TRUE(pumpUntil([&] { return service.queue().operationCount() == 0; }));
    pump();
}

void BackendTrafficFixture::poll(KLBackendIMZelvo& backend) {
    backend.pollForNotifications();
    settle(*backend.messengerService());
}

void BackendTrafficFixture::poll(Peer& peer) {
    peer.service->requestNotificationsWithMaxCount(100);
    settle(*peer.service);
}

std::vector<std::string> BackendTrafficFixture::takeSounds() {
    pump();
    std::vector<std::string> out;
    for (const auto& p : sounds->played()) {
        if (!p.vibration) {
            out.push_back(p.path.substr(p.path.rfind('/') + 1));
        }
    }
    sounds->clear();
    return out;
}

std::vector<std::string> BackendTrafficFixture::shownAlerts() {
    std::vector<std::string> out;
    for (const auto& window : ui::Application::sharedApplication().windows()) {
        for (const auto& view : window->subviews()) {
            if (auto alert = std::dynamic_pointer_cast<ui::AlertView>(view)) {
                out.push_back(alert->title() + "|" + alert->message());
            }
        }
    }
    return out;
}

std::shared_ptr<KLIdentity> BackendTrafficFixture::zim(const std::string& user) const {
    return KLIdentityZIM::identityWithIdentifier(user);
}

std::shared_ptr<KLChat> BackendTrafficFixture::chatWith(const std::string& user) const {
    auto identity = zim(user);
    auto controller = KLChatController::sharedController();
    for (const auto* list : {&controller->chats(), &controller->emptyChats()}) {
        for (const auto& chat : *list) {
            if (auto remote = chat->remoteIdentity(); remote && remote->isEqual(*identity)) {
                return chat;
            }
        }
    }
    return nullptr;
}

std::vector<std::string> BackendTrafficFixture::textsOf(const std::shared_ptr<KLChat>& chat) {
    std::vector<std::string> out;
    if (chat) {
        for (const auto& message : chat->instantMessages()) {
            out.push_back(message->text());
        }
    }
    return out;
}

}  // namespace backendtest

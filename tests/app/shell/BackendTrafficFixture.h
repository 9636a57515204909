#pragma once
// The base of the messenger backend's traffic tests: the backend fixture's
// stand-in with the users bob and carol beside alice, the model's stores
// named after the user signed in last, sounds to a sink that records them,
// and helpers that sign backends of their own in by the token road and let
// a peer speak through bare clients of its own.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/KLBackendIMZelvo.h"
#include "app/webservices/ZMFileTransferService.h"
#include "app/webservices/ZMService.h"
#include "platform/media/SoundOutput.h"
#include "tests/app/shell/BackendFixture.h"
#include "tests/app/webservices/WebServiceRecorder.h"

class KLChat;
class KLIdentity;

namespace backendtest {

// A user of the stand-in speaking through bare clients: the web client with
// a recorder as its delegate, and a file-transfer client of its own.
struct Peer : public ZMFileTransferServiceDelegate {
    std::string user;
    testsupport::WebServiceRecorder calls;
    std::shared_ptr<ZMService> service;
    std::unique_ptr<ZMFileTransferService> files;
    std::vector<std::string> fileEvents;
    std::string downloadedPath;

    void fileTransferServiceTransferFailedWithError(ZMFileTransferService&, const os::Error& e,
                                                    const std::string&) override {
        fileEvents.push_back("failed " + std::to_string(e.code()));
    }
    void fileTransferServiceTransferCompleteForSession(
        ZMFileTransferService&, const std::string&,
        const std::optional<std::string>& path) override {
        fileEvents.push_back(path ? "downloaded" : "uploaded");
        downloadedPath = path.value_or("");
    }
};

class BackendTrafficFixture : public testsupport::BackendFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The backend (a new one when none is given) signed in as the user by
    // the token road (connected on return).
    std::shared_ptr<KLBackendIMZelvo> signIn(const std::string& user,
                                             std::shared_ptr<KLBackendIMZelvo> backend = nullptr);
    // A peer with a session of its own.
    std::unique_ptr<Peer> peer(const std::string& user);
    // Runs the main loop until the client has no work left.
    using BackendFixture::settle;
    void settle(ZMService& service);
    // Waits until the address book's imports have ended.
    void finishImports();
    // Lets the buddy list's writer run and waits until `written` holds.
    [[nodiscard]] bool writeBuddyList(const std::function<bool()>& written);
    // One poll of the backend, answered and handed over.
    void poll(KLBackendIMZelvo& backend);
    // One poll of the peer.
    void poll(Peer& peer);
    // The sounds played since the last call, by file name.
    std::vector<std::string> takeSounds();

    // "title|message" of each alert view on screen, oldest first.
    static std::vector<std::string> shownAlerts();
    std::shared_ptr<KLIdentity> zim(const std::string& user) const;
    // The chat controller's chat with the user's messenger identity; null for none.
    std::shared_ptr<KLChat> chatWith(const std::string& user) const;
    // The texts of the chat's messages.
    static std::vector<std::string> textsOf(const std::shared_ptr<KLChat>& chat);

    std::string currentUser;
    std::shared_ptr<media::NullSoundOutput> sounds;
    std::vector<std::shared_ptr<KLBackendIMZelvo>> backends;
};

}  // namespace backendtest

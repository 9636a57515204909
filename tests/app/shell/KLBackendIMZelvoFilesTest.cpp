// Files and display images through the messenger backend and the network
// stand-in: offers both ways with upload and download over the relay (named
// by host and port, as the program is told it), a declined offer, offers
// refused for their type, count or size, relays that are not the network's,
// and display images downloaded, remembered, thrown away and uploaded.

#include <gtest/gtest.h>

#include "app/model/KLChat.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessageDocument.h"
#include "app/model/KLInstantMessagePhoto.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/shell/KLBackendIMZelvo+DisplayImages.h"
#include "app/shell/KLBackendIMZelvo+Messages.h"
#include "app/shell/KLBackendIMZelvo+Transfers.h"
#include "app/webservices/ZMDisplayImageService.h"
#include "platform/os/Files.h"
#include "platform/os/NotificationCenter.h"
#include "tests/app/shell/BackendTrafficFixture.h"
#include "tests/support/TextPattern.h"

namespace {

using backendtest::BackendTrafficFixture;
using backendtest::Peer;

// The peers' services and the display image updates take a ZMIdentity, while the chats and the
// backend's image calls take what zim() returns, so both forms of one name appear side by side in
// the tests.
std::shared_ptr<ZMIdentity> web(const std::string& uid) {
    return ZMIdentity::identityWithUid(uid);
}

// Fills the buffer with 255 and then overwrites each fourth byte, so every pixel is (red, 255,
// 255, 255) and opaque. The red value marks the picture: picture(8, 8, 10) can be told from the
// others later by pixelAt(0, 0).r == 10.
gfx::ImagePtr picture(int width, int height, uint8_t red) {
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 255);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = red;
    }
    return gfx::Image::imageWithPixels(width, height, gfx::PixelFormat::RGBA8, pixels.data(),
                                       size_t(width) * 4);
}

std::string bytesOf(const os::Data& data) {
    return std::string(data.begin(), data.end());
}

// An offer is an array with one dictionary per file, so this makes an offer of exactly one file.
// An offer of several has to be built by hand, as twoFiles is below.
os::Array offer(const std::string& name, int64_t size) {
    return os::Array{os::Dictionary{{"fileName", name}, {"fileSize", size}}};
}

// Adds lookups to the traffic fixture: what a peer was told, read from its recorded calls as text,
// and which transfer the shared chat controller holds for a session.
class KLBackendIMZelvoFilesTest : public BackendTrafficFixture {
  protected:
    // The last word of the peer's last call that starts with `prefix`.
    static std::string lastWordOf(const Peer& peer, const std::string& prefix) {
        // Goes from the newest call back, so that a repeated call yields its latest value. A call
        // "name alice s1 tok" searched with the prefix "name alice s1" gives "tok".
        for (auto it = peer.calls.calls.rbegin(); it != peer.calls.calls.rend(); ++it) {
            if (it->rfind(prefix, 0) == 0) {
                // A call without a space is returned whole, since npos + 1 wraps to 0.
                return it->substr(it->rfind(' ') + 1);
            }
        }
        // Empty stands for "no such call"; the tests assert that a token is not empty before they
        // use it.
        return "";
    }
    static bool called(const Peer& peer, const std::string& call) {
        // Compares the whole text of the call, unlike lastWordOf, so a call with further words
        // after the expected ones does not count.
        return std::find(peer.calls.calls.begin(), peer.calls.calls.end(), call) !=
               peer.calls.calls.end();
    }
    // Gives null for a session the controller does not hold, which the tests use to show that an
    // offer was dropped.
    std::shared_ptr<KLInstantMessageDocument> transfer(const std::string& sessionId) {
        return KLChatController::sharedController()->fileTransferWithSessionID(sessionId);
    }
};

// Bob is played through his own service and alice through the backend. Each step crosses over in
// the same way: the sender's service is settled first, then the other side polls to learn of it.
TEST_F(KLBackendIMZelvoFilesTest, APhotoOfferedByABuddyIsAcceptedAndDownloaded) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    // The bytes are kept to be compared with the downloaded file. At 1100 by 1000 only the width
    // exceeds 1024, which the scaling check at the end relies on.
    const std::string jpeg = bytesOf(picture(1100, 1000, 200)->jpegRepresentation(0.8));

    bob->service->sendFileTransferInvitationToIdentity(web("alice"), web("bob"), "s1",
                                                       offer("Holiday.JPG", int64_t(jpeg.size())));
    settle(*bob->service);
    poll(*alice);
    // The cast gives null both when there is no transfer and when it is a plain document, so the
    // assertion below covers the two cases.
    auto photo = std::dynamic_pointer_cast<KLInstantMessagePhoto>(transfer("s1"));
    ASSERT_TRUE(photo) << "an upper-case photo extension makes a photo message";
    EXPECT_EQ(photo->status(), kKLDocumentStatusOffered);
    EXPECT_FALSE(photo->isLocal());
    EXPECT_EQ(photo->name(), "Holiday.JPG");

    // The status changes within this call, before the answer has been settled or bob has polled.
    alice->sendResponse(true, photo);
    EXPECT_EQ(photo->status(), kKLDocumentStatusAccepted);
    settle(*alice->messengerService());
    poll(*bob);
    ASSERT_TRUE(called(*bob, "didReceiveFileTransferAccept alice s1"));
    // Bob may upload only with a token. He gets it by announcing the file and polling again; it is
    // the last word of the recorded outgoing call.
    bob->service->sendFileTransferToIdentity(web("alice"), web("bob"), "s1", "Holiday.JPG");
    settle(*bob->service);
    poll(*bob);
    const std::string token = lastWordOf(*bob, "didReceiveOutgoingFileTransfer alice s1");
    ASSERT_FALSE(token.empty()) << ::testing::PrintToString(bob->calls.calls);
    bob->files->uploadFileData(jpeg, standIn->host(), web("alice"), web("bob"), token, "s1");
    ASSERT_TRUE(pumpUntil([&] { return !bob->fileEvents.empty(); }));
    ASSERT_EQ(bob->fileEvents.back(), "uploaded");

    // Only now does alice poll again: the file already lies on the relay when her backend hears of
    // it and starts the download.
    poll(*alice);
    // Waits for Complete or any status ordered after it, so that such an outcome ends the wait and
    // is then reported by the exact check.
    ASSERT_TRUE(pumpUntil([&] { return photo->status() >= kKLDocumentStatusComplete; }));
    EXPECT_EQ(photo->status(), kKLDocumentStatusComplete);
    // The comparison sits inside EXPECT_TRUE so that a mismatch does not print two whole binary
    // files.
    EXPECT_TRUE(os::readFile(photo->path()) == jpeg) << "the file as the buddy sent it";
    // The file is the client's own temporary file, named by it and not by the buddy.
    EXPECT_TRUE(testsupport::matchesPattern(photo->path(), ".*/tmp/FileTransfer-[-0-9A-F]+\\.jpg"))
        << photo->path();
    // The message's image is checked apart from its file: the file keeps the 1100 by 1000 original
    // byte for byte, while the image is the scaled one.
    auto image = std::static_pointer_cast<gfx::Image>(photo->image());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 1024) << "a large photo is scaled to fit 1024 by 1024";
}

// The opposite direction: the chat controller sends through alice's backend, and bob accepts and
// downloads with his own service.
TEST_F(KLBackendIMZelvoFilesTest, AFileOfferedToABuddyIsUploadedOnceAccepted) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    // Here the relay is given by its address; the next test gives only the host, so that both ways
    // of naming it are exercised.
    alice->messengerService()->setRelayServerIpAddress(standIn->host());
    auto chats = KLChatController::sharedController();
    chats->setBackend(alice);
    const std::string movie = os::joinPath(root, "clip.mov");
    const std::string contents(70000, 'm');
    ASSERT_TRUE(os::writeFileAtomically(movie, contents));
    auto chat = chats->chatWithIdentity(zim("bob"));
    chats->sendMovie(movie, chat);
    ASSERT_EQ(chats->fileTransfers().size(), 1u);
    auto document = chats->fileTransfers().front();
    EXPECT_EQ(document->status(), kKLDocumentStatusOffered);
    EXPECT_FALSE(document->isPending()) << "a document shows its way by its status, unmarked";
    // The sending side makes the session ID. Bob's answer and his download must carry the same one
    // to be matched with this document.
    const std::string sid = document->sessionID();
    ASSERT_FALSE(sid.empty());
    settle(*alice->messengerService());

    poll(*bob);
    ASSERT_TRUE(called(*bob, "didReceiveFileTransferInvite alice " + sid + " 1"))
        << ::testing::PrintToString(bob->calls.calls);
    bob->service->sendFileTransferResponseToIdentity(web("alice"), web("bob"), sid, true);
    settle(*bob->service);
    poll(*alice);  // the answer: the file is announced to the relay
    EXPECT_EQ(document->status(), kKLDocumentStatusAccepted);
    poll(*alice);  // the relay is ready: the upload starts
    ASSERT_TRUE(pumpUntil([&] { return document->status() == kKLDocumentStatusComplete; }));

    poll(*bob);
    const std::string token = lastWordOf(*bob, "didReceiveIncomingFileTransfer alice " + sid);
    ASSERT_FALSE(token.empty()) << ::testing::PrintToString(bob->calls.calls);
    // The length passed is that of the source, 70000 bytes. The file is asked for as Movie.mov,
    // although on disk it was clip.mov.
    bob->files->downloadFileFromRelayServer(standIn->host(), web("bob"), web("alice"), token, sid,
                                            "Movie.mov", contents.size());
    ASSERT_TRUE(pumpUntil([&] { return !bob->fileEvents.empty(); }));
    ASSERT_EQ(bob->fileEvents.back(), "downloaded");
    EXPECT_TRUE(os::readFile(bob->downloadedPath) == contents) << "the file as it was sent";
    // The controller is shared by the whole process, so the backend of this test is taken out of
    // it again.
    chats->setBackend({});
}

// The relay's address as the program is told it: the network's host and
// port, never resolved by anyone but the backend itself.
TEST_F(KLBackendIMZelvoFilesTest, APhotoReachesTheRelayNamedByHostAndPortAndADeclineIsShown) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    alice->messengerService()->setRelayServerHost(standIn->host());
    auto chats = KLChatController::sharedController();
    chats->setBackend(alice);
    auto chat = chats->chatWithIdentity(zim("bob"));
    const auto photo = picture(40, 30, 10);
    // Encoded with the backend's own quality constant, because the test later expects the bytes
    // bob downloads to equal these.
    const std::string jpeg = bytesOf(photo->jpegRepresentation(kKLBackendIMZelvoPhotoQuality));
    chats->sendPhoto(photo, chat);
    chats->sendPhoto(picture(20, 20, 90), chat);
    ASSERT_EQ(chats->fileTransfers().size(), 2u);
    // The transfers stand in the order of sending: the 40 by 30 photo first, to be accepted, then
    // the 20 by 20 one, to be declined.
    auto sent = chats->fileTransfers()[0];
    auto declined = chats->fileTransfers()[1];
    settle(*alice->messengerService());

    poll(*bob);
    bob->service->sendFileTransferResponseToIdentity(web("alice"), web("bob"), sent->sessionID(),
                                                     true);
    bob->service->sendFileTransferResponseToIdentity(web("alice"), web("bob"),
                                                     declined->sessionID(), false);
    settle(*bob->service);
    poll(*alice);  // the answers: the accepted file is announced to the relay
    EXPECT_EQ(declined->status(), kKLDocumentStatusDeclined);
    poll(*alice);  // the relay is ready: the upload starts
    ASSERT_TRUE(pumpUntil([&] { return sent->status() >= kKLDocumentStatusComplete; }));
    EXPECT_EQ(sent->status(), kKLDocumentStatusComplete);
    // Only the host was set above, so the address found here was filled in by the client side on
    // the way to the upload.
    EXPECT_EQ(alice->messengerService()->relayServerIpAddress(), standIn->host());

    poll(*bob);
    const std::string token =
        lastWordOf(*bob, "didReceiveIncomingFileTransfer alice " + sent->sessionID());
    ASSERT_FALSE(token.empty()) << ::testing::PrintToString(bob->calls.calls);
    bob->files->downloadFileFromRelayServer(standIn->host(), web("bob"), web("alice"), token,
                                            sent->sessionID(), sent->name(), jpeg.size());
    ASSERT_TRUE(pumpUntil([&] { return !bob->fileEvents.empty(); }));
    ASSERT_EQ(bob->fileEvents.back(), "downloaded");
    EXPECT_TRUE(os::readFile(bob->downloadedPath) == jpeg) << "the photo as it was sent";
    chats->setBackend({});
}

TEST_F(KLBackendIMZelvoFilesTest, OffersOfRefusedTypesCountsOrSizesAreDeclinedAtOnce) {
    auto bob = peer("bob");
    auto alice = signIn("alice");
    const os::Array twoFiles{os::Dictionary{{"fileName", "a.pdf"}, {"fileSize", 1}},
                             os::Dictionary{{"fileName", "b.pdf"}, {"fileSize", 1}}};
    // Each offer breaks one rule and is otherwise acceptable: r1 the type, r2 the size by one byte
    // (50 * 1024 * 1024 = 52428800), r3 the count, r4 a name that climbs out of its directory.
    const std::pair<std::string, os::Array> refused[] = {
        {"r1", offer("tool.exe", 10)},
        {"r2", offer("report.pdf", 52428801)},
        {"r3", twoFiles},
        {"r4", offer("../../escape.pdf", 10)},
    };
    for (const auto& [sid, files] : refused) {
        bob->service->sendFileTransferInvitationToIdentity(web("alice"), web("bob"), sid, files);
    }
    // The same name as r2 with exactly 52428800 bytes: the limit itself is still allowed.
    bob->service->sendFileTransferInvitationToIdentity(web("alice"), web("bob"), "ok",
                                                       offer("report.pdf", 52428800));
    settle(*bob->service);
    // Alerts are compared by number before and after, so any shown earlier do not matter.
    const size_t alertsBefore = shownAlerts().size();
    poll(*alice);
    EXPECT_EQ(shownAlerts().size(), alertsBefore) << "nothing is shown for a refused offer";
    // Nobody answered the refused offers in between, so the declines bob now finds were sent by
    // alice's backend during her poll.
    poll(*bob);
    for (const auto& [sid, files] : refused) {
        EXPECT_EQ(transfer(sid), nullptr) << sid;
        EXPECT_TRUE(called(*bob, "didReceiveFileTransferDecline alice " + sid)) << sid;
    }
    ASSERT_TRUE(transfer("ok")) << "a 50 MiB document is offered to the user";
    EXPECT_FALSE(called(*bob, "didReceiveFileTransferDecline alice ok"));

    // A second offer with the session of one already known is refused too.
    bob->service->sendFileTransferInvitationToIdentity(web("alice"), web("bob"), "ok",
                                                       offer("other.txt", 5));
    settle(*bob->service);
    poll(*alice);
    EXPECT_EQ(transfer("ok")->name(), "report.pdf");

    // The file of an accepted offer comes only from the network's own hosts.
    alice->sendResponse(true, transfer("ok"));
    // The callback is called directly so that the test can choose the relay's host. The offer was
    // accepted just before, which leaves the host as the reason for the failure.
    alice->messengerServiceDidReceiveIncomingFileTransferFromIdentity(
        *alice->messengerService(), web("bob"), web("alice"), "ok", "report.pdf", 3,
        "files.evil.example", "t");
    EXPECT_EQ(transfer("ok")->status(), kKLDocumentStatusFailed);
    // The failed status alone would not show that the foreign host was left alone; the count shows
    // that no download was begun.
    EXPECT_EQ(alice->fileTransferService()->downloadsCount(), 0u);

    // Statuses for sessions nobody knows change nothing.
    alice->messengerServiceDidReceiveFileTransferCancelFromIdentity(*alice->messengerService(),
                                                                    web("bob"), web("alice"), "x");
    alice->fileTransferServiceTransferFailedWithError(*alice->fileTransferService(), os::Error(),
                                                      "x");
    EXPECT_EQ(transfer("x"), nullptr);
}

TEST_F(KLBackendIMZelvoFilesTest, DisplayImagesAreDownloadedRememberedAndThrownAway) {
    auto alice = signIn("alice");
    // bob's picture on the image server.
    auto bob = peer("bob");
    // A separate image service with bob's cookies and crumb, so that the upload is made in his
    // name and not in alice's.
    auto bobImages = std::make_shared<ZMDisplayImageService>(bob->service->cookies());
    bobImages->setServer(standIn->host());
    bobImages->setCrumb(bob->service->crumb());
    bobImages->uploadCustomImageData(bytesOf(picture(8, 8, 10)->pngRepresentation()), "image/png",
                                     web("bob"), os::Operation::Priority::Normal);
    // The upload has to be finished before alice asks, or she might be told that bob has no
    // picture.
    ASSERT_TRUE(pumpUntil([&] { return bobImages->queue().operationCount() == 0; }));

    std::vector<std::string> posted;
    auto& center = os::NotificationCenter::defaultCenter();
    std::vector<os::ObserverToken> tokens;
    for (const char* name :
         {KLDisplayImageDidChangeNotification, KLBackendIMZelvoAvatarImageNotification,
          KLBackendIMZelvoCustomImageNotification,
          KLBackendIMZelvoDisplayImageUpdateNotification}) {
        // Each notification becomes one line, the name, the identity and " image" if one is
        // attached, for example "KLDisplayImageDidChangeNotification bob image". The waits below
        // compare the number of lines exactly, so an unexpected extra notification breaks them.
        tokens.push_back(center.addObserver(name, nullptr, [&](const os::Notification& n) {
            const auto* who = n.objectAs<KLIdentity>();
            posted.push_back(n.name + " " + (who ? who->rawID() : "?") +
                             (n.userInfo.contains(kKLBackendIMZelvoImageKey) ? " image" : ""));
        }));
    }
    auto images = [&](const std::string& who) {
        return standIn->requestsTo("/v1/displayImage/zelvo/" + who).size();
    };

    // The first request returns null at once and starts a download; the notification tells when
    // asking again will give the image.
    EXPECT_EQ(alice->displayImageForIdentity(zim("bob")), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return posted.size() == 1; }));
    EXPECT_EQ(posted.back(), "KLDisplayImageDidChangeNotification bob image");
    auto stored = alice->displayImageForIdentity(zim("bob"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pixelAt(0, 0).r, 10);
    EXPECT_EQ(images("bob"), 1u) << "a stored image is not fetched again";

    // carol has none: remembered as none, and not asked for again.
    EXPECT_EQ(alice->displayImageForIdentity(zim("carol")), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted.back(), "KLDisplayImageDidChangeNotification carol");
    EXPECT_EQ(alice->displayImageForIdentity(zim("carol")), nullptr);
    // Lets the loop run, so that a second request for carol would have a chance to show in the
    // count.
    pump();
    EXPECT_EQ(images("carol"), 1u);

    // The network announces a new picture of bob's: the stored one goes.
    ZMDisplayImageUpdates updates;
    updates.set(web("bob"), os::Dictionary{{"checksum", "abc"}});
    alice->messengerServiceDidReceiveDisplayImageUpdates(*alice->messengerService(), updates);
    ASSERT_TRUE(pumpUntil([&] { return posted.size() == 3; }));
    EXPECT_EQ(posted.back(), "KLBackendIMZelvoDisplayImageUpdateNotification bob");
    // Set to true beforehand so that the false checked below must come from the call. Null alone
    // proves little, as it is also the answer for an identity remembered as having no image.
    bool cached = true;
    EXPECT_EQ(
        KLDataCacheImages::defaultCache()->displayImageForIdentity(zim("bob"), &cached, nullptr),
        nullptr);
    EXPECT_FALSE(cached);

    // The user's own images.
    alice->setMyCustomImage(picture(4, 4, 77));
    ASSERT_TRUE(
        pumpUntil([&] { return alice->displayImageService()->queue().operationCount() == 0; }));
    // Setting the image uploads it but does not make it available here: the first request still
    // gives null, and the fourth notification announces the image.
    EXPECT_EQ(alice->myCustomImage(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return posted.size() == 4; }));
    EXPECT_EQ(posted.back(), "KLBackendIMZelvoCustomImageNotification alice image");
    ASSERT_TRUE(alice->myCustomImage());
    EXPECT_EQ(alice->myCustomImage()->pixelAt(0, 0).r, 77);
    EXPECT_EQ(alice->myAvatarImage(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return posted.size() == 5; }));
    EXPECT_EQ(posted.back(), "KLBackendIMZelvoAvatarImageNotification alice")
        << "the placeholder avatar counts as none";
    alice->setMyPreviousImage(picture(2, 2, 5));
    ASSERT_TRUE(alice->myPreviousImage());
    alice->resetSelfDisplayImages();
    // The reset does its work on the backend's queue, so the cache is looked at only once that
    // queue is empty.
    ASSERT_TRUE(pumpUntil([&] { return alice->queue().operationCount() == 0; }));
    cached = true;
    (void)KLDataCacheImages::defaultCache()->displayImageForIdentity(
        zim("alice"), &cached, nullptr, kKLDisplayImageTypeCustom, 172800);
    EXPECT_FALSE(cached);
    EXPECT_TRUE(alice->myPreviousImage()) << "the previous image stays";
}

}  // namespace

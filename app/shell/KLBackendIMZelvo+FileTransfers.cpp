// The messenger backend's file transfers: offers both ways, the user's
// answer, the relay download and upload, progress, completion and failure;
// each transfer is the document message the chat controller knows by its
// session ID.

#include "app/model/KLIdentity.h"
#include "app/model/KLInstantMessageDocument.h"
#include "app/model/KLInstantMessagePhoto.h"
#include "app/model/controllers/KLChatController.h"
#include "app/shell/KLBackendIMZelvo+Conversions.h"
#include "app/shell/KLBackendIMZelvo+Transfers.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/Log.h"
#include "platform/os/Random.h"

namespace {

using Conv = KLBackendIMZelvoConversions;

// The session ID is the only link between a service callback and its document. The result is null
// for an unknown session, which each caller has to handle.
std::shared_ptr<KLInstantMessageDocument> transferWithSessionID(const std::string& sessionId) {
    return KLChatController::sharedController()->fileTransferWithSessionID(sessionId);
}

// Compares in the web client's form, so the model identity is first converted with its network. A
// missing identity on either side counts as different, so two nulls do not match.
bool sameIdentity(const ZMIdentityRef& web, const std::shared_ptr<KLIdentity>& identity) {
    auto other = Conv::zmIdentityForKLIdentity(identity);
    return web && other && web->isEqualToIdentity(*other);
}

}  // namespace

// ---- the backend's side of a transfer ----

void KLBackendIMZelvo::sendFileTransferInvitation(
    const std::shared_ptr<KLInstantMessageDocument>& document) {
    // The new ID must be set before the invitation is built, which reads it back from the
    // document. The buddy's answer and all later progress or failure callbacks carry this ID.
    document->setSessionID(os::uuidString());
    os::Dictionary file;
    file.set(ZMServiceFileInfoNameKey, document->name());
    file.set(ZMServiceFileInfoSizeKey, static_cast<int64_t>(document->size()));
    // The addressee comes first and the user second; sendResponse follows the same order with the
    // roles of the document turned round.
    messengerService_->sendFileTransferInvitationToIdentity(
        Conv::zmIdentityForKLIdentity(document->recipient()),
        Conv::zmIdentityForKLIdentity(document->sender()), document->sessionID(),
        os::Array{os::Value(std::move(file))});
    document->setStatus(kKLDocumentStatusOffered);
}

// Answers an offer the user received, so the document's sender is the addressee and its recipient
// is the user.
void KLBackendIMZelvo::sendResponse(bool accept,
                                    const std::shared_ptr<KLInstantMessageDocument>& document) {
    if (!document || !messengerService_) {
        return;
    }
    // Set before the answer goes out, because the relay notification that follows an acceptance is
    // ignored unless the document already stands at kKLDocumentStatusAccepted.
    document->setStatus(accept ? kKLDocumentStatusAccepted : kKLDocumentStatusDeclined);
    messengerService_->sendFileTransferResponseToIdentity(
        Conv::zmIdentityForKLIdentity(document->sender()),
        Conv::zmIdentityForKLIdentity(document->recipient()), document->sessionID(), accept);
    resetPollingScheduleForActivityEvent();
}

// First step of receiving: the offer becomes a document message at kKLDocumentStatusOffered and
// waits for the user's answer through sendResponse. Nothing is downloaded yet.
void KLBackendIMZelvo::messengerServiceDidReceiveFileTransferInviteFromIdentity(
    ZMService& service, const ZMIdentityRef& from, const ZMIdentityRef& to,
    const std::string& sessionId, const os::Array& files) {
    auto offer = KLBackendIMZelvoTransfers::acceptableOffer(files);
    auto sender = Conv::klIdentityForZMIdentity(from);
    // An offer that reuses the session of a transfer already known would
    // take that transfer over: it is declined like any offer not accepted.
    if (!offer || !sender || sessionId.empty() || transferWithSessionID(sessionId)) {
        // The answer goes back to the buddy, hence from in the place of the addressee. No document
        // is made, so the chat shows nothing of a declined offer.
        service.sendFileTransferResponseToIdentity(from, to, sessionId, false);
        return;
    }
    auto recipient = Conv::klIdentityForZMIdentity(to);
    const auto size = static_cast<uint32_t>(offer->fileSize);
    // The class chosen here matters at the end: on completion only a KLInstantMessagePhoto has its
    // picture loaded from the file. The final false marks the document as not local, which the
    // download step insists on.
    std::shared_ptr<KLInstantMessageDocument> document =
        offer->isPhoto ? std::make_shared<KLInstantMessagePhoto>(offer->fileName, size, sender,
                                                                 recipient, false)
                       : std::make_shared<KLInstantMessageDocument>(offer->fileName, size, sender,
                                                                    recipient, false);
    std::string text = os::localized("Receiving %@");
    // With the English text, a file named "a.png" gives "Receiving a.png". A translation without
    // the placeholder is used as it stands, and a "%@" inside the file name is not expanded, as
    // only the first one found is replaced.
    if (const size_t at = text.find("%@"); at != std::string::npos) {
        text.replace(at, 2, offer->fileName);
    }
    document->setText(std::move(text));
    // The session ID and status are set before the document is handed to the chat controller, so
    // from its first appearance it can be found by session, and a second offer with the same ID is
    // declined.
    document->setSessionID(sessionId);
    document->setStatus(kKLDocumentStatusOffered);
    KLChatController::sharedController()->addDocumentMessage(document, sender);
}

// Second step of receiving: after the user's acceptance the network names the relay and a token.
// The announced size is left aside, and the document's own size from the offer is passed to the
// download.
void KLBackendIMZelvo::messengerServiceDidReceiveIncomingFileTransferFromIdentity(
    ZMService& service, const ZMIdentityRef& from, const ZMIdentityRef& to,
    const std::string& sessionId, const std::string& fileName, int64_t,
    const std::string& relayServer, const std::string& token) {
    auto document = transferWithSessionID(sessionId);
    // Only the file of an offer the user accepted, from the buddy who offered it.
    if (!document || document->isLocal() || document->status() != kKLDocumentStatusAccepted ||
        !sameIdentity(from, document->sender())) {
        // Ignored without touching the document, so a stray notification cannot change the state
        // of a transfer it does not belong to.
        return;
    }
    // The session's cookies never go to the relay, and the relay must be
    // one of the network's own hosts.
    if (!KLBackendIMZelvoTransfers::isAcceptableRelayServer(relayServer, service.server(),
                                                            service.relayServerHost(),
                                                            service.relayServerIpAddress()) ||
        !fileTransferService_) {
        os::log("backend: a file offered from an unknown relay was refused");
        // Here the notification does belong to an accepted transfer, so it is marked failed;
        // otherwise it would stay at accepted with no download ever to finish it.
        document->setStatus(kKLDocumentStatusFailed);
        return;
    }
    // The acknowledgement goes to the buddy; the relay hands the file from
    // the buddy (its sender) to the user (its recipient).
    service.receiveFileTransferFromIdentity(from, to, sessionId, fileName, token);
    // The temporary file takes its type from the offer the user accepted,
    // never from the notification's name.
    fileTransferService_->downloadFileFromRelayServer(relayServer, to, from, token, sessionId,
                                                      document->name(), document->size());
}

// Second step of sending: the buddy took the offer, and the service is asked to send. The data
// itself is uploaded only when the outgoing notification brings the token.
void KLBackendIMZelvo::messengerServiceDidReceiveFileTransferAcceptFromIdentity(
    ZMService& service, const ZMIdentityRef& from, const ZMIdentityRef& to,
    const std::string& sessionId) {
    auto document = transferWithSessionID(sessionId);
    // Only an offer made by this user counts, and only when the answer comes from the buddy it was
    // made to.
    if (!document || !document->isLocal() || !sameIdentity(from, document->recipient())) {
        return;
    }
    document->setStatus(kKLDocumentStatusAccepted);
    service.sendFileTransferToIdentity(from, to, sessionId, document->name());
}

// Last step of sending: collects the bytes and uploads them with the token. The name and size in
// the notification are not needed, since the document knows its own content.
void KLBackendIMZelvo::messengerServiceDidReceiveOutgoingFileTransferFromIdentity(
    ZMService& service, const ZMIdentityRef& from, const ZMIdentityRef& to,
    const std::string& sessionId, const std::string&, int64_t, const std::string& token) {
    auto document = transferWithSessionID(sessionId);
    if (!document || !document->isLocal() || !fileTransferService_) {
        return;
    }
    document->setStatus(kKLDocumentStatusTransferring);
    std::string data;
    auto photo = std::dynamic_pointer_cast<KLInstantMessagePhoto>(document);
    // A photo that holds an image is encoded as JPEG from memory, even if it also has a path. A
    // photo without an image falls through to the file, like any other document.
    if (auto image = photo ? std::static_pointer_cast<gfx::Image>(photo->image()) : nullptr) {
        const os::Data jpeg = image->jpegRepresentation(kKLBackendIMZelvoPhotoQuality);
        data.assign(jpeg.begin(), jpeg.end());
    } else if (auto contents =
                   document->path().empty() ? std::nullopt : os::readFile(document->path())) {
        // Reached only when the path is set and the file could be read; with an empty path no read
        // is tried.
        data = std::move(*contents);
    }
    // One test for every way of having nothing to send: no path, an unreadable file, a failed
    // encoding, and also a file of zero bytes. The status moves on from transferring, so the
    // message does not seem to run forever.
    if (data.empty()) {
        document->setStatus(kKLDocumentStatusFailed);
        return;
    }
    // The relay address comes from the messenger service and not from the notification. The data
    // is moved, so it must not be used after this call.
    fileTransferService_->uploadFileData(std::move(data), service.relayServerIpAddress(), from, to,
                                         token, sessionId);
}

// Shared by the callbacks that only change the status. An unknown session is ignored, and the new
// status replaces the present one whatever it is, so the last callback to arrive decides.
void KLBackendIMZelvo::setTransferStatus(const std::string& sessionId, int32_t status) {
    if (auto document = transferWithSessionID(sessionId)) {
        document->setStatus(status);
    }
}

void KLBackendIMZelvo::messengerServiceDidReceiveFileTransferDeclineFromIdentity(
    ZMService&, const ZMIdentityRef&, const ZMIdentityRef&, const std::string& sessionId) {
    setTransferStatus(sessionId, kKLDocumentStatusDeclined);
}

void KLBackendIMZelvo::messengerServiceDidReceiveFileTransferCancelFromIdentity(
    ZMService&, const ZMIdentityRef&, const ZMIdentityRef&, const std::string& sessionId) {
    setTransferStatus(sessionId, kKLDocumentStatusCancelled);
}

// Serves uploads and downloads alike, since only the session ID is used. The status stays as it
// is; completion or failure sets that.
void KLBackendIMZelvo::fileTransferServiceUpdateTransferProgress(ZMFileTransferService&,
                                                                 float progress,
                                                                 const std::string& sessionId) {
    if (auto document = transferWithSessionID(sessionId)) {
        document->setProgress(progress);
    }
}

void KLBackendIMZelvo::fileTransferServiceTransferCompleteForSession(
    ZMFileTransferService&, const std::string& sessionId, const std::optional<std::string>& path) {
    auto document = transferWithSessionID(sessionId);
    if (!document) {
        return;
    }
    // Without a path only the status changes. With one, the path is stored before the picture is
    // read, so the document refers to its file even if the picture cannot be loaded.
    if (path) {
        document->setPath(*path);
        if (auto photo = std::dynamic_pointer_cast<KLInstantMessagePhoto>(document)) {
            auto image = KLBackendIMZelvoTransfers::imageForReceivedPhoto(
                gfx::Image::imageWithContentsOfFile(*path));
            // A file that gives no usable picture leaves the photo without an image, but the
            // transfer still counts as complete because the file has arrived.
            if (image) {
                // The image arrives as a pointer to const while the photo's setter wants a mutable
                // one. The cast shares the same object and copies nothing.
                photo->setImage(std::const_pointer_cast<gfx::Image>(image));
            }
        }
    }
    // Last: the final status is announced, and the archive stores what is set by then.
    document->setStatus(kKLDocumentStatusComplete);
}

// ---- failures: the transfer is marked failed ----

void KLBackendIMZelvo::fileTransferServiceTransferFailedWithError(ZMFileTransferService&,
                                                                  const os::Error&,
                                                                  const std::string& sessionId) {
    setTransferStatus(sessionId, kKLDocumentStatusFailed);
}

// Belongs to the acknowledgement that receiveFileTransferFromIdentity sends just before the
// download is started.
void KLBackendIMZelvo::messengerServiceDidFailReceiveFileTransferFromIdentity(
    ZMService&, const ZMIdentityRef&, const ZMIdentityRef&, const std::string& sessionId,
    const std::string&, const std::string&, const os::Error&) {
    setTransferStatus(sessionId, kKLDocumentStatusFailed);
}

// Belongs to the send requested after the buddy's acceptance, so the document changes from
// accepted to failed.
void KLBackendIMZelvo::messengerServiceDidFailSendFileTransferToIdentity(
    ZMService&, const ZMIdentityRef&, const ZMIdentityRef&, const std::string& sessionId,
    const std::string&, const os::Error&) {
    setTransferStatus(sessionId, kKLDocumentStatusFailed);
}

// sendResponse has set accepted or declined before the answer goes out, and this replaces either
// one: a refusal that could not be delivered also shows as failed.
void KLBackendIMZelvo::messengerServiceDidFailSendFileTransferResponseToIdentity(
    ZMService&, const ZMIdentityRef&, const ZMIdentityRef&, const std::string& sessionId, bool,
    const os::Error&) {
    setTransferStatus(sessionId, kKLDocumentStatusFailed);
}

// The buddy was not reached by this offer, so no answer will come to move the document on from
// offered.
void KLBackendIMZelvo::messengerServiceDidFailSendFileTransferInvitationToIdentity(
    ZMService&, const ZMIdentityRef&, const ZMIdentityRef&, const std::string& sessionId,
    const os::Array&, const os::Error&) {
    setTransferStatus(sessionId, kKLDocumentStatusFailed);
}

// The numeric error code makes no difference: whatever it is, the user's outgoing transfer ends as
// failed.
void KLBackendIMZelvo::messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentity(
    ZMService&, const ZMIdentityRef&, const ZMIdentityRef&, const std::string& sessionId, int64_t) {
    setTransferStatus(sessionId, kKLDocumentStatusFailed);
}

// The same for a file on its way to the user, again without regard to the code.
void KLBackendIMZelvo::messengerServiceDidReceiveIncomingFileTransferErrorFromIdentity(
    ZMService&, const ZMIdentityRef&, const ZMIdentityRef&, const std::string& sessionId, int64_t) {
    setTransferStatus(sessionId, kKLDocumentStatusFailed);
}

#pragma once
// The client of the messenger network's file relay: photos, movies and
// documents are uploaded to the relay with the token the web API handed out
// for the transfer, and downloaded from it with the same token into
// temporary files ("FileTransfer-<UUID>.<extension>" in the data root's tmp).
//
// Threads: the main thread only. Transfers are started there and their
// connections report on the main run loop; the delegate is called there,
// synchronously. Transfers are told apart by their session identifier.
//
// The token alone authorises a transfer: the relay is a host that a
// notification names, so the session's cookies never go to it. Relay
// addresses are plain host names (with an optional port), reached over
// HTTPS with certificate checks and no redirect to another origin.
//
// A download counts as done only when the relay answered 2xx with exactly
// the size that was offered; it stops (and fails) as soon as the answer is
// another status or grows past that size, and no download is larger than
// kZMFileTransferMaximumSize. A failed download's file is removed; a
// cancelled one's stays where it is. An upload counts as done only on a 2xx
// answer.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/webservices/ZMServiceDelegate.h"
#include "platform/os/Error.h"
#include "platform/os/URLRequest.h"
#include "platform/os/Value.h"

namespace os {
class URLConnection;
}

class ZMFileTransferService;

// The largest file a transfer carries (the largest offer accepted).
inline constexpr uint64_t kZMFileTransferMaximumSize = 52428800;

// The failures the client finds itself (transport failures keep their own domain).
inline constexpr const char* ZMFileTransferServiceErrorDomain = "ZMFileTransferServiceErrorDomain";
inline constexpr const char* ZMFileTransferServiceStatusKey = "status";
enum : int {
    // The relay answered with a status other than 2xx (its status under
    // ZMFileTransferServiceStatusKey).
    kZMFileTransferErrorHTTPStatus = -1,
    // The answer ended before the offered size.
    kZMFileTransferErrorTruncated = -2,
    // The answer grew past the offered size, or the offer is above the limit.
    kZMFileTransferErrorTooLarge = -3,
    // The relay address is no plain host name.
    kZMFileTransferErrorInvalidRelay = -4,
    // The temporary file could not be made or written.
    kZMFileTransferErrorFile = -5,
};

// Every method is optional (empty here); called on the main thread.
class ZMFileTransferServiceDelegate {
  public:
    virtual ~ZMFileTransferServiceDelegate() = default;
    virtual void fileTransferServiceTransferFailedWithError(ZMFileTransferService&,
                                                            const os::Error& error,
                                                            const std::string& sessionId) {}
    // The received file's path; none for an upload.
    virtual void fileTransferServiceTransferCompleteForSession(
        ZMFileTransferService&, const std::string& sessionId,
        const std::optional<std::string>& path) {}
    // From 0 to 1.
    virtual void fileTransferServiceUpdateTransferProgress(ZMFileTransferService&, float progress,
                                                           const std::string& sessionId) {}
};

class ZMFileTransferService {
  public:
    // initWithCookies: the cookies and no transfers.
    explicit ZMFileTransferService(const os::Dictionary& cookies);
    // Cancels every transfer first.
    ~ZMFileTransferService();
    ZMFileTransferService(const ZMFileTransferService&) = delete;
    ZMFileTransferService& operator=(const ZMFileTransferService&) = delete;

    // Not retained.
    ZMFileTransferServiceDelegate* delegate() const { return delegate_; }
    void setDelegate(ZMFileTransferServiceDelegate* delegate) { delegate_ = delegate; }
    // The session's cookies, kept for the owner; never sent to a relay.
    const os::Dictionary& cookies() const { return cookies_; }
    void setCookies(const os::Dictionary& cookies);
    // "Z=<z>; T=<t>"
    const std::string& cookiesString() const { return cookiesString_; }

    size_t uploadsCount() const { return uploads_.size(); }
    size_t downloadsCount() const { return downloads_.size(); }

    // `to` is the file's recipient, `from` its sender, as for an upload.
    // Starts a download of `expectedSize` bytes into a new temporary file
    // whose extension is that of `name` (the file name of the accepted
    // offer) made safe for the file system; returns at once. A relay that
    // is no plain host, or an offer above the limit, is reported as a
    // failure (soon, from the main loop) and nothing is recorded.
    void downloadFileFromRelayServer(const std::string& relayServer, const ZMIdentityRef& to,
                                     const ZMIdentityRef& from, const std::string& token,
                                     const std::string& sessionId, const std::string& name,
                                     uint64_t expectedSize);
    // Starts an upload of the data; returns at once. A bad relay address is
    // reported as for a download.
    void uploadFileData(std::string data, const std::string& relayServer, const ZMIdentityRef& to,
                        const ZMIdentityRef& from, const std::string& token,
                        const std::string& sessionId);
    // Stops every transfer, reporting nothing.
    void cancelAllTransfers();

    // "https://<relay>/?token=...&sender=...&recver=...&.rand=<seconds>l"
    // (the upload's path is "/relay"), each value escaped as a query value;
    // nothing for a relay address that is no plain host.
    static std::optional<std::string> downloadUrl(const std::string& relayServer,
                                                  const ZMIdentityRef& to,
                                                  const ZMIdentityRef& from,
                                                  const std::string& token);
    static std::optional<std::string> uploadUrl(const std::string& relayServer,
                                                const ZMIdentityRef& to, const ZMIdentityRef& from,
                                                const std::string& token);
    // A host name or dotted address with an optional port, and nothing else.
    static bool isAcceptableRelayHost(const std::string& relayServer);
    // The extension a temporary file takes from the offered file name:
    // that of its last path component, lower-cased letters and digits only,
    // at most 16 of them; empty for none.
    static std::string safeExtension(const std::string& name);

  private:
    struct Transfer {
        std::string sessionId;
        std::shared_ptr<os::URLConnection> conn;
        // Downloads only: the temporary file, open for writing until the end.
        std::string path;
        std::FILE* handle = nullptr;
        uint64_t size = 0;
        uint64_t received = 0;
        int status = 0;
    };
    class Events;
    friend class Events;

    // A connection reporting to the client; its time-out grows with the
    // larger of the body and the expected reply.
    std::shared_ptr<os::URLConnection> connect(const std::string& url, const std::string& method,
                                               std::string body, int64_t expectedLength);
    // Reports a failure that no connection brought, from the main loop.
    void failSoon(const std::string& sessionId, int code);

    // The record of a connection and the list it is in; null when none.
    Transfer* find(const os::URLConnection& connection, bool* isDownload = nullptr);
    void received(os::URLConnection& connection, const os::HTTPURLResponse& response);
    void receivedData(os::URLConnection& connection, const std::string& data);
    void sentData(os::URLConnection& connection, int64_t sent, int64_t expected);
    void finished(os::URLConnection& connection);
    // Ends the transfer as failed: cancels its connection, closes and
    // removes its file, reports, and drops the record.
    void fail(os::URLConnection& connection, const os::Error& error);
    // Drops the record of the connection (from both lists).
    void forget(const os::URLConnection& connection);

    ZMFileTransferServiceDelegate* delegate_ = nullptr;
    os::Dictionary cookies_;
    std::string cookiesString_;
    std::vector<Transfer> uploads_;
    std::vector<Transfer> downloads_;
    std::shared_ptr<Events> events_;
    // Lets failures reported from the main loop see whether the client is still there.
    std::shared_ptr<ZMFileTransferService*> alive_;
};

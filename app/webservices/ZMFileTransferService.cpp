#include "app/webservices/ZMFileTransferService.h"

#include <algorithm>

#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMIdentity.h"
#include "platform/os/Files.h"
#include "platform/os/Random.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Strings.h"
#include "platform/os/URLConnection.h"

namespace {

// A load's time-out counts from its start to its last byte, so a transfer
// gets 30 s and one more second for each 64 KiB of its file.
constexpr double kTimeout = 30.0;
constexpr double kBytesPerSecond = 64 * 1024;
constexpr size_t kMaximumExtensionLength = 16;

os::Error transferError(int code, int status = 0) {
    static const char* const kTexts[] = {"",
                                         "the relay refused the transfer",
                                         "the file arrived incomplete",
                                         "the file is larger than offered",
                                         "the relay address is not valid",
                                         "the file could not be written"};
    os::Dictionary info{{os::Error::kLocalizedDescriptionKey, std::string(kTexts[-code])}};
    if (status != 0) {
        info[ZMFileTransferServiceStatusKey] = static_cast<int64_t>(status);
    }
    return os::Error(ZMFileTransferServiceErrorDomain, code, std::move(info));
}

std::optional<std::string> relayUrl(const std::string& relay, const char* path,
                                    const ZMIdentityRef& to, const ZMIdentityRef& from,
                                    const std::string& token) {
    if (!ZMFileTransferService::isAcceptableRelayHost(relay)) {
        return std::nullopt;
    }
    const auto uid = [](const ZMIdentityRef& i) {
        return stringByURLEncodingAsStringParameter(i ? i->uid() : "");
    };
    return "https://" + relay + path + "?token=" + stringByURLEncodingAsStringParameter(token) +
           "&sender=" + uid(from) + "&recver=" + uid(to) + "&.rand=" + randParameterValue();
}

}  // namespace

// Hands the connections' events to the client while it is there.
class ZMFileTransferService::Events : public os::URLConnectionDelegate {
  public:
    explicit Events(ZMFileTransferService* owner) : owner(owner) {}
    void didReceiveResponse(os::URLConnection& c, const os::HTTPURLResponse& r) override {
        if (owner) {
            owner->received(c, r);
        }
    }
    void didReceiveData(os::URLConnection& c, const std::string& data) override {
        if (owner) {
            owner->receivedData(c, data);
        }
    }
    void didSendBodyData(os::URLConnection& c, int64_t, int64_t total, int64_t expected) override {
        if (owner) {
            owner->sentData(c, total, expected);
        }
    }
    void didFinishLoading(os::URLConnection& c) override {
        if (owner) {
            owner->finished(c);
        }
    }
    void didFailWithError(os::URLConnection& c, const os::Error& error) override {
        if (owner) {
            owner->fail(c, error);
        }
    }
    ZMFileTransferService* owner;
};

ZMFileTransferService::ZMFileTransferService(const os::Dictionary& cookies)
    : events_(std::make_shared<Events>(this)),
      alive_(std::make_shared<ZMFileTransferService*>(this)) {
    setCookies(cookies);
}

ZMFileTransferService::~ZMFileTransferService() {
    cancelAllTransfers();
    events_->owner = nullptr;
}

void ZMFileTransferService::setCookies(const os::Dictionary& cookies) {
    cookies_ = cookies;
    cookiesString_ = "Z=" + cookies.stringFor("Z") + "; T=" + cookies.stringFor("T");
}

// ---- addresses and names ----

bool ZMFileTransferService::isAcceptableRelayHost(const std::string& relayServer) {
    const auto colon = relayServer.find(':');
    const std::string host = os::asciiLowercase(relayServer.substr(0, colon));
    if (colon != std::string::npos) {
        const std::string port = relayServer.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) == 0 ||
            std::stoi(port) > 65535) {
            return false;
        }
    }
    return !host.empty() && host.size() <= 253 && host.front() != '.' && host.back() != '.' &&
           host.front() != '-' && host.find("..") == std::string::npos &&
           host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos;
}

std::optional<std::string> ZMFileTransferService::downloadUrl(const std::string& relayServer,
                                                              const ZMIdentityRef& to,
                                                              const ZMIdentityRef& from,
                                                              const std::string& token) {
    return relayUrl(relayServer, "/", to, from, token);
}

std::optional<std::string> ZMFileTransferService::uploadUrl(const std::string& relayServer,
                                                            const ZMIdentityRef& to,
                                                            const ZMIdentityRef& from,
                                                            const std::string& token) {
    return relayUrl(relayServer, "/relay", to, from, token);
}

std::string ZMFileTransferService::safeExtension(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot == std::string::npos) {
        return "";
    }
    std::string extension;
    for (char c : os::asciiLowercase(last.substr(dot + 1))) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            extension += c;
        }
    }
    return extension.size() > kMaximumExtensionLength ? "" : extension;
}

// ---- starting ----

std::shared_ptr<os::URLConnection> ZMFileTransferService::connect(const std::string& url,
                                                                  const std::string& method,
                                                                  std::string body,
                                                                  int64_t expectedLength) {
    const double bytes =
        static_cast<double>(std::max<int64_t>(expectedLength, static_cast<int64_t>(body.size())));
    os::URLRequest request(url, kTimeout + bytes / kBytesPerSecond);
    request.setRedirectPolicy(os::URLRedirectPolicy::SameOrigin);
    request.setHTTPMethod(method);
    if (!body.empty()) {
        request.setHTTPBody(std::move(body));
    }
    return os::URLConnection::connectionWithRequest(request, events_, &os::RunLoop::current());
}

void ZMFileTransferService::failSoon(const std::string& sessionId, int code) {
    std::weak_ptr<ZMFileTransferService*> alive = alive_;
    os::RunLoop::current().performSoon([alive, sessionId, code] {
        const auto self = alive.lock();
        if (self && (*self)->delegate_ && !sessionId.empty()) {
            (*self)->delegate_->fileTransferServiceTransferFailedWithError(
                **self, transferError(code), sessionId);
        }
    });
}

void ZMFileTransferService::downloadFileFromRelayServer(
    const std::string& relayServer, const ZMIdentityRef& to, const ZMIdentityRef& from,
    const std::string& token, const std::string& sessionId, const std::string& name,
    uint64_t expectedSize) {
    const auto url = downloadUrl(relayServer, to, from, token);
    if (!url) {
        failSoon(sessionId, kZMFileTransferErrorInvalidRelay);
        return;
    }
    if (expectedSize > kZMFileTransferMaximumSize) {
        failSoon(sessionId, kZMFileTransferErrorTooLarge);
        return;
    }
    const std::string extension = safeExtension(name);
    const std::string path =
        os::joinPath(os::temporaryDirectory(), "FileTransfer-" + os::uuidString() +
                                                   (extension.empty() ? "" : "." + extension));
    std::FILE* handle = std::fopen(path.c_str(), "wbx");
    if (!handle) {
        failSoon(sessionId, kZMFileTransferErrorFile);
        return;
    }
    Transfer t;
    t.sessionId = sessionId;
    t.path = path;
    t.handle = handle;
    t.size = expectedSize;
    // The answer's length is checked as it arrives (receivedData).
    t.conn = connect(*url, "GET", "", static_cast<int64_t>(expectedSize));
    downloads_.push_back(std::move(t));
}

void ZMFileTransferService::uploadFileData(std::string data, const std::string& relayServer,
                                           const ZMIdentityRef& to, const ZMIdentityRef& from,
                                           const std::string& token, const std::string& sessionId) {
    const auto url = uploadUrl(relayServer, to, from, token);
    if (!url) {
        failSoon(sessionId, kZMFileTransferErrorInvalidRelay);
        return;
    }
    Transfer t;
    t.sessionId = sessionId;
    t.conn = connect(*url, "POST", std::move(data), 0);
    uploads_.push_back(std::move(t));
}

void ZMFileTransferService::cancelAllTransfers() {
    for (auto* list : {&uploads_, &downloads_}) {
        while (!list->empty()) {
            Transfer t = std::move(list->front());
            list->erase(list->begin());
            t.conn->cancel();
            if (t.handle) {
                std::fclose(t.handle);
            }
        }
    }
}

// ---- connection events ----

ZMFileTransferService::Transfer* ZMFileTransferService::find(const os::URLConnection& connection,
                                                             bool* isDownload) {
    for (auto* list : {&downloads_, &uploads_}) {
        for (auto& t : *list) {
            if (t.conn.get() == &connection) {
                if (isDownload) {
                    *isDownload = list == &downloads_;
                }
                return &t;
            }
        }
    }
    return nullptr;
}

void ZMFileTransferService::forget(const os::URLConnection& connection) {
    for (auto* list : {&downloads_, &uploads_}) {
        std::erase_if(*list, [&](const Transfer& t) { return t.conn.get() == &connection; });
    }
}

void ZMFileTransferService::received(os::URLConnection& connection,
                                     const os::HTTPURLResponse& response) {
    Transfer* t = find(connection);
    if (!t) {
        return;
    }
    t->status = response.statusCode();
    if (t->status < 200 || t->status > 299) {
        // An error page is not the file: stop here.
        fail(connection, transferError(kZMFileTransferErrorHTTPStatus, t->status));
    }
}

void ZMFileTransferService::receivedData(os::URLConnection& connection, const std::string& data) {
    bool isDownload = false;
    Transfer* t = find(connection, &isDownload);
    if (!t || !isDownload || t->sessionId.empty() || !t->handle) {
        return;
    }
    if (t->received + data.size() > t->size) {
        fail(connection, transferError(kZMFileTransferErrorTooLarge));
        return;
    }
    if (std::fwrite(data.data(), 1, data.size(), t->handle) != data.size()) {
        fail(connection, transferError(kZMFileTransferErrorFile));
        return;
    }
    t->received += data.size();
    if (t->size != 0 && delegate_) {
        const float progress = static_cast<float>(t->received) / static_cast<float>(t->size);
        const std::string sid = t->sessionId;
        delegate_->fileTransferServiceUpdateTransferProgress(*this, progress, sid);
    }
}

void ZMFileTransferService::sentData(os::URLConnection& connection, int64_t sent,
                                     int64_t expected) {
    bool isDownload = true;
    Transfer* t = find(connection, &isDownload);
    if (!t || isDownload || t->sessionId.empty() || !delegate_ || expected <= 0) {
        return;
    }
    const std::string sid = t->sessionId;
    delegate_->fileTransferServiceUpdateTransferProgress(
        *this, static_cast<float>(sent) / static_cast<float>(expected), sid);
}

void ZMFileTransferService::finished(os::URLConnection& connection) {
    bool isDownload = false;
    Transfer* t = find(connection, &isDownload);
    if (!t) {
        return;
    }
    if (t->status < 200 || t->status > 299) {
        fail(connection, transferError(kZMFileTransferErrorHTTPStatus, t->status));
        return;
    }
    if (isDownload) {
        const bool closed = std::fclose(t->handle) == 0;
        t->handle = nullptr;
        if (!closed) {
            fail(connection, transferError(kZMFileTransferErrorFile));
            return;
        }
        if (t->received != t->size) {
            fail(connection, transferError(kZMFileTransferErrorTruncated));
            return;
        }
    }
    const std::string sid = t->sessionId;
    const std::optional<std::string> path =
        isDownload ? std::optional<std::string>(t->path) : std::nullopt;
    forget(connection);
    if (!sid.empty() && delegate_) {
        delegate_->fileTransferServiceTransferCompleteForSession(*this, sid, path);
    }
}

void ZMFileTransferService::fail(os::URLConnection& connection, const os::Error& error) {
    Transfer* t = find(connection);
    if (!t) {
        return;
    }
    const auto keep = t->conn;  // the connection outlives its record's removal
    keep->cancel();
    if (t->handle) {
        std::fclose(t->handle);
        t->handle = nullptr;
    }
    if (!t->path.empty()) {
        (void)os::removeFile(t->path);
    }
    const std::string sid = t->sessionId;
    forget(connection);
    if (!sid.empty() && delegate_) {
        delegate_->fileTransferServiceTransferFailedWithError(*this, error, sid);
    }
}

#include "app/webservices/ZMDisplayImageService.h"

#include <algorithm>
#include <array>

#include "app/webservices/HTTPURLResponse+CaseInsensitiveHeaders.h"
#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMDigest.h"
#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMReleaseOnMain.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Bundle.h"
#include "platform/os/Device.h"
#include "platform/os/RunLoop.h"
#include "platform/os/URLConnection.h"

namespace {

constexpr const char* kBuiltInServer = "img.msg.zelvo.com";

constexpr std::array<const char*, 6> kSizeWords = {"full", "128", "96", "64", "medium", "small"};

// SHA-256 digests of the pictures the display-image server sends for an
// identity that has none of its own, one per size (medium and small share
// one), and of its empty picture.
constexpr std::array<const char*, 5> kPlaceholderDigests = {
    "94b77d9570d40b56535491df88af96978ac245bf8378237106994a49ab6c340c",
    "6659bc6a5bbd65576f0a2ff4bfec997d407cc16739e8e8ffacb8946e340b09cb",
    "43a6e3a087aa37fbcaaebbce2b754ffac8771564395965193c3cd36bf1d6499e",
    "fb01619649252f6331a115d641431a6d23a6c3b9e40f44d6b806ff9c46c9bb9f",
    "2668c1554a08e20aa024022358f548cd7f5157a6c01985e87ff008b4a936dd9c",
};
constexpr const char* kBlankDigest =
    "b1442e85b03bdcaf66dc58c7abb98745dd2687d86350be9a298a1d9382ac849b";

os::Error failedError() {
    return os::Error(ZMDisplayImageServiceErrorDomain, kZMDisplayImageServiceErrorFailed);
}

bool isImageReply(const os::HTTPURLResponse& response) {
    const auto fields = caseInsensitiveAllHeaderFields(response);
    const auto type = fields.find("Content-Type");
    return type != fields.end() && type->second.rfind("image", 0) == 0;
}

}  // namespace

// An operation of the queue, with what the queue tests look at.
class ZMDisplayImageService::Operation : public os::BlockOperation {
  public:
    Operation(Kind kind, ZMIdentityRef identity, int size, std::function<void()> work)
        : os::BlockOperation(std::move(work)),
          kind(kind),
          identity(std::move(identity)),
          size(size) {}
    const Kind kind;
    const ZMIdentityRef identity;
    const int size;
};

ZMDisplayImageService::ZMDisplayImageService(const os::Dictionary& cookies)
    : queue_(std::make_unique<os::OperationQueue>("ZMDisplayImageService")) {
    setServer(defaultServer());
    setCookies(cookies);
    setDeviceUUID(os::Device::uniqueIdentifier());
}

ZMDisplayImageService::~ZMDisplayImageService() = default;

std::string ZMDisplayImageService::defaultServer() {
    return os::Bundle::main().localizedString(kBuiltInServer, "", "URLs");
}

void ZMDisplayImageService::setServer(const std::string& host) {
    fields_.withLocked([&](Fields& f) {
        f.server = host;
        f.baseUrl = "https://" + host + "/v1/displayImage";
    });
}

void ZMDisplayImageService::setCookies(const os::Dictionary& cookies) {
    std::string header = "Z=" + cookies.stringFor("Z") + "; T=" + cookies.stringFor("T");
    fields_.withLocked([&](Fields& f) {
        f.cookies = cookies;
        f.cookiesString = std::move(header);
    });
}

// ---- requests ----

void ZMDisplayImageService::add(Kind kind, ZMIdentityRef identity, int size,
                                os::Operation::Priority priority,
                                std::function<void(ZMDisplayImageService&)> work) {
    // The operation holds the client only while it runs: one that waits
    // keeps nothing alive, and goes when the client goes.
    auto op = std::make_shared<Operation>(
        kind, std::move(identity), size, [weak = weak_from_this(), work = std::move(work)] {
            ZMReleaseOnMain<ZMDisplayImageService> hold{weak.lock()};
            if (hold.client) {
                work(*hold.client);
            }
        });
    op->setQueuePriority(priority);
    queue_->addOperation(op);
}

void ZMDisplayImageService::downloadDisplayImageForIdentity(ZMIdentityRef identity, int size,
                                                            os::Operation::Priority priority) {
    add(Kind::SizedDownload, identity, size, priority, [identity, size](ZMDisplayImageService& s) {
        s.operationDownload(Picture::Display, identity, size);
    });
}

void ZMDisplayImageService::downloadAvatarImageForIdentity(ZMIdentityRef identity, int size,
                                                           os::Operation::Priority priority) {
    add(Kind::SizedDownload, identity, size, priority, [identity, size](ZMDisplayImageService& s) {
        s.operationDownload(Picture::Avatar, identity, size);
    });
}

void ZMDisplayImageService::downloadCustomImageForIdentity(ZMIdentityRef identity,
                                                           os::Operation::Priority priority) {
    add(Kind::CustomDownload, identity, 0, priority, [identity](ZMDisplayImageService& s) {
        s.operationDownload(Picture::Custom, identity, 0);
    });
}

void ZMDisplayImageService::uploadCustomImageData(std::string data, const std::string& contentType,
                                                  ZMIdentityRef identity,
                                                  os::Operation::Priority priority) {
    add(Kind::Upload, identity, 0, priority,
        [data = std::move(data), contentType, identity](ZMDisplayImageService& s) {
            s.operationUpload(data, contentType, identity);
        });
}

bool ZMDisplayImageService::isQueued(Kind kind, const ZMIdentity& identity,
                                     std::optional<int> size) const {
    for (const auto& op : queue_->operations()) {
        const auto mine = std::dynamic_pointer_cast<Operation>(op);
        if (mine && !mine->isCancelled() && !mine->isFinished() && mine->kind == kind &&
            mine->identity && mine->identity->isEqualToIdentity(identity) &&
            (!size || mine->size == *size)) {
            return true;
        }
    }
    return false;
}

bool ZMDisplayImageService::isDownloadingDisplayImageForIdentity(const ZMIdentity& identity) const {
    return isQueued(Kind::SizedDownload, identity, std::nullopt);
}

bool ZMDisplayImageService::isDownloadingAvatarImageForIdentity(const ZMIdentity& identity,
                                                                int size) const {
    return isQueued(Kind::SizedDownload, identity, size);
}

bool ZMDisplayImageService::isDownloadingCustomImageForIdentity(const ZMIdentity& identity) const {
    return isQueued(Kind::CustomDownload, identity, std::nullopt);
}

void ZMDisplayImageService::cancelAllTransfers() {
    queue_->cancelAllOperations();
}

// ---- pictures ----

bool ZMDisplayImageService::isAvatarPlaceholder(const std::string& data) {
    const std::string digest = sha256HexDigest(data);
    return std::any_of(kPlaceholderDigests.begin(), kPlaceholderDigests.end(),
                       [&](const char* d) { return digest == d; });
}

bool ZMDisplayImageService::isBlankImage(const std::string& data) {
    return sha256HexDigest(data) == kBlankDigest;
}

std::optional<std::string> ZMDisplayImageService::wordForSize(int size) {
    if (size < 1 || size > static_cast<int>(kSizeWords.size())) {
        return std::nullopt;
    }
    return std::string(kSizeWords[static_cast<size_t>(size - 1)]);
}

// ---- URLs ----

std::optional<std::string> ZMDisplayImageService::displayImageUrl(const ZMIdentity& identity,
                                                                  int size) const {
    const auto path = ZMService::pathForIdentity(identity);
    const auto word = wordForSize(size);
    if (!path || !word) {
        return std::nullopt;
    }
    return baseUrl() + "/" + stringByURLEncodingAsPathSegment(*identity.cloudIdentifier()) + "/" +
           stringByURLEncodingAsStringParameter(identity.uid()) + "?size=" + *word + "&noimg=1";
}

std::optional<std::string> ZMDisplayImageService::avatarImageUrl(const ZMIdentity& identity,
                                                                 int size) const {
    const auto path = ZMService::pathForIdentity(identity);
    const auto word = wordForSize(size);
    if (!path || !word) {
        return std::nullopt;
    }
    return baseUrl() + "/avatar/" + *path + "?size=" + *word;
}

std::optional<std::string> ZMDisplayImageService::customImageUrl(const ZMIdentity& identity) const {
    const auto path = ZMService::pathForIdentity(identity);
    return path ? std::optional<std::string>(baseUrl() + "/custom/" + *path) : std::nullopt;
}

std::optional<std::string> ZMDisplayImageService::customImageUploadUrl(
    const ZMIdentity& identity) const {
    const auto url = customImageUrl(identity);
    return url ? std::optional<std::string>(*url +
                                            "?c=" + stringByURLEncodingAsStringParameter(crumb()))
               : std::nullopt;
}

// ---- HTTP ----

os::URLRequest ZMDisplayImageService::requestForUrlString(const std::string& url,
                                                          const std::string& method,
                                                          const std::string& body,
                                                          const std::string& contentType) const {
    const Fields f = fields_.copy();
    os::URLRequest request(url, f.timeout);
    request.setRedirectPolicy(os::URLRedirectPolicy::SameOrigin);
    request.setMaximumReplyLength(kZMDisplayImageMaximumLength);
    request.setValue(f.cookiesString, "Cookie");
    request.setValue("identity", "Accept-Encoding");
    if (!method.empty()) {
        request.setHTTPMethod(method);
    }
    if (!contentType.empty()) {
        request.setValue(contentType, "Content-Type");
        request.setHTTPBody(body);
    }
    if (!f.userAgent.empty()) {
        request.setValue(f.userAgent, "User-Agent");
    }
    if (!f.deviceUUID.empty()) {
        request.setValue(f.deviceUUID, "X-Client-ID");
    }
    return request;
}

std::optional<std::string> ZMDisplayImageService::fetch(const os::URLRequest& request,
                                                        os::HTTPURLResponse* response,
                                                        os::Error* error) const {
    const uint32_t tries = std::max<uint32_t>(1, retryCount());
    os::HTTPURLResponse reply;
    os::Error failure;
    std::optional<std::string> data;
    for (uint32_t i = 0; i < tries; ++i) {
        reply = os::HTTPURLResponse{};
        failure = os::Error{};
        data = os::URLConnection::sendSynchronousRequest(request, &reply, &failure);
        if (data && reply.statusCode() <= 499) {
            break;
        }
    }
    if (response) {
        *response = reply;
    }
    if (!data) {
        if (error) {
            *error = failure;
        }
        return std::nullopt;
    }
    if (reply.statusCode() > 399 || reply.statusCode() == 0) {
        if (error) {
            *error = failedError();
        }
        return std::nullopt;
    }
    return data;
}

// ---- the workers ----

void ZMDisplayImageService::operationDownload(Picture picture, const ZMIdentityRef& identity,
                                              int size) {
    std::optional<std::string> url;
    if (identity) {
        url = picture == Picture::Display  ? displayImageUrl(*identity, size)
              : picture == Picture::Avatar ? avatarImageUrl(*identity, size)
                                           : customImageUrl(*identity);
    }
    std::optional<std::string> data;
    std::optional<os::Error> error;
    if (!url) {
        error = failedError();  // nothing to ask for: no request is sent
    } else {
        os::HTTPURLResponse response;
        os::Error failure;
        data = fetch(requestForUrlString(*url), &response, &failure);
        if (!data) {
            error = failure;
        } else if (!isImageReply(response) ||
                   (picture != Picture::Custom && isAvatarPlaceholder(*data)) ||
                   (picture != Picture::Avatar && isBlankImage(*data))) {
            data.reset();
        }
    }
    ZMDisplayImageServiceDelegate* d = delegate();
    if (!d) {
        return;
    }
    switch (picture) {
        case Picture::Display:
            d->displayImageServiceDownloadedDisplayImageData(*this, data, identity, error);
            break;
        case Picture::Avatar:
            d->displayImageServiceDownloadedAvatarImageData(*this, data, identity, size, error);
            break;
        case Picture::Custom:
            d->displayImageServiceDownloadedCustomImageData(*this, data, identity, error);
            break;
    }
}

void ZMDisplayImageService::operationUpload(const std::string& data, const std::string& contentType,
                                            const ZMIdentityRef& identity) {
    const auto url = identity ? customImageUploadUrl(*identity) : std::nullopt;
    std::optional<os::Error> error;
    if (!url || contentType.empty()) {
        error = failedError();
    } else {
        os::Error failure;
        if (!fetch(requestForUrlString(*url, "POST", data, contentType), nullptr, &failure)) {
            error = failure;
        }
    }
    if (ZMDisplayImageServiceDelegate* d = delegate()) {
        d->displayImageServiceUploadedCustomImageData(*this, data, identity, error);
    }
}

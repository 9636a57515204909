#pragma once
// The client of the messenger network's display-image server: downloads the
// display image, the avatar and the custom image of an identity in a chosen
// size, and uploads the signed-in user's own custom image.
//
// Threads: the request methods and the queue tests are called on the main
// thread and return at once; each request becomes an operation of the
// client's queue (not serial), which performs the HTTP request synchronously
// with retries on a worker thread and calls the delegate on that worker
// thread. The fields are one record under one lock, so the owner may set
// them (the crumb just before an upload) from any thread. An operation
// holds the client while it runs (and the client is then released on the
// main thread); a waiting one holds nothing, and goes when the client goes.
// Make clients with std::make_shared.
//
// Requests go over HTTPS with certificate checks (they carry the session's
// cookies), follow no redirect to another origin, end within the time-out
// and take a reply of at most kZMDisplayImageMaximumLength bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/webservices/ZMServiceDelegate.h"
#include "platform/os/Error.h"
#include "platform/os/Guarded.h"
#include "platform/os/OperationQueue.h"
#include "platform/os/URLRequest.h"
#include "platform/os/Value.h"

class ZMDisplayImageService;

inline constexpr const char* ZMDisplayImageServiceErrorDomain = "ZMDisplayImageServiceErrorDomain";
// The one code of the domain: the server answered with a failure status (or none).
inline constexpr int kZMDisplayImageServiceErrorFailed = -1;

// The longest picture a request accepts.
inline constexpr int64_t kZMDisplayImageMaximumLength = 2 << 20;

// Size codes of the avatar and display-image requests.
enum : int {
    kZMDisplayImageSizeFull = 1,
    kZMDisplayImageSize128 = 2,
    kZMDisplayImageSize96 = 3,
    kZMDisplayImageSize64 = 4,
    kZMDisplayImageSizeMedium = 5,
    kZMDisplayImageSizeSmall = 6,
};

// What the client reports; every method is optional (empty here) and called
// on the operation's worker thread. A picture counted as none (a failure, a
// placeholder, a reply that is no image) is an empty optional; the error is
// set only for failures.
class ZMDisplayImageServiceDelegate {
  public:
    virtual ~ZMDisplayImageServiceDelegate() = default;
    // The data that was sent.
    virtual void displayImageServiceUploadedCustomImageData(ZMDisplayImageService&,
                                                            const std::string& data,
                                                            const ZMIdentityRef& identity,
                                                            const std::optional<os::Error>& error) {
    }
    virtual void displayImageServiceDownloadedAvatarImageData(
        ZMDisplayImageService&, const std::optional<std::string>& data,
        const ZMIdentityRef& identity, int size, const std::optional<os::Error>& error) {}
    virtual void displayImageServiceDownloadedCustomImageData(
        ZMDisplayImageService&, const std::optional<std::string>& data,
        const ZMIdentityRef& identity, const std::optional<os::Error>& error) {}
    virtual void displayImageServiceDownloadedDisplayImageData(
        ZMDisplayImageService&, const std::optional<std::string>& data,
        const ZMIdentityRef& identity, const std::optional<os::Error>& error) {}
};

class ZMDisplayImageService : public std::enable_shared_from_this<ZMDisplayImageService> {
  public:
    // initWithCookies: the queue, the built-in default server, a 30 s
    // time-out, 3 tries, the cookies and the device's identifier.
    explicit ZMDisplayImageService(const os::Dictionary& cookies);
    // Cancels what waits and waits for what runs.
    ~ZMDisplayImageService();
    ZMDisplayImageService(const ZMDisplayImageService&) = delete;
    ZMDisplayImageService& operator=(const ZMDisplayImageService&) = delete;

    // The built-in display-image host ("URLs" table entry of the built-in host).
    static std::string defaultServer();

    // Not retained.
    ZMDisplayImageServiceDelegate* delegate() const { return fields_.get(&Fields::delegate); }
    void setDelegate(ZMDisplayImageServiceDelegate* delegate) {
        fields_.set(&Fields::delegate, delegate);
    }
    os::OperationQueue& queue() { return *queue_; }

    std::string server() const { return fields_.get(&Fields::server); }
    // Also sets baseUrl() to "https://<host>/v1/displayImage".
    void setServer(const std::string& host);
    std::string baseUrl() const { return fields_.get(&Fields::baseUrl); }
    os::Dictionary cookies() const { return fields_.get(&Fields::cookies); }
    // Also rebuilds cookiesString().
    void setCookies(const os::Dictionary& cookies);
    // "Z=<z>; T=<t>"
    std::string cookiesString() const { return fields_.get(&Fields::cookiesString); }
    std::string crumb() const { return fields_.get(&Fields::crumb); }
    void setCrumb(const std::string& crumb) { fields_.set(&Fields::crumb, crumb); }
    // Empty (the default) sends none.
    std::string userAgent() const { return fields_.get(&Fields::userAgent); }
    void setUserAgent(const std::string& agent) { fields_.set(&Fields::userAgent, agent); }
    std::string deviceUUID() const { return fields_.get(&Fields::deviceUUID); }
    void setDeviceUUID(const std::string& uuid) { fields_.set(&Fields::deviceUUID, uuid); }
    // Seconds one try may take.
    double timeout() const { return fields_.get(&Fields::timeout); }
    void setTimeout(double seconds) { fields_.set(&Fields::timeout, seconds); }
    // Tries of one request (at least one is made).
    uint32_t retryCount() const { return fields_.get(&Fields::retryCount); }
    void setRetryCount(uint32_t count) { fields_.set(&Fields::retryCount, count); }

    // Each queues one operation with the priority and returns at once.
    void downloadDisplayImageForIdentity(ZMIdentityRef identity, int size,
                                         os::Operation::Priority priority);
    void downloadAvatarImageForIdentity(ZMIdentityRef identity, int size,
                                        os::Operation::Priority priority);
    void downloadCustomImageForIdentity(ZMIdentityRef identity, os::Operation::Priority priority);
    void uploadCustomImageData(std::string data, const std::string& contentType,
                               ZMIdentityRef identity, os::Operation::Priority priority);

    // Whether an operation of the kind for an equal identity waits or runs.
    // Display-image and avatar downloads are one kind (an identity and a
    // size code each): either answers both tests.
    bool isDownloadingDisplayImageForIdentity(const ZMIdentity& identity) const;
    bool isDownloadingAvatarImageForIdentity(const ZMIdentity& identity, int size) const;
    bool isDownloadingCustomImageForIdentity(const ZMIdentity& identity) const;

    // Waiting operations never run; running ones finish their request.
    void cancelAllTransfers();

    // Whether the data is one of the pictures the server sends for an
    // identity without a picture of its own (known by their digests).
    static bool isAvatarPlaceholder(const std::string& data);
    // Whether the data is the server's empty picture (sent for a display or
    // custom image that is not there).
    static bool isBlankImage(const std::string& data);
    // The word a size code is sent as ("full", "128", ...); none for others.
    static std::optional<std::string> wordForSize(int size);

    // A request for the URL: local caches ignored, the time-out, no
    // redirect to another origin, the reply limit, "Cookie", an
    // "Accept-Encoding" of identity, the method when given, the body with
    // its "Content-Type" when a type is given, "User-Agent" and
    // "X-Client-ID" when known.
    os::URLRequest requestForUrlString(const std::string& url, const std::string& method = "",
                                       const std::string& body = "",
                                       const std::string& contentType = "") const;
    // Sends with retries (again on a transport failure or a status above
    // 499, up to retryCount() tries). The reply's data, or nothing with
    // `error` set: the transport's error, or -1 of the domain for a status
    // above 399 or of 0. `response` gets the last reply.
    [[nodiscard]] std::optional<std::string> fetch(const os::URLRequest& request,
                                                   os::HTTPURLResponse* response,
                                                   os::Error* error) const;

    // The URLs of the four requests; nothing for an identity that names no
    // resource, or a size code that is not valid.
    std::optional<std::string> displayImageUrl(const ZMIdentity& identity, int size) const;
    std::optional<std::string> avatarImageUrl(const ZMIdentity& identity, int size) const;
    std::optional<std::string> customImageUrl(const ZMIdentity& identity) const;
    std::optional<std::string> customImageUploadUrl(const ZMIdentity& identity) const;

  private:
    class Operation;
    enum class Kind { Upload, CustomDownload, SizedDownload };
    enum class Picture { Display, Avatar, Custom };
    void add(Kind kind, ZMIdentityRef identity, int size, os::Operation::Priority priority,
             std::function<void(ZMDisplayImageService&)> work);
    bool isQueued(Kind kind, const ZMIdentity& identity, std::optional<int> size) const;

    // The workers.
    void operationDownload(Picture picture, const ZMIdentityRef& identity, int size);
    void operationUpload(const std::string& data, const std::string& contentType,
                         const ZMIdentityRef& identity);

    std::unique_ptr<os::OperationQueue> queue_;

    struct Fields {
        ZMDisplayImageServiceDelegate* delegate = nullptr;
        std::string server;
        std::string baseUrl;
        os::Dictionary cookies;
        std::string cookiesString;
        std::string crumb;
        std::string userAgent;
        std::string deviceUUID;
        double timeout = 30.0;
        uint32_t retryCount = 3;
    };
    os::Guarded<Fields> fields_;
};

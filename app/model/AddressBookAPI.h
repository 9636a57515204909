#pragma once
// Requests to the network's web address-book service (the records that
// KLIdentityZelvoAB identities refer to): a fixed set of request types,
// each with its address on the service's host, optionally with an XML
// body; the answer goes, as text, to a target's callback. Nothing in the
// application makes one.
//
// On the main thread a request runs through the kit's URL loader
// (asynchronous; the loader reports its own failures). On any other thread
// it is sent synchronously and the answer handed to the callback on the
// main thread while the calling thread waits; a failed request (no
// answer, an HTTP status other than 2xx, a body that is not UTF-8) calls
// nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/URLRequest.h"

class LKURLLoader;

class AddressBookAPI {
  public:
    using Callback = std::function<void(const std::string& text)>;

    struct Settings {
        // The service's scheme and host; the bundle's "URLs" table may
        // replace it (key "AddressBookServer").
        std::string server = "https://address.messenger.zelvo.com";
    };

    AddressBookAPI();
    explicit AddressBookAPI(Settings settings);

    // The synchronisation mark of difference requests; "0" at first and
    // whenever a request finds it empty.
    const std::string& timestamp() const { return timestamp_; }
    void setTimestamp(std::string timestamp) { timestamp_ = std::move(timestamp); }
    // The address of a request type (0 to 4); none for others.
    std::optional<std::string> urlForRequestType(int32_t type) const;

    // Sends the request; false (nothing sent) for an unknown type. The
    // callback runs only while `target` lives.
    bool sendRequestOfType(int32_t type, const std::optional<std::string>& xml,
                           std::weak_ptr<const void> target, Callback callback);

    // A loader for the address (with "&t=" and the time stamp when asked),
    // posting the XML as UTF-8 when given, answering text.
    std::shared_ptr<LKURLLoader> _createLoaderWithURL(const std::string& url,
                                                      const std::optional<std::string>& xml,
                                                      bool shouldSendTimeStampInUrl);
    void _sendRequestWithLoader(const std::shared_ptr<LKURLLoader>& loader,
                                std::weak_ptr<const void> target, Callback callback);

  private:
    std::string addressFor(const std::string& url, bool shouldSendTimeStampInUrl);
    os::URLRequest requestFor(const std::string& url, const std::optional<std::string>& xml,
                              bool shouldSendTimeStampInUrl);
    static void sendSynchronously(const os::URLRequest& request, std::weak_ptr<const void> target,
                                  Callback callback);

    std::string timestamp_ = "0";
    std::map<int32_t, std::string> urlForRequestTypeDictionary_;
};

#include "app/model/AddressBookAPI.h"

#include "loomkit/url/LKURLLoader.h"
#include "platform/os/Bundle.h"
#include "platform/os/OperationQueue.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Strings.h"
#include "platform/os/URLConnection.h"

namespace {

constexpr int32_t kDifferencesRequest = 1;

}  // namespace

AddressBookAPI::AddressBookAPI() : AddressBookAPI(Settings()) {}

AddressBookAPI::AddressBookAPI(Settings settings) {
    const std::string server =
        os::Bundle::main().localizedString("AddressBookServer", settings.server, "URLs");
    urlForRequestTypeDictionary_ = {
        {0, server + "/zab/us?v=XM&prog=zmsgr&useutf8=1&t=0&tags=short&rt=0&showc=1"},
        {1, server + "/?v=XM&diffs=1&attrs=1&tags=short"},
        {2, server + "/?v=XM&prog=kiteLink&sync=1&attrs=1&tags=short"},
        {3, server + "/?v=XM&prog=kiteLink&sync=1&attrs=1&tags=short"},
        {4, server + "/?v=XM&prog=kiteLink&sync=1&attrs=1&tags=short"},
    };
}

std::optional<std::string> AddressBookAPI::urlForRequestType(int32_t type) const {
    const auto it = urlForRequestTypeDictionary_.find(type);
    return it == urlForRequestTypeDictionary_.end() ? std::nullopt : std::optional(it->second);
}

bool AddressBookAPI::sendRequestOfType(int32_t type, const std::optional<std::string>& xml,
                                       std::weak_ptr<const void> target, Callback callback) {
    const auto url = urlForRequestType(type);
    if (!url) {
        return false;
    }
    const bool timestamp = type == kDifferencesRequest;
    if (os::RunLoop::isMainThread()) {
        auto loader = _createLoaderWithURL(*url, xml, timestamp);
        _sendRequestWithLoader(loader, std::move(target), std::move(callback));
    } else {
        // The kit's loaders belong to the main thread: send the same
        // request from here and hand the answer over.
        sendSynchronously(requestFor(*url, xml, timestamp), std::move(target), std::move(callback));
    }
    return true;
}

std::string AddressBookAPI::addressFor(const std::string& url, bool shouldSendTimeStampInUrl) {
    if (timestamp_.empty()) {
        timestamp_ = "0";
    }
    return shouldSendTimeStampInUrl ? url + "&t=" + os::addingPercentEscapes(timestamp_, "&=?+/")
                                    : url;
}

os::URLRequest AddressBookAPI::requestFor(const std::string& url,
                                          const std::optional<std::string>& xml,
                                          bool shouldSendTimeStampInUrl) {
    os::URLRequest request(addressFor(url, shouldSendTimeStampInUrl));
    if (xml) {
        request.setHTTPMethod("POST");
        request.setHTTPBody(*xml);
    }
    return request;
}

void AddressBookAPI::sendSynchronously(const os::URLRequest& request,
                                       std::weak_ptr<const void> target, Callback callback) {
    os::HTTPURLResponse response;
    os::Error error;
    const auto body = os::URLConnection::sendSynchronousRequest(request, &response, &error);
    if (!body || response.statusCode() < 200 || response.statusCode() > 299 ||
        !os::isValidUTF8(*body)) {
        return;
    }
    os::performOnMainThread(
        [target, callback, text = *body] {
            if (!target.expired() && callback) {
                callback(text);
            }
        },
        true);
}

std::shared_ptr<LKURLLoader> AddressBookAPI::_createLoaderWithURL(
    const std::string& url, const std::optional<std::string>& xml, bool shouldSendTimeStampInUrl) {
    const os::URLRequest request = requestFor(url, xml, shouldSendTimeStampInUrl);
    auto loader = LKURLLoader::loaderWithURL(request.url());
    loader->request().setHTTPMethod(request.httpMethod());
    loader->request().setHTTPBody(request.httpBody());
    loader->setReturnString(true);
    return loader;
}

void AddressBookAPI::_sendRequestWithLoader(const std::shared_ptr<LKURLLoader>& loader,
                                            std::weak_ptr<const void> target, Callback callback) {
    if (!loader) {
        return;
    }
    if (!os::RunLoop::isMainThread()) {
        sendSynchronously(loader->request(), std::move(target), std::move(callback));
        return;
    }
    loader->setTarget(std::move(target), [callback](const os::Array& parameters) {
        if (!parameters.empty() && parameters.front().getString() && callback) {
            callback(*parameters.front().getString());
        }
    });
    loader->connect();
}

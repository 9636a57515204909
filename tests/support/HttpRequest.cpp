/*
 * Builds one request from plain strings, sends it synchronously and flattens the outcome, reply or
 * error, into an Answer.
 */
#include "tests/support/HttpRequest.h"

#include "platform/os/Error.h"
#include "platform/os/URLConnection.h"

namespace testsupport {

Answer send(const std::string& url, const std::string& method, const std::string& body,
            const std::string& cookies, const std::string& type) {
    os::URLRequest request(url, 30.0);
    request.setHTTPMethod(method);
    // Without a body no Content-Type goes out, so `type` is then ignored.
    if (!body.empty()) {
        request.setHTTPBody(body);
        request.setValue(type, "Content-Type");
    }
    if (!cookies.empty()) {
        request.setValue(cookies, "Cookie");
    }
    os::HTTPURLResponse response;
    os::Error error;
    const auto reply = os::URLConnection::sendSynchronousRequest(request, &response, &error);
    // An empty body alone doesn't mean failure: `answered` tells an empty reply from none.
    return {response.statusCode(), reply.value_or(""), reply.has_value(),
            reply ? "" : error.localizedDescription()};
}

}  // namespace testsupport

#pragma once
// HTTP requests and responses, as the URL-loading system has them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace os {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The error domain and codes of URL loading failures.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";
enum URLErrorCode : int {
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorHTTPTooManyRedirects = -1007,
    kURLErrorNotConnectedToInternet = -1009,
    kURLErrorBadServerResponse = -1011,
    kURLErrorUserCancelledAuthentication = -1012,
    // A redirect that the request's policy does not follow.
    kURLErrorRedirectRefused = -1022,
    // A reply longer than the request's maximum reply length.
    kURLErrorDataLengthExceedsMaximum = -1103,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
    kURLErrorCannotOpenFile = -3000,
};

// Which redirects a request follows. Whatever the policy, at most 16 are
// followed, and a redirect that leaves the request's origin (scheme, host
// and port) carries neither the body nor the Cookie and Authorization
// headers: a POST becomes a GET on 301, 302 and 303, and a 307 or 308 of a
// request with a body fails there.
enum class URLRedirectPolicy {
    // To an https URL, or within the request's origin; never from https to http.
    FollowSecure,
    // Within the request's origin only (same scheme, host and port).
    SameOrigin,
    // None: every redirect fails the request.
    Refuse,
    // To an https URL whose host is the request's redirect domain or ends
    // with "." and that domain; the request's Cookie header goes along
    // only to such a URL.
    SecureWithinDomain,
};

// The reply length a request accepts unless it sets its own.
inline constexpr int64_t kURLRequestDefaultMaximumReplyLength = 64 << 20;

class URLRequest {
  public:
    URLRequest() = default;
    // `timeout`: seconds the whole load may take, from its start to the last
    // byte of the reply (connecting, redirects and reading all count).
    explicit URLRequest(std::string url, double timeout = 60.0);

    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    // "GET" unless set.
    const std::string& httpMethod() const { return method_; }
    void setHTTPMethod(std::string method);
    double timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(double seconds) { timeout_ = seconds; }
    URLRedirectPolicy redirectPolicy() const { return redirectPolicy_; }
    void setRedirectPolicy(URLRedirectPolicy policy) { redirectPolicy_ = policy; }
    // The domain of URLRedirectPolicy::SecureWithinDomain.
    const std::string& redirectDomain() const { return redirectDomain_; }
    void setRedirectDomain(std::string domain) { redirectDomain_ = std::move(domain); }
    // The most bytes of reply body the load takes (after decompression);
    // a longer reply fails with kURLErrorDataLengthExceedsMaximum.
    int64_t maximumReplyLength() const { return maximumReplyLength_; }
    void setMaximumReplyLength(int64_t bytes) { maximumReplyLength_ = bytes; }

    // Header names compare without regard to case. setValue replaces every
    // value of the field (an empty value removes it); addValue adds one.
    void setValue(const std::string& value, const std::string& field);
    void addValue(const std::string& value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    const HeaderList& allHTTPHeaderFields() const { return headers_; }

    // The body bytes, or the path of a file to send as the body.
    const std::string& httpBody() const { return body_; }
    void setHTTPBody(std::string body) { body_ = std::move(body); }
    const std::string& httpBodyFilePath() const { return bodyFile_; }
    void setHTTPBodyFilePath(std::string path) { bodyFile_ = std::move(path); }

  private:
    std::string url_;
    std::string method_ = "GET";
    double timeout_ = 60.0;
    URLRedirectPolicy redirectPolicy_ = URLRedirectPolicy::FollowSecure;
    std::string redirectDomain_;
    int64_t maximumReplyLength_ = kURLRequestDefaultMaximumReplyLength;
    HeaderList headers_;
    std::string body_;
    std::string bodyFile_;
};

class HTTPURLResponse {
  public:
    // 0 when no reply arrived.
    int statusCode() const { return status_; }
    // The URL of the reply, after redirects.
    const std::string& url() const { return url_; }
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    const HeaderList& allHeaderFields() const { return headers_; }
    // From Content-Length, or -1 when unknown.
    int64_t expectedContentLength() const;
    // The media type of Content-Type without parameters, lower case ("" when none).
    std::string mimeType() const;

    // Filled by the loading code.
    void setStatusCode(int s) { status_ = s; }
    void setURL(std::string u) { url_ = std::move(u); }
    void addHeader(std::string name, std::string value) {
        headers_.emplace_back(std::move(name), std::move(value));
    }
    void clearHeaders() { headers_.clear(); }

  private:
    int status_ = 0;
    std::string url_;
    HeaderList headers_;
};

// Whether `host` is `domain` or ends with "." and `domain` (ASCII case
// ignored; an empty domain holds no host).
bool hostIsWithinDomain(const std::string& host, const std::string& domain);

// Header names compare without regard to ASCII case.
bool headerNameEquals(const std::string& a, const std::string& b);

}  // namespace os

#pragma once
// The token-login client: signs the user in to the messenger network in two
// steps over HTTPS. The token request exchanges the user ID and password for
// a long-lived login token; the token login exchanges a token for the
// session cookies "Z" and "T", a crumb and the cookies' expiry.
//
// Both steps are asynchronous loads on the run loop of the thread that
// starts them (the main thread); the delegate hears of the result there.
// Only one request is in flight: starting either cancels the one under way,
// whose result is then never reported. Every request that is not cancelled
// reports exactly one result, within the time-out: a request ends by then
// whatever the server does, follows no redirect to another origin, and
// accepts a reply of at most kZTokenAuthMaximumReplyLength bytes. The
// password and the token are never logged, and a connection failure reaches
// the delegate without them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/webservices/ZTokenAuthDelegate.h"
#include "platform/os/URLConnection.h"

inline constexpr const char* ZTokenAuthErrorDomain = "ZTokenAuthErrorDomain";
// User info key of a reply's error: the HTTP status, a number.
inline constexpr const char* kZTokenAuthHTTPStatusCodeKey = "httpStatusCode";

// The longest reply the client accepts.
inline constexpr int64_t kZTokenAuthMaximumReplyLength = 4 << 20;

enum : int {
    kZTokenAuthStateIdle = 0,
    kZTokenAuthStateTokenRequest = 1,
    kZTokenAuthStateTokenLogin = 2,
};

class ZTokenAuth {
  public:
    // initWithIdentifier: the client identifier (sent as "src"), the
    // built-in login host and a 30 s time-out.
    explicit ZTokenAuth(const std::string& identifier);
    // Cancels the request under way.
    ~ZTokenAuth();
    ZTokenAuth(const ZTokenAuth&) = delete;
    ZTokenAuth& operator=(const ZTokenAuth&) = delete;

    static std::string defaultLoginServer();

    // Not retained.
    ZTokenAuthDelegate* delegate() const { return delegate_; }
    void setDelegate(ZTokenAuthDelegate* delegate) { delegate_ = delegate; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(const std::string& identifier) { identifier_ = identifier; }
    const std::string& loginServer() const { return loginServer_; }
    void setLoginServer(const std::string& host) { loginServer_ = host; }
    // Seconds one request may take in all.
    double timeout() const { return timeout_; }
    void setTimeout(double seconds) { timeout_ = seconds; }
    // The HTTP status of the current reply; 0 until its header arrives.
    int httpStatusCode() const { return httpStatusCode_; }
    int state() const { return state_; }
    bool hasPendingRequest() const { return connection_ != nullptr; }

    void requestTokenForUserID(const std::string& userID, const std::string& password);
    void authenticateWithToken(const std::string& token);
    // Cancels the connection and drops it and what it received; the state
    // stays as it is.
    void disposePendingRequest();

    std::string tokenRequestURLWithUserID(const std::string& userID,
                                          const std::string& password) const;
    std::string tokenAuthenticationURLForToken(const std::string& token) const;
    // "<identifier>=": how the reply's token line begins.
    std::string tokenPrefix() const { return identifier_ + "="; }

    // The (localised) text of a reply's status.
    static std::string descriptionForErrorCode(int code);

    // What a reply's lines say: the status of the first (-1 for a body
    // that is not UTF-8) and, of a token request, the token after
    // `tokenPrefix`; of a token login, the cookies (their values, up to a
    // ";"), the crumb and the seconds the cookies last (14 days when the
    // reply names none). A login without both cookies has status -1.
    struct TokenReply {
        int status = -1;
        std::string token;
    };
    struct LoginReply {
        int status = -1;
        std::string z;
        std::string t;
        std::optional<std::string> crumb;
        double expiration = 0;
    };
    static TokenReply parseTokenReply(const std::string& body, const std::string& tokenPrefix);
    static LoginReply parseLoginReply(const std::string& body);

  private:
    class Loader;
    friend class Loader;

    void start(const std::string& url, int state);
    void connectionDidReceiveResponse(const os::URLConnection& c, const os::HTTPURLResponse& r);
    void connectionDidReceiveData(const os::URLConnection& c, const std::string& data);
    void connectionDidFinishLoading(const os::URLConnection& c);
    void connectionDidFail(const os::URLConnection& c, const os::Error& error);
    void readTokenReply(const std::string& body);
    void readLoginReply(const std::string& body);
    os::Error replyError(int status) const;

    ZTokenAuthDelegate* delegate_ = nullptr;
    std::string identifier_;
    std::string loginServer_;
    double timeout_ = 30.0;
    std::shared_ptr<os::URLConnection> connection_;
    std::shared_ptr<Loader> loader_;
    int httpStatusCode_ = 0;
    std::string data_;
    int state_ = kZTokenAuthStateIdle;
};

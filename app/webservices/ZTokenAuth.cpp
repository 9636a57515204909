#include "app/webservices/ZTokenAuth.h"

#include <vector>

#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMSessionLogger.h"
#include "platform/os/Assert.h"
#include "platform/os/Bundle.h"
#include "platform/os/Device.h"
#include "platform/os/Strings.h"

namespace {

constexpr const char* kBuiltInLoginServer = "login.zelvo.com";
constexpr double kDefaultExpiration = 1209600.0;  // 14 days

// The reply's lines (CR LF between them; a lone LF is taken as well).
std::vector<std::string> lines(const std::string& body) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        std::string line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A cookie line's value: after "<name>=" up to the first ";".
std::string cookieValue(const std::string& line, size_t prefixLength) {
    const size_t semicolon = line.find(';', prefixLength);
    return line.substr(prefixLength, semicolon == std::string::npos ? std::string::npos
                                                                    : semicolon - prefixLength);
}

}  // namespace

// Receives the connection's events for its client while the client lives.
class ZTokenAuth::Loader : public os::URLConnectionDelegate {
  public:
    explicit Loader(ZTokenAuth* owner) : owner_(owner) {}
    void forget() { owner_ = nullptr; }

    void didReceiveResponse(os::URLConnection& c, const os::HTTPURLResponse& r) override {
        if (owner_) {
            owner_->connectionDidReceiveResponse(c, r);
        }
    }
    void didReceiveData(os::URLConnection& c, const std::string& data) override {
        if (owner_) {
            owner_->connectionDidReceiveData(c, data);
        }
    }
    void didFinishLoading(os::URLConnection& c) override {
        if (owner_) {
            owner_->connectionDidFinishLoading(c);
        }
    }
    void didFailWithError(os::URLConnection& c, const os::Error& error) override {
        if (owner_) {
            owner_->connectionDidFail(c, error);
        }
    }

  private:
    ZTokenAuth* owner_;
};

ZTokenAuth::ZTokenAuth(const std::string& identifier)
    : identifier_(identifier), loginServer_(defaultLoginServer()) {}

ZTokenAuth::~ZTokenAuth() {
    disposePendingRequest();
}

std::string ZTokenAuth::defaultLoginServer() {
    return kBuiltInLoginServer;
}

std::string ZTokenAuth::tokenRequestURLWithUserID(const std::string& userID,
                                                  const std::string& password) const {
    return "https://" + loginServer_ + "/config/pwtoken_get?src=" + identifier_ +
           "&login=" + stringByURLEncodingAsStringParameter(userID) +
           "&passwd=" + stringByURLEncodingAsStringParameter(password) +
           "&.rand=" + randParameterValue();
}

std::string ZTokenAuth::tokenAuthenticationURLForToken(const std::string& token) const {
    return "https://" + loginServer_ + "/config/pwtoken_login?src=" + identifier_ +
           "&token=" + stringByURLEncodingAsStringParameter(token) +
           "&.rand=" + randParameterValue();
}

void ZTokenAuth::requestTokenForUserID(const std::string& userID, const std::string& password) {
    start(tokenRequestURLWithUserID(userID, password), kZTokenAuthStateTokenRequest);
}

void ZTokenAuth::authenticateWithToken(const std::string& token) {
    start(tokenAuthenticationURLForToken(token), kZTokenAuthStateTokenLogin);
}

void ZTokenAuth::start(const std::string& url, int state) {
    disposePendingRequest();
    os::URLRequest request(url, timeout_);
    request.setRedirectPolicy(os::URLRedirectPolicy::SameOrigin);
    request.setMaximumReplyLength(kZTokenAuthMaximumReplyLength);
    request.setValue(os::Device::uniqueIdentifier(), "X-Client-ID");
    state_ = state;
    httpStatusCode_ = 0;
    loader_ = std::make_shared<Loader>(this);
    connection_ = os::URLConnection::connectionWithRequest(request, loader_);
}

void ZTokenAuth::disposePendingRequest() {
    if (connection_) {
        connection_->cancel();
    }
    if (loader_) {
        loader_->forget();
    }
    connection_.reset();
    loader_.reset();
    data_.clear();
}

void ZTokenAuth::connectionDidReceiveResponse(const os::URLConnection& c,
                                              const os::HTTPURLResponse& r) {
    if (&c == connection_.get()) {
        httpStatusCode_ = r.statusCode();
    }
}

void ZTokenAuth::connectionDidReceiveData(const os::URLConnection& c, const std::string& data) {
    if (&c == connection_.get()) {
        data_ += data;
    }
}

void ZTokenAuth::connectionDidFinishLoading(const os::URLConnection& c) {
    if (&c != connection_.get()) {
        return;
    }
    ZELVO_ASSERT(state_ != kZTokenAuthStateIdle);  // set with the connection
    const std::string body = std::move(data_);
    const int state = state_;
    state_ = kZTokenAuthStateIdle;
    disposePendingRequest();
    // The reply readers end by calling the delegate, which may release this client.
    if (state == kZTokenAuthStateTokenRequest) {
        readTokenReply(body);
    } else if (state == kZTokenAuthStateTokenLogin) {
        readLoginReply(body);
    }
}

void ZTokenAuth::connectionDidFail(const os::URLConnection& c, const os::Error& error) {
    if (&c != connection_.get()) {
        return;
    }
    ZELVO_ASSERT(state_ != kZTokenAuthStateIdle);
    const int state = state_;
    state_ = kZTokenAuthStateIdle;
    disposePendingRequest();
    // The failing URL carries the password or the token: only its masked
    // form goes on.
    os::Error reported = error;
    if (const os::Value* url = reported.userInfo().get(os::kURLErrorFailingURLStringKey)) {
        reported.userInfo()[os::kURLErrorFailingURLStringKey] =
            ZMSessionLogger::maskedURL(url->toString());
    }
    if (!delegate_) {
        return;
    }
    if (state == kZTokenAuthStateTokenRequest) {
        delegate_->tokenAuthDidFailTokenRequest(*this, reported);
    } else if (state == kZTokenAuthStateTokenLogin) {
        delegate_->tokenAuthDidFailAuthentication(*this, reported);
    }
}

os::Error ZTokenAuth::replyError(int status) const {
    os::Dictionary info;
    info[os::Error::kLocalizedDescriptionKey] = descriptionForErrorCode(status);
    info[kZTokenAuthHTTPStatusCodeKey] = httpStatusCode_;
    return os::Error(ZTokenAuthErrorDomain, status, std::move(info));
}

ZTokenAuth::TokenReply ZTokenAuth::parseTokenReply(const std::string& body,
                                                   const std::string& tokenPrefix) {
    TokenReply reply;
    if (!os::isValidUTF8(body)) {
        return reply;
    }
    const auto all = lines(body);
    reply.status = os::intValue(all.front());
    for (size_t i = 1; i < all.size(); ++i) {
        if (startsWith(all[i], tokenPrefix)) {
            reply.token = all[i].substr(tokenPrefix.size());
        }
    }
    return reply;
}

ZTokenAuth::LoginReply ZTokenAuth::parseLoginReply(const std::string& body) {
    LoginReply reply;
    reply.expiration = kDefaultExpiration;
    if (!os::isValidUTF8(body)) {
        return reply;
    }
    const auto all = lines(body);
    reply.status = os::intValue(all.front());
    for (size_t i = 1; i < all.size(); ++i) {
        const std::string& line = all[i];
        if (startsWith(line, "crumb=")) {
            reply.crumb = line.substr(6);
        } else if (startsWith(line, "Z=")) {
            reply.z = cookieValue(line, 2);
        } else if (startsWith(line, "T=")) {
            reply.t = cookieValue(line, 2);
        } else if (startsWith(line, "Expiration=")) {
            reply.expiration = os::intValue(line.substr(11));
        }
    }
    if (reply.status == 0 && (reply.z.empty() || reply.t.empty())) {
        reply.status = -1;
    }
    return reply;
}

void ZTokenAuth::readTokenReply(const std::string& body) {
    const TokenReply reply = parseTokenReply(body, tokenPrefix());
    if (!delegate_) {
        return;
    }
    if (reply.status == 0 && !reply.token.empty()) {
        delegate_->tokenAuthDidReceiveToken(*this, reply.token);
    } else {
        delegate_->tokenAuthDidFailTokenRequest(*this,
                                                replyError(reply.status == 0 ? -1 : reply.status));
    }
}

void ZTokenAuth::readLoginReply(const std::string& body) {
    const LoginReply reply = parseLoginReply(body);
    if (!delegate_) {
        return;
    }
    if (reply.status == 0) {
        delegate_->tokenAuthDidReceiveCookies(*this, os::Dictionary{{"Z", reply.z}, {"T", reply.t}},
                                              reply.crumb,
                                              os::Date::now().addingTimeInterval(reply.expiration));
    } else {
        delegate_->tokenAuthDidFailAuthentication(*this, replyError(reply.status));
    }
}

std::string ZTokenAuth::descriptionForErrorCode(int code) {
    const char* text = nullptr;
    switch (code) {
        case 100:
            text = "General server error";
            break;
        case 200:
            text = "UDB is down";
            break;
        case 1212:
            text = "Invalid user ID or password";
            break;
        case 1213:
            text = "Account is in antibot state";
            break;
        case 1214:
            text = "Account is in antibot state, maximum tries reached";
            break;
        case 1218:
            return os::Bundle::main().localizedString(
                "Login server forgot password error",
                "Your account has been locked. Please use 'Forgot Password...' flow on the Zelvo! "
                "Messenger client on your desktop to start the unlocking process.");
        case 1221:
            text = "Special handling flag is set, try to login from web";
            break;
        case 1235:
            text = "User ID is invalid";
            break;
        case 1236:
            text = "System is momemtarily down";
            break;
        case 1238:
            text = "User is under age";
            break;
        case -1:
            text = "Failed to retrieve data from the server";
            break;
        default:
            text = "Failed due to an unknown reason";
            break;
    }
    return os::localized(text);
}

#include "app/mediakit/ZMediaCallRecordLoader.h"

#include <cstdint>

#include "app/shell/KLAppPreferences.h"
#include "app/webservices/String+URLParamEncoding.h"
#include "platform/os/Bundle.h"
#include "platform/os/Date.h"
#include "platform/os/JsonText.h"
#include "platform/os/Log.h"
#include "platform/os/URLConnection.h"
#include "platform/os/URLRequest.h"
#include "platform/os/UserDefaults.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kReissueCode = "Client.ClientRedirect.SessionIdReissue";
constexpr double kTimeout = 3.0;
constexpr int64_t kMostReplyBytes = 4 << 20;

// The member `key` of `object` where it has one, else null; read in place,
// never copied.
const Json& memberOf(const Json& object, const char* key) {
    static const Json kNone;
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it == object.end() ? kNone : *it;
}

void note(const std::string& text) {
    os::log("ZMediaKit: " + text);
}

int hexDigit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// "%XX" escapes (and "+" for a blank) decoded; none for a broken escape.
std::optional<std::string> percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] != '%') {
            out.push_back(text[i]);
        } else if (i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

class ZMediaCallRecordLoader::Delegate : public os::URLConnectionDelegate {
  public:
    explicit Delegate(ZMediaCallRecordLoader* owner) : owner_(owner) {}
    void forget() { owner_ = nullptr; }
    void didReceiveResponse(os::URLConnection&, const os::HTTPURLResponse& r) override {
        status_ = r.statusCode();
        note("call log: HTTP " + std::to_string(status_));
    }
    void didReceiveData(os::URLConnection&, const std::string& data) override { body_ += data; }
    void didFinishLoading(os::URLConnection&) override {
        if (owner_) {
            owner_->finished(body_, status_);
        }
    }
    void didFailWithError(os::URLConnection&, const os::Error& error) override {
        if (owner_) {
            owner_->failed(error);
        }
    }

  private:
    ZMediaCallRecordLoader* owner_;
    std::string body_;
    int status_ = -1;
};

ZMediaCallRecordLoader::ZMediaCallRecordLoader(ZMediaVoiceCredentialSource credentials,
                                               ZMediaCallRecordLoaderDelegate* delegate)
    : credentials_(std::move(credentials)), delegate_(delegate) {}

ZMediaCallRecordLoader::~ZMediaCallRecordLoader() {
    if (connectionDelegate_) {
        connectionDelegate_->forget();
    }
    if (connection_) {
        connection_->cancel();
    }
}

std::string ZMediaCallRecordLoader::callLogHost() {
    const std::string chosen =
        os::UserDefaults::standard().stringForKey(kKLPreferenceCallLogServer);
    return chosen.empty() ? KLAppPreferences::callLogServerHost(0) : chosen;
}

void ZMediaCallRecordLoader::loadCallRecordsWithLimit(int limit) {
    requestCallRecordsWithBody(
        {{"id", ""},
         {"method", "ListMessages"},
         {"params", Json::array({{{"fid", "CallLogs"}, {"listMsgNum", std::to_string(limit)}}})}});
}

void ZMediaCallRecordLoader::loadCallRecordSinceDate(double since) {
    const auto now = static_cast<uint64_t>(os::Date::now().timeIntervalSince1970());
    const auto start = since > 0 ? static_cast<uint64_t>(since) : uint64_t{0};
    requestCallRecordsWithBody(
        {{"id", ""},
         {"method", "SearchMessages"},
         {"params",
          Json::array({{{"fid", "CallLogs"},
                        {"listMsgNum", 100},
                        {"sortKey", "date"},
                        {"sortOrder", "up"},
                        {"search",
                         {{"searchType", "header"}, {"startDate", start}, {"endDate", now}}}}})}});
}

void ZMediaCallRecordLoader::requestCallRecordsWithBody(const nlohmann::json& body) {
    currentBody_ = body;
    reissues_ = 0;
    if (delegate_) {
        delegate_->recordLoaderWillBeginUpdatingCallRecords(body.value("method", ""));
    }
    send();
}

void ZMediaCallRecordLoader::send() {
    if (connectionDelegate_) {
        connectionDelegate_->forget();
    }
    if (connection_) {
        connection_->cancel();
    }
    os::URLRequest request("https://" + callLogHost() + "/ws/archiveretrieval/v1/jsonrpc?wssid=" +
                               stringByURLEncodingAsStringParameter(wssid_),
                           kTimeout);
    request.setRedirectPolicy(os::URLRedirectPolicy::SameOrigin);
    request.setMaximumReplyLength(kMostReplyBytes);
    request.setValue("ZelvoVoice/0.1", "User-Agent");
    request.setValue("no-cache", "Cache-Control");
    (void)zmediavoice::setSessionCookies(request,
                                         credentials_ ? credentials_() : ZMediaVoiceCredentials{});
    request.setHTTPMethod("POST");
    request.setValue("application/json; charset=utf-8", "Content-Type");
    request.setHTTPBody(currentBody_.dump());
    note("call log: request of " + std::to_string(request.httpBody().size()) + " bytes");
    connectionDelegate_ = std::make_shared<Delegate>(this);
    connection_ = os::URLConnection::connectionWithRequest(request, connectionDelegate_);
}

std::optional<std::string> ZMediaCallRecordLoader::reissuedSessionId(const Json& error) {
    if (memberOf(error, "code") != kReissueCode) {
        return std::nullopt;
    }
    const Json& url = memberOf(memberOf(error, "detail"), "url");
    if (!url.is_string()) {
        return std::nullopt;
    }
    const std::string text = url.get<std::string>();
    const size_t query = text.find('?');
    if (query == std::string::npos) {
        return std::nullopt;
    }
    // The query's "wssid" parameter, decoded.
    const std::string q = text.substr(query + 1, text.find('#') - query - 1);
    for (size_t start = 0; start <= q.size();) {
        const size_t end = std::min(q.find('&', start), q.size());
        const std::string pair = q.substr(start, end - start);
        if (pair.rfind("wssid=", 0) == 0) {
            const auto value = percentDecoded(pair.substr(6));
            if (value && !value->empty()) {
                return value;
            }
            return std::nullopt;
        }
        start = end + 1;
    }
    return std::nullopt;
}

ZMediaCallRecordLoader::Reply ZMediaCallRecordLoader::readReply(const std::string& body) {
    Reply out;
    const Json reply = os::parseJSON<Json>(body);
    if (!reply.is_object()) {
        out.failure = os::isJSONNestingWithin(body) ? "the reply is not a JSON object"
                                                    : "the reply nests too deep";
        return out;
    }
    const Json& result = memberOf(reply, "result");
    const Json& error = memberOf(reply, "error");
    if (!result.is_null()) {
        out.records = ZMediaCallRecord::recordsOfResult(result);
        if (!out.records) {
            out.failure = "the reply holds no list of records";
        }
        return out;
    }
    out.reissuedSessionId = reissuedSessionId(error);
    if (!out.reissuedSessionId) {
        const Json& message = memberOf(error, "message");
        out.failure = message.is_string() ? message.get<std::string>() : "";
    }
    return out;
}

void ZMediaCallRecordLoader::finished(const std::string& body, int status) {
    connection_.reset();
    connectionDelegate_.reset();
    note("call log: reply of " + std::to_string(body.size()) + " bytes");
    const Reply reply = readReply(body);
    if (reply.records) {
        if (delegate_) {
            delegate_->recordLoaderDidUpdateCallRecords(*reply.records);
        }
        return;
    }
    if (reply.reissuedSessionId) {
        if (++reissues_ > kMaxReissues) {
            fail(status, "the session id was reissued too often");
            return;
        }
        note("call log: the session id was reissued");
        wssid_ = *reply.reissuedSessionId;
        send();
        return;
    }
    fail(status, reply.failure);
}

void ZMediaCallRecordLoader::fail(int status, const std::string& message) {
    note("call log: failed with status " + std::to_string(status));
    std::string description = os::localized("Problem loading call records: %@");
    if (const size_t at = description.find("%@"); at != std::string::npos) {
        description.replace(at, 2, message);
    }
    const os::Error error = os::Error::make(kZMediaVoiceErrorDomain, status, description, message);
    if (delegate_) {
        delegate_->recordLoaderDidFailUpdatingCallRecords(error);
    }
}

void ZMediaCallRecordLoader::failed(const os::Error& error) {
    connection_.reset();
    connectionDelegate_.reset();
    note("call log: connection failed with error " + std::to_string(error.code()));
    os::Dictionary info;
    info[os::Error::kLocalizedDescriptionKey] = error.localizedDescription();
    info[os::Error::kUnderlyingErrorKey] = os::Value(std::make_shared<ZMediaErrorObject>(error));
    if (delegate_) {
        delegate_->recordLoaderDidFailUpdatingCallRecords(
            os::Error(kZMediaVoiceErrorDomain, 0, std::move(info)));
    }
}

/*
 * Answers the requests for telephone features, the call log, voicemail and call forwarding out of
 * a VoiceStore. routes() builds the table for the web server; except for the feed, each entry goes
 * through route(), which finds the user by the session cookies and passes the id to a member
 * function. The handlers keep nothing of their own but the crumbs and the call-log session ids,
 * both by user and under mutex_. A change first spends a crumb that an earlier reply handed out,
 * then checks its input, then writes to the store, and a change that succeeds is answered by the
 * matching read handler.
 */
#include "tools/network/voice/VoiceRoutes.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/os/Clock.h"
#include "platform/os/JsonText.h"
#include "platform/os/Random.h"
#include "tools/network/voice/VoiceStore.h"

namespace network {

namespace {

using Json = nlohmann::json;

constexpr const char* kService = "voice";
// How many unspent crumbs a user can hold: when a ninth is made the oldest stops working, so
// clients that only read cannot make the list grow without end.
constexpr size_t kCrumbsPerUser = 8;
constexpr int64_t kMostRecords = 100;
constexpr const char* kFieldSeparator = "^$";

// The language codes of the voicemail greetings.
const std::set<std::string>& languages() {
    // Built on the first call and only read afterwards, so the server's workers can share it
    // without a lock.
    static const std::set<std::string> codes = {"AU", "PH", "UK", "US", "AR", "E1", "MX",
                                                "ES", "HK", "TW", "CN", "CF", "FR", "BR",
                                                "DE", "ID", "IT", "KR", "TH", "VN"};
    return codes;
}

// For element text and for attributes in double quotes. The apostrophe is left as it is, so the
// result does not belong in an attribute in single quotes.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// A parameter that is missing and one that is empty look the same to the handlers; both fail the
// checks that need a value.
std::string param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : "";
}

// The HTTP status is 200 even for a refusal; the outcome is in the result attribute alone. The
// inner text goes in as it is, so callers escape what comes from the store first.
void xmlReply(httplib::Response& res, int result, const std::string& inner = "") {
    res.status = 200;
    res.set_content("<response result=\"" + std::to_string(result) + "\">" + inner + "</response>",
                    "text/xml; charset=utf-8");
}

void rpcReply(httplib::Response& res, const Json& id, const Json& result, const Json& error,
              int status = 200) {
    res.status = status;
    res.set_content(Json{{"id", id}, {"result", result}, {"error", error}}.dump(),
                    "application/json; charset=utf-8");
}

Json rpcError(const std::string& code, const std::string& message) {
    return {{"code", code}, {"message", message}};
}

// A field value never carries the separator of the record text.
std::string field(std::string value) {
    // The search starts from the beginning after each removal, because taking one separator out
    // can bring another together: "^^$$" becomes "^$" and then nothing.
    for (size_t at; (at = value.find(kFieldSeparator)) != std::string::npos;) {
        value.erase(at, 2);
    }
    return value;
}

// The record is one flat text of ids and values in turn. A call from alice to bob at 1000 that
// lasted 60 seconds begins 4^$alice^$5^$bob^$15^$1000^$16002^$60. The item 16005 is there only for
// a video call.
Json recordJson(const VoiceCallRecord& r) {
    std::string text;
    auto add = [&](const char* id, const std::string& value) {
        if (!text.empty()) {
            text += kFieldSeparator;
        }
        text += std::string(id) + kFieldSeparator + field(value);
    };
    add("4", r.caller);
    add("5", r.callee);
    add("15", std::to_string(r.time));
    add("16002", std::to_string(r.duration));
    add("16003", r.event);
    add("16004", r.kind);
    if (r.video) {
        add("16005", "AV");
    }
    return {{"msgId", std::to_string(r.id)}, {"record", Json::array({text})}};
}

// A whole number given as a number or as decimal text.
std::optional<int64_t> wholeNumber(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned() && it->get<uint64_t>() <= INT64_MAX) {
        return it->get<int64_t>();
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        // Twelve digits at most keep std::stoll far from overflow, so it cannot throw here. A
        // sign, a blank or a decimal point makes the text no number at all.
        if (!s.empty() && s.size() <= 12 &&
            s.find_first_not_of("0123456789") == std::string::npos) {
            return std::stoll(s);
        }
    }
    return std::nullopt;
}

// The host the request was sent to, when it is plainly a host name.
std::string hostOf(const httplib::Request& req) {
    // The header is the client's own text and ends up in the URL of a reissue reply, so only
    // letters, digits, dots, hyphens and colons (for a port) pass. An IPv6 address in brackets
    // does not, and gets the fallback.
    const std::string h = req.get_header_value("Host");
    const bool plain = !h.empty() && h.size() < 256 &&
                       h.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyz"
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") == std::string::npos;
    return plain ? h : "127.0.0.1";
}

// The length counts the plus sign, so 9 to 16 characters mean 8 to 15 digits: "+12345678" is the
// shortest number that passes. Testing the length first also keeps number[0] within the text.
bool isForwardingNumber(const std::string& number) {
    return number.size() >= 9 && number.size() <= 16 && number[0] == '+' &&
           number.find_first_not_of("0123456789", 1) == std::string::npos;
}

void refuseRpc(httplib::Response& res) {
    rpcReply(res, "", nullptr,
             rpcError("Client.NotAuthorized", "the session cookies are not valid"), 401);
}
void refuseVoicemail(httplib::Response& res) {
    xmlReply(res, -4);
}
void refuseForwarding(httplib::Response& res) {
    xmlReply(res, -1);
}

}  // namespace

VoiceRoutes::VoiceRoutes(VoiceStore& store, WebServiceRoutes& web, NetworkLog* log)
    : store_(store), web_(web), log_(log) {}

// The returned route keeps `this` in both of its functions, so the VoiceRoutes object has to
// outlive the server that uses the table.
WebRoute VoiceRoutes::route(const char* method, const std::string& pattern, Handler handler,
                            void (*refusal)(httplib::Response&)) {
    WebRoute r;
    r.method = method;
    r.pattern = pattern;
    r.admit = [this, refusal](const httplib::Request& req, httplib::Response& res,
                              WebAdmission& admission) {
        WebServiceRoutes::Caller caller;
        // check() yields something true when the caller is to be refused. The body limit is set
        // only for a caller who passes.
        if (web_.check(req, WebServiceRoutes::Check::Cookies, &caller)) {
            refusal(res);
            return false;
        }
        admission.bodyLimit = kBodyLimit;
        return true;
    };
    r.handle = [this, handler, refusal](const httplib::Request& req, const WebAdmission&,
                                        httplib::Response& res) {
        // The cookies are checked a second time because the admission does not carry the user's id
        // over to here; a session that ended in between is refused as well.
        WebServiceRoutes::Caller caller;
        if (web_.check(req, WebServiceRoutes::Check::Cookies, &caller)) {
            refusal(res);
            return;
        }
        (this->*handler)(req, caller.userID, res);
    };
    return r;
}

std::vector<WebRoute> VoiceRoutes::routes() {
    using R = VoiceRoutes;
    WebRoute feed;
    feed.method = "GET";
    feed.pattern = "/zcontent/?";
    // Open to callers without cookies: the feed tells only whether telephone calling is on, and
    // nothing of a user.
    feed.admit = [](const httplib::Request&, httplib::Response&, WebAdmission&) { return true; };
    feed.handle = [this](const httplib::Request& req, const WebAdmission&, httplib::Response& res) {
        features(req, res);
    };
    // The patterns are regular expressions, hence the escaped dots. A path may appear once for
    // each HTTP method, and the refusal given with it has to speak the format of that service:
    // JSON-RPC for the call log, XML with its own result number for the others.
    return {
        feed,
        route("POST", "/ws/archiveretrieval/v1/jsonrpc", &R::callLog, &refuseRpc),
        route("GET", "/go/voicelogs/api/xml", &R::voicemailGet, &refuseVoicemail),
        route("POST", "/go/voicelogs/api/xml", &R::voicemailSet, &refuseVoicemail),
        route("GET", "/callforward/api\\.php", &R::forwardingGet, &refuseForwarding),
        route("GET", "/callforward/justcrumb\\.php", &R::crumbGet, &refuseForwarding),
        route("POST", "/callforward/api\\.php", &R::forwardingSet, &refuseForwarding),
    };
}

void VoiceRoutes::features(const httplib::Request&, httplib::Response& res) {
    const bool on = store_.phoneCalling();
    res.status = 200;
    res.set_content(std::string("<content><feed name=\"feature\"><feature><pstn enabled=\"") +
                        (on ? "1" : "0") + "\"/></feature></feed></content>",
                    "text/xml; charset=utf-8");
}

// ---- the call log ----

void VoiceRoutes::callLog(const httplib::Request& req, const std::string& user,
                          httplib::Response& res) {
    // Checked before the body is read, which is why the reissue reply has an empty id. A client's
    // first call normally ends here: it gets status 200 with an error that holds the URL to use,
    // and repeats the request there.
    if (!isSessionId(user, param(req, "wssid"))) {
        // The user's current id, so that a wrong one costs the user's other
        // clients nothing.
        const std::string url =
            "https://" + hostOf(req) + "/ws/archiveretrieval/v1/jsonrpc?wssid=" + sessionIdOf(user);
        note("a call-log session id reissued");
        Json error = rpcError("Client.ClientRedirect.SessionIdReissue", "session id reissued");
        error["detail"] = {{"url", url}};
        rpcReply(res, "", nullptr, error);
        return;
    }
    // Read within the nesting bound of outside JSON: a deeper body is no request.
    const Json body = os::parseJSON<Json>(req.body);
    // Points into body, so it is valid only while body lives and stays unchanged. It remains null
    // for whatever lacks an object as its first parameter, and the test of fid below relies on
    // that.
    const Json* params = nullptr;
    if (body.is_object() && body.contains("params") && body["params"].is_array() &&
        !body["params"].empty() && body["params"][0].is_object()) {
        params = &body["params"][0];
    }
    // The id goes back just as it came, whatever its JSON type, so that the client can pair the
    // reply with its request; without one the reply has "".
    const Json id = body.is_object() && body.contains("id") ? body["id"] : Json("");
    const std::string method = body.is_object() && body.value("method", Json()).is_string()
                                   ? body["method"].get<std::string>()
                                   : "";
    if (!params || params->value("fid", Json()) != "CallLogs") {
        rpcReply(res, id, nullptr, rpcError("Client.InvalidRequest", "no call-log folder named"),
                 400);
        return;
    }
    // A missing or unreadable count means 20; others are pulled into the range, so 0 asks for 1
    // line and 500 for 100. The result is thus positive, and the cast to size_t below is sound.
    const int64_t limit =
        std::clamp<int64_t>(wholeNumber(*params, "listMsgNum").value_or(20), 1, kMostRecords);
    std::vector<VoiceCallRecord> records;
    if (method == "ListMessages") {
        records = store_.calls(user, static_cast<size_t>(limit));
    } else if (method == "SearchMessages" && params->contains("search") &&
               (*params)["search"].is_object()) {
        const Json& search = (*params)["search"];
        const auto since = wholeNumber(search, "startDate");
        const auto until = wholeNumber(search, "endDate");
        // Both ends of the range have to be given; a search open at one side is refused rather
        // than guessed.
        if (!since || !until) {
            rpcReply(res, id, nullptr, rpcError("Client.InvalidRequest", "no dates to search"),
                     400);
            return;
        }
        records = store_.callsBetween(user, *since, *until, static_cast<size_t>(limit));
    } else {
        rpcReply(res, id, nullptr, rpcError("Client.InvalidMethod", "no such method"), 400);
        return;
    }
    Json messages = Json::array();
    for (const auto& r : records) {
        messages.push_back(recordJson(r));
    }
    rpcReply(res, id, Json{{"message", messages}}, nullptr);
}

// A user who has no id yet matches nothing, and neither does an empty wssid, so both lead to a
// reissue.
bool VoiceRoutes::isSessionId(const std::string& user, const std::string& wssid) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessionIds_.find(user);
    return it != sessionIds_.end() && !wssid.empty() && sameSecret(it->second, wssid);
}

std::string VoiceRoutes::sessionIdOf(const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lookup creates an empty entry for a new user, which is then filled. Later calls return
    // the same id until forgetSessionIds() runs, so several clients of one user share it.
    std::string& id = sessionIds_[user];
    if (id.empty()) {
        id = os::randomHex(24);
    }
    return id;
}

void VoiceRoutes::forgetSessionIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    sessionIds_.clear();
}

// ---- voicemail ----

void VoiceRoutes::voicemailGet(const httplib::Request&, const std::string& user,
                               httplib::Response& res) {
    const VoiceMailbox box = store_.mailbox(user);
    std::string inner = "<crumb>" + newCrumb(user) + "</crumb><vmdest>";
    for (const auto& address : box.addresses) {
        inner += std::string("<email selected=\"") + (address == box.selected ? "true" : "false") +
                 "\">" + escaped(address) + "</email>";
    }
    xmlReply(res, 0, inner + "</vmdest>");
}

void VoiceRoutes::voicemailSet(const httplib::Request& req, const std::string& user,
                               httplib::Response& res) {
    const std::string address = param(req, "em");
    const std::string language = param(req, "pl");
    const VoiceMailbox box = store_.mailbox(user);
    int result = 0;
    // The crumb is tried first and is spent even when the address or the language is then refused.
    // For that reason the refusal below brings a new one, with which the client can try again at
    // once.
    if (!takeCrumb(user, param(req, "crumb"))) {
        result = -3;
    } else if (std::find(box.addresses.begin(), box.addresses.end(), address) ==
               box.addresses.end()) {
        result = -2;
    } else if (!languages().count(language)) {
        result = -1;
    } else if (!store_.chooseAddress(user, address, language)) {
        result = -5;
    }
    if (result != 0) {
        note("a voicemail change refused: " + std::to_string(result));
        xmlReply(res, result, "<crumb>" + newCrumb(user) + "</crumb>");
        return;
    }
    // Reads the mailbox again, so the reply shows what the store holds after the change and not
    // what was asked for.
    voicemailGet(req, user, res);
}

// ---- call forwarding ----

void VoiceRoutes::forwardingGet(const httplib::Request&, const std::string& user,
                                httplib::Response& res) {
    const VoiceForwarding f = store_.forwarding(user);
    xmlReply(res, 0,
             "<crumb>" + newCrumb(user) + "</crumb><cfwd status=\"" + (f.enabled ? "1" : "0") +
                 "\"><destination>" + escaped(f.number) + "</destination></cfwd>");
}

void VoiceRoutes::crumbGet(const httplib::Request&, const std::string& user,
                           httplib::Response& res) {
    xmlReply(res, 0, "<crumb>" + newCrumb(user) + "</crumb>");
}

void VoiceRoutes::forwardingSet(const httplib::Request& req, const std::string& user,
                                httplib::Response& res) {
    const std::string method = param(req, "_method");
    const std::string number = param(req, "dest");
    const VoiceAccount account = store_.account(user);
    int result = 0;
    // The order decides which number is reported when several things are wrong. An unknown method
    // is turned away before the crumb is touched, so it costs none. The account, balance and
    // number are looked at only for "set": a user whose balance has run out can still switch
    // forwarding off.
    if (method != "set" && method != "off") {
        result = -7;
    } else if (!takeCrumb(user, param(req, "crumb"))) {
        result = -2;
    } else if (method == "set" && (account.status.empty() || account.status[0] != 'A')) {
        result = -3;
    } else if (method == "set" && account.balanceCents <= 0) {
        result = -4;
    } else if (method == "set" && !isForwardingNumber(number)) {
        result = -5;
    } else if (method == "set" && std::find(account.numbers.begin(), account.numbers.end(),
                                            number) != account.numbers.end()) {
        result = -6;
    } else {
        // Starts from the stored forwarding, so "off" changes the flag alone and passes the old
        // number along.
        VoiceForwarding f = store_.forwarding(user);
        f.enabled = method == "set";
        if (f.enabled) {
            f.number = number;
        }
        using Change = VoiceStore::ForwardingChange;
        const Change change = store_.setForwarding(user, f);
        // Stored gives 0 and Loop gives -9; whatever else the store answers is reported as -8.
        result = change == Change::Stored ? 0 : change == Change::Loop ? -9 : -8;
    }
    if (result != 0) {
        note("a call-forwarding change refused: " + std::to_string(result));
        const std::string reason =
            result == -9 ? "<error>the number forwards the calls back to this account</error>" : "";
        xmlReply(res, result, "<crumb>" + newCrumb(user) + "</crumb>" + reason);
        return;
    }
    forwardingGet(req, user, res);
}

// ---- crumbs, the billing document, the log ----

std::string VoiceRoutes::newCrumb(const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& crumbs = crumbs_[user];
    crumbs.push_back(os::randomHex(16));
    while (crumbs.size() > kCrumbsPerUser) {
        crumbs.pop_front();
    }
    return crumbs.back();
}

// Finding and removing happen under one lock, so of two requests that bring the same crumb at once
// only one succeeds. The loop has to end at the erase, which makes the deque's iterators invalid.
bool VoiceRoutes::takeCrumb(const std::string& user, const std::string& crumb) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = crumbs_.find(user);
    if (it == crumbs_.end() || crumb.empty()) {
        return false;
    }
    for (auto c = it->second.begin(); c != it->second.end(); ++c) {
        if (sameSecret(*c, crumb)) {
            it->second.erase(c);
            return true;
        }
    }
    return false;
}

std::string VoiceRoutes::accountInformation(const std::string& user) const {
    const VoiceAccount account = store_.account(user);
    const int64_t cents = account.balanceCents;
    // Sign, whole units and cents are taken apart, because -5 / 100 is 0 and would lose the minus.
    // So -5 cents become "-0.05", 1234 become "12.34", and 1205 keep their zero as "12.05".
    const int64_t whole = (cents < 0 ? -cents : cents) / 100;
    const int64_t part = (cents < 0 ? -cents : cents) % 100;
    std::string amount = (cents < 0 ? "-" : "") + std::to_string(whole) + "." +
                         (part < 10 ? "0" : "") + std::to_string(part);
    std::string numbers;
    for (const auto& n : account.numbers) {
        numbers += "<number>" + escaped(n) + "</number>";
    }
    return "<accountinfo><account>" + escaped(account.status) +
           "</account><farline><balance><currency>" + escaped(account.currency) +
           "</currency><amount>" + amount + "</amount></balance></farline><nearline><numbers>" +
           numbers + "</numbers></nearline></accountinfo>";
}

void VoiceRoutes::note(const std::string& text) const {
    // The log is optional; without one the notes are dropped.
    if (log_) {
        log_->note(kService, text);
    }
}

}  // namespace network

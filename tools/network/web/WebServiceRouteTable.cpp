// The table of the web services' routes, and how they are mounted on the
// stand-in's server and on a cpp-httplib server.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "platform/os/JsonText.h"
#include "tools/network/web/PartnerCredentialRoutes.h"
#include "tools/network/web/WebServiceCall.h"

namespace network {

using model::Json;

namespace {

// A refusal of a request whose texts are not UTF-8.
bool refusedAsNotUTF8(const httplib::Request& req, httplib::Response& res) {
    if (isUTF8Request(req)) {
        return false;
    }
    res.status = 400;
    res.set_content("not UTF-8", "text/plain");
    return true;
}

}  // namespace

WebRoute WebServiceRoutes::apiRoute(const char* method, const std::string& pattern, Check check,
                                    Handler handler, int64_t bodyLimit) {
    WebRoute r;
    r.method = method;
    r.pattern = pattern;
    // Before the body: its texts, and the caller's session (only its
    // cookies when the crumb may come in a form body).
    r.admit = [this, check, bodyLimit](const httplib::Request& req, httplib::Response& res,
                                       WebAdmission& admission) {
        Call call{req, res, {}, Json()};
        if (!isUTF8Request(req)) {
            call.fail(-1005);
            return false;
        }
        const bool form =
            req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
        if (auto failure = this->check(req, form && check != Check::None ? Check::Cookies : check,
                                       &call.caller)) {
            call.fail(*failure);
            return false;
        }
        admission.bodyLimit = static_cast<size_t>(bodyLimit);
        return true;
    };
    r.handle = [this, check, handler](const httplib::Request& req, const WebAdmission&,
                                      httplib::Response& res) {
        Call call{req, res, {}, os::parseJSON(req.body, settings_.jsonNestingLimit)};
        const bool json = req.get_header_value("Content-Type").rfind("application/json", 0) == 0;
        if (!isUTF8Request(req) || (json && !req.body.empty() && call.body.is_discarded())) {
            call.fail(-1005);
            return;
        }
        if (auto failure = this->check(req, check, &call.caller)) {
            call.fail(*failure);
            return;
        }
        (this->*handler)(call);
    };
    return r;
}

WebRoute WebServiceRoutes::rawRoute(const char* method, const std::string& pattern,
                                    RawHandler handler) {
    WebRoute r;
    r.method = method;
    r.pattern = pattern;
    r.admit = [](const httplib::Request& req, httplib::Response& res, WebAdmission&) {
        return !refusedAsNotUTF8(req, res);
    };
    r.handle = [this, handler](const httplib::Request& req, const WebAdmission&,
                               httplib::Response& res) {
        if (!refusedAsNotUTF8(req, res)) {
            (this->*handler)(req, res);
        }
    };
    return r;
}

std::vector<WebRoute> WebServiceRoutes::routes() {
    using R = WebServiceRoutes;
    const int64_t json = settings_.requestLimit;
    std::vector<WebRoute> out = {
        rawRoute("GET", "/config/pwtoken_get", &R::tokenGet),
        rawRoute("GET", "/config/pwtoken_login", &R::tokenLogin),
        rawRoute("GET", "/", &R::relayDownload),
        uploadRoute("/relay", settings_.relayFileLimit, &R::admitRelayUpload, &R::relayUpload),
        uploadRoute("/upload", settings_.reportLimit, &R::admitProblemReport, &R::problemReport),
    };
    for (auto& r : partnerCredentialRoutes(*this, store_)) {
        out.push_back(std::move(r));
    }
    const std::string seg = "([^/]+)";
    const std::string who = seg + "/" + seg;
    struct Entry {
        const char* method;
        std::string pattern;
        Check check;
        Handler handler;
        int64_t bodyLimit;
    };
    const Entry entries[] = {
        {"GET", "/session", Check::Cookies, &R::sessionGet, 0},
        {"POST", "/session", Check::Crumb, &R::login, json},
        {"DELETE", "/session", Check::Session, &R::logout, 0},
        {"PUT", "/session/keepalive", Check::Session, &R::keepAlive, json},
        {"PUT", "/presence", Check::Session, &R::presenceSet, json},
        {"GET", "/presence", Check::Session, &R::presenceGet, 0},
        {"PUT", "/subscription/presence", Check::Session, &R::subscribe, json},
        {"POST", "/alertchannel/apns", Check::Session, &R::pushRegister, json},
        {"PUT", "/preferences", Check::Session, &R::preferencesSet, json},
        {"GET", "/preferences", Check::Session, &R::preferencesGet, 0},
        {"GET", "/summaries", Check::Session, &R::summaries, 0},
        {"GET", "/notifications", Check::Session, &R::notifications, 0},
        {"GET", "/contacts", Check::Session, &R::contactsGet, 0},
        {"GET", "/contact/" + who, Check::Session, &R::contactGet, 0},
        {"PUT", "/contact/" + who, Check::Session, &R::contactSet, json},
        {"DELETE", "/contact/" + who, Check::Session, &R::contactDelete, json},
        {"PUT", "/group/" + seg + "/contact/" + who, Check::Session, &R::buddyAdd, json},
        {"DELETE", "/group/" + seg + "/contact/" + who, Check::Session, &R::buddyRemove, json},
        {"GET", "/groups", Check::Session, &R::groupsGet, 0},
        {"GET", "/group/" + seg, Check::Session, &R::groupGet, 0},
        {"PUT", "/group/" + seg, Check::Session, &R::groupCreate, json},
        {"DELETE", "/group/" + seg, Check::Session, &R::groupDelete, json},
        {"POST", "/group/" + seg, Check::Session, &R::groupRename, json},
        {"POST", "/buddyrequest/" + who, Check::Session, &R::requestAccept, json},
        {"DELETE", "/buddyrequest/" + who, Check::Session, &R::requestDeny, json},
        {"GET", "/ignorelist", Check::Session, &R::ignoreListGet, 0},
        {"PUT", "/ignorelist/" + who, Check::Session, &R::ignoreAdd, json},
        {"DELETE", "/ignorelist/" + who, Check::Session, &R::ignoreDelete, json},
        {"POST", "/message/" + who, Check::Session, &R::message, json},
        {"POST", "/filetransfer/relay", Check::Session, &R::fileTransfer, json},
        {"POST", "/abuse/spim", Check::Session, &R::abuseReport, settings_.reportLimit},
        {"GET", "/displayImage/(avatar/|custom/)?" + who, Check::None, &R::imageGet, 0},
        {"POST", "/displayImage/custom/" + who, Check::Crumb, &R::imageUpload,
         settings_.displayImageLimit},
    };
    for (const auto& e : entries) {
        out.push_back(apiRoute(e.method, "/v1" + e.pattern, e.check, e.handler, e.bodyLimit));
    }
    out.push_back(apiRoute("POST", "/app/abuse/1.0/report", Check::Crumb, &R::abuseForm, json));
    return out;
}

void WebServiceRoutes::mount(WebServer& server) {
    for (auto& r : routes()) {
        server.add(std::move(r));
    }
}

void WebServiceRoutes::mount(httplib::Server& server) {
    server.set_payload_max_length(static_cast<size_t>(settings_.relayFileLimit) + 64 * 1024);
    if (log_) {
        server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            log_->request("web", req.method, req.target, res.status);
        });
    }
    // This server has read the body before a route sees the request.
    for (auto& r : routes()) {
        auto run = [this, r](const httplib::Request& req, httplib::Response& res) {
            if (hook_ && hook_(req, res)) {
                return;
            }
            WebAdmission admission;
            if (!r.admit(req, res, admission)) {
                return;
            }
            if (req.body.size() > admission.bodyLimit) {
                res.status = 413;
                return;
            }
            if (!admission.bodyFile.empty() &&
                !os::writeFileAtomically(admission.bodyFile, req.body)) {
                res.status = 500;
                return;
            }
            r.handle(req, admission, res);
        };
        if (r.method == "GET") {
            server.Get(r.pattern, run);
        } else if (r.method == "POST") {
            server.Post(r.pattern, run);
        } else if (r.method == "PUT") {
            server.Put(r.pattern, run);
        } else {
            server.Delete(r.pattern, run);
        }
    }
}

}  // namespace network

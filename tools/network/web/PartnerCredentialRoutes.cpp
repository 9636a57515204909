/*
 * Serves three routes, answered in XML, through which a signed-in user gets a crumb, reads back a
 * stored partner login, and stores a login with a digest of its password. partnerRoute() wraps
 * each handler in the same encoding and cookie checks. The client first asks qiv.services.list for
 * a crumb, then sends it as "t" with its own user ID as "zid" to the other two, where crumbOf()
 * compares both. Crumb, login and digest share the user's Partners record.
 */
#include "tools/network/web/PartnerCredentialRoutes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "platform/os/Random.h"
#include "platform/os/Strings.h"
#include "tools/network/common/NetworkService.h"
#include "tools/network/web/WebServiceCall.h"

namespace network {

namespace {

using Json = WebServiceStore::Json;

// The inner text goes in as markup, so callers must escape whatever came from a user or the store.
// The handlers leave the status at 200 and report their failures in the XML; only the checks in
// front of them answer 400 or 401.
void answerXML(httplib::Response& res, const std::string& inner, int status = 200) {
    res.status = status;
    res.set_content(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>" + inner + "</response>\n",
        "text/xml; charset=utf-8");
}

// A missing parameter and an empty one look the same to the handlers, which therefore test for
// empty only.
std::string partnerParam(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : "";
}

// The messenger user of the request's cookies, or none (answered 401).
std::optional<std::string> caller(const httplib::Request& req, const WebServiceRoutes& routes,
                                  httplib::Response& res) {
    WebServiceRoutes::Caller who;
    // A result that tests true means the request is refused; otherwise who holds the user.
    if (routes.check(req, WebServiceRoutes::Check::Cookies, &who)) {
        answerXML(res, "<error>not signed in</error>", 401);
        return std::nullopt;
    }
    return who.userID;
}

// Whether `crumb` was handed to `user` and the request names that user.
bool crumbOf(const WebServiceStore::Change& state, const std::string& user,
             const std::string& crumb, const std::string& zid) {
    // The empty crumb has to go first: a record without a crumb reads as "" below and would
    // otherwise be compared with an equally empty parameter.
    if (crumb.empty() || zid != user) {
        return false;
    }
    const Json* entry = state.get(WebRecords::Partners, user);
    return entry && sameSecret(entry->value("crumb", ""), crumb);
}

}  // namespace

namespace {

constexpr size_t kFormLimit = 16 * 1024;

using Handle =
    std::function<void(const std::string& user, const httplib::Request&, httplib::Response&)>;

// A route that answers the messenger user of the request's cookies.
WebRoute partnerRoute(const char* method, const char* path, size_t bodyLimit,
                      const WebServiceRoutes& routes, Handle handle) {
    WebRoute r;
    r.method = method;
    r.pattern = path;
    r.admit = [&routes, bodyLimit](const httplib::Request& req, httplib::Response& res,
                                   WebAdmission& admission) {
        if (!isUTF8Request(req)) {
            answerXML(res, "<error>not UTF-8</error>", 400);
            return false;
        }
        // caller() has already written the 401 when it gives none, so nothing more is answered
        // here.
        if (!caller(req, routes, res)) {
            return false;
        }
        admission.bodyLimit = bodyLimit;
        return true;
    };
    r.handle = [&routes, handle](const httplib::Request& req, const WebAdmission&,
                                 httplib::Response& res) {
        // Nothing found out by admit is passed on to this step, so the encoding and the cookies
        // are checked again, and the user ID the handler gets comes from this second look.
        if (!isUTF8Request(req)) {
            answerXML(res, "<error>not UTF-8</error>", 400);
            return;
        }
        if (const auto user = caller(req, routes, res)) {
            handle(*user, req, res);
        }
    };
    return r;
}

}  // namespace

// The handlers hold the store by reference, so it must live as long as the returned routes.
std::vector<WebRoute> partnerCredentialRoutes(const WebServiceRoutes& routes,
                                              WebServiceStore& store) {
    std::vector<WebRoute> out;
    out.push_back(partnerRoute(
        "GET", "/api/1.0/qiv.services.list", 0, routes,
        [&store](const std::string& user, const httplib::Request&, httplib::Response& res) {
            // Each request makes a new crumb and writes it over the last, so a crumb handed out
            // earlier stops matching.
            const std::string crumb = "qv" + os::randomHex(16);
            const bool kept = store.change([&](WebServiceStore::Change& c) {
                c.make(WebRecords::Partners, user)["crumb"] = crumb;
                return true;
            });
            // The crumb is given out only once it is stored, since the other routes could not
            // recognise it otherwise.
            answerXML(res,
                      kept ? "<session>" + crumb + "</session>" : "<error>general failure</error>");
        }));
    out.push_back(partnerRoute(
        "GET", "/api/1.0/qiv.partners.listCredentials", 0, routes,
        [&store](const std::string& user, const httplib::Request& req, httplib::Response& res) {
            // Refusal is the starting answer; the callback replaces it only after the crumb has
            // matched.
            std::string inner = "<success>0</success>";
            store.read([&](const WebServiceStore::Change& c) {
                if (!crumbOf(c, user, partnerParam(req, "t"), partnerParam(req, "zid"))) {
                    return;
                }
                inner = "<success>1</success>";
                // The pointer cannot be null here: crumbOf() is true only when this record exists
                // in the same state.
                const Json& entry = *c.get(WebRecords::Partners, user);
                // A user who has stored no login yet still gets success, just without a
                // credentials element. The password digest is not sent back.
                if (entry.contains("aimLogin") && entry["aimLogin"].is_string()) {
                    inner += "<credentials><aimLogin>" +
                             os::escapingXMLMarkup(entry["aimLogin"].get<std::string>()) +
                             "</aimLogin></credentials>";
                }
            });
            answerXML(res, inner);
        }));
    out.push_back(partnerRoute(
        "POST", "/api/1.0/qiv.partners.storeCredentials", kFormLimit, routes,
        [&store](const std::string& user, const httplib::Request& req, httplib::Response& res) {
            // A secret in the address ends up in logs: refused.
            if (req.target.find('?') != std::string::npos) {
                answerXML(res, "<success>0</success><error>parameters in the address</error>");
                return;
            }
            const std::string login = partnerParam(req, "aimLogin");
            const std::string password = partnerParam(req, "aimPassword");
            std::string failure;
            // Only the digest goes into the record, not the password. It is made ahead of the
            // change, so it is computed even for a request that is then refused.
            const Json digest = WebServiceStore::passwordDigest(password);
            const bool kept = store.change([&](WebServiceStore::Change& c) {
                // Checked inside the change, so that the crumb is compared with the same state the
                // login is written to. It comes before the test of the arguments, so a request
                // with a wrong crumb hears only about the crumb.
                if (!crumbOf(c, user, partnerParam(req, "t"), partnerParam(req, "zid"))) {
                    failure = "invalid crumb";
                    return false;
                }
                if (login.empty() || password.empty()) {
                    failure = "invalid arguments";
                    return false;
                }
                Json& entry = c.make(WebRecords::Partners, user);
                entry["aimLogin"] = login;
                entry["aimPassword"] = digest;
                return true;
            });
            // The callback names the reason when it refuses; an empty reason with kept false means
            // the change itself did not go through, which becomes "general failure".
            if (!failure.empty() || !kept) {
                answerXML(res,
                          "<success>0</success><error>" +
                              os::escapingXMLMarkup(failure.empty() ? "general failure" : failure) +
                              "</error>");
                return;
            }
            answerXML(res, "<success>1</success>");
        }));
    return out;
}

}  // namespace network

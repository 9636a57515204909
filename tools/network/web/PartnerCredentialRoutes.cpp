#include "tools/network/web/PartnerCredentialRoutes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "platform/os/Random.h"
#include "platform/os/Strings.h"

namespace network {

namespace {

using Json = WebServiceStore::Json;

void answerXML(httplib::Response& res, const std::string& inner, int status = 200) {
    res.status = status;
    res.set_content(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>" + inner + "</response>\n",
        "text/xml; charset=utf-8");
}

std::string param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : "";
}

// The messenger user of the request's cookies, or none (answered 401).
std::optional<std::string> caller(const httplib::Request& req, const WebServiceRoutes& routes,
                                  httplib::Response& res) {
    WebServiceRoutes::Caller who;
    if (routes.check(req, WebServiceRoutes::Check::Cookies, &who)) {
        answerXML(res, "<error>not signed in</error>", 401);
        return std::nullopt;
    }
    return who.userID;
}

// Whether `crumb` was handed to `user` and the request names that user.
bool crumbOf(const Json& doc, const std::string& user, const std::string& crumb,
             const std::string& zid) {
    if (crumb.empty() || zid != user) {
        return false;
    }
    const auto partners = doc.find("partners");
    if (partners == doc.end() || !partners->contains(user)) {
        return false;
    }
    return (*partners)[user].value("crumb", "") == crumb;
}

}  // namespace

void mountPartnerCredentialRoutes(httplib::Server& server, const WebServiceRoutes& routes,
                                  WebServiceStore& store, const WebServiceRoutes::Hook& hook) {
    const auto hooked = [&hook](httplib::Server::Handler handler) {
        return [&hook, handler](const httplib::Request& req, httplib::Response& res) {
            if (!hook || !hook(req, res)) {
                handler(req, res);
            }
        };
    };
    server.Get("/api/1.0/qiv.services.list",
               hooked([&](const httplib::Request& req, httplib::Response& res) {
                   const auto user = caller(req, routes, res);
                   if (!user) {
                       return;
                   }
                   const std::string crumb = "qv" + os::randomHex(16);
                   const bool kept = store.change([&](Json& doc) {
                       doc["partners"][*user]["crumb"] = crumb;
                       return true;
                   });
                   answerXML(res, kept ? "<session>" + crumb + "</session>"
                                       : "<error>general failure</error>");
               }));
    server.Get("/api/1.0/qiv.partners.listCredentials",
               hooked([&](const httplib::Request& req, httplib::Response& res) {
                   const auto user = caller(req, routes, res);
                   if (!user) {
                       return;
                   }
                   std::string inner = "<success>0</success>";
                   store.read([&](const Json& doc) {
                       if (!crumbOf(doc, *user, param(req, "t"), param(req, "zid"))) {
                           return;
                       }
                       inner = "<success>1</success>";
                       const auto& entry = doc["partners"][*user];
                       if (entry.contains("aimLogin")) {
                           inner += "<credentials><aimLogin>" +
                                    os::escapingXMLMarkup(entry["aimLogin"].get<std::string>()) +
                                    "</aimLogin></credentials>";
                       }
                   });
                   answerXML(res, inner);
               }));
    server.Post("/api/1.0/qiv.partners.storeCredentials",
                hooked([&](const httplib::Request& req, httplib::Response& res) {
                    const auto user = caller(req, routes, res);
                    if (!user) {
                        return;
                    }
                    // A secret in the address ends up in logs: refused.
                    if (req.target.find('?') != std::string::npos) {
                        answerXML(res,
                                  "<success>0</success><error>parameters in the "
                                  "address</error>");
                        return;
                    }
                    const std::string login = param(req, "aimLogin");
                    const std::string password = param(req, "aimPassword");
                    std::string failure;
                    const bool kept = store.change([&](Json& doc) {
                        if (!crumbOf(doc, *user, param(req, "t"), param(req, "zid"))) {
                            failure = "invalid crumb";
                            return false;
                        }
                        if (login.empty() || password.empty()) {
                            failure = "invalid arguments";
                            return false;
                        }
                        auto& entry = doc["partners"][*user];
                        entry["aimLogin"] = login;
                        entry["aimPassword"] = WebServiceStore::passwordDigest(password);
                        return true;
                    });
                    if (!failure.empty() || !kept) {
                        answerXML(res, "<success>0</success><error>" +
                                           os::escapingXMLMarkup(failure.empty() ? "general failure"
                                                                                 : failure) +
                                           "</error>");
                        return;
                    }
                    answerXML(res, "<success>1</success>");
                }));
}

}  // namespace network

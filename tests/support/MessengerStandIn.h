#pragma once
// The network stand-in's web services (tools/network) in the test's own
// process, for tests: one HTTPS server on 127.0.0.1 (its certificate
// trusted by os::URLConnection) that is both the token-login service and
// the web API host, with its state in a temporary folder of its own.
//
// Token-login service ("/config/pwtoken_get", "/config/pwtoken_login"):
// accounts are added with a user ID and password; a token request with the
// right password answers "0", then "<src>=<token>"; a token login with a
// known token answers "0", the crumb, the "Z" and "T" cookies (with cookie
// attributes after the value, as the network writes them) and the expiry
// line. Wrong passwords and unknown IDs answer 1212, as do unknown tokens,
// a wrong client identifier 100; failTokenRequests / failTokenLogins make
// the next replies carry another status, and scriptTokenReply answers raw
// bodies (for reply-format tests).
//
// Web API ("/v1/..."): every operation of the network (network()), with
// its checks and state. Tests add routes of their own with handle(), each
// with the check the network makes before it answers: none, the session
// cookies, or the cookies together with the crumb ("c") and session id
// ("sid") of a session opened for the same account; they are tried before
// the network's own. Failed checks answer 400 with the network's error
// bodies ({"error": {"code": 4}} invalid cookies, -1002 invalid crumb, 28
// session expired). script() makes the next requests to one path answer
// given replies first, whatever the route (5xx runs, odd bodies).
//
// Every request is recorded (method, path, raw query, headers, and the
// body of those a route answered).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tests/support/LoopbackHttpServer.h"
#include "tools/network/web/WebServiceRoutes.h"

namespace testsupport {

class MessengerStandIn {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        // Further headers of the reply.
        std::vector<std::pair<std::string, std::string>> headers = {};
        // A JSON reply.
        static Reply json(const nlohmann::ordered_json& body, int status = 200);
        // The network's error body {"error": {"code": <code>, "message": ...}}.
        static Reply error(int code, int status = 400);
        // A redirect to `location`.
        static Reply redirect(const std::string& location, int status = 302);
    };

    struct Account {
        std::string userID;
        std::string password;
        std::string token;
        std::string z;
        std::string t;
        std::string crumb;
        // The expiry line's seconds; none writes no expiry line.
        std::optional<long> expiration = 1209600;
    };

    struct Session {
        std::string userID;
        std::string sessionId;
        std::string crumb;
        uint32_t sequence = 0;
    };

    // What a web API handler is given: the request, its decoded query, and
    // the account and session the checks found (none when not checked).
    struct ApiRequest {
        const httplib::Request& http;
        std::map<std::string, std::string> query;
        std::optional<Account> account;
        std::optional<Session> session;
        // The body parsed as JSON (discarded when it is none).
        const nlohmann::ordered_json& json;
    };
    using ApiHandler = std::function<Reply(const ApiRequest&)>;
    enum class Check { None, Cookies, Session };

    // The client identifier the token service expects as "src".
    explicit MessengerStandIn(std::string clientIdentifier = "qbtrnk");
    ~MessengerStandIn();

    // "127.0.0.1:<port>": the login server and the messenger server.
    std::string host() const { return http_.hostAndPort(); }
    LoopbackHttpServer& http() { return http_; }
    std::vector<LoopbackHttpServer::Request> requests() const { return http_.requests(); }
    // The recorded requests to one path.
    std::vector<LoopbackHttpServer::Request> requestsTo(const std::string& path) const;
    void clearRequests() { http_.clearRequests(); }

    // ---- token-login service ----
    // An account with a fresh token, cookies and crumb.
    Account addAccount(const std::string& userID, const std::string& password);
    std::optional<Account> account(const std::string& userID) const;
    // Changes what a token login answers for the account (expiry, crumb).
    void updateAccount(const Account& account);
    // The next `count` token requests (or token logins) answer `status`.
    void failTokenRequests(int status, int count = 1);
    void failTokenLogins(int status, int count = 1);
    // The next request to "/config/<name>" answers `body` as it is.
    void scriptTokenReply(const std::string& name, std::string body);

    // ---- web API ----
    // A session of the account (as a login would open it).
    Session openSession(const std::string& userID);
    std::optional<Session> session(const std::string& sessionId) const;
    void closeSession(const std::string& sessionId);
    // A route under "/v1": `pattern` is a regular expression of the path
    // after "/v1" ("/session", "/contact/(\\w+)/(.+)").
    void handle(const std::string& method, const std::string& pattern, Check check,
                ApiHandler handler);
    // The next requests to `path` (the full path, "/v1/...") answer these
    // replies in turn, before any route.
    void script(const std::string& path, std::vector<Reply> replies);

    // The network's own web services behind the stand-in.
    network::WebServiceRoutes& network() { return *routes_; }

  private:
    struct Route;
    bool intercept(const httplib::Request& req, httplib::Response& res);
    // A route of the test's own, with the request's body: true when one answered.
    bool routeOfTheTest(const httplib::Request& req, httplib::Response& res);

    std::string clientIdentifier_;
    std::string folder_;
    std::unique_ptr<network::WebServiceStore> store_;
    std::unique_ptr<network::WebServiceRoutes> routes_;
    LoopbackHttpServer http_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> passwords_;
    std::vector<std::shared_ptr<const Route>> testRoutes_;
    std::map<std::string, std::deque<Reply>> scripted_;
    std::map<std::string, std::deque<std::string>> tokenReplies_;
    std::deque<int> tokenRequestFailures_;
    std::deque<int> tokenLoginFailures_;
};

}  // namespace testsupport

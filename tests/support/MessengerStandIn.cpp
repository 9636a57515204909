/*
 * Runs an HTTPS loopback server that acts as a messenger's web service, built from
 * network::WebServiceRoutes over a store in a temporary folder, and lets a test override its
 * answers. A request first meets intercept(), which uses up queued replies and failures; what it
 * declines goes on to the service's routes, which have routeOfTheTest() as their hook, and then to
 * a fallback for other /v1/ paths. The server's workers and the test share the queues, test routes
 * and passwords, which mutex_ guards.
 */
#include "tests/support/MessengerStandIn.h"

#include <httplib.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "tests/support/TextPattern.h"

namespace testsupport {

namespace {

using Json = nlohmann::ordered_json;

void answer(httplib::Response& res, const MessengerStandIn::Reply& reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        res.set_header(name.c_str(), value);
    }
    res.set_content(reply.body, reply.contentType.c_str());
}

void answerText(httplib::Response& res, const std::string& body) {
    res.status = 200;
    res.set_content(body, "text/plain; charset=utf-8");
}

}  // namespace

MessengerStandIn::Reply MessengerStandIn::Reply::json(const nlohmann::ordered_json& body,
                                                      int status) {
    return Reply{status, body.dump(), "application/json"};
}

// error(35, 400) answers status 400 with {"error":{"code":35,"message":"error 35"}}; ordered_json
// keeps the members in the order they were set.
MessengerStandIn::Reply MessengerStandIn::Reply::error(int code, int status) {
    Json body;
    body["error"]["code"] = code;
    body["error"]["message"] = "error " + std::to_string(code);
    return json(body, status);
}

MessengerStandIn::Reply MessengerStandIn::Reply::redirect(const std::string& location, int status) {
    return Reply{status, "", "text/plain", {{"Location", location}}};
}

MessengerStandIn::MessengerStandIn(std::string clientIdentifier)
    : clientIdentifier_(std::move(clientIdentifier)),
      folder_(os::makeTemporaryDirectory("zelvo-standin")),
      http_(LoopbackHttpServer::Scheme::Https) {
    std::string error;
    store_ = network::WebServiceStore::open(folder_, &error);
    if (!store_) {
        throw std::runtime_error("stand-in state: " + error);
    }
    network::WebServiceSettings settings;
    settings.clientIdentifier = clientIdentifier_;
    routes_ = std::make_unique<network::WebServiceRoutes>(*store_, nullptr, settings);
    // The hook, the interceptor and the routes are all in place before http_.start(), after which
    // worker threads may call them.
    routes_->setHook([this](const httplib::Request& req, httplib::Response& res) {
        return routeOfTheTest(req, res);
    });
    http_.setInterceptor([this](const httplib::Request& req, httplib::Response& res) {
        return intercept(req, res);
    });
    routes_->mount(http_.server());
    // Paths the network does not serve reach the routes of the test, or 404.
    const auto fallback = [this](const httplib::Request& req, httplib::Response& res) {
        if (!routeOfTheTest(req, res)) {
            answer(res, Reply{404, ""});
        }
    };
    auto& server = http_.server();
    // cpp-httplib takes the first pattern that matches in the order of registration, so these
    // catch-alls must come after mount() or they would hide the service's own routes.
    server.Get("/v1/.*", fallback);
    server.Post("/v1/.*", fallback);
    server.Put("/v1/.*", fallback);
    server.Delete("/v1/.*", fallback);
    server.Patch("/v1/.*", fallback);
    http_.start();
}

MessengerStandIn::~MessengerStandIn() {
    // Teardown runs against the order of use: handlers use routes_, routes_ was built on *store_,
    // and the store was opened in the folder. Stopping the server first joins its thread, so the
    // rest can go.
    http_.stop();
    routes_.reset();
    store_.reset();
    os::removeTree(folder_);
}

std::vector<LoopbackHttpServer::Request> MessengerStandIn::requestsTo(
    const std::string& path) const {
    std::vector<LoopbackHttpServer::Request> out;
    // requests() returns a copy, so moving entries out of it leaves the server's records whole.
    // The path compared is the decoded one, without the query.
    for (auto& r : http_.requests()) {
        if (r.path == path) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

// ---- token-login service ----

MessengerStandIn::Account MessengerStandIn::addAccount(const std::string& userID,
                                                       const std::string& password) {
    const auto c = routes_->addUser(userID, password);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keyed by the userID that the routes return, not the one passed in, because account()
        // looks it up in that form.
        passwords_[c.userID] = password;
    }
    return Account{userID, password, c.token, c.z, c.t, c.crumb, c.expiration};
}

std::optional<MessengerStandIn::Account> MessengerStandIn::account(
    const std::string& userID) const {
    const auto c = routes_->credentials(userID);
    if (!c) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto p = passwords_.find(c->userID);
    // An account without a password recorded by addAccount() gets an empty one.
    return Account{
        c->userID,    p == passwords_.end() ? "" : p->second, c->token, c->z, c->t, c->crumb,
        c->expiration};
}

void MessengerStandIn::updateAccount(const Account& account) {
    // account.password is not passed on; account() goes on reporting the one given to
    // addAccount().
    routes_->setCredentials(
        {account.userID, account.token, account.z, account.t, account.crumb, account.expiration});
}

void MessengerStandIn::failTokenRequests(int status, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Calls add up: (4, 2) and then (6, 1) make the next three token requests fail with 4, 4 and
    // 6.
    tokenRequestFailures_.insert(tokenRequestFailures_.end(), count, status);
}

void MessengerStandIn::failTokenLogins(int status, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    tokenLoginFailures_.insert(tokenLoginFailures_.end(), count, status);
}

void MessengerStandIn::scriptTokenReply(const std::string& name, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    tokenReplies_["/config/" + name].push_back(std::move(body));
}

// ---- web API ----

MessengerStandIn::Session MessengerStandIn::openSession(const std::string& userID) {
    const auto s = routes_->openSession(userID);
    return Session{s.userID, s.sessionId, s.crumb};
}

std::optional<MessengerStandIn::Session> MessengerStandIn::session(
    const std::string& sessionId) const {
    const auto s = routes_->session(sessionId);
    return s ? std::optional<Session>(Session{s->userID, s->sessionId, s->crumb}) : std::nullopt;
}

void MessengerStandIn::closeSession(const std::string& sessionId) {
    routes_->closeSession(sessionId);
}

struct MessengerStandIn::Route {
    std::string method;
    TextPattern pattern;
    Check check;
    ApiHandler handler;
};

void MessengerStandIn::handle(const std::string& method, const std::string& pattern, Check check,
                              ApiHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Routes are tried in the order they were added, so of two that match, the earlier one
    // answers.
    testRoutes_.push_back(std::make_shared<const Route>(
        Route{method, TextPattern(pattern), check, std::move(handler)}));
}

bool MessengerStandIn::routeOfTheTest(const httplib::Request& req, httplib::Response& res) {
    // Done before any return, so the body is recorded even when no route of the test matches.
    http_.recordBody(req);
    if (req.path.rfind("/v1/", 0) != 0) {
        return false;
    }
    // Drops "/v1" but keeps the slash: "/v1/messages" is matched as "/messages".
    const std::string path = req.path.substr(3);
    std::shared_ptr<const Route> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& r : testRoutes_) {
            if (r->method == req.method && r->pattern.matches(path)) {
                // The shared pointer keeps the route alive after the lock is released. The lock
                // must be gone by then: account() below takes the same non-recursive mutex, and so
                // do script() and handle() if a handler calls them.
                found = r;
                break;
            }
        }
    }
    if (!found) {
        return false;
    }
    // With exceptions off, an empty or malformed body gives a discarded value instead of throwing;
    // a handler that needs JSON has to check for that.
    const Json body = Json::parse(req.body, nullptr, false);
    ApiRequest api{req, {}, std::nullopt, std::nullopt, body};
    for (const auto& [k, v] : req.params) {
        // A parameter sent more than once keeps the last value seen.
        api.query[k] = v;
    }
    if (found->check != Check::None) {
        using NetworkCheck = network::WebServiceRoutes::Check;
        network::WebServiceRoutes::Caller caller;
        const auto failure = routes_->check(
            req, found->check == Check::Cookies ? NetworkCheck::Cookies : NetworkCheck::Session,
            &caller);
        if (failure) {
            answer(res, Reply::error(*failure));
            // A failed check still counts as answered, so the error is not replaced by the
            // fallback's 404 and the handler does not run.
            return true;
        }
        api.account = account(caller.userID);
        if (found->check == Check::Session) {
            api.session = session(caller.sessionId);
        }
    }
    answer(res, found->handler(api));
    return true;
}

void MessengerStandIn::script(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = scripted_[path];
    // Added behind replies still waiting for this path. Each is used once; when they run out, the
    // path gets its usual answer again.
    queue.insert(queue.end(), replies.begin(), replies.end());
}

bool MessengerStandIn::intercept(const httplib::Request& req, httplib::Response& res) {
    // Held throughout, so taking the front reply and removing it are one step and two workers
    // cannot send the same one.
    std::lock_guard<std::mutex> lock(mutex_);
    // Scripted token replies come before queued failures, which stay in their queue until a
    // request finds no such reply.
    if (auto it = tokenReplies_.find(req.path); it != tokenReplies_.end() && !it->second.empty()) {
        answerText(res, it->second.front());
        it->second.pop_front();
        return true;
    }
    std::deque<int>* failures = req.path == "/config/pwtoken_get"     ? &tokenRequestFailures_
                                : req.path == "/config/pwtoken_login" ? &tokenLoginFailures_
                                                                      : nullptr;
    if (failures && !failures->empty()) {
        // The failure travels in the body, not in the HTTP status, which answerText() sets to 200:
        // a queued 4 is sent as "4" and a line end.
        answerText(res, std::to_string(failures->front()) + "\r\n");
        failures->pop_front();
        return true;
    }
    if (auto it = scripted_.find(req.path); it != scripted_.end() && !it->second.empty()) {
        answer(res, it->second.front());
        it->second.pop_front();
        return true;
    }
    return false;
}

}  // namespace testsupport

/*
 * Runs URL loads against servers on the loopback interface, and reachability checks mostly against
 * probes and resolvers that the tests supply. A synchronous load returns its body and fills in a
 * response and an error; an asynchronous one reports to a delegate on the main run loop, so a test
 * must pump that loop to see anything. Deadlines are reached by advancing the fixture's clock,
 * once the work they bound is known to have begun. The trusted certificates, the probe and the
 * resolver functions are set for the whole process, so a test that changes one has to put it back.
 */
#include "platform/os/URLConnection.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "platform/os/Files.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Reachability.h"
#include "platform/os/RunLoop.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/OsFixture.h"

// A step of a transfer that something follows at once: this program's own
// curl_multi_perform, which takes the library's place for every caller in
// the program, runs the library's and then, once, what the test armed.
namespace {
// Guards gAfterNextStep, which the test's thread sets and the thread that performs the transfer
// takes.
std::mutex gAfterNextStepMutex;
std::function<void()> gAfterNextStep;

// Arms `f` for one step only. A second call before that step replaces the first function, and a
// test that means the first step of a load has to arm it before the load starts.
void afterNextTransferStep(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(gAfterNextStepMutex);
    gAfterNextStep = std::move(f);
}
}  // namespace

extern "C" CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    using Perform = CURLMcode (*)(CURLM*, int*);
    // RTLD_NEXT looks past this program's own definition to the next one in the search order,
    // which is the library's. A call by name would come back here and recurse without end.
    static const auto library = reinterpret_cast<Perform>(dlsym(RTLD_NEXT, "curl_multi_perform"));
    const CURLMcode rc = library(multi, running);
    std::function<void()> then;
    {
        std::lock_guard<std::mutex> lock(gAfterNextStepMutex);
        // The swap empties the shared function under the lock, so that it runs for one step only.
        // It is called after the lock is released, so it may arm another step without a deadlock.
        then.swap(gAfterNextStep);
    }
    if (then) {
        then();
    }
    // The caller gets the result of the library's step, whatever the armed function did after it.
    return rc;
}

namespace {

class URLConnectionTest : public testsupport::OsFixture {
  protected:
    // Sets up the base fixture, then the routes that several tests share, then starts the server.
    // /echo answers 201 and /fail 503, so a test can tell that the status came from the server and
    // is not an assumed 200.
    void SetUp() override {
        OsFixture::SetUp();
        http.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Reply", "yes");
            res.set_content("hello world", "text/plain; charset=utf-8");
        });
        http.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content(req.body, "application/json");
        });
        http.server().Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_content("{\"error\":{\"code\":1}}", "application/json");
        });
        http.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/hello");
        });
        http.start();
    }
    testsupport::LoopbackHttpServer http;
};

TEST_F(URLConnectionTest, SynchronousGetCarriesHeadersAndReadsTheReply) {
    os::URLRequest req(http.baseUrl() + "/hello?x=1", 5);
    req.setValue("Z=abc; T=def", "Cookie");
    req.setValue("ZelvoTest/1.0", "User-Agent");
    // Sent as it stands, this value would end its line and add a second header, X-Evil, to the
    // request. The checks below want neither name at the server, so the whole field has to be left
    // out, not cut at the line break.
    req.setValue("forged\r\nX-Evil: 1", "X-Bad");
    os::HTTPURLResponse resp;
    os::Error err;
    auto body = os::URLConnection::sendSynchronousRequest(req, &resp, &err);
    ASSERT_TRUE(body) << err.localizedDescription();
    EXPECT_EQ(*body, "hello world");
    EXPECT_EQ(resp.statusCode(), 200);
    // The server sent X-Reply: the lookup ignores the case of the name. The MIME type below comes
    // without the charset parameter that the server put after it.
    EXPECT_EQ(resp.valueForHTTPHeaderField("x-reply"), std::optional<std::string>("yes"));
    EXPECT_EQ(resp.mimeType(), "text/plain");

    auto seen = http.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].query, "x=1");
    EXPECT_EQ(seen[0].header("Cookie"), "Z=abc; T=def");
    EXPECT_EQ(seen[0].header("User-Agent"), "ZelvoTest/1.0");
    EXPECT_EQ(seen[0].header("X-Evil"), "");
    EXPECT_EQ(seen[0].header("X-Bad"), "");
}

TEST_F(URLConnectionTest, PostBodyErrorStatusAndRedirects) {
    os::URLRequest post(http.baseUrl() + "/echo", 5);
    post.setHTTPMethod("POST");
    post.setHTTPBody("{\"a\":1}");
    post.setValue("application/json; charset=utf-8", "Content-Type");
    os::HTTPURLResponse resp;
    auto body = os::URLConnection::sendSynchronousRequest(post, &resp, nullptr);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "{\"a\":1}");
    EXPECT_EQ(resp.statusCode(), 201);
    EXPECT_EQ(http.requests().back().header("Content-Type"), "application/json; charset=utf-8");

    // An error status is a reply, not a transport failure.
    body = os::URLConnection::sendSynchronousRequest(os::URLRequest(http.baseUrl() + "/fail", 5),
                                                     &resp, nullptr);
    ASSERT_TRUE(body);
    EXPECT_EQ(resp.statusCode(), 503);

    body = os::URLConnection::sendSynchronousRequest(os::URLRequest(http.baseUrl() + "/moved", 5),
                                                     &resp, nullptr);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "hello world");
    // The response carries the address that answered in the end, not the one that was asked for.
    EXPECT_EQ(resp.url(), http.baseUrl() + "/hello");
}

TEST_F(URLConnectionTest, TransportFailuresMapToURLErrors) {
    struct Case {
        std::string url;
        int code;
    };
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/";
    // The cases fail at different stages: connecting, looking the name up (.invalid is reserved
    // and never resolves), checking the scheme, and parsing an address whose IPv6 bracket is not
    // closed. Each has to give its own code.
    const Case cases[] = {
        {refused, os::kURLErrorCannotConnectToHost},
        {"http://host.invalid/", os::kURLErrorCannotFindHost},
        {"file:///etc/passwd", os::kURLErrorUnsupportedURL},
        {"http://[::1/", os::kURLErrorBadURL},
    };
    for (const auto& c : cases) {
        os::Error err;
        os::HTTPURLResponse resp;
        auto body =
            os::URLConnection::sendSynchronousRequest(os::URLRequest(c.url, 5), &resp, &err);
        EXPECT_FALSE(body) << c.url;
        EXPECT_EQ(err.domain(), os::kURLErrorDomain) << c.url;
        EXPECT_EQ(err.code(), c.code) << c.url << ": " << err.localizedDescription();
        // No reply came, so the response keeps the status 0.
        EXPECT_EQ(resp.statusCode(), 0) << c.url;
    }
}

// Keeps what a delegate is told, in order. Data is joined into `body` and is not listed as an
// event, because a body may arrive in any number of pieces and the expected list must not depend
// on that. `onMain` starts true and stays false once a response or data callback has come on
// another thread.
struct Recorder : os::URLConnectionDelegate {
    std::vector<std::string> events;
    std::string body;
    int status = 0;
    bool onMain = true;
    void didReceiveResponse(os::URLConnection&, const os::HTTPURLResponse& r) override {
        events.push_back("response");
        status = r.statusCode();
        onMain = onMain && os::RunLoop::isMainThread();
    }
    void didReceiveData(os::URLConnection&, const std::string& d) override {
        body += d;
        onMain = onMain && os::RunLoop::isMainThread();
    }
    void didFinishLoading(os::URLConnection&) override { events.push_back("finish"); }
    void didFailWithError(os::URLConnection&, const os::Error& e) override {
        events.push_back("fail " + std::to_string(e.code()));
    }
};

TEST_F(URLConnectionTest, AsynchronousLoadReportsOnTheLoop) {
    auto rec = std::make_shared<Recorder>();
    auto conn = os::URLConnection::connectionWithRequest(
        os::URLRequest(http.baseUrl() + "/hello", 5), rec, &os::RunLoop::main());
    // The callbacks are delivered by the main loop, so waiting without pumping it would never see
    // the connection finish.
    pumpUntil([&] { return conn->isFinished(); });
    EXPECT_EQ(rec->events, (std::vector<std::string>{"response", "finish"}));
    EXPECT_EQ(rec->body, "hello world");
    EXPECT_EQ(rec->status, 200);
    EXPECT_TRUE(rec->onMain);

    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/";
    auto failing = std::make_shared<Recorder>();
    auto conn2 = os::URLConnection::connectionWithRequest(os::URLRequest(refused, 5), failing,
                                                          &os::RunLoop::main());
    pumpUntil([&] { return conn2->isFinished(); });
    EXPECT_EQ(
        failing->events,
        (std::vector<std::string>{"fail " + std::to_string(os::kURLErrorCannotConnectToHost)}));
}

struct CancelOnResponse : Recorder {
    // Cancels from inside the connection's own callback. The response is recorded first, which
    // gives the test an event to wait for.
    void didReceiveResponse(os::URLConnection& c, const os::HTTPURLResponse& r) override {
        Recorder::didReceiveResponse(c, r);
        c.cancel();
    }
};

TEST_F(URLConnectionTest, CancelledLoadCallsNothingMore) {
    auto rec = std::make_shared<CancelOnResponse>();
    auto conn = os::URLConnection::connectionWithRequest(
        os::URLRequest(http.baseUrl() + "/hello", 5), rec, &os::RunLoop::main());
    pumpUntil([&] { return !rec->events.empty(); });
    // A cancelled connection counts as finished at once, even while its worker is still ending.
    EXPECT_TRUE(conn->isFinished());
    // Whatever the worker still posts after the cancel is dropped.
    pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; });
    // Runs whatever was posted before the load's count reached zero. Only after this does an empty
    // body show that late data was dropped and not merely still queued.
    pump();
    EXPECT_EQ(rec->events, (std::vector<std::string>{"response"}));
    EXPECT_EQ(rec->body, "");
}

using Scheme = testsupport::LoopbackHttpServer::Scheme;
using testsupport::ScriptedHttpServer;

TEST_F(URLConnectionTest, ALoadEndsByItsDeadlineHoweverTheServerTrickles) {
    // Headers and a first byte, then a byte each time the test says.
    ScriptedHttpServer slow(
        Scheme::Https,
        ScriptedHttpServer::trickle("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\na", "b"));
    auto rec = std::make_shared<Recorder>();
    auto conn = os::URLConnection::connectionWithRequest(os::URLRequest(slow.baseUrl() + "/", 30),
                                                         rec, &os::RunLoop::main());
    pumpUntil([&] { return rec->body == "a"; });
    // Each advance waits until the last byte has arrived, so the clock reads 20 s and then 29 s
    // with the load still alive. The last second makes 30 s in all, although the longest silence
    // was 20 s: a limit on idle time alone would not end the load here.
    advance(std::chrono::seconds(20));
    slow.openGate();
    pumpUntil([&] { return rec->body == "ab"; });
    advance(std::chrono::seconds(9));
    slow.openGate();
    pumpUntil([&] { return rec->body == "abb"; });
    EXPECT_FALSE(conn->isFinished());
    // Never idle for long, but 30 s in all.
    advance(std::chrono::seconds(1));
    pumpUntil([&] { return conn->isFinished(); });
    EXPECT_EQ(rec->events, (std::vector<std::string>{
                               "response", "fail " + std::to_string(os::kURLErrorTimedOut)}));

    // A synchronous request to a server that never answers ends the same way.
    ScriptedHttpServer mute(Scheme::Https, ScriptedHttpServer::silent());
    os::Error error;
    std::atomic<bool> done{false};
    // A synchronous request blocks its caller, so it runs on a thread of its own while this one
    // moves the clock.
    std::thread client([&] {
        os::HTTPURLResponse response;
        EXPECT_FALSE(os::URLConnection::sendSynchronousRequest(
            os::URLRequest(mute.baseUrl() + "/", 10), &response, &error));
        done = true;
    });
    // The clock may move only once the request is under way. Were it moved earlier, the 10 s would
    // be counted from the later time and the deadline would never come.
    pumpUntil([&] { return mute.connectionsStarted() == 1; });
    advance(std::chrono::seconds(10));
    pumpUntil([&] { return done.load(); });
    // `error` is a plain object written by the client thread, so it is read only after the join.
    client.join();
    EXPECT_EQ(error.code(), os::kURLErrorTimedOut);
}

TEST_F(URLConnectionTest, CancelEndsTheTransferAtOnce) {
    ScriptedHttpServer mute(Scheme::Https, ScriptedHttpServer::silent());
    auto rec = std::make_shared<Recorder>();
    auto conn = os::URLConnection::connectionWithRequest(os::URLRequest(mute.baseUrl() + "/", 30),
                                                         rec, &os::RunLoop::main());
    // Waits until the server has the connection, so that the cancel meets a transfer in progress
    // and not one still to begin.
    pumpUntil([&] { return mute.connectionsStarted() == 1; });
    conn->cancel();
    // The worker lets go of the connection without waiting for the deadline.
    pumpUntil([&] { return os::URLConnection::loadsUnderWay() == 0; });
    pump();
    // A cancel is no failure to the delegate: neither an end nor an error is reported.
    EXPECT_TRUE(rec->events.empty());
}

// A cancel that comes after a step of the transfer has looked for one, and
// before the worker does: the transfer is let go unfinished, and the library
// reports its abort into the error text the transfer gave it as it lets go.
// That text is still the transfer's then (the checkers' build sees a write
// to any other memory).
TEST_F(URLConnectionTest, ACancelJustAfterAStepOfTheTransferLetsItGoCleanly) {
    ScriptedHttpServer mute(Scheme::Https, ScriptedHttpServer::silent());
    auto rec = std::make_shared<Recorder>();
    // The last argument keeps the connection from starting by itself, so that the step can be
    // armed before any transfer runs.
    auto conn = os::URLConnection::connectionWithRequest(os::URLRequest(mute.baseUrl() + "/", 30),
                                                         rec, &os::RunLoop::main(), false);
    // The function runs on the thread that performs the transfer, between the library's step and
    // the return to the worker. It holds a plain pointer, which is enough because `conn` lives
    // until the end of the test.
    afterNextTransferStep([c = conn.get()] { c->cancel(); });
    conn->start();
    pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; });
    pump();
    EXPECT_TRUE(rec->events.empty());
}

// The connection owns its worker: once it is destroyed in the middle of a
// transfer, the worker has ended, without waiting for the server or the
// deadline.
TEST_F(URLConnectionTest, DestroyingAConnectionEndsItsWorker) {
    ScriptedHttpServer mute(Scheme::Https, ScriptedHttpServer::silent());
    auto rec = std::make_shared<Recorder>();
    auto conn = os::URLConnection::connectionWithRequest(os::URLRequest(mute.baseUrl() + "/", 30),
                                                         rec, &os::RunLoop::main());
    pumpUntil([&] { return mute.connectionsStarted() == 1; });
    // Exactly one load has to be counted here. Otherwise the zero after the reset would show
    // nothing about this connection's worker.
    ASSERT_EQ(os::URLConnection::loadsUnderWay(), 1u);
    conn.reset();
    // There is no pumping or waiting in between: the destructor itself must have seen the worker
    // end.
    EXPECT_EQ(os::URLConnection::loadsUnderWay(), 0u);
    // Anything the worker had posted to the loop is run now, after the connection is gone, and
    // must still not reach the delegate.
    pump();
    EXPECT_TRUE(rec->events.empty());
}

// The head is sent as given, apart from the body's size, so a case decides for itself whether a
// length is announced. It has to end with the blank line that closes the headers.
std::unique_ptr<ScriptedHttpServer> serverOf(std::string head, int64_t bodyBytes) {
    return std::make_unique<ScriptedHttpServer>(
        Scheme::Https, ScriptedHttpServer::reply(std::move(head), bodyBytes));
}

TEST_F(URLConnectionTest, RepliesLongerThanTheRequestAcceptsFail) {
    constexpr int64_t kMiB = 1 << 20;
    struct Case {
        std::string head;
        int64_t bodyBytes;
        int code;  // 0: the whole body arrives
    };
    // The last two cases lie exactly on the limit of 1 MiB (1,048,576 bytes) and pass, so the
    // limit itself is still accepted, with or without an announced length.
    const Case cases[] = {
        // Announced: refused before the body is read.
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(256 * kMiB) + "\r\n\r\n",
         256 * kMiB, os::kURLErrorDataLengthExceedsMaximum},
        // Unannounced: refused once the limit is passed.
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 256 * kMiB,
         os::kURLErrorDataLengthExceedsMaximum},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kMiB, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kMiB) + "\r\n\r\n", kMiB, 0},
    };
    for (const auto& c : cases) {
        auto server = serverOf(c.head, c.bodyBytes);
        os::URLRequest request(server->baseUrl() + "/", 30);
        request.setMaximumReplyLength(kMiB);
        os::Error error;
        os::HTTPURLResponse response;
        auto body = os::URLConnection::sendSynchronousRequest(request, &response, &error);
        SCOPED_TRACE(c.head);
        if (c.code == 0) {
            ASSERT_TRUE(body) << error.localizedDescription();
            EXPECT_EQ(body->size(), static_cast<size_t>(kMiB));
        } else {
            EXPECT_FALSE(body);
            EXPECT_EQ(error.code(), c.code) << error.localizedDescription();
            // The headers had arrived before the body was refused, so the response is filled in
            // although the load failed.
            EXPECT_EQ(response.statusCode(), 200);
        }
    }
    EXPECT_EQ(os::URLRequest("https://x.test/").maximumReplyLength(),
              os::kURLRequestDefaultMaximumReplyLength);
}

TEST_F(URLConnectionTest, AReplyHeaderWithACarriageReturnOrNulInsideIsRefused) {
    struct Case {
        std::string header;
        bool refused;
    };
    // The case with the NUL is built with an explicit length, because a string made from the
    // literal alone would end at that NUL.
    const Case cases[] = {
        {"X-Split: a\rSet-Cookie: b=1", true},
        {std::string("X-Nul: a\0b", 11), true},
        {"X-Fine: a b", false},
    };
    for (const auto& c : cases) {
        auto server =
            serverOf("HTTP/1.1 200 OK\r\n" + c.header + "\r\nContent-Length: 2\r\n\r\n", 2);
        os::Error error;
        os::HTTPURLResponse response;
        auto body = os::URLConnection::sendSynchronousRequest(
            os::URLRequest(server->baseUrl() + "/", 30), &response, &error);
        SCOPED_TRACE(c.header);
        if (c.refused) {
            EXPECT_FALSE(body);
            EXPECT_EQ(error.code(), os::kURLErrorBadServerResponse);
            // A reader that took the lone carriage return for a line end would find a Set-Cookie
            // header here that the server never sent as a line of its own.
            EXPECT_FALSE(response.valueForHTTPHeaderField("Set-Cookie"));
        } else {
            ASSERT_TRUE(body) << error.localizedDescription();
            EXPECT_EQ(response.valueForHTTPHeaderField("X-Fine"),
                      std::optional<std::string>("a b"));
        }
    }
}

// Where a request ends up: "<server> <method> <body> cookie=<Cookie> auth=<Authorization>".
void answerWhereItEnded(testsupport::LoopbackHttpServer& server, const std::string& name) {
    // `name` is captured by value, since the server calls the handler after this function has
    // returned.
    const auto end = [name](const httplib::Request& req, httplib::Response& res) {
        res.set_content(name + " " + req.method + " " + req.body +
                            " cookie=" + req.get_header_value("Cookie") +
                            " auth=" + req.get_header_value("Authorization"),
                        "text/plain");
    };
    server.server().Get("/end", end);
    server.server().Post("/end", end);
}

TEST_F(URLConnectionTest, RedirectsAreFollowedOnlyAsThePolicyAllows) {
    testsupport::LoopbackHttpServer home(Scheme::Https);
    testsupport::LoopbackHttpServer other(Scheme::Https);
    // Any request to "/to?s=<status>&u=<url>" is redirected there.
    const auto to = [](const httplib::Request& req, httplib::Response& res) {
        res.set_redirect(req.get_param_value("u"), std::stoi(req.get_param_value("s")));
    };
    home.server().Get("/to", to);
    home.server().Post("/to", to);
    home.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop");
    });
    answerWhereItEnded(home, "home");
    answerWhereItEnded(other, "other");
    answerWhereItEnded(http, "plain");
    home.start();
    other.start();
    const std::string homeEnd = home.baseUrl() + "/end";
    // Another host (the same machine under another name).
    const std::string otherEnd = "https://localhost:" + std::to_string(other.port()) + "/end";
    // The fixture's server speaks plain HTTP, so following a redirect there from `home` would
    // leave TLS.
    const std::string plainEnd = http.baseUrl() + "/end";

    using Policy = os::URLRedirectPolicy;
    struct Case {
        Policy policy;
        const char* method;
        int status;
        std::string target;
        std::string ended;        // empty: the redirect is refused
        std::string domain = "";  // of SecureWithinDomain
    };
    // A GET has an empty body, so its answer has two spaces before the cookie part: "home GET "
    // followed by " cookie=Z=1 auth=Bearer a1".
    const std::string kept = " cookie=Z=1 auth=Bearer a1";
    const std::string dropped = " cookie= auth=";
    // FollowSecure goes to any https target, but sends the cookie and the credentials only back to
    // the same origin. A 307 or 308 repeats the POST with its body, which is refused for another
    // host. A 302 or 303 turns the POST into a GET without a body, so the same POST redirected by
    // 302 to the other server ends as "other GET  cookie= auth=". SameOrigin also accepts a
    // relative target, and SecureWithinDomain refuses a target outside its domain as well as a
    // plain one inside it.
    const Case cases[] = {
        {Policy::FollowSecure, "GET", 302, homeEnd, "home GET " + kept},
        {Policy::FollowSecure, "GET", 302, otherEnd, "other GET " + dropped},
        {Policy::FollowSecure, "GET", 302, plainEnd, ""},
        {Policy::FollowSecure, "POST", 307, homeEnd, "home POST b=1" + kept},
        {Policy::FollowSecure, "POST", 307, otherEnd, ""},
        {Policy::FollowSecure, "POST", 308, otherEnd, ""},
        {Policy::FollowSecure, "POST", 302, otherEnd, "other GET " + dropped},
        {Policy::FollowSecure, "POST", 303, homeEnd, "home GET " + kept},
        {Policy::SameOrigin, "GET", 301, homeEnd, "home GET " + kept},
        {Policy::SameOrigin, "GET", 302, otherEnd, ""},
        {Policy::SameOrigin, "GET", 302, "/end", "home GET " + kept},
        {Policy::Refuse, "GET", 302, homeEnd, ""},
        // Within the domain the cookies go along to another host, the
        // credentials do not.
        {Policy::SecureWithinDomain, "GET", 302, otherEnd,
         "other GET  cookie=Z=1 auth=", "localhost"},
        {Policy::SecureWithinDomain, "GET", 302, homeEnd, "home GET " + kept, "127.0.0.1"},
        {Policy::SecureWithinDomain, "GET", 302, otherEnd, "", "127.0.0.1"},
        {Policy::SecureWithinDomain, "GET", 302, plainEnd, "", "127.0.0.1"},
        {Policy::SecureWithinDomain, "POST", 307, otherEnd, "", "localhost"},
    };
    for (const auto& c : cases) {
        // The target goes into the query unescaped, which works because none of the targets holds
        // an ampersand that would end the parameter.
        os::URLRequest request(
            home.baseUrl() + "/to?s=" + std::to_string(c.status) + "&u=" + c.target, 30);
        request.setRedirectPolicy(c.policy);
        request.setRedirectDomain(c.domain);
        request.setHTTPMethod(c.method);
        if (std::string(c.method) == "POST") {
            request.setHTTPBody("b=1");
            request.setValue("application/x-www-form-urlencoded", "Content-Type");
        }
        request.setValue("Z=1", "Cookie");
        request.setValue("Bearer a1", "Authorization");
        // Counts the requests at the two servers a redirect may lead to. `home` is left out
        // because it always gets the first request, the one it answers with the redirect.
        const size_t otherSeen = other.requests().size() + http.requests().size();
        os::Error error;
        os::HTTPURLResponse response;
        auto body = os::URLConnection::sendSynchronousRequest(request, &response, &error);
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " " + c.target);
        if (c.ended.empty()) {
            EXPECT_FALSE(body);
            EXPECT_EQ(error.code(), os::kURLErrorRedirectRefused) << error.localizedDescription();
            // Refusing has to happen before the target is contacted; an error after a request was
            // sent there would already have given something away.
            EXPECT_EQ(other.requests().size() + http.requests().size(), otherSeen);
        } else {
            ASSERT_TRUE(body) << error.localizedDescription();
            EXPECT_EQ(*body, c.ended);
            EXPECT_EQ(response.statusCode(), 200);
            // A relative target is resolved against the address that sent the redirect, so /end
            // becomes the full address on `home`.
            EXPECT_EQ(response.url(), c.target == "/end" ? homeEnd : c.target);
        }
    }

    // The default policy does follow a redirect to the same address, so this load ends only at the
    // limit on their number. That has its own code, apart from a refusal by policy.
    os::Error error;
    EXPECT_FALSE(os::URLConnection::sendSynchronousRequest(
        os::URLRequest(home.baseUrl() + "/loop", 30), nullptr, &error));
    EXPECT_EQ(error.code(), os::kURLErrorHTTPTooManyRedirects);
}

TEST_F(URLConnectionTest, UploadsAFileBody) {
    const std::string path = os::joinPath(root, "upload.bin");
    ASSERT_TRUE(os::writeFileAtomically(path, std::string(100000, 'x')));
    os::URLRequest req(http.baseUrl() + "/echo", 5);
    req.setHTTPMethod("POST");
    req.setHTTPBodyFilePath(path);
    os::HTTPURLResponse resp;
    auto body = os::URLConnection::sendSynchronousRequest(req, &resp, nullptr);
    ASSERT_TRUE(body);
    // /echo returns what it received, so an equal size shows that the whole file went out.
    EXPECT_EQ(body->size(), 100000u);

    // The same request is used again with a path where there is no file. The load fails with a
    // code of its own, not as a transport failure.
    req.setHTTPBodyFilePath(os::joinPath(root, "missing"));
    os::Error err;
    EXPECT_FALSE(os::URLConnection::sendSynchronousRequest(req, &resp, &err));
    EXPECT_EQ(err.code(), os::kURLErrorCannotOpenFile);
}

TEST_F(URLConnectionTest, HttpsVerifiesTheServerAgainstTrustedAuthorities) {
    testsupport::LoopbackHttpServer tls(testsupport::LoopbackHttpServer::Scheme::Https);
    tls.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("sealed", "text/plain");
    });
    tls.start();
    const os::URLRequest req(tls.baseUrl() + "/secure", 5);
    os::HTTPURLResponse resp;
    os::Error err;
    auto body = os::URLConnection::sendSynchronousRequest(req, &resp, &err);
    ASSERT_TRUE(body) << err.localizedDescription();
    EXPECT_EQ(*body, "sealed");

    // Without the extra authority the same server is refused.
    os::URLConnection::setAdditionalTrustedCertificates("");
    body = os::URLConnection::sendSynchronousRequest(req, &resp, &err);
    // The authorities are shared by every load in the process, so they go back right after the one
    // request that has to do without them. Otherwise later HTTPS tests would be refused too.
    os::URLConnection::setAdditionalTrustedCertificates(
        testsupport::LoopbackHttpServer::certificatePEM(), false);
    EXPECT_FALSE(body);
    EXPECT_EQ(err.code(), os::kURLErrorServerCertificateUntrusted) << err.localizedDescription();
    // Only the first load reached the server as a request. The second failed in the handshake,
    // before any HTTP was sent.
    EXPECT_EQ(tls.requests().size(), 1u);
}

class ReachabilityTest : public testsupport::OsFixture {
  protected:
    // The probe is set for the whole process and may capture a test's locals by reference, so it
    // is removed before the next test can call it.
    void TearDown() override {
        os::Reachability::setProbe(nullptr);
        OsFixture::TearDown();
    }
};

TEST_F(ReachabilityTest, ReportsFirstStateAndEachChangeOnTheLoop) {
    // Atomic because the test changes the flags while the probe may be reading them on another
    // thread.
    std::atomic<uint32_t> flags{0};
    os::Reachability::setProbe([&](const std::string& host) {
        EXPECT_EQ(host, "zelvo.test");
        return flags.load();
    });
    auto monitor = os::Reachability::withHostName("zelvo.test");
    std::vector<os::NetworkStatus> seen;
    int notifications = 0;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        os::kReachabilityChangedNotification, monitor.get(),
        [&](const os::Notification&) { ++notifications; });
    ASSERT_TRUE(monitor->startNotifier([&](os::Reachability&, uint32_t f) {
        seen.push_back(os::Reachability::statusForFlags(f));
    }));
    // A monitor that is already started refuses a second start, and the callback given here is not
    // used.
    EXPECT_FALSE(monitor->startNotifier([](os::Reachability&, uint32_t) {}));
    // Each state is awaited before the next change. Two changes in quick succession could be
    // probed as one, and the list below would then be too short.
    pumpUntil([&] { return seen.size() == 1; });

    flags = os::kReachabilityFlagsReachable;
    os::Reachability::networkChanged();
    pumpUntil([&] { return seen.size() == 2; });
    flags = os::kReachabilityFlagsReachable | os::kReachabilityFlagsIsWWAN;
    os::Reachability::networkChanged();
    pumpUntil([&] { return seen.size() == 3; });
    EXPECT_EQ(seen, (std::vector<os::NetworkStatus>{os::NetworkStatus::NotReachable,
                                                    os::NetworkStatus::ReachableViaWiFi,
                                                    os::NetworkStatus::ReachableViaWWAN}));
    // One notification for each report to the callback, the first state included.
    EXPECT_EQ(notifications, 3);

    // An unchanged state is not reported again; a stopped monitor is silent.
    os::Reachability::networkChanged();
    monitor->stopNotifier();
    flags = 0;
    os::Reachability::networkChanged();
    // There is no event to wait for when nothing should happen. The loop is run ten times with a
    // condition that never holds, so that a report posted late would be delivered and counted.
    for (int i = 0; i < 10; ++i) {
        os::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ReachabilityTest, RealProbeFindsLoopbackAndRejectsUnknownHosts) {
    // The flags are single bits, so each is tested with & whatever else is set. The unknown host
    // must have none at all.
    EXPECT_TRUE(os::Reachability::probeHost("127.0.0.1") & os::kReachabilityFlagsReachable);
    EXPECT_TRUE(os::Reachability::probeHost("127.0.0.1") & os::kReachabilityFlagsIsLocalAddress);
    EXPECT_EQ(os::Reachability::probeHost("host.invalid"), 0u);
}

// The process's threads of that name: a count of one kind of the watcher's
// threads, whatever threads earlier tests left ending.
size_t threadsNamed(const char* name) {
    // Linux lists each thread as a directory whose `comm` file holds its name. A thread that ends
    // between the listing and the reading leaves no line to read and is not counted. The kernel
    // keeps only 15 characters of a name, so a longer one would never match.
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            ++n;
        }
    }
    return n;
}

size_t watchers() {
    return threadsNamed(os::Reachability::kWatcherThreadName);
}

// A name lookup that never answers: the stop cancels it (the resolver
// drops it), or the resolver is still in it and completes it only after
// the stop (its completion then frees the request). Either way the stop
// returns at once, joins the watcher, and nothing leaks.
TEST_F(ReachabilityTest, TheLastStopJoinsTheWatcherAtOnceWhileALookupIsStuck) {
    struct Case {
        const char* name;
        int cancel;  // what the resolver's cancel answers
    };
    for (const Case& c :
         {Case{"cancelled", EAI_CANCELED}, Case{"still running", EAI_NOTCANCELED}}) {
        SCOPED_TRACE(c.name);
        // The watchers of earlier cases leave the process's list just after
        // their join returns (the kernel wakes the joiner before the task is gone).
        ASSERT_TRUE(pumpUntil([] { return watchers() == 0; }));
        // A promise takes one value, so each case may start one lookup only. It carries the
        // address of the notification from the thread that starts the lookup to the test.
        std::promise<sigevent*> started;
        std::atomic<int> cancels{0};
        // The three functions play the parts of getaddrinfo_a, gai_error and gai_cancel. Starting
        // succeeds but nothing is ever notified, the state stays "in progress", and the cancel is
        // counted and gives the answer of the case.
        os::Reachability::setAsyncLookup({
            [&](gaicb*, sigevent* notification) {
                started.set_value(notification);
                return 0;
            },
            [](gaicb*) { return EAI_INPROGRESS; },
            [&](gaicb*) {
                ++cancels;
                return c.cancel;
            },
        });
        auto monitor = os::Reachability::withHostName("stuck.zelvo.test");
        ASSERT_TRUE(monitor->startNotifier(
            [](os::Reachability&, uint32_t) { ADD_FAILURE() << "a stuck lookup reported"; }));
        auto lookup = started.get_future();
        // Bounded, so that a lookup that never starts fails the test and does not hang it.
        ASSERT_EQ(lookup.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        sigevent* notification = lookup.get();
        EXPECT_EQ(watchers(), 1u);
        monitor->stopNotifier();
        EXPECT_EQ(cancels.load(), 1);
        // Joined, and gone from the process's list just after.
        EXPECT_TRUE(pumpUntil([] { return watchers() == 0; }));
        // Only a request that could not be cancelled is completed later. After EAI_CANCELED the
        // resolver has dropped it and would notify nobody, so a call there would act on a request
        // already let go.
        if (c.cancel == EAI_NOTCANCELED) {
            notification->sigev_notify_function(notification->sigev_value);
        }
        pump();
    }
    // The functions set last refer to locals of the loop body, which are gone by now, so they must
    // not stay in place.
    os::Reachability::setAsyncLookup({});
}

// Asked on the main thread, a monitor never waits long for a resolver:
// with a name lookup that never answers, the probe counts the host as not
// reachable once the bound has passed on the clock, not before; a host
// that a started monitor watches is answered from the watcher, with no
// lookup of its own.
TEST_F(ReachabilityTest, AskedOnTheCallersThreadItWaitsForTheResolverOnlyUpToTheBound) {
    std::atomic<int> lookups{0};
    // Guards `stuck`, since lookups may be started on the caller's thread.
    std::mutex m;
    std::vector<sigevent*> stuck;
    // A resolver that never answers, until the test completes its lookups.
    const auto resolveNever = [&] {
        os::Reachability::setAsyncLookup({
            [&](gaicb*, sigevent* notification) {
                std::lock_guard<std::mutex> lock(m);
                stuck.push_back(notification);
                ++lookups;
                return 0;
            },
            [](gaicb*) { return EAI_INPROGRESS; },
            [](gaicb*) { return EAI_NOTCANCELED; },
        });
    };
    resolveNever();
    auto asked = os::Reachability::withHostName("stuck.zelvo.test");
    std::atomic<bool> answered{false};
    // All bits are set, so that the answer 0 can be told from no answer.
    uint32_t flags = ~0u;
    std::thread caller([&] {
        flags = asked->currentFlags();
        answered = true;
    });
    // However the test ends, the caller's wait ends with the bound.
    const auto release = [&](std::thread* t) {
        // An assertion that fails returns from the test early, while the caller may still be
        // waiting on the clock. Moving the clock past the bound lets that wait end, so the join
        // cannot hang.
        if (!answered) {
            clock->advance(os::Reachability::kProbeLookupBound);
        }
        t->join();
    };
    // Used as a guard for the scope, not as an owner: the deleter joins the local thread and frees
    // nothing. Without it an early return would destroy a thread that can still be joined, which
    // ends the process.
    std::unique_ptr<std::thread, decltype(release)> joined(&caller, release);
    // The clock stays still until the lookup has started, so that the bound is counted from a
    // known time.
    ASSERT_TRUE(pumpUntil([&] { return lookups.load() == 1; }));
    // Stops 1 ms short of the bound and then moves that last millisecond, so a wait that ends
    // early fails and so does one that ends late.
    clock->advance(os::Reachability::kProbeLookupBound - std::chrono::milliseconds(1));
    pump();
    EXPECT_FALSE(answered.load()) << "before the bound";
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(pumpUntil([&] { return answered.load(); }));
    // Joins the caller before `flags` is read, which is a plain variable that thread writes.
    joined.reset();
    EXPECT_EQ(flags, 0u);

    // Watched: the watcher's flags, without a lookup of the caller's.
    os::Reachability::setAsyncLookup({});
    auto watched = os::Reachability::withHostName("localhost");
    std::vector<uint32_t> seen;
    ASSERT_TRUE(watched->startNotifier([&](os::Reachability&, uint32_t f) { seen.push_back(f); }));
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    // The resolver that never answers goes back in before the question is asked, so that a lookup
    // by the caller would raise the count above the one from the first half.
    resolveNever();
    // This is a new monitor that was never started. It gets the answer of the started one because
    // both watch the same host name.
    EXPECT_EQ(os::Reachability::withHostName("localhost")->currentFlags(), seen.front());
    EXPECT_EQ(lookups.load(), 1);
    watched->stopNotifier();
    // The stuck lookups complete, as a resolver does at last: each frees its request.
    os::Reachability::setAsyncLookup({});
    for (sigevent* n : stuck) {
        n->sigev_notify_function(n->sigev_value);
    }
    pump();
}

// A resolver that does not answer keeps every lookup given up on: a name
// with two of them still running starts no more (it is not reachable at
// once), nor does any name while eight run in all, until one of them ends.
TEST_F(ReachabilityTest, LookupsGivenUpOnBoundTheNewOnesUntilTheyEnd) {
    // Guards both the map and the count, which the threads that ask change while the test reads
    // them.
    std::mutex m;
    std::map<std::string, std::vector<sigevent*>> stuck;  // by name
    int lookups = 0;
    os::Reachability::setAsyncLookup({
        [&](gaicb* request, sigevent* notification) {
            std::lock_guard<std::mutex> lock(m);
            stuck[request->ar_name].push_back(notification);
            ++lookups;
            return 0;
        },
        [](gaicb*) { return EAI_INPROGRESS; },
        [](gaicb*) { return EAI_NOTCANCELED; },
    });
    const auto lookupsSoFar = [&] {
        std::lock_guard<std::mutex> lock(m);
        return lookups;
    };
    // Asks on another thread as the screens do; true when a lookup started,
    // which then ends with the bound (not reachable either way).
    const auto ask = [&](const std::string& host) {
        const int before = lookupsSoFar();
        std::atomic<bool> answered{false};
        uint32_t flags = ~0u;
        std::thread caller([&] {
            flags = os::Reachability::withHostName(host)->currentFlags();
            answered = true;
        });
        // Waits for whichever comes first: an answer without a lookup, or a lookup that has
        // started. Waiting for the answer alone would hang in the second case, because the clock
        // has not moved yet.
        const bool started = pumpUntil([&] { return answered || lookupsSoFar() > before; });
        const bool looked = started && lookupsSoFar() > before;
        // The clock moves only for a lookup that started. A name turned down has to answer without
        // it, which is how the test tells "at once" from "after the bound".
        if (looked) {
            EXPECT_FALSE(answered.load()) << host << ": answered before the bound";
            clock->advance(os::Reachability::kProbeLookupBound);
        }
        EXPECT_TRUE(pumpUntil([&] { return answered.load(); })) << host;
        caller.join();
        EXPECT_EQ(flags, 0u) << host;
        return looked;
    };
    const auto end = [&](const std::string& host) {
        std::vector<sigevent*> ending;
        {
            std::lock_guard<std::mutex> lock(m);
            // Takes the list out under the lock and completes the lookups without it, so that `m`
            // is not held while the monitor's own code runs. The name's list is left empty, so no
            // lookup is completed twice.
            ending.swap(stuck[host]);
        }
        for (sigevent* n : ending) {
            n->sigev_notify_function(n->sigev_value);
        }
    };

    struct Ask {
        std::string host;
        bool looksUp;
    };
    // Traced: a starts two lookups, and its third is refused by the limit of two for a name. Then
    // b, c and d start two each, which makes eight in all. So e is refused although it has none of
    // its own.
    for (const Ask& a : {Ask{"a.stuck.zelvo.test", true}, Ask{"a.stuck.zelvo.test", true},
                         Ask{"a.stuck.zelvo.test", false}, Ask{"b.stuck.zelvo.test", true},
                         Ask{"b.stuck.zelvo.test", true}, Ask{"c.stuck.zelvo.test", true},
                         Ask{"c.stuck.zelvo.test", true}, Ask{"d.stuck.zelvo.test", true},
                         Ask{"d.stuck.zelvo.test", true}, Ask{"e.stuck.zelvo.test", false}}) {
        EXPECT_EQ(ask(a.host), a.looksUp) << a.host;
    }
    // One name's lookups end: that name, and then the others, look up again.
    end("a.stuck.zelvo.test");
    // Ending a's two lookups leaves six running. This one makes seven and e's makes eight, so f is
    // refused again by the limit on the total.
    EXPECT_TRUE(ask("a.stuck.zelvo.test"));
    EXPECT_TRUE(ask("e.stuck.zelvo.test"));
    EXPECT_FALSE(ask("f.stuck.zelvo.test"));
    // Ends all eight that still run: one each for a and e, two each for b, c and d. With none
    // left, f may start.
    for (const char* host : {"a", "b", "c", "d", "e"}) {
        end(std::string(host) + ".stuck.zelvo.test");
    }
    EXPECT_TRUE(ask("f.stuck.zelvo.test"));
    end("f.stuck.zelvo.test");
    // Each lookup has been completed by now. The functions capture locals of this test by
    // reference, so they are replaced before those go.
    os::Reachability::setAsyncLookup({});
    pump();
}

// The standard asynchronous lookup: a name of this machine resolves, and
// the watcher ends with the monitor.
TEST_F(ReachabilityTest, TheWatcherLooksNamesUpAsynchronouslyAndEndsWithTheLastMonitor) {
    // The second round shows that a watcher can start again after the last monitor stopped and the
    // first one ended.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto monitor = os::Reachability::withHostName("localhost");
        std::vector<uint32_t> seen;
        ASSERT_TRUE(monitor->startNotifier(
            [&](os::Reachability&, uint32_t flags) { seen.push_back(flags); }));
        // At least one report must have come before its flags are read and the monitor is stopped.
        ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
        EXPECT_TRUE(seen.front() & os::kReachabilityFlagsReachable);
        EXPECT_TRUE(seen.front() & os::kReachabilityFlagsIsLocalAddress);
        monitor->stopNotifier();
    }
    // The lookups' threads end on their own.
    EXPECT_TRUE(pumpUntil(
        [] { return watchers() == 0 && threadsNamed(os::Reachability::kLookupThreadName) == 0; }));
}

}  // namespace

#include "app/webservices/ZMService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include <httplib.h>

#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMPresence.h"
#include "platform/os/Device.h"
#include "platform/os/Files.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/Application.h"
#include "tests/support/MessengerStandIn.h"
#include "tests/support/OsFixture.h"

namespace {

using Json = nlohmann::ordered_json;
using testsupport::MessengerStandIn;

class ZMServiceTest : public testsupport::OsFixture {
  protected:
    // The order matters: the account must exist before a session can be opened for it, and
    // makeService() reads both the account's cookies and the session's id and crumb.
    void SetUp() override {
        OsFixture::SetUp();
        ZMSessionLogger::dispose();
        alice = standIn.addAccount("alice", "secret-pw");
        session = standIn.openSession("alice");
        // Handlers are registered without the /v1 prefix, while requestsTo() and script() take the
        // path with it. The handler dereferences both account and session, so it depends on
        // Check::Session having matched them first.
        standIn.handle("GET", "/echo", MessengerStandIn::Check::Session,
                       [](const MessengerStandIn::ApiRequest& r) {
                           return MessengerStandIn::Reply::json(
                               {{"user", r.account->userID}, {"sid", r.session->sessionId}});
                       });
        standIn.handle("GET", "/public", MessengerStandIn::Check::None,
                       [](const MessengerStandIn::ApiRequest&) {
                           return MessengerStandIn::Reply::json({{"ok", true}});
                       });
        service = makeService();
    }
    void TearDown() override {
        // Work items still under way hold the client; it goes once they end.
        std::weak_ptr<ZMService> gone = service;
        // The fixture's own reference goes first; otherwise the wait below could not end. A test
        // that stores another shared_ptr to the client somewhere lasting would hang here.
        service.reset();
        // The loop has to be pumped, not just waited on, since a client held by queued work is
        // released on the main thread. The logger and the base fixture are taken down only after
        // the client is gone, so late work still finds them.
        pumpUntil([&] { return gone.expired(); });
        ZMSessionLogger::dispose();
        OsFixture::TearDown();
    }

    std::shared_ptr<ZMService> makeService() {
        auto s = std::make_shared<ZMService>(os::Dictionary{{"Z", alice.z}, {"T", alice.t}});
        s->setServer(standIn.host());
        s->setSessionId(session.sessionId);
        s->setCrumb(session.crumb);
        return s;
    }
    // Built from the client's current server, crumb and session id, so call it after changing any
    // of these: after setCrumb("wrong"), url("/echo") carries the wrong crumb.
    std::string url(const std::string& path) const { return service->urlStringForPath(path); }
    // A log file that cannot be read gives empty text. A test that only checks for absent text
    // should therefore first find something it expects to be there.
    std::string logText() const {
        return os::readFile(ZMSessionLogger::sharedLogger()->sessionLogFileName()).value_or("");
    }

    // Declared before service and so destroyed after it, which keeps the server up for as long as
    // the client member exists.
    MessengerStandIn standIn;
    MessengerStandIn::Account alice;
    MessengerStandIn::Session session;
    std::shared_ptr<ZMService> service;
};

TEST_F(ZMServiceTest, BuildsRequestsWithCookiesAndClientHeaders) {
    EXPECT_EQ(service->baseUrl(), "https://" + standIn.host() + "/v1");
    EXPECT_EQ(service->timeout(), 30.0);
    // This counts sends in all, not resends after the first: the resend test below sees exactly
    // three sends before the client gives up.
    EXPECT_EQ(service->retryCount(), 3u);
    EXPECT_EQ(service->cookiesString(), "Z=" + alice.z + "; T=" + alice.t);
    EXPECT_EQ(service->deviceUUID(), os::Device::uniqueIdentifier());

    // Without a user agent no User-Agent of the client's is set.
    auto plain = service->requestForUrlString(url("/echo"));
    // With only a URL the method defaults to GET and there is no body, which is why no
    // Content-Type is set either.
    EXPECT_EQ(plain.httpMethod(), "GET");
    EXPECT_EQ(plain.timeoutInterval(), 30.0);
    EXPECT_FALSE(plain.valueForHTTPHeaderField("User-Agent"));
    EXPECT_FALSE(plain.valueForHTTPHeaderField("Content-Type"));

    // The user agent is read when a request is built, so it must be set before
    // requestForUrlString() is called.
    service->setUserAgent("ZelvoTest/1");
    auto put = service->requestForUrlString(url("/echo"), "PUT", R"({"a":1})");
    EXPECT_EQ(put.httpMethod(), "PUT");
    EXPECT_EQ(put.httpBody(), R"({"a":1})");
    EXPECT_EQ(put.valueForHTTPHeaderField("Content-Type"),
              std::optional<std::string>("application/json; charset=utf-8"));

    os::Error error;
    auto reply =
        service->fetchDictionaryForRequest(service->requestForUrlString(url("/echo")), &error);
    ASSERT_TRUE(reply) << error.localizedDescription();
    EXPECT_EQ((*reply)["user"], "alice");
    const auto seen = standIn.requestsTo("/v1/echo");
    // Asserted rather than expected, because the checks below index the first element.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Cookie"), "Z=" + alice.z + "; T=" + alice.t);
    EXPECT_EQ(seen[0].header("User-Agent"), "ZelvoTest/1");
    EXPECT_EQ(seen[0].header("X-Client-ID"), os::Device::uniqueIdentifier());

    // New cookies go into the next request at once.
    auto bob = standIn.addAccount("bob", "pw");
    service->setCookies(os::Dictionary{{"Z", bob.z}, {"T", bob.t}});
    EXPECT_FALSE(
        service->fetchDictionaryForRequest(service->requestForUrlString(url("/echo")), &error));
    EXPECT_EQ(error.code(), 28);  // bob's cookies, alice's session
    EXPECT_EQ(standIn.requestsTo("/v1/echo").back().header("Cookie"),
              "Z=" + bob.z + "; T=" + bob.t);
}

TEST_F(ZMServiceTest, UrlFormats) {
    service->setServer("m.zelvo.test");
    // The crumb and session id hold characters with a meaning in a query. In the expected URLs +
    // becomes %2B, / becomes %2F, = becomes %3D and & becomes %26, while a space becomes +.
    service->setCrumb("a+b/c=");
    service->setSessionId("s id&1");
    // The time is cut to whole seconds, so 1262304000.5 would give "&.rand=1262304000l". It is
    // taken once here, and the comparisons hold while os::Date::now() stays within that second.
    const std::string rand =
        "&.rand=" + std::to_string(static_cast<uint32_t>(os::Date::now().timeIntervalSince1970())) +
        "l";
    struct Case {
        std::string path;
        std::string parameters;
        std::string expected;
    };
    // The query order is fixed: c, sid, the caller's parameters, then .rand. The parameters are
    // appended as they are, so the caller must encode them and start them with &; the %2B in the
    // last case is not encoded a second time.
    const Case cases[] = {
        {"/session", "", "https://m.zelvo.test/v1/session?c=a%2Bb%2Fc%3D&sid=s+id%261" + rand},
        {"/notifications", "&seq=7&count=100",
         "https://m.zelvo.test/v1/notifications?c=a%2Bb%2Fc%3D&sid=s+id%261&seq=7&count=100" +
             rand},
        {"/contact/" + ZMService::pathForIdentity(ZMIdentity("bob", 2)).value_or("?"),
         "&fields=%2Bpresence",
         "https://m.zelvo.test/v1/contact/msn/bob?c=a%2Bb%2Fc%3D&sid=s+id%261&fields=%2Bpresence" +
             rand},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service->urlStringForPath(c.path, c.parameters), c.expected);
    }
    EXPECT_EQ(ZMService::randParameter(), rand);
    // The output order is the function's own: groups come before presence in the next check too,
    // although presence is named first there. The %2B is an encoded plus sign before each field
    // name.
    EXPECT_EQ(ZMService::fieldsParametersForContactInfoFlags(0x1F),
              "&fields=%2Bcontacts&fields=%2Bgroups&fields=%2Baddressbook&fields=%2Bpresence"
              "&fields=%2Bclientcap");
    EXPECT_EQ(ZMService::fieldsParametersForContactInfoFlags(kZMContactInfoFlagPresence |
                                                             kZMContactInfoFlagGroups),
              "&fields=%2Bgroups&fields=%2Bpresence");
    // No flags give an empty string, which can be passed as the parameters of urlStringForPath()
    // without leaving a stray &.
    EXPECT_EQ(ZMService::fieldsParametersForContactInfoFlags(0), "");
    EXPECT_EQ(ZMService::identifierForCapability(kZMClientCapabilityVideoDevice),
              std::optional<std::string>("videoDevice"));
    // A bit without a known name gives no value instead of an empty or made-up text.
    EXPECT_FALSE(ZMService::identifierForCapability(0x40));
}

TEST_F(ZMServiceTest, IdentityPathSegmentsCannotLeaveTheirPlace) {
    struct Case {
        std::string uid;  // as stored, not normalised
        int32_t network;
        std::optional<std::string> path;
    };
    // Slash, question mark, space and percent are encoded, so a uid stays one segment: "%2e%2e"
    // becomes "%252e%252e" and decodes back to the same text, not to dots. Here a space is %20,
    // not the + of the query. Dots inside a longer uid, @ and a leading + stay as they are. A uid
    // that is empty, or is only "." or ".." once normalised, gives no path at all.
    const Case cases[] = {
        {"../x?y z", kZMCloudZelvo, "zelvo/..%2Fx%3Fy%20z"},
        {"bob", kZMCloudWindowsLive, "msn/bob"},
        {"a.b@c", kZMCloudZelvo, "zelvo/a.b@c"},
        {"%2e%2e", kZMCloudZelvo, "zelvo/%252e%252e"},
        {"+15551234567", kZMCloudTelephone, "phone/+15551234567"},
        {"..", kZMCloudZelvo, std::nullopt},
        {".", kZMCloudGoogle, std::nullopt},
        {"../", kZMCloudZelvo, std::nullopt},   // normalises to ".."
        {".\t.", kZMCloudZelvo, std::nullopt},  // so does this
        {"", kZMCloudZelvo, std::nullopt},
        {"bob", 4711, std::nullopt},  // a network without a wire text
    };
    for (const auto& c : cases) {
        // Going through the coder dictionary hands the uid over as stored, so the odd spellings in
        // the table reach pathForIdentity() unchanged.
        os::Dictionary raw{{kCoderFieldUid, c.uid}, {kCoderFieldNetwork, c.network}};
        EXPECT_EQ(ZMService::pathForIdentity(*ZMIdentity::initWithCoder(raw)), c.path) << c.uid;
    }
    EXPECT_EQ(ZMService::pathForIdentity(ZMIdentity("+1 (555) 123-4567", 999)),
              std::optional<std::string>("phone/+15551234567"));
    // On its own the encoder escapes the dots when the whole segment is "." or "..", but keeps
    // them in longer text. pathForIdentity() is stricter and gives no path for those two.
    EXPECT_EQ(stringByURLEncodingAsPathSegment(".."), "%2E%2E");
    EXPECT_EQ(stringByURLEncodingAsPathSegment("."), "%2E");
    EXPECT_EQ(stringByURLEncodingAsPathSegment("a/b"), "a%2Fb");
}

TEST_F(ZMServiceTest, SessionRecord) {
    auto fresh = std::make_shared<ZMService>(os::Dictionary{});
    EXPECT_EQ(fresh->server(), ZMService::defaultServer());
    // Cookies missing from the dictionary are still written, with empty values, so the header
    // keeps its shape.
    EXPECT_EQ(fresh->cookiesString(), "Z=; T=");
    EXPECT_FALSE(fresh->sessionInfo());
    fresh->setSessionId("sid1");
    // A record needs both the session id and the crumb; with only one of them set there is none to
    // save.
    EXPECT_FALSE(fresh->sessionInfo());
    fresh->setCrumb("c1");
    fresh->setSequence(41);
    EXPECT_EQ(
        fresh->sessionInfo(),
        (os::Dictionary{
            {"srv", ZMService::defaultServer()}, {"sid", "sid1"}, {"seq", 41}, {"crumb", "c1"}}));

    fresh->setSessionInfo(
        os::Dictionary{{"srv", "m2.test"}, {"sid", "sid2"}, {"seq", 7}, {"crumb", "c2"}});
    EXPECT_EQ(fresh->server(), "m2.test");
    EXPECT_EQ(fresh->baseUrl(), "https://m2.test/v1");
    EXPECT_EQ(fresh->sessionId(), "sid2");
    EXPECT_EQ(fresh->sequence(), 7u);
    EXPECT_EQ(fresh->crumb(), "c2");
    // Keys missing from a record fall back to their defaults and do not keep the former values:
    // the server is no longer "m2.test" and the sequence goes from 7 to 0.
    fresh->setSessionInfo(os::Dictionary{{"sid", "sid3"}, {"crumb", "c3"}});
    EXPECT_EQ(fresh->server(), ZMService::defaultServer());
    EXPECT_EQ(fresh->sequence(), 0u);
}

TEST_F(ZMServiceTest, ResendsOnServerErrorsOnlyWhenThatCannotDeliverTwice) {
    using Reply = MessengerStandIn::Reply;
    // Replies are served in order. Some cases script more than the client should use, so that one
    // send too many would turn the outcome into a success and also show in the count.
    struct Case {
        std::string method;
        std::vector<Reply> replies;
        size_t sends;
        int64_t code;  // 0: success
    };
    // GET, PUT and DELETE may be repeated without a second effect, so a 5xx reply is resent up to
    // three sends in all. The last reply decides: 503, 502, then 503 with code 17 reports 17. PUT
    // uses up its three 500s, never reaches the 200 and reports -3 as no body named a code. POST
    // is sent once even on 503, since the server may already have acted on it. A 400 is a final
    // answer, so 28 comes back after one send.
    const Case cases[] = {
        {"GET", {Reply{503, "busy"}, Reply::json({{"ok", 1}})}, 2, 0},
        {"GET", {Reply{503, ""}, Reply{502, ""}, Reply::error(17, 503)}, 3, 17},
        {"DELETE", {Reply{500, ""}, Reply{200, "{}"}}, 2, 0},
        {"PUT", {Reply{500, ""}, Reply{500, ""}, Reply{500, ""}, Reply{200, "{}"}}, 3, -3},
        {"POST", {Reply::error(1, 503), Reply{200, "{}"}}, 1, 1},
        {"GET", {Reply::error(28, 400), Reply{200, "{}"}}, 1, 28},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A path of its own for each case keeps the recorded sends apart.
        const std::string path = "/v1/flaky" + std::to_string(++n);
        standIn.script(path, c.replies);
        // baseUrl() already ends in /v1, so the first three characters are dropped: "/v1/flaky1"
        // becomes "/flaky1".
        const auto request = service->requestForUrlString(service->baseUrl() + path.substr(3),
                                                          c.method, c.method == "GET" ? "" : "{}");
        // executeUrl() returns the error itself, so an empty result means success.
        const auto error = service->executeUrl(request);
        EXPECT_EQ(standIn.requestsTo(path).size(), c.sends) << c.method << " " << path;
        if (c.code == 0) {
            EXPECT_FALSE(error) << path << ": " << error->localizedDescription();
        } else {
            ASSERT_TRUE(error) << path;
            EXPECT_EQ(error->domain(), ZMServiceErrorDomain);
            EXPECT_EQ(error->code(), c.code) << path;
        }
    }

    // A transport failure is not resent and keeps the platform's error.
    service->setServer("127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()));
    os::Error error;
    EXPECT_FALSE(
        service->fetchObjectForRequest(service->requestForUrlString(url("/echo")), &error));
    // The domain tells the two kinds of failure apart: here no HTTP reply arrived, so the error is
    // not in ZMServiceErrorDomain.
    EXPECT_EQ(error.domain(), os::kURLErrorDomain);
    EXPECT_EQ(error.code(), os::kURLErrorCannotConnectToHost);
    auto failed = service->executeUrl(service->requestForUrlString(url("/echo"), "DELETE"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), os::kURLErrorCannotConnectToHost);
    EXPECT_NE(logText().find(" : ??? : DELETE https://127.0.0.1:"), std::string::npos);
}

TEST_F(ZMServiceTest, RepliesMapToErrors) {
    using Reply = MessengerStandIn::Reply;
    // The two codes differ only for the array reply: fetchDictionaryForRequest() insists on an
    // object, while executeUrl() accepts other JSON. An empty body is an error for both, even with
    // status 200 or 204.
    struct Case {
        Reply reply;
        int64_t fetchCode;    // fetchDictionaryForRequest; 0: success
        int64_t executeCode;  // executeUrl; 0: success
        const char* text;     // description of the fetch error, "" for none
    };
    // The code may sit under "error" or at the top level, and 28.0 counts as 28. Zero, a body that
    // is not JSON, or a number an int64_t cannot hold counts as no code and gives -3; -9.3e18 lies
    // just below the lower limit of about -9.22e18. A range check must come before the conversion,
    // because converting such a double is undefined in C++. Code 5 is kept although it has no
    // text.
    const Case cases[] = {
        {Reply{400, R"({"error":{"code":28,"message":"expired"}})"}, 28, 28, "session expired"},
        {Reply{400, R"({"code":4})"}, 4, 4, "invalid cookies"},
        {Reply{403, "<html>denied</html>", "text/html"}, -3, -3, "http failure"},
        {Reply{404, ""}, -3, -3, "http failure"},
        {Reply{400, R"({"error":{"code":0}})"}, -3, -3, "http failure"},
        // A code past the 64-bit range names none.
        {Reply{400, R"({"error":{"code":1e300}})"}, -3, -3, "http failure"},
        {Reply{400, R"({"error":{"code":-9.3e18}})"}, -3, -3, "http failure"},
        {Reply{400, R"({"error":{"code":28.0}})"}, 28, 28, "session expired"},
        {Reply{500, R"({"error":{"code":-1004}})"}, -1004, -1004, "unsupported user agent"},
        {Reply{400, R"({"error":{"code":5}})"}, 5, 5, ""},
        {Reply{200, ""}, -2, -2, "object not found"},
        {Reply{204, ""}, -2, -2, "object not found"},
        {Reply{200, "[1,2]"}, -1, 0, "unexpected object type"},
        {Reply{200, R"({"a":1})"}, 0, 0, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "/v1/reply" + std::to_string(++n);
        // Six replies cover the worst case: the request is made twice, by fetch and by execute,
        // and each may send a GET three times when the status is 500.
        standIn.script(path, {c.reply, c.reply, c.reply, c.reply, c.reply, c.reply});
        const auto request = service->requestForUrlString(service->baseUrl() + path.substr(3));
        os::Error error;
        auto object = service->fetchDictionaryForRequest(request, &error);
        if (c.fetchCode == 0) {
            EXPECT_TRUE(object) << path;
        } else {
            EXPECT_FALSE(object) << path;
            EXPECT_EQ(error.domain(), ZMServiceErrorDomain) << path;
            EXPECT_EQ(error.code(), c.fetchCode) << path;
            EXPECT_EQ(error.userInfo().stringFor(os::Error::kLocalizedDescriptionKey), c.text)
                << path;
            // A code without a known text leaves userInfo empty rather than storing an empty
            // description.
            EXPECT_EQ(error.userInfo().empty(), std::string(c.text).empty()) << path;
        }
        // The same request object is used again; a missing error is read as 0 to match the table.
        const auto failure = service->executeUrl(request);
        EXPECT_EQ(failure ? failure->code() : 0, c.executeCode) << path;
    }

    // Reading: scalars are JSON too; broken JSON keeps the reader's error;
    // bytes that are not UTF-8 give nothing and no error.
    standIn.script("/v1/scalar", {Reply{200, "42"}});
    os::Error error;
    auto scalar =
        service->fetchObjectForRequest(service->requestForUrlString(url("/scalar")), &error);
    ASSERT_TRUE(scalar);
    EXPECT_EQ(*scalar, 42);
    standIn.script("/v1/broken", {Reply{200, "{\"a\":"}});
    // The error stays in the JSON reader's own domain, so a caller can tell a malformed reply from
    // one of the service's codes.
    EXPECT_FALSE(
        service->fetchObjectForRequest(service->requestForUrlString(url("/broken")), &error));
    EXPECT_EQ(error.domain(), ZMServiceJSONReaderErrorDomain);
    // The byte E9 opens a three-byte sequence in UTF-8, and the quote after it cannot continue
    // one, so the body is not valid UTF-8.
    standIn.script("/v1/latin1", {Reply{200, "\"caf\xE9\""}});
    // A new error object is needed, since the one above still holds the failure of the broken
    // reply. An untouched one has an empty domain.
    os::Error none;
    EXPECT_FALSE(
        service->fetchObjectForRequest(service->requestForUrlString(url("/latin1")), &none));
    EXPECT_TRUE(none.domain().empty());

    // The network's own checks.
    service->setCrumb("wrong");
    EXPECT_FALSE(
        service->fetchObjectForRequest(service->requestForUrlString(url("/echo")), &error));
    EXPECT_EQ(error.code(), -1002);
    EXPECT_EQ(error.localizedDescription(), "invalid crumb");
    service->setCookies(os::Dictionary{{"Z", "forged"}, {"T", alice.t}});
    EXPECT_FALSE(
        service->fetchObjectForRequest(service->requestForUrlString(url("/echo")), &error));
    EXPECT_EQ(error.code(), 4);
}

// Keeps what the delegate was told and under which conditions. calls and the two bool fields have
// no lock and count on results arriving on the main thread, where the test reads them too; only
// workerReturned is written by a worker, hence atomic.
struct ServiceRecorder : ZMServiceDelegate {
    std::vector<std::string> calls;
    std::atomic<bool> workerReturned{false};
    bool sawWorkerWaiting = true;
    bool onMain = true;
    void result(const std::string& what) {
        calls.push_back(what);
        // Accumulates, so a single call off the main thread leaves it false to the end.
        onMain = onMain && os::RunLoop::isMainThread();
        // Only the first call is sampled, because it is the one made while the worker should still
        // be blocked in callDelegate(). By the second call that worker has moved on.
        if (calls.size() == 1) {
            sawWorkerWaiting = !workerReturned;
        }
    }
};

TEST_F(ZMServiceTest, WorkRunsOnTheQueueAndResultsReachTheDelegateOnTheMainThread) {
    ServiceRecorder delegate;
    service->setDelegate(&delegate);
    std::atomic<int> onWorker{0};
    service->addOperation([&](ZMService& client) {
        // The start value 0 means the work never ran, so it cannot be mistaken for either answer.
        onWorker = os::RunLoop::isMainThread() ? -1 : 1;
        os::Error error;
        auto reply = client.fetchDictionaryForRequest(
            client.requestForUrlString(client.urlStringForPath("/echo")), &error);
        // Called from a worker, callDelegate() waits until the main thread has run the callback,
        // which is why capturing locals by reference works here. The callback queues more work
        // while this worker is still blocked, so addOperation() must not wait for the worker, or
        // both threads would stand still.
        client.callDelegate([&, ok = reply.has_value()](ZMServiceDelegate& d) {
            auto& r = static_cast<ServiceRecorder&>(d);
            r.result(ok ? "echo" : "failed");
            // The delegate may call the client again from its callback.
            client.addOperation([](ZMService& again) {
                again.callDelegate([](ZMServiceDelegate& d2) {
                    static_cast<ServiceRecorder&>(d2).result("again");
                });
            });
        });
        // Set only after callDelegate() has returned; if that call did not wait, the first
        // callback could find it already true.
        delegate.workerReturned = true;
    });
    // This cannot race with the worker: the callback needs the main thread, which has not pumped
    // its loop yet.
    EXPECT_TRUE(delegate.calls.empty());  // the caller returns at once
    pumpUntil([&] { return delegate.calls.size() == 2 && delegate.workerReturned; });
    EXPECT_EQ(onWorker, 1);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"echo", "again"}));
    EXPECT_TRUE(delegate.onMain);
    EXPECT_TRUE(delegate.sawWorkerWaiting);

    // Without a delegate the result is dropped; on the main thread the call
    // is made in place.
    service->setDelegate(nullptr);
    bool called = false;
    service->callDelegate([&](ZMServiceDelegate&) { called = true; });
    EXPECT_FALSE(called);
    service->setDelegate(&delegate);
    // No pumping follows, so called can be true only if the callback ran inside this call.
    service->callDelegate([&](ZMServiceDelegate&) { called = true; });
    EXPECT_TRUE(called);
}

TEST_F(ZMServiceTest, NetworkActivityIndicatorShowsWhileAnExchangeRuns) {
    auto& app = ui::Application::sharedApplication();
    // Starts from a known state, as the application object is shared and not part of the fixture.
    app.setNetworkActivityIndicatorVisible(false);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Holds the reply back until the test sets release, so the exchange stays open long enough to
    // see the indicator. The handler refers to locals of the test, which must therefore not return
    // before the exchange has ended.
    standIn.handle("GET", "/slow", MessengerStandIn::Check::None,
                   [&](const MessengerStandIn::ApiRequest&) {
                       std::unique_lock<std::mutex> lock(m);
                       cv.wait(lock, [&] { return release; });
                       return MessengerStandIn::Reply::json({{"ok", true}});
                   });
    std::atomic<bool> done{false};
    service->addOperation([&](ZMService& client) {
        EXPECT_TRUE(client.fetchObjectForRequest(
            client.requestForUrlString(client.urlStringForPath("/slow")), nullptr));
        done = true;
    });
    pumpUntil([&] { return app.isNetworkActivityIndicatorVisible(); });
    {
        // Set under the mutex the handler waits with; otherwise the change could fall between its
        // check and its sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // Both conditions are needed, since the work may set done before the indicator has been
    // switched off on the main thread.
    pumpUntil([&] { return done.load() && !app.isNetworkActivityIndicatorVisible(); });
}

TEST_F(ZMServiceTest, QueuedWorkKeepsTheClientUntilItEndsAndReleasesItOnTheMainThread) {
    std::weak_ptr<ZMService> weak = service;
    std::atomic<bool> ran{false};
    // Suspended so that the work cannot start, let alone finish, while it is being added.
    service->queue().setSuspended(true);
    service->addOperation([&](ZMService& client) {
        // False is the good outcome here: executeUrl() returned no error.
        EXPECT_FALSE(
            client.executeUrl(client.requestForUrlString(client.urlStringForPath("/echo"))));
        ran = true;
    });
    // The queue is reached through service, so it has to be resumed before that pointer is reset.
    service->queue().setSuspended(false);
    service.reset();  // the owner lets go while the work is queued
    // The weak pointer does not keep the client alive, so it expires once the work has dropped the
    // last reference. That happens on the main thread, which needs the loop pumped.
    pumpUntil([&] { return ran.load() && weak.expired(); });
    EXPECT_EQ(standIn.requestsTo("/v1/echo").size(), 1u);
}

TEST_F(ZMServiceTest, ContactRecordsConvertBothWays) {
    // Mixes the shapes an entry can take: a numeric address book id, an empty last name, a phone
    // number with punctuation, capability names that are not known, and groups given by name, by
    // number and as a nested object.
    const Json entry = Json::parse(R"({"contact": {
        "id": "Bob", "network": "msn", "authorized": true,
        "presence": {"presenceState": 2, "presenceMessage": "Working"},
        "clientCapabilities": [{"clientCapability": "smiley"}, {"clientCapability": "voice"},
                               {"clientCapability": "contactsDisplayImage"},
                               {"clientCapability": "teleport"}],
        "addressbook": {"id": 17, "firstname": "Bob", "lastname": "", "nickname": "bobby",
                        "mobileno": "(555) 123-4567", "email": "bob@example.com",
                        "lastModified": 1262304000.5},
        "groups": [{"name": "Friends"}, {"group": 42}, {"name": ""}, {"group": {"name": "Work"}}]
    }})");
    const os::Dictionary info = ZMService::infoDictionaryForRawContact(
        entry, kZMContactInfoFlagPresence | kZMContactInfoFlagGroups);
    auto identity = info.valueFor(ZMServiceIdentityKey).getObjectAs<ZMIdentity>();
    ASSERT_TRUE(identity);
    // The identity is normalised on the way in: "Bob" on "msn" equals "bob" on network 2.
    EXPECT_TRUE(identity->isEqual(ZMIdentity("bob", 2)));
    EXPECT_EQ(info.valueFor(ZMServiceAuthorizedKey), os::Value(true));
    auto presence = info.valueFor(ZMServicePresenceKey).getObjectAs<ZMPresence>();
    ASSERT_TRUE(presence);
    EXPECT_TRUE(presence->isEqual(ZMPresence(2, "Working")));
    // The other two names in the entry set no bit and cause no failure, so a server may send new
    // capabilities.
    EXPECT_EQ(info.integerFor(ZMServiceCapabilitiesKey),
              int64_t{kZMClientCapabilitySmiley | kZMClientCapabilityVoice});
    EXPECT_EQ(info.stringFor(ZMServiceAddressBookIdKey), "17");
    EXPECT_EQ(info.stringFor(ZMServiceFirstNameKey), "Bob");
    // An empty string counts as absent, so the key is left out instead of being stored empty.
    EXPECT_FALSE(info.contains(ZMServiceLastNameKey));
    EXPECT_EQ(info.stringFor(ZMServiceNickNameKey), "bobby");
    auto mobile = info.valueFor(ZMServiceMobilePhoneKey).getObjectAs<ZMIdentity>();
    ASSERT_TRUE(mobile);
    // The national number gains a country code: "(555) 123-4567" becomes "+15551234567".
    EXPECT_TRUE(mobile->isEqual(ZMIdentity("+15551234567", 999)));
    EXPECT_FALSE(info.contains(ZMServiceHomePhoneKey));
    EXPECT_EQ(info.stringFor(ZMServiceEmailKey), "bob@example.com");
    EXPECT_EQ(info.valueFor(ZMServiceLastModifiedKey), os::Value(os::Date::fromUnix(1262304000.5)));
    // The order of the entry is kept, the number 42 becomes text, and the group with an empty name
    // is dropped, so four entries give three names.
    EXPECT_EQ(info.valueFor(ZMServiceGroupsKey), os::Value(os::Array{"Friends", "42", "Work"}));

    // Presence only with its flag; a contact without one is offline.
    EXPECT_FALSE(ZMService::infoDictionaryForRawContact(entry, 0).contains(ZMServicePresenceKey));
    auto offline = ZMService::infoDictionaryForRawContact(
                       Json::parse(R"({"contact": {"id": "carol"}})"), kZMContactInfoFlagPresence)
                       .valueFor(ZMServicePresenceKey)
                       .getObjectAs<ZMPresence>();
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->state(), -1);
    // A state past the 32-bit range names none: offline.
    for (const auto& [state, expected] : {std::pair{"1e20", -1}, {"-3e10", -1}, {"2.0", 2}}) {
        // These entries are not wrapped in "contact" and are accepted all the same. 1e20 and -3e10
        // lie outside the 32-bit range, whose lower end is about -2.1e9, while 2.0 is a whole
        // number and reads as 2.
        const auto presence =
            ZMService::infoDictionaryForRawContact(
                Json::parse(std::string(R"({"id": "dan", "presence": {"presenceState": )") + state +
                            "}}"),
                kZMContactInfoFlagPresence)
                .valueFor(ZMServicePresenceKey)
                .getObjectAs<ZMPresence>();
        ASSERT_TRUE(presence) << state;
        EXPECT_EQ(presence->state(), expected) << state;
    }

    const Json raw = ZMService::rawContactForInfoDictionary(
        os::Dictionary{{ZMServiceEmailKey, "e@x.test"},
                       {ZMServiceFirstNameKey, "Ann"},
                       {ZMServiceMobilePhoneKey, std::make_shared<ZMIdentity>("5551234567", 999)},
                       {ZMServiceGroupsKey, os::Array{"ignored"}}});
    // The text is compared whole, so key order counts: first name, phone, email, whatever order
    // the dictionary was written in. Groups are left out of the outgoing record.
    EXPECT_EQ(raw.dump(), R"({"firstname":"Ann","mobileno":"+15551234567","email":"e@x.test"})");
}

TEST_F(ZMServiceTest, HostResolution) {
    EXPECT_EQ(ZMService::ipAddressForHost("127.0.0.1"), std::optional<std::string>("127.0.0.1"));
    // The .invalid domain is reserved and never resolves, so this does not depend on the network
    // the test runs in.
    EXPECT_FALSE(ZMService::ipAddressForHost("host.invalid"));
    EXPECT_FALSE(ZMService::ipAddressForHost(""));
}

TEST_F(ZMServiceTest, ARelayAddressIsResolvedWithItsPortKept) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"127.0.0.1:8443", "127.0.0.1:8443"},
        {"localhost:443", "127.0.0.1:443"},
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1:65535", "127.0.0.1:65535"},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:80x", std::nullopt},
        {"127.0.0.1:1:2", std::nullopt},
        {"host.invalid:443", std::nullopt},
        {":443", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(ZMService::ipAddressForHostAndPort(address), expected) << address;
    }
}

TEST_F(ZMServiceTest, SessionLogCarriesNoSessionSecrets) {
    standIn.handle("POST", "/session", MessengerStandIn::Check::Cookies,
                   [&](const MessengerStandIn::ApiRequest&) {
                       return MessengerStandIn::Reply::json({{"sessionId", session.sessionId},
                                                             {"crumb", session.crumb},
                                                             {"server", standIn.host()}});
                   });
    // nlohmann's initializer list becomes an object because each element is a pair starting with a
    // string. The ordered variant keeps presenceState first, which the log check below relies on.
    const std::string body =
        Json{{"presenceState", 0}, {"token", alice.token}, {"crumb", session.crumb}}.dump();
    os::Error error;
    ASSERT_TRUE(service->fetchDictionaryForRequest(
        service->requestForUrlString(url("/session"), "POST", body), &error))
        << error.localizedDescription();
    const std::string log = logText();
    // These three finds come before the search for secrets: they prove that the URL, the request
    // body and the reply were logged, as the absence checks would also pass on an empty log.
    // Values are masked while the parameter names stay readable.
    EXPECT_NE(log.find(" : 200 : POST https://" + standIn.host() +
                       "/v1/session?c=********&sid=********&.rand="),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("==> {\"presenceState\":0,"), std::string::npos) << log;
    EXPECT_NE(log.find("<== {\"sessionId\":\"********\""), std::string::npos) << log;
    // Covers values from the URL, the cookies and both bodies, so masking only one of these places
    // would not be enough.
    for (const std::string& secret :
         {session.sessionId, session.crumb, alice.token, alice.z, alice.t, alice.password}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ZMServiceTest, ASendEndsWithinTheTimeOutHoweverTheServerStalls) {
    // Headers and a first byte, then nothing more.
    testsupport::ScriptedHttpServer stalled(
        testsupport::LoopbackHttpServer::Scheme::Https,
        testsupport::ScriptedHttpServer::trickle("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{",
                                                 "}"));
    service->setServer(stalled.hostAndPort());
    std::atomic<bool> done{false};
    os::Error error;
    // The fetch blocks, so it runs on a worker while the main thread moves the clock. The worker
    // writes error before it sets the atomic done, and the test reads it only after seeing done.
    service->addOperation([&](ZMService& client) {
        EXPECT_FALSE(client.fetchObjectForRequest(
            client.requestForUrlString(client.urlStringForPath("/echo")), &error));
        done = true;
    });
    // The connection must have begun before the clock is moved; otherwise the 30 seconds might be
    // counted from a later start.
    pumpUntil([&] { return stalled.connectionsStarted() == 1; });
    // One second short of the 30-second timeout the send must still be running; the next second
    // completes it. The first byte already received does not extend the limit.
    advance(std::chrono::seconds(29));
    EXPECT_FALSE(done.load());
    advance(std::chrono::seconds(1));
    pumpUntil([&] { return done.load(); });
    EXPECT_EQ(error.domain(), os::kURLErrorDomain);
    EXPECT_EQ(error.code(), os::kURLErrorTimedOut);
    EXPECT_EQ(stalled.connectionsStarted(), 1);  // a transport failure is not resent
}

TEST_F(ZMServiceTest, RedirectsToAnotherOriginAndOversizedRepliesAreErrors) {
    using Reply = MessengerStandIn::Reply;
    testsupport::LoopbackHttpServer other(testsupport::LoopbackHttpServer::Scheme::Https);
    // Answers with a valid reply, so a redirect that was followed would show up as a successful
    // fetch and as a recorded request.
    other.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    other.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    other.start();
    const std::string elsewhere = "https://localhost:" + std::to_string(other.port()) + "/v1/x";
    struct Case {
        const char* method;
        Reply reply;
        int code;  // an error of the platform's URL loading; 0: success
    };
    // The third case keeps the host and changes only https to http, which is already another
    // origin. The last two probe the length limit: one byte over fails, while a bracket, the
    // maximum less two spaces and a bracket make exactly the maximum and still parse as an empty
    // array.
    const Case cases[] = {
        {"POST", Reply::redirect(elsewhere, 307), os::kURLErrorRedirectRefused},
        {"GET", Reply::redirect(elsewhere, 302), os::kURLErrorRedirectRefused},
        {"GET", Reply::redirect("http://" + standIn.host() + "/v1/echo", 301),
         os::kURLErrorRedirectRefused},
        {"GET", Reply{200, std::string(kZMServiceMaximumReplyLength + 1, ' ')},
         os::kURLErrorDataLengthExceedsMaximum},
        {"GET", Reply{200, "[" + std::string(kZMServiceMaximumReplyLength - 2, ' ') + "]"}, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "/v1/moved" + std::to_string(++n);
        standIn.script(path, {c.reply});
        const auto request = service->requestForUrlString(service->baseUrl() + path.substr(3),
                                                          c.method, c.method[0] == 'P' ? "{}" : "");
        os::Error error;
        const bool fetched = service->fetchObjectForRequest(request, &error).has_value();
        SCOPED_TRACE(path);
        EXPECT_EQ(fetched, c.code == 0) << error.localizedDescription();
        if (c.code != 0) {
            EXPECT_EQ(error.domain(), os::kURLErrorDomain);
            EXPECT_EQ(error.code(), c.code);
        }
    }
    EXPECT_TRUE(other.requests().empty());
    // The session log keeps a few KiB of the long reply, no more.
    EXPECT_LT(logText().size(), 4 * kZMSessionLogBodyLimit);
}

TEST_F(ZMServiceTest, ASessionRecordIsSetWhole) {
    const os::Dictionary first{{"srv", "m1.test"}, {"sid", "sid1"}, {"seq", 1}, {"crumb", "c1"}};
    const os::Dictionary second{{"srv", "m2.test"}, {"sid", "sid2"}, {"seq", 2}, {"crumb", "c2"}};
    // Must come before the reader starts, or it would see the fixture's own session and count it
    // as torn.
    service->setSessionInfo(first);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            // A record mixing fields of both, such as the server of one with the sequence of the
            // other, equals neither and is counted.
            const auto info = service->sessionInfo();
            if (!info || (*info != first && *info != second)) {
                ++torn;
            }
            const std::string url = service->urlStringForPath("/x");
            // The server and the session id in one URL must stem from the same record. The two
            // tests disagree exactly when one part is from the first record and the other is not.
            if ((url.find("m1.test") != std::string::npos) !=
                (url.find("sid=sid1") != std::string::npos)) {
                ++torn;
            }
        }
    });
    for (int i = 0; i < 20000; ++i) {
        // Even steps set the second record, so the very first step already changes the one in
        // place, and each later step swaps them again.
        service->setSessionInfo(i % 2 ? first : second);
    }
    // The reader uses locals of this test by reference, so it is stopped and joined before the
    // count is read and before they go out of scope.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace

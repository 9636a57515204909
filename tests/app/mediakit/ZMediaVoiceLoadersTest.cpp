// The voice account's loaders and the call-record loader against a
// loopback HTTPS server of the test's own, the bundle's server table
// pointing at it: what they send, the reissue rule, and every fault they
// must turn into an error without losing what they had.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>

#include "app/mediakit/ZMediaCallRecordLoader.h"
#include "app/mediakit/ZMediaConfigurationLoaders.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/UserDefaults.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/OsFixture.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using testsupport::LoopbackHttpServer;

// Runs the call-record, voicemail and call-forwarding loaders against a loopback HTTPS server and
// checks both ends: the requests that arrived and what the loader made of the replies. A test
// registers its handlers, then calls start(), which brings the server up and writes the table that
// sends the voice hosts to it. It then starts a load and pumps until the loader is idle or the
// awaited notifications are in. Call records come back through the delegate, kept by the recorder
// here, while the other two loaders answer with notifications gathered by watch().
class Recorder : public ZMediaCallRecordLoaderDelegate {
  public:
    void recordLoaderWillBeginUpdatingCallRecords(const std::string& m) override {
        methods.push_back(m);
    }
    void recordLoaderDidUpdateCallRecords(const std::vector<ZMediaCallRecord>& r) override {
        // The list is replaced and not appended to, so after a failed load it still shows the last
        // good one.
        records = r;
        ++updates;
    }
    void recordLoaderDidFailUpdatingCallRecords(const os::Error& e) override {
        errors.push_back(e);
    }
    std::vector<std::string> methods;
    std::vector<ZMediaCallRecord> records;
    // Counted apart from the records, so that an update with an empty list can be told from no
    // update.
    int updates = 0;
    std::vector<os::Error> errors;
};

class ZMediaVoiceLoadersTest : public testsupport::OsFixture {
  protected:
    // The server is only created here, not started, which leaves each test room to register its
    // handlers before start().
    void SetUp() override {
        OsFixture::SetUp();
        server = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Scheme::Https);
    }
    void TearDown() override {
        server->stop();
        // The resource path points at the bundle directory written by start(), so it is reset
        // before the base fixture is torn down.
        os::Bundle::setMainResourcePath("");
        OsFixture::TearDown();
    }
    // The server table pointing every voice host at the loopback server.
    void start() {
        // The server runs before its address is read, since that address goes into the table. A
        // failed ASSERT in here ends only this function and not the test that called it.
        server->start();
        const std::string bundle = root + "/bundle";
        ASSERT_TRUE(os::ensureDirectory(bundle));
        const std::string at = server->hostAndPort();
        ASSERT_TRUE(os::writeFileAtomically(bundle + "/URLs.strings",
                                            "\"calllog.voice.zelvo.com\" = \"" + at +
                                                "\";\n\"webvoice.zelvo.com\" = \"" + at +
                                                "\";\n\"VoiceServiceDomain\" = \"127.0.0.1\";\n"));
        os::Bundle::setMainResourcePath(bundle);
    }
    ZMediaVoiceCredentialSource credentials() {
        // The first cookie carries attributes on purpose: from "zz; path=/; domain=.x" only "zz"
        // may reach the request, as "Z=zz; T=tt".
        return [] { return ZMediaVoiceCredentials{"alice", "zz; path=/; domain=.x", "tt"}; };
    }
    // The notifications of that name posted while `run` runs and its load ends.
    void watch(const char* name, std::vector<os::Dictionary>* into) {
        // The observer keeps a bare pointer to the caller's vector, so that vector must be alive
        // whenever the name is posted. The tokens are kept in the fixture, so observing goes on
        // after watch() returns.
        tokens.push_back(os::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [into](const os::Notification& n) { into->push_back(n.userInfo); }));
    }

    std::unique_ptr<LoopbackHttpServer> server;
    std::vector<os::ObserverToken> tokens;
};

// Builds an error reply whose URL carries a new session id. The id is put in as it stands, so
// callers pass it already percent-encoded.
std::string reissue(const std::string& id) {
    return R"({"result":null,"error":{"code":"Client.ClientRedirect.SessionIdReissue",)"
           R"("message":"m","detail":{"url":"https://h/ws?wssid=)" +
           id + R"("}}})";
}

TEST_F(ZMediaVoiceLoadersTest, AReissueIsFollowedAndTheirNumberIsCapped) {
    // Atomic because the handler reads them on a server thread while the test sets them on its
    // own.
    std::atomic<int> given{0};
    std::atomic<int> toGive{1};
    server->server().Post("/ws/archiveretrieval/v1/jsonrpc", [&](const httplib::Request& req,
                                                                 httplib::Response& res) {
        // The server lists requests by itself, as the counts in the last test show for a GET
        // handler without this call; it is needed here for the body.
        server->recordBody(req);
        // Hands out toGive reissues, then the real reply. With toGive at 1, the first request gets
        // "id%2B1" and the second gets the record.
        if (given < toGive) {
            res.set_content(reissue("id%2B" + std::to_string(++given)), "application/json");
            return;
        }
        res.set_content(
            R"({"result":{"message":[{"msgId":"1","record":["4^$bob^$5^$alice^$15^$100^$16003^$MISSED"]}]},"error":null})",
            "application/json");
    });
    start();
    Recorder recorder;
    ZMediaCallRecordLoader loader(credentials(), &recorder);
    loader.loadCallRecordsWithLimit(20);
    ASSERT_TRUE(pumpUntil([&] { return !loader.isLoading(); }));
    ASSERT_EQ(recorder.updates, 1);
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0].recordType(), ZMediaCallRecord::Missed);
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "wssid=");
    // The id must travel exactly as it came: decoding it would send "id+1", where a plus sign can
    // be read as a space.
    EXPECT_EQ(requests[1].query, "wssid=id%2B1");
    EXPECT_EQ(requests[1].header("Cookie"), "Z=zz; T=tt");
    EXPECT_EQ(requests[1].header("User-Agent"), "ZelvoVoice/0.1");
    // Following a reissue repeats the same request body; only the session id in the query changes.
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_NE(requests[0].body.find(R"("listMsgNum":"20")"), std::string::npos);

    // Three in a row: two are followed, the third is an error.
    server->clearRequests();
    // The counter starts again at 0, so requests one to three each get a reissue. The loader gives
    // up on the third, and no fourth request is made.
    given = 0;
    toGive = 3;
    loader.loadCallRecordSinceDate(50);
    ASSERT_TRUE(pumpUntil([&] { return !loader.isLoading(); }));
    EXPECT_EQ(server->requests().size(), 3u);
    ASSERT_EQ(recorder.errors.size(), 1u);
    // The code is the HTTP status, here 200, although the load failed: the fault was in the body
    // and not in the transfer.
    EXPECT_EQ(recorder.errors[0].code(), 200);
    EXPECT_EQ(recorder.records.size(), 1u) << "the list stays as it was";
    // One entry for each load and not for each request, so followed reissues do not announce a new
    // beginning to the delegate.
    EXPECT_EQ(recorder.methods, (std::vector<std::string>{"ListMessages", "SearchMessages"}));
}

TEST_F(ZMediaVoiceLoadersTest, CallLogFaultsAreErrorsThatLeaveTheRecords) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        int64_t code;
        const char* reason;
    };
    // The brackets are balanced, 100,000 each way, so the text is well-formed JSON and is turned
    // down for its depth alone. A parser that recursed without a limit could run out of stack on
    // it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The error code is the HTTP status in every row, and the reason is the server's message where
    // one can be read. In the last row the error is a list and not an object, so the reason is
    // empty.
    const Case cases[] = {
        {"a server error", 500, R"({"result":null,"error":{"code":"Server","message":"down"}})",
         500, "down"},
        {"no JSON", 200, "<html>", 200, "the reply is not a JSON object"},
        {"a result of another form", 200, R"({"result":{"message":"x"}})", 200,
         "the reply holds no list of records"},
        {"a truncated reply", 200, R"({"result":{"message":[{"msgId":"1","rec)", 200,
         "the reply is not a JSON object"},
        {"a result nested 100,000 deep", 200, R"({"result":)" + deep + "}", 200,
         "the reply nests too deep"},
        {"an error nested 100,000 deep", 500, R"({"error":{"code":"S","message":)" + deep + "}}",
         500, "the reply nests too deep"},
        {"an error of another form", 500, R"({"error":["Server","down"]})", 500, ""},
    };
    std::atomic<size_t> index{0};
    server->server().Post("/ws/archiveretrieval/v1/jsonrpc",
                          [&](const httplib::Request&, httplib::Response& res) {
                              res.status = cases[index].status;
                              res.set_content(cases[index].body, "application/json");
                          });
    start();
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Set before the load starts, so the handler answers with this row's status and body.
        index = i;
        // A new recorder and loader for each row keep one row's errors out of the next row's
        // counts.
        Recorder recorder;
        ZMediaCallRecordLoader loader(credentials(), &recorder);
        loader.loadCallRecordsWithLimit(20);
        ASSERT_TRUE(pumpUntil([&] { return !loader.isLoading(); })) << cases[i].what;
        ASSERT_EQ(recorder.errors.size(), 1u) << cases[i].what;
        EXPECT_EQ(recorder.errors[0].code(), cases[i].code) << cases[i].what;
        EXPECT_EQ(recorder.errors[0].localizedFailureReason(), cases[i].reason) << cases[i].what;
        EXPECT_EQ(recorder.updates, 0) << cases[i].what;
    }
    // Nobody listening: code 0.
    server->stop();
    Recorder recorder;
    ZMediaCallRecordLoader loader(credentials(), &recorder);
    loader.loadCallRecordsWithLimit(20);
    ASSERT_TRUE(pumpUntil([&] { return !loader.isLoading(); }));
    ASSERT_EQ(recorder.errors.size(), 1u);
    // With no reply there is no HTTP status to pass on.
    EXPECT_EQ(recorder.errors[0].code(), 0);
}

TEST_F(ZMediaVoiceLoadersTest, AFetchWithoutAChoiceChoosesTheUsersAddressThroughTheCrumb) {
    // The locale decides the last field of the POST body: the region GB is sent as "pl=UK".
    testsupport::ScopedEnvironment locale({{"LC_ALL", "en_GB.UTF-8"}});
    server->server().Get(
        "/go/voicelogs/api/xml", [](const httplib::Request&, httplib::Response& res) {
            // Neither address is selected, so the loader must choose one itself, and takes the one
            // whose part before the @ is the user name, alice. The crumb is escaped in the XML and
            // reads "c&1" once parsed.
            res.set_content(
                "<response result=\"0\"><crumb>c&amp;1</crumb><vmdest>"
                "<email selected=\"false\">alice@zelvo.test</email>"
                "<email selected=\"false\">voice+alice@zelvo.test</email></vmdest></response>",
                "text/xml");
        });
    server->server().Post(
        "/go/voicelogs/api/xml", [&](const httplib::Request& req, httplib::Response& res) {
            server->recordBody(req);
            // This reply lists one address where the first listed two, so the final count of one
            // shows that the loader took over the reply to its own change.
            res.set_content(
                "<response result=\"0\"><vmdest><email selected=\"true\">alice@zelvo.test"
                "</email></vmdest></response>",
                "text/xml");
        });
    start();
    std::vector<os::Dictionary> changed;
    std::vector<os::Dictionary> errors;
    watch(kZMVoicemailConfigChangedNotification, &changed);
    watch(kZMVoicemailConfigErrorNotification, &errors);
    ZMediaVoicemailConfigurationLoader loader(credentials());
    loader.refreshSettingsFromServer();
    // An error ends the wait as well, so a failed run is reported by the next check instead of by
    // a timeout.
    ASSERT_TRUE(pumpUntil([&] { return changed.size() == 2 || !errors.empty(); }));
    EXPECT_TRUE(errors.empty());
    const auto requests = server->requests();
    // The POST comes last, straight after a GET, because it cannot be built without a crumb.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[2].method, "POST");
    // Values are form-encoded after parsing: the crumb "c&1" becomes "c%261", since a bare
    // ampersand would split the field, and the @ becomes "%40".
    EXPECT_EQ(requests[2].body, "crumb=c%261&em=alice%40zelvo.test&pl=UK");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[2].header("Cookie"), "Z=zz; T=tt");
    EXPECT_EQ(loader.emailAddresses().size(), 1u);

    os::Error invalid;
    // An address without an @ is refused on the spot with an error, before any request is made, so
    // the count stays at three.
    EXPECT_FALSE(loader.setSelectedEmailAddress("no-at-sign", "", &invalid));
    EXPECT_EQ(invalid.code(), 1005);
    EXPECT_EQ(server->requests().size(), 3u);
}

TEST_F(ZMediaVoiceLoadersTest, AFailedCrumbOrAFailedReplyChangesNothing) {
    // A result other than 0 refuses the crumb. It starts at -2 for the first save and is set to 0
    // for the second; atomic because the handler reads it on a server thread.
    std::atomic<int> crumbResult{-2};
    server->server().Get(
        "/callforward/justcrumb.php", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content("<response result=\"" + std::to_string(crumbResult.load()) +
                                "\"><crumb>k</crumb></response>",
                            "text/xml");
        });
    server->server().Post(
        "/callforward/api.php", [&](const httplib::Request& req, httplib::Response& res) {
            server->recordBody(req);
            // The reply fails with -5 yet still carries a forwarding status of "1". The loader has
            // to look at the result first, or it would take this status for the new setting.
            res.set_content(
                "<response result=\"-5\"><cfwd status=\"1\"><destination>x</destination>"
                "</cfwd></response>",
                "text/xml");
        });
    server->server().Get(
        "/callforward/api.php", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "https://evil-127.0.0.1/callforward/api.php");
        });
    start();
    std::vector<os::Dictionary> changed;
    std::vector<os::Dictionary> errors;
    watch(kZMCallForwardingChangedNotification, &changed);
    watch(kZMCallForwardingErrorNotification, &errors);
    ZMediaCallForwardingConfigurationLoader loader(credentials());

    // The crumb is refused: no POST.
    loader.saveCallForwardingFlag(true, "+1 408 555 1212");
    ASSERT_TRUE(pumpUntil([&] { return !loader.isLoading(); }));
    ASSERT_EQ(errors.size(), 1u);
    // A refused crumb and a refused change have codes of their own, 2002 here and 2005 below.
    EXPECT_EQ(errorOfNotification(errors[0])->code(), 2002);
    EXPECT_EQ(server->requests().size(), 1u);

    // The change is refused: its error, and no change.
    crumbResult = 0;
    loader.saveCallForwardingFlag(true, "+1 408 555 1212");
    ASSERT_TRUE(pumpUntil([&] { return !loader.isLoading(); }));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errorOfNotification(errors[1])->code(), 2005);
    EXPECT_TRUE(changed.empty());
    // The flag asked for was true, so it must not be taken over before the server has accepted it.
    EXPECT_FALSE(loader.forwardIncomingCalls());
    const auto requests = server->requests();
    // The count runs over both saves: the refused crumb, the accepted crumb and then the POST.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].query, "_method=set");
    // The number is cleared of its spaces but keeps its plus sign, which is then encoded: "+1 408
    // 555 1212" becomes "%2B14085551212".
    EXPECT_EQ(requests[2].body, "crumb=k&dest=%2B14085551212");

    // A redirect off the domain ends the read without a word.
    loader.refreshSettingsFromServer();
    ASSERT_TRUE(pumpUntil([&] { return !loader.isLoading(); }));
    // Still the two errors from the saves, so the read added none.
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_TRUE(changed.empty());
}

}  // namespace

// The stand-in's voice services over HTTPS, with the SIP proxy reporting
// the calls it relays to the call log: plain SIP clients of the test call
// each other; the pages are read and changed as the media kit does, the
// crumb first. Time on the manual clock.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <mutex>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "app/mediakit/KLFeaturesManager.h"
#include "platform/os/URLConnection.h"
#include "platform/sip/Builders.h"
#include "platform/sip/StreamFramer.h"
#include "tests/tools/network/sip/SipTestSupport.h"
#include "tools/network/common/SipPeer.h"
#include "tools/network/voice/VoiceRoutes.h"
#include "tools/network/voice/VoiceService.h"
#include "tools/network/voice/VoiceStore.h"
#include "tools/network/web/WebServer.h"

namespace {

using Json = nlohmann::json;
using siptest::answer;

// Joins the SIP proxy and the web pages over one voice store. The proxy asks the store, through
// the accounts' hooks, who owns a number and where a user forwards, and hands it each ended call;
// the pages read and change the same store over HTTPS. A test can therefore act on one side, with
// SIP clients, and check on the other, with send().
class VoiceServiceTest : public siptest::SipServiceFixture {
  protected:
    void SetUp() override {
        testsupport::OsFixture::SetUp();
        // The test's HTTPS client ends its TLS session on a connection the
        // server may have closed already: that must not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        std::string error;
        voice = network::VoiceStore::open(root + "/voice", &error);
        ASSERT_TRUE(voice) << error;
        // Installed before startSip(), which brings up the proxy that uses these hooks. They
        // capture the fixture and look up its members when called, not now.
        accountsHook = [this](network::SipAccounts& a) {
            a.callEnded = [this](const network::NetworkCall& c) {
                // Runs when the proxy reports a call, so a record the store refuses fails the test
                // here and not only later through a missing line in the log.
                EXPECT_TRUE(voice->recordCall(c));
            };
            a.numberOwner = [this](const std::string& n) { return voice->numberOwner(n); };
            // What the store says, but where the test has written a
            // forwarding past the store's checks (as a file of before them).
            a.forwarding = [this](const std::string& u) -> std::optional<std::string> {
                // The proxy may ask on its own thread while a test replaces the map. Whoever
                // changes `written` must let go of this mutex before waiting for a call.
                std::lock_guard lock(writtenMutex);
                const auto it = written.find(u);
                return it != written.end() ? std::optional(it->second) : voice->forwardedTo(u);
            };
            // `pages` is still null when this is installed, as it needs the routes that startSip()
            // sets up. That holds because no client subscribes before SetUp() has finished.
            a.billing = [this](const std::string& u) { return pages->accountInformation(u); };
        };
        startSip(root);
        pages = std::make_unique<network::VoiceRoutes>(*voice, *routes, nullptr);
        web = std::make_unique<network::WebServer>(*certificate, nullptr);
        // The routes are all added before the server starts, so no request can meet a half-filled
        // table.
        for (auto& r : pages->routes()) {
            web->add(std::move(r));
        }
        // Port 0 lets the system pick a free port. Tests must ask web->port() for it.
        ASSERT_TRUE(web->start("127.0.0.1", 0, &error)) << error;
    }
    void TearDown() override {
        // The web server stops first, since its pages work on the SIP side's routes and on the
        // store.
        web->stop();
        stopSip();
        OsFixture::TearDown();
    }

    struct Answer {
        int status = 0;
        std::string body;
    };
    // A request of the user's session (no cookies for an empty user).
    Answer send(const std::string& user, const std::string& method, const std::string& path,
                const std::string& body = "", const std::string& type = "") {
        // Each request has a client and a connection of its own, so nothing but the cookies ties
        // two requests together. The certificate is the test's own, hence no verification.
        httplib::SSLClient client("127.0.0.1", web->port());
        client.enable_server_certificate_verification(false);
        httplib::Headers headers;
        if (!user.empty()) {
            // The user must be one the routes know, because the credentials are used without a
            // check.
            const auto c = routes->credentials(user);
            headers.emplace("Cookie", "Z=" + c->z + "; T=" + c->t);
        }
        auto r =
            method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, type);
        // With no answer at all the status is 0, which no HTTP answer has, so a check of the
        // status fails plainly. A GET ignores the body and the type.
        return r ? Answer{r->status, r->body} : Answer{};
    }
    std::string crumbOf(const std::string& xml) {
        // 7 is the length of the opening tag. In "<crumb>abc</crumb>" the value starts at 7 and
        // the closing tag at 10, so 3 characters are taken. The page must contain the element, as
        // a missing one is not noticed here.
        const size_t a = xml.find("<crumb>") + 7;
        return xml.substr(a, xml.find("</crumb>") - a);
    }
    int resultOf(const std::string& xml) {
        // 8 is the length of the text searched for. For result="-4" at the start of a text, the
        // number runs from 8 up to the quote at 10, and stoi() keeps its sign. An attribute that
        // is no number makes stoi() throw.
        const size_t a = xml.find("result=\"") + 8;
        return std::stoi(xml.substr(a, xml.find('"', a) - a));
    }
    // The user's call log: the first request is answered with a reissue,
    // which is followed once.
    Json callLog(const std::string& user) {
        const std::string rpc =
            R"({"id":"","method":"ListMessages","params":[{"fid":"CallLogs","listMsgNum":"20"}]})";
        // The session id is left empty on purpose: the server answers with an error whose detail
        // holds the address to ask again, with a valid id in it.
        const Answer first =
            send(user, "POST", "/ws/archiveretrieval/v1/jsonrpc?wssid=", rpc, "application/json");
        const Json reissue = Json::parse(first.body, nullptr, false);
        EXPECT_EQ(reissue["error"]["code"], "Client.ClientRedirect.SessionIdReissue");
        const std::string url = reissue["error"]["detail"]["url"];
        const Answer second =
            send(user, "POST", url.substr(url.find("/ws/")), rpc, "application/json");
        EXPECT_EQ(second.status, 200);
        return Json::parse(second.body, nullptr, false)["result"]["message"];
    }

    // The pages refer to the store and the web server holds the pages' routes. Declared in this
    // order, they are destroyed in the reverse one, users before what they use.
    std::unique_ptr<network::VoiceStore> voice;
    std::unique_ptr<network::VoiceRoutes> pages;
    std::unique_ptr<network::WebServer> web;
    std::mutex writtenMutex;
    // Forwardings by user that take the place of the store's, each with the number as its value. A
    // user without an entry gets the store's answer.
    std::map<std::string, std::string> written;
};

// The BYE of the call that `invite` opened, from its caller (`byCaller`)
// or from the callee that answered with `calleeTag`.
sip::Message byeOf(const sip::Message& invite, const std::string& calleeTag, bool byCaller) {
    sip::NameAddr caller = *invite.from();
    sip::NameAddr callee = *invite.to();
    // The INVITE as its caller sent it has no tag for the callee, who adds one in the answer.
    // Without that tag the BYE would not belong to the answered call.
    callee.setTag(calleeTag);
    // The request goes to the other party. For a call from bob that alice ends, byCaller is false,
    // so the BYE is addressed to bob, with alice in From and bob in To.
    sip::Message bye = sip::Message::request("BYE", byCaller ? callee.uri : caller.uri);
    sip::Via via;
    via.host = "127.0.0.1";
    via.port = 5062;
    // A new branch makes the BYE a transaction of its own, apart from the INVITE's.
    via.setBranch(sip::newBranch());
    bye.setVias({via});
    bye.setFrom(byCaller ? caller : callee);
    bye.setTo(byCaller ? callee : caller);
    bye.setCallId(invite.callId());
    bye.setCSeq(2, "BYE");
    bye.setMaxForwards(70);
    return bye;
}

// Fields of a record text, by field id.
std::map<std::string, std::string> fields(const Json& message) {
    const std::string text = message["record"][0];
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t at = text.find("^$", start);
        // For the last piece `at` is npos, and the huge length that results makes substr() take
        // the rest of the text. "4^$bob^$5^$alice" gives the pieces 4, bob, 5, alice, and so the
        // fields 4 = bob and 5 = alice.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            break;
        }
        start = at + 2;
    }
    std::map<std::string, std::string> out;
    // Pieces are taken in pairs, and a last one without a partner, such as the empty piece after a
    // closing separator, is dropped.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        out[parts[i]] = parts[i + 1];
    }
    return out;
}

TEST_F(VoiceServiceTest, TheCallLogListsAnAnsweredAndAMissedCallOnEachSide) {
    auto alice = client("alice");
    auto bob = client("bob");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    ASSERT_NO_FATAL_FAILURE(signIn(*bob));

    // Missed: bob is busy.
    sip::Message missed = alice->request("INVITE", address("bob"));
    ASSERT_TRUE(alice->send(missed));
    const auto ringing = bob->next();
    ASSERT_TRUE(ringing);
    ASSERT_TRUE(bob->send(answer(*ringing, 486)));
    // The busy answer must reach alice before the clock moves on, so that the two calls get
    // different times and a fixed order in the log.
    EXPECT_EQ(alice->next()->statusCode(), 486);
    // The proxy acknowledges the failure downstream itself.
    EXPECT_EQ(bob->next()->methodName(), "ACK");

    // Answered, 65 s long, hung up by alice.
    advance(std::chrono::seconds(10));
    sip::Message invite = bob->request("INVITE", address("alice"));
    ASSERT_TRUE(invite.setBody("application/sdp", "v=0\r\nm=audio 4000 RTP/AVP 0\r\n"));
    ASSERT_TRUE(bob->send(invite));
    const auto incoming = alice->next();
    ASSERT_TRUE(incoming);
    ASSERT_TRUE(alice->send(answer(*incoming, 200, "alicetag")));
    EXPECT_EQ(bob->next()->statusCode(), 200);
    // The manual clock moves only here between the 200 and the BYE, so the logged duration is
    // exactly 65 and the real speed of the test does not matter.
    advance(std::chrono::seconds(65));
    // Alice was called, so byCaller is false and the BYE carries the tag she answered with.
    ASSERT_TRUE(alice->send(byeOf(invite, "alicetag", false)));
    const auto byeAtBob = bob->next();
    ASSERT_TRUE(byeAtBob);
    ASSERT_TRUE(bob->send(answer(*byeAtBob, 200)));
    EXPECT_EQ(alice->next()->statusCode(), 200);

    struct Line {
        const char* caller;
        const char* callee;
        const char* event;
        const char* duration;
    };
    // The newest call comes first: the answered one was made 10 s after the missed one. A single
    // missed call reads differently on each side, OUTGOING with duration 0 for alice, who made it,
    // and MISSED for bob.
    const std::pair<const char*, std::vector<Line>> logs[] = {
        {"alice", {{"bob", "alice", "INCOMING", "65"}, {"alice", "bob", "OUTGOING", "0"}}},
        {"bob", {{"bob", "alice", "OUTGOING", "65"}, {"alice", "bob", "MISSED", "0"}}},
    };
    for (const auto& [user, lines] : logs) {
        const Json messages = callLog(user);
        ASSERT_EQ(messages.size(), lines.size()) << user;
        for (size_t i = 0; i < lines.size(); ++i) {
            // A copy that is not const, as operator[] needs. A field that is absent reads as an
            // empty string and so fails the comparison.
            auto f = fields(messages[i]);
            EXPECT_EQ(f["4"], lines[i].caller) << user << i;
            EXPECT_EQ(f["5"], lines[i].callee) << user << i;
            EXPECT_EQ(f["16003"], lines[i].event) << user << i;
            EXPECT_EQ(f["16002"], lines[i].duration) << user << i;
            EXPECT_EQ(f["16004"], "PC2PC") << user << i;
        }
    }
    // Without the cookies of a user there is no call log.
    EXPECT_EQ(send("", "POST", "/ws/archiveretrieval/v1/jsonrpc?wssid=x", "{}", "application/json")
                  .status,
              401);
}

TEST_F(VoiceServiceTest, AWrongCallLogSessionIdKeepsTheCurrentOneAndDeepBodiesAreRefused) {
    const std::string rpc =
        R"({"id":"","method":"ListMessages","params":[{"fid":"CallLogs","listMsgNum":"20"}]})";
    // Returns the session id that the server's redirect offers. It may only be used with an id the
    // server turns down, since an accepted request has no address to cut the id from.
    const auto reissued = [&](const std::string& wssid) {
        const Answer a = send("alice", "POST", "/ws/archiveretrieval/v1/jsonrpc?wssid=" + wssid,
                              rpc, "application/json");
        const Json error = Json::parse(a.body, nullptr, false)["error"];
        const std::string url = error["detail"].value("url", "");
        return url.substr(url.find("wssid=") + 6);
    };
    const std::string current = reissued("");
    ASSERT_FALSE(current.empty());
    // Another client of hers with a stale id is given the same one, and the
    // first goes on with it.
    EXPECT_EQ(reissued("stale"), current);
    const Answer first = send("alice", "POST", "/ws/archiveretrieval/v1/jsonrpc?wssid=" + current,
                              rpc, "application/json");
    EXPECT_EQ(first.status, 200);

    // A body nested past the bound is no request, and nothing of it comes back.
    const std::string deepId = std::string(8000, '[') + std::string(8000, ']');
    const Answer deep =
        send("alice", "POST", "/ws/archiveretrieval/v1/jsonrpc?wssid=" + current,
             R"({"id":)" + deepId + R"(,"method":"ListMessages","params":[{"fid":"CallLogs"}]})",
             "application/json");
    EXPECT_EQ(deep.status, 400);
    // A JSON-RPC answer normally repeats the request's id. The deep value sits in the id, so a run
    // of brackets in the answer would show that it had been copied back.
    EXPECT_EQ(deep.body.find("[[[["), std::string::npos);
}

// A call to a telephone number of a user's reaches that user; each side's
// log shows a phone call: to the number dialled on the caller's, from the
// caller's own number on the callee's. A number nobody has reaches nobody.
TEST_F(VoiceServiceTest, ACallLogRequestNestedTooDeepIsRefused) {
    const std::string rpc = R"({"id":"","method":"ListMessages","params":[{"fid":"CallLogs"}]})";
    const Answer first =
        send("alice", "POST", "/ws/archiveretrieval/v1/jsonrpc?wssid=", rpc, "application/json");
    const std::string url = Json::parse(first.body, nullptr, false)["error"]["detail"]["url"];
    // The path keeps the session id issued, so the requests below get past the session check and
    // are judged by their bodies.
    const std::string path = url.substr(url.find("/ws/"));
    // Under the route's size cap, each nested deep in another member.
    const std::string deep = std::string(8000, '[') + std::string(8000, ']');
    // One body is deep in the id, which the server reads, the other in a member `x` inside the
    // parameters, so the bound has to hold for the whole body and not just for the known members.
    const std::string bodies[] = {
        R"({"id":)" + deep + R"(,"method":"ListMessages","params":[{"fid":"CallLogs"}]})",
        R"({"id":"","method":"ListMessages","params":[{"fid":"CallLogs","x":)" + deep + "}]}",
    };
    for (const auto& body : bodies) {
        const Answer refused = send("alice", "POST", path, body, "application/json");
        // The message shows only the first 80 characters, as an answer that did repeat the body
        // would flood the output with brackets.
        EXPECT_EQ(refused.status, 400) << refused.body.substr(0, 80);
        EXPECT_EQ(refused.body.find("[[["), std::string::npos);
    }
    // The same path still serves a proper request, so the refusals have not used up the session
    // id.
    EXPECT_EQ(send("alice", "POST", path, rpc, "application/json").status, 200);
}

TEST_F(VoiceServiceTest, ACallToAUsersNumberReachesThemAndIsLoggedAsAPhoneCall) {
    ASSERT_TRUE(voice->addNumber("alice", "+14085550100"));
    ASSERT_TRUE(voice->addNumber("bob", "+14085550199"));
    auto alice = client("alice");
    auto bob = client("bob");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    ASSERT_NO_FATAL_FAILURE(signIn(*bob));
    const std::string at = "@127.0.0.1:" + std::to_string(sip->port());

    // This number is given to neither user, unlike the two added above, so the proxy has nobody to
    // ring and answers 404.
    ASSERT_TRUE(alice->send(alice->request("INVITE", "sip:+14085550111" + at)));
    const auto nobody = alice->next();
    ASSERT_TRUE(nobody);
    EXPECT_EQ(nobody->statusCode(), 404);

    sip::Message invite = alice->request("INVITE", "sip:+14085550199" + at);
    ASSERT_TRUE(invite.setBody("application/sdp", "v=0\r\nm=audio 4000 RTP/AVP 0\r\n"));
    ASSERT_TRUE(alice->send(invite));
    const auto incoming = bob->next();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->methodName(), "INVITE");
    // The same Call-ID on both sides shows that bob got alice's own call, found by the owner of
    // the number, and not a new one made for him.
    EXPECT_EQ(incoming->callId(), invite.callId());
    ASSERT_TRUE(bob->send(answer(*incoming, 200, "bobtag")));
    EXPECT_EQ(alice->next()->statusCode(), 200);
    advance(std::chrono::seconds(30));
    // The caller hangs up this time, so From is alice, and bob's tag goes into To.
    ASSERT_TRUE(alice->send(byeOf(invite, "bobtag", true)));
    const auto byeAtBob = bob->next();
    ASSERT_TRUE(byeAtBob);
    EXPECT_EQ(byeAtBob->methodName(), "BYE");
    ASSERT_TRUE(bob->send(answer(*byeAtBob, 200)));
    EXPECT_EQ(alice->next()->statusCode(), 200);

    struct Line {
        const char* user;
        const char* caller;
        const char* callee;
        const char* event;
        const char* kind;
    };
    // Each side sees the other as a number: alice the one she dialled, bob the one alice owns.
    // Each side sees itself by its user name.
    const Line lines[] = {
        {"alice", "alice", "+14085550199", "OUTGOING", "PC2PSTN"},
        {"bob", "+14085550100", "bob", "INCOMING", "PSTN2PC"},
    };
    for (const Line& line : lines) {
        const Json messages = callLog(line.user);
        // Just one line each, so the attempt that ended in 404 has left nothing in alice's log.
        ASSERT_EQ(messages.size(), 1u) << line.user;
        auto f = fields(messages[0]);
        EXPECT_EQ(f["4"], line.caller) << line.user;
        EXPECT_EQ(f["5"], line.callee) << line.user;
        EXPECT_EQ(f["16003"], line.event) << line.user;
        EXPECT_EQ(f["16004"], line.kind) << line.user;
        EXPECT_EQ(f["16002"], "30") << line.user;
        EXPECT_EQ(f.count("16005"), 0u) << line.user;
    }
}

TEST_F(VoiceServiceTest, ACallThatLeftTheNetworkIsLoggedOnTheCallersSideAlone) {
    // The callee is left empty and only the number is set, which is how a call to someone outside
    // the network is recorded.
    network::NetworkCall call;
    call.caller = "alice";
    call.number = "15551234567";
    call.answered = true;
    call.seconds = 12;
    ASSERT_TRUE(voice->recordCall(call));
    const auto lines = voice->calls("alice", 10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].callee, "15551234567");
    EXPECT_EQ(lines[0].kind, "PC2PSTN");
    EXPECT_EQ(lines[0].duration, 12);
    // The empty callee must not be taken for a user whose name is empty and given a log line of
    // its own.
    EXPECT_TRUE(voice->calls("", 10).empty());
}

TEST_F(VoiceServiceTest, TheFeaturesFeedTurnsTelephoneCallingOffAndOn) {
    for (bool on : {false, true}) {
        ASSERT_TRUE(voice->setPhoneCalling(on));
        // Asked without cookies: the feed is the same for everybody and has to be readable before
        // a sign-in.
        const Answer feed = send("", "GET", "/zcontent/?feature=0&os=ios&ver=0&fmt=2.0");
        EXPECT_EQ(feed.status, 200);
        EXPECT_NE(feed.body.find(std::string("<pstn enabled=\"") + (on ? "1" : "0") + "\"/>"),
                  std::string::npos)
            << feed.body;
    }
}

// The client's features manager reads the same feed from the stand-in.
TEST_F(VoiceServiceTest, TheFeaturesFeedTurnsTheClientsPhoneCallsOffAndOn) {
    os::URLConnection::setAdditionalTrustedCertificates(certificate->certificatePEM(), false);
    KLFeaturesManager manager;
    manager.setContentServer("127.0.0.1:" + std::to_string(web->port()));
    // Each value differs from the one before, so a manager that kept its old answer would be
    // noticed. The last step shows that the calls can be turned off again after they were on.
    for (bool on : {false, true, false}) {
        ASSERT_TRUE(voice->setPhoneCalling(on));
        manager.updateFeatures();
        ASSERT_TRUE(pumpUntil([&] { return !manager.isUpdating(); }));
        // -1 has every bit set and -2 every bit but the lowest, so turning telephone calls off
        // clears that one bit and leaves the others alone.
        EXPECT_EQ(manager.features(), on ? -1 : -2) << on;
    }
    os::URLConnection::setAdditionalTrustedCertificates("");
}

TEST_F(VoiceServiceTest, ChangesNeedACrumbOfTheUserAndGiveTheirResultCodes) {
    ASSERT_TRUE(voice->addNumber("alice", "+14085550100"));
    const std::string form = "application/x-www-form-urlencoded";
    // Fetches a new crumb at each use, because one that has been accepted cannot be given again.
    auto crumb = [&](const char* path) { return crumbOf(send("alice", "GET", path).body); };
    struct Case {
        const char* what;
        const char* crumbPage;
        const char* path;
        std::string body;  // after "crumb=<crumb>"
        int result;
    };
    // The order counts. The chosen voicemail language comes after the refused ones, and the
    // forwarding case needs alice to have no balance yet, which changes only after this loop.
    const Case cases[] = {
        {"voicemail: a language not known", "/go/voicelogs/api/xml", "/go/voicelogs/api/xml",
         "&em=alice%40zelvo.test&pl=XX", -1},
        {"voicemail: an address not offered", "/go/voicelogs/api/xml", "/go/voicelogs/api/xml",
         "&em=mallory%40zelvo.test&pl=US", -2},
        {"voicemail: chosen", "/go/voicelogs/api/xml", "/go/voicelogs/api/xml",
         "&em=alice%40zelvo.test&pl=UK", 0},
        {"forwarding: no balance", "/callforward/justcrumb.php", "/callforward/api.php?_method=set",
         "&dest=%2B14085551212", -4},
    };
    for (const Case& c : cases) {
        const Answer a =
            send("alice", "POST", c.path, "crumb=" + crumb(c.crumbPage) + c.body, form);
        // A refused change is still an HTTP 200. The outcome stands only in the result attribute
        // of the body.
        EXPECT_EQ(a.status, 200) << c.what;
        EXPECT_EQ(resultOf(a.body), c.result) << c.what << ": " << a.body;
    }
    EXPECT_NE(send("alice", "GET", "/go/voicelogs/api/xml")
                  .body.find("<email selected=\"true\">alice@zelvo.test</email>"),
              std::string::npos);

    // 500 cents, so that lack of balance (-4) no longer hides the reasons tested next.
    ASSERT_TRUE(voice->setBalance("alice", 500));
    const Case forwarding[] = {
        {"a crumb not given", "", "/callforward/api.php?_method=set", "x&dest=%2B14085551212", -2},
        {"a number of no form", "/callforward/justcrumb.php", "/callforward/api.php?_method=set",
         "&dest=14085551212", -5},
        {"the user's own number", "/callforward/justcrumb.php", "/callforward/api.php?_method=set",
         "&dest=%2B14085550100", -6},
        {"on", "/callforward/justcrumb.php", "/callforward/api.php?_method=set",
         "&dest=%2B14085551212", 0},
    };
    for (const Case& c : forwarding) {
        // An empty page name means that no crumb is fetched. The first case then sends
        // "crumb=x&dest=...", an invented crumb, and must get -2.
        const std::string given = *c.crumbPage ? crumb(c.crumbPage) : "";
        const Answer a = send("alice", "POST", c.path, "crumb=" + given + c.body, form);
        EXPECT_EQ(resultOf(a.body), c.result) << c.what << ": " << a.body;
    }
    EXPECT_TRUE(voice->forwarding("alice").enabled);
    EXPECT_EQ(voice->forwarding("alice").number, "+14085551212");
    // A crumb serves once.
    const std::string once = crumb("/callforward/justcrumb.php");
    EXPECT_EQ(
        resultOf(
            send("alice", "POST", "/callforward/api.php?_method=off", "crumb=" + once, form).body),
        0);
    // The request is the same as the one just accepted, down to its crumb, so -2 can only come
    // from the crumb's having been used.
    EXPECT_EQ(
        resultOf(
            send("alice", "POST", "/callforward/api.php?_method=off", "crumb=" + once, form).body),
        -2);
    EXPECT_FALSE(voice->forwarding("alice").enabled);
    // Another user's cookies get nothing of alice's.
    EXPECT_EQ(resultOf(send("", "GET", "/callforward/api.php").body), -1);
}

TEST_F(VoiceServiceTest, TheBillingNotifyCarriesTheAccount) {
    ASSERT_TRUE(voice->setBalance("alice", 1250));
    ASSERT_TRUE(voice->addNumber("alice", "+14085550100"));
    // The whole text is compared, so the order of the elements counts too. 1250 cents must read
    // 12.50, with both decimals.
    EXPECT_EQ(pages->accountInformation("alice"),
              "<accountinfo><account>Active</account><farline><balance><currency>$</currency>"
              "<amount>12.50</amount></balance></farline><nearline><numbers><number>+14085550100"
              "</number></numbers></nearline></accountinfo>");
    auto alice = client("alice");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    sip::Message subscribe =
        alice->request("SUBSCRIBE", "sip:alice@127.0.0.1:" + std::to_string(sip->port()));
    subscribe.setEvent("billing");
    ASSERT_TRUE(subscribe.setHeader("Expires", "600"));
    ASSERT_TRUE(alice->send(subscribe));
    std::optional<sip::Message> notify;
    // The answer to the SUBSCRIBE and the NOTIFY may come in either order. If the answer is first,
    // the loop goes round again and takes the NOTIFY; if the NOTIFY is first, it stops there.
    for (int i = 0; i < 2 && (!notify || notify->isResponse()); ++i) {
        notify = alice->next();
        ASSERT_TRUE(notify);
    }
    EXPECT_EQ(notify->methodName(), "NOTIFY");
    EXPECT_NE(notify->body().find("<amount>12.50</amount>"), std::string::npos);
}

// A telephone gateway whose lines ring: each INVITE is answered 180, and
// the numbers called are kept.
class RingingGateway : public network::SipPeer {
  public:
    // Only the way to send is kept. The gateway answers from within received() and has no need of
    // the second callback.
    void attach(Send send, std::function<void()>) override { send_ = std::move(send); }
    void received(std::string_view bytes) override {
        std::vector<std::string> texts;
        // The bytes are a stream, so one chunk can complete several messages or none. The framer
        // keeps an unfinished rest for the next call.
        EXPECT_TRUE(framer_.feed(bytes, texts));
        for (const std::string& text : texts) {
            const auto m = sip::Message::parse(text);
            // Responses are not answered, and neither is an ACK, which in SIP never gets a
            // response.
            if (!m || m->isResponse() || m->method() == sip::Method::Ack) {
                continue;
            }
            if (m->method() == sip::Method::Invite) {
                std::lock_guard lock(mutex_);
                // The number is stored before the 180 goes out, so a test that has seen the
                // ringing is sure to find it in numbers().
                numbers_.push_back(m->requestUri()->user);
            }
            // An INVITE gets no final answer and goes on ringing. Any other request, such as a
            // CANCEL or a BYE, is accepted with 200.
            send_(answer(*m, m->method() == sip::Method::Invite ? 180 : 200, "linetag").toString());
        }
    }
    void poll() override {}
    // Nothing here depends on time, so the gateway never asks to be polled.
    std::optional<os::MonoTime> nextDue() const override { return std::nullopt; }
    void detach() override {}

    // Gives a copy made under the lock, since the test reads it while the proxy may be delivering
    // the next INVITE.
    std::vector<std::string> numbers() {
        std::lock_guard lock(mutex_);
        return numbers_;
    }

  private:
    Send send_;
    sip::StreamFramer framer_;
    std::mutex mutex_;
    std::vector<std::string> numbers_;
};

// Alice, bob and dave with a number each and a balance; bob and alice
// registered, and the gateway attached.
class CallForwardingTest : public VoiceServiceTest {
  protected:
    static constexpr const char* kAlice = "+14085550100";
    static constexpr const char* kBob = "+14085550199";
    static constexpr const char* kDave = "+14085550177";
    static constexpr const char* kLine = "+15551234567";  // no user's

    void SetUp() override {
        // Set before the base SetUp(), which starts the SIP servers the gateway is attached to.
        gateway = &line;
        ASSERT_NO_FATAL_FAILURE(VoiceServiceTest::SetUp());
        for (const auto& [user, number] :
             {std::pair{"alice", kAlice}, std::pair{"bob", kBob}, std::pair{"dave", kDave}}) {
            ASSERT_TRUE(voice->addNumber(user, number));
            // The balance is needed for forwarding, which is refused without one. Dave gets a
            // number and a balance but no client, so a call that ends at him finds nobody
            // registered.
            ASSERT_TRUE(voice->setBalance(user, 500));
        }
        alice = client("alice");
        bob = client("bob");
        ASSERT_NO_FATAL_FAILURE(signIn(*alice));
        ASSERT_NO_FATAL_FAILURE(signIn(*bob));
    }

    network::VoiceStore::ForwardingChange forward(const std::string& user,
                                                  const std::string& number) {
        // Goes straight to the store, without page or crumb, so the tests see the store's own
        // verdict on the change.
        return voice->setForwarding(user, network::VoiceForwarding{true, number});
    }
    // Alice calls bob: the first answer that is not 100.
    std::optional<sip::Message> aliceCallsBob() {
        sip::Message invite = alice->request("INVITE", address("bob"));
        EXPECT_TRUE(invite.setBody("application/sdp", "v=0\r\nm=audio 4000 RTP/AVP 0\r\n"));
        EXPECT_TRUE(alice->send(invite));
        for (int i = 0; i < 3; ++i) {
            auto back = alice->next();
            // A 100 only says that the proxy is working on the call. Anything else ends the wait,
            // also an empty result when nothing came, which the tests assert on. Each use sends a
            // new INVITE, so a test may call several times.
            if (!back || !back->isResponse() || back->statusCode() != 100) {
                return back;
            }
        }
        return std::nullopt;
    }

    // The proxy holds a plain pointer to this gateway, which stays valid because TearDown() stops
    // the SIP servers before the fixture's members are destroyed.
    RingingGateway line;
    std::unique_ptr<siptest::SipTestClient> alice;
    std::unique_ptr<siptest::SipTestClient> bob;
};

TEST_F(CallForwardingTest, ACallToAUserWhoForwardsToANumberRingsThatNumberAtTheGateway) {
    ASSERT_EQ(forward("bob", kLine), network::VoiceStore::ForwardingChange::Stored);
    const auto ringing = aliceCallsBob();
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->statusCode(), 180);
    // The caller is told where the call went: the header names the number that rings in place of
    // bob.
    EXPECT_EQ(ringing->header("Z-Call-Forward").value_or(""), std::string("dest=") + kLine);
    EXPECT_EQ(line.numbers(), std::vector<std::string>{kLine});
    EXPECT_TRUE(bob->quiet()) << "bob's own line does not ring";
}

TEST_F(CallForwardingTest, AForwardingToAnotherUsersNumberRingsThemAndTheirForwardingIsFollowed) {
    // Bob to dave, who is not registered: dave is unavailable.
    ASSERT_EQ(forward("bob", kDave), network::VoiceStore::ForwardingChange::Stored);
    auto answer = aliceCallsBob();
    ASSERT_TRUE(answer);
    // The call has left bob for dave, so the status is that of dave, who is not registered,
    // although bob himself is.
    EXPECT_EQ(answer->statusCode(), 480);
    // Dave forwards on to the number at the gateway.
    ASSERT_EQ(forward("dave", kLine), network::VoiceStore::ForwardingChange::Stored);
    answer = aliceCallsBob();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode(), 180);
    EXPECT_EQ(answer->header("Z-Call-Forward").value_or(""), std::string("dest=") + kLine);
    // One entry for two calls: the first ended at dave and never got to the gateway.
    EXPECT_EQ(line.numbers(), std::vector<std::string>{kLine});
    EXPECT_TRUE(bob->quiet());
}

TEST_F(CallForwardingTest, AForwardingThatComesBackIsAnsweredAsALoop) {
    struct Case {
        const char* what;
        // The store would refuse such cycles, so they are put in through the fixture's override,
        // and what is tested is the proxy's own check at the time of the call.
        std::map<std::string, std::string> forwardings;  // written past the store's checks
        int status;
    };
    const Case cases[] = {
        {"back to the caller", {{"bob", kAlice}}, 482},
        {"bob and dave to each other", {{"bob", kDave}, {"dave", kBob}}, 482},
        {"back to the caller through dave", {{"bob", kDave}, {"dave", kAlice}}, 482},
    };
    for (const Case& c : cases) {
        {
            // The inner block frees the mutex before the call is made. The proxy's forwarding hook
            // takes the same mutex, so holding it here would block the call.
            std::lock_guard lock(writtenMutex);
            written = c.forwardings;
        }
        // In the second case the call goes from bob to dave and back to bob, who has been visited,
        // and ends with 482. In the others it returns to alice, who is calling.
        const auto answer = aliceCallsBob();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->statusCode(), c.status) << c.what;
    }
    EXPECT_TRUE(line.numbers().empty());
    EXPECT_TRUE(bob->quiet());
}

// With one forwarding allowed a call.
class ShortForwardingTest : public CallForwardingTest {
  protected:
    void SetUp() override {
        // Changed before the base SetUp() starts the servers, so that they run with this limit.
        settings.maxForwardingSteps = 1;
        CallForwardingTest::SetUp();
    }
};

TEST_F(ShortForwardingTest, ACallPastItsForwardingsIsRefused) {
    ASSERT_EQ(forward("bob", kDave), network::VoiceStore::ForwardingChange::Stored);
    ASSERT_EQ(forward("dave", kLine), network::VoiceStore::ForwardingChange::Stored);
    const auto answer = aliceCallsBob();
    ASSERT_TRUE(answer);
    // Bob to dave is the one step allowed, and dave to the gateway would be the second. There is
    // no cycle, so the answer is 483, too many hops, and not the 482 of a loop.
    EXPECT_EQ(answer->statusCode(), 483);
    EXPECT_TRUE(line.numbers().empty());
}

TEST_F(CallForwardingTest, AForwardingThatMakesALoopIsNotStored) {
    using Change = network::VoiceStore::ForwardingChange;
    // Alice to bob through the pages; bob back to alice is refused there.
    const std::string form = "application/x-www-form-urlencoded";
    auto set = [&](const std::string& user, const std::string& number) {
        const std::string crumb = crumbOf(send(user, "GET", "/callforward/justcrumb.php").body);
        // substr(1) takes the plus off and "%2B" puts it back encoded, because a bare plus in a
        // form body is read as a space.
        return send(user, "POST", "/callforward/api.php?_method=set",
                    "crumb=" + crumb + "&dest=%2B" + number.substr(1), form)
            .body;
    };
    EXPECT_EQ(resultOf(set("alice", kBob)), 0);
    const std::string refused = set("bob", kAlice);
    EXPECT_EQ(resultOf(refused), -9) << refused;
    EXPECT_NE(refused.find("<error>"), std::string::npos) << refused;
    // The refused change leaves bob as he was, so alice's forwarding to him stays a chain of one
    // step.
    EXPECT_FALSE(voice->forwarding("bob").enabled);
    // A longer cycle: bob to dave is no loop, dave to alice closes one.
    EXPECT_EQ(forward("bob", kDave), Change::Stored);
    // Alice forwards to bob and bob to dave by now, so dave to alice would lead from dave through
    // both and back to him. The next line closes the shorter cycle of bob and dave.
    EXPECT_EQ(forward("dave", kAlice), Change::Loop);
    EXPECT_EQ(forward("dave", kBob), Change::Loop);
    EXPECT_EQ(forward("dave", kLine), Change::Stored);
    // Turning forwarding off is never a loop; with alice's off, the cycle
    // is open again.
    EXPECT_EQ(voice->setForwarding("alice", network::VoiceForwarding{false, kBob}), Change::Stored);
    // The chain now goes from dave to alice and ends there. This also replaces dave's forwarding
    // to the gateway, as a user has one at a time.
    EXPECT_EQ(forward("dave", kAlice), Change::Stored);
}

// The voice service's command line: what each option gives the voice
// accounts, and the values refused with their reason.
class VoiceOptionsTest : public testsupport::OsFixture {};

TEST_F(VoiceOptionsTest, TheOptionsSetTheAccountsOrAreRefused) {
    struct Case {
        std::vector<std::string> words;
        // The reason expected when the value is refused. Such cases leave out the members that
        // follow, which are then zero or null and are not read.
        const char* refused;  // null: taken
        int64_t aliceCents;
        const char* numberOwner;  // of +14085550199
        bool phoneCalling;
    };
    // Amounts become cents: 12.5 is 1250, 12.05 is 1205 and 7 is 700. Refused are a third decimal,
    // a point with nothing after it, a negative amount and an empty user.
    const Case cases[] = {
        {{"--voice-balance", "alice:12.5", "--voice-number", "bob:+14085550199", "--phone-calling",
          "off"},
         nullptr,
         1250,
         "bob",
         false},
        {{"--voice-balance", "alice:12.05", "--phone-calling", "on"}, nullptr, 1205, "", true},
        {{"--voice-balance", "alice:7"}, nullptr, 700, "", true},
        {{"--voice-balance", "alice:12.505"}, "--voice-balance takes ID:AMOUNT"},
        {{"--voice-balance", "alice:12."}, "--voice-balance takes ID:AMOUNT"},
        {{"--voice-balance", "alice:-3"}, "--voice-balance takes ID:AMOUNT"},
        {{"--voice-balance", ":3"}, "--voice-balance takes ID:AMOUNT"},
        {{"--voice-number", "bob:555-0100"}, "--voice-number takes ID:NUMBER"},
        {{"--voice-number", "bob:"}, "--voice-number takes ID:NUMBER"},
        {{"--phone-calling", "yes"}, "--phone-calling takes on or off"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        network::NetworkOptions options;
        std::string error;
        // Parsing succeeds even for the bad values, since it only takes the words in. They are
        // judged when the service is made below.
        ASSERT_TRUE(options.parse(c.words, &error)) << error;
        network::NetworkContext context;
        // A state folder for each case, so that balances and numbers stored by one do not turn up
        // in the next.
        context.stateFolder = root + "/case" + std::to_string(index++);
        auto service = network::VoiceService::entry().make(options, context, &error);
        // A refusal must give both no service and the exact reason, and there is nothing to start
        // after it.
        if (c.refused) {
            EXPECT_FALSE(service);
            EXPECT_EQ(error, c.refused);
            continue;
        }
        ASSERT_TRUE(service) << error;
        ASSERT_TRUE(service->start(&error)) << error;
        auto* voice = static_cast<network::VoiceService*>(service.get());
        EXPECT_EQ(voice->store()->account("alice").balanceCents, c.aliceCents);
        // A number without an owner reads as the empty string, which is what the cases that give
        // bob no number expect.
        EXPECT_EQ(voice->store()->numberOwner("+14085550199").value_or(""), c.numberOwner);
        EXPECT_EQ(voice->store()->phoneCalling(), c.phoneCalling);
        // Making and starting the service also leaves its marks in the context, which has to hold
        // the voice side and one entry of web routes afterwards.
        EXPECT_TRUE(context.voice);
        EXPECT_EQ(context.webRoutes.size(), 1u);
    }
}

}  // namespace

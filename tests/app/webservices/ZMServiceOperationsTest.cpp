// Every operation of the web-service client against the network stand-in:
// what it sends (method, path, query, body) and what it reports.

#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMPresence.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Reachability.h"
#include "tests/app/webservices/WebServiceRecorder.h"
#include "tests/support/MessengerStandIn.h"
#include "tests/support/OsFixture.h"
#include "tests/support/TextPattern.h"

namespace {

using Json = nlohmann::ordered_json;
using testsupport::MessengerStandIn;

std::shared_ptr<ZMIdentity> serviceUser(const std::string& uid, int32_t cloud = kZMCloudZelvo) {
    return std::make_shared<ZMIdentity>(uid, cloud);
}

class ZMServiceOperationsTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        ZMSessionLogger::dispose();
        for (const char* user : {"alice", "bob", "carol"}) {
            standIn.addAccount(user, "pw");
        }
        alice = signedIn("alice", aliceCalls);
        bob = signedIn("bob", bobCalls);
        carol = signedIn("carol", carolCalls);
    }
    void TearDown() override {
        for (auto* s : {&alice, &bob, &carol}) {
            std::weak_ptr<ZMService> gone = *s;
            s->reset();
            pumpUntil([&] { return gone.expired(); });
        }
        ZMSessionLogger::dispose();
        OsFixture::TearDown();
    }

    std::shared_ptr<ZMService> signedIn(const std::string& user,
                                        testsupport::WebServiceRecorder& calls) {
        const auto account = *standIn.account(user);
        auto s = std::make_shared<ZMService>(os::Dictionary{{"Z", account.z}, {"T", account.t}});
        s->setServer(standIn.host());
        const auto session = standIn.openSession(user);
        s->setSessionId(session.sessionId);
        s->setCrumb(session.crumb);
        s->setDelegate(&calls);
        return s;
    }

    // Waits until the client's work has ended.
    void settle(ZMService& s) {
        ASSERT_TRUE(pumpUntil([&] { return s.queue().operationCount() == 0; }));
        pump();
    }

    // The query with the common parameters written as "c", "sid", "rand".
    static std::string shapeOf(const std::string& query) {
        using testsupport::TextPattern;
        std::string shape = TextPattern("(^|&)c=[^&]*").replace(query, "$1c");
        shape = TextPattern("(^|&)sid=[^&]*").replace(shape, "$1sid");
        return TextPattern("(^|&)\\.rand=[0-9]+l").replace(shape, "$1rand");
    }

    MessengerStandIn standIn;
    testsupport::WebServiceRecorder aliceCalls, bobCalls, carolCalls;
    std::shared_ptr<ZMService> alice, bob, carol;
};

TEST_F(ZMServiceOperationsTest, EveryOperationSendsItsRequestAndReportsItsResult) {
    auto spam = [](const std::string& text, const std::string& from, const std::string& hash) {
        return std::make_shared<ZMMessage>(text, serviceUser(from), serviceUser("alice"),
                                           std::nullopt, hash, kZMMessageTypeNormal, false);
    };
    struct Case {
        std::string what;
        std::function<void()> call;
        std::string method;
        std::string rawPath;
        std::string query;  // its shape, see shapeOf
        std::string body;   // JSON text; "" for none
        std::string reported;
        ZMService* client = nullptr;  // alice's when null
    };
    const os::Array files{os::Dictionary{{"fileName", "a.jpg"}, {"fileSize", 10}}};
    alice->setRelayServerHost("127.0.0.1");
    alice->setProblemReportAddress("https://" + standIn.host() + "/upload");
    const Case cases[] = {
        {"crumb", [&] { alice->checkForExistingLogin(); }, "GET", "/v1/session", "rand", "",
         "didCheckForExistingLogin yes"},
        {"login",
         [&] { alice->loginWithPresence(ZMPresence::presenceWithState(2, "Working"), 6, 0x1802E); },
         "POST", "/v1/session",
         "c&fieldsBuddyList=%2Bgroups&fieldsBuddyList=-uri&fieldsBuddyList=%2Baddressbook&rand",
         R"({"presenceState":2,"presenceMessage":"Working","clientCapabilities":[)"
         R"({"clientCapability":"jolt"},{"clientCapability":"smiley"},)"
         R"({"clientCapability":"fileXfer"},{"clientCapability":"interop"},)"
         R"({"clientCapability":"contactsDisplayImage"},{"clientCapability":"voice"}]})",
         "didBeginLogin"},
        {"login info", [&] { alice->requestLoginInfo(); }, "GET", "/v1/session", "c&sid&rand", "",
         "didReceiveLoginInfo"},
        {"keep-alive", [&] { alice->sendKeepAlive(); }, "PUT", "/v1/session/keepalive",
         "c&sid&rand", "", "didReceiveLoginInfo"},
        {"set presence", [&] { alice->setPresence(ZMPresence::presenceWithState(2, "")); }, "PUT",
         "/v1/presence", "c&sid&rand", R"({"presenceState":2})", "didSetPresence 2"},
        {"read presence", [&] { alice->requestPresence(); }, "GET", "/v1/presence", "c&sid&rand",
         "", "didReceivePresence 2 "},
        {"subscribe", [&] { alice->subscribePresenceWithRefresh(true); }, "PUT",
         "/v1/subscription/presence", "c&sid&refresh=1", "", "didReceivePresence 2 "},
        {"push alerts", [&] { alice->registerForNotifications(std::string("\x0a\xff\x00", 3)); },
         "POST", "/v1/alertchannel/apns", "c&sid&rand", R"({"deviceToken":"0aff00"})",
         "didRegisterForNotifications"},
        {"set preferences",
         [&] {
             alice->setPreferences(os::Dictionary{{"filterIMNonBuddies", false}});
         },
         "PUT", "/v1/preferences", "c&sid&rand",
         R"({"prefs":[{"key":"filterIMNonBuddies","value":"no","cat":"general"}]})",
         "didSetPreferences"},
        {"read preferences", [&] { alice->requestAllPreferences(); }, "GET", "/v1/preferences",
         "c&sid&cat=general&rand", "", "didReceivePreferences"},
        {"summaries", [&] { alice->requestSummaries(); }, "GET", "/v1/summaries", "c&sid&rand", "",
         "didReceivePreferences"},
        {"create group", [&] { alice->createGroupName("Co workers"); }, "PUT",
         "/v1/group/Co%20workers", "c&sid&rand", "", "didCreateGroup Co workers"},
        {"add buddy",
         [&] {
             alice->addBuddy(serviceUser("bob"), nullptr, "Co workers", "hi",
                             os::Dictionary{{ZMServiceFirstNameKey, "Bob"}});
         },
         "PUT", "/v1/group/Co%20workers/contact/zelvo/bob", "c&sid&rand",
         R"({"message":"hi","addressbook":{"firstname":"Bob"}})", "didAddBuddy bob Co workers"},
        {"add buddy again",
         [&] { alice->addBuddy(serviceUser("bob"), serviceUser("alice"), "Friends", "", {}); },
         "PUT", "/v1/group/Friends/contact/zelvo/bob", "c&sid&rand", R"({"addAs":"alice"})",
         "didAddBuddy bob Friends"},
        {"add on another network",
         [&] { alice->addBuddy(serviceUser("dave", 2), nullptr, "Friends", "", {}); }, "PUT",
         "/v1/group/Friends/contact/msn/dave", "c&sid&rand", "{}", "didAddBuddy bob Friends"},
        {"accept",
         [&] { bob->acceptBuddyAuthorization(serviceUser("alice"), serviceUser("bob"), "ok"); },
         "POST", "/v1/buddyrequest/zelvo/alice", "c&sid&rand",
         R"({"authAs":"bob","authReason":"ok"})", "didAcceptBuddyAuthorization alice", bob.get()},
        {"contacts", [&] { alice->requestContacts(os::Date::fromUnix(1300000000), 0x1E); }, "GET",
         "/v1/contacts",
         "c&sid&fields=%2Bgroups&fields=%2Baddressbook&fields=%2Bpresence&fields=%2Bclientcap"
         "&time=1300000000l&fields=-uri&rand",
         "", "didReceiveContacts 2"},
        {"contact",
         [&] { alice->requestContactInfo(serviceUser("bob"), kZMContactInfoFlagPresence); }, "GET",
         "/v1/contact/zelvo/bob", "c&sid&fields=%2Bpresence&rand", "", "didReceiveContactInfo bob"},
        {"set contact",
         [&] {
             alice->setContactInfo(os::Dictionary{{ZMServiceNickNameKey, "bobby"}},
                                   serviceUser("bob"));
         },
         "PUT", "/v1/contact/zelvo/bob", "c&sid&rand", R"({"addressbook":{"nickname":"bobby"}})",
         "didSetContactInfo bob"},
        {"groups",
         [&] {
             alice->requestGroups({"Friends", "", "Co workers"}, 0x1);
         },
         "GET", "/v1/groups", "c&sid&fields=%2Bcontacts&groupnames=Friends,Co+workers&rand", "",
         "didReceiveGroups 2"},
        {"group", [&] { alice->requestGroupInfo("Co workers", 0x9); }, "GET",
         "/v1/group/Co%20workers", "c&sid&fields=%2Bcontacts&fields=%2Bpresence&rand", "",
         "didReceiveGroupInfo Co workers"},
        {"rename group", [&] { alice->renameGroupName("Co workers", "Work"); }, "POST",
         "/v1/group/Co%20workers", "c&sid&rand", R"({"groupName":"Work"})",
         "didRenameGroup Co workers Work"},
        {"remove from group", [&] { alice->deleteBuddyFromGroupName(serviceUser("bob"), "Work"); },
         "DELETE", "/v1/group/Work/contact/zelvo/bob", "c&sid&rand", "",
         "didDeleteBuddyFromGroupName bob Work"},
        {"delete group", [&] { alice->deleteGroupName("Work"); }, "DELETE", "/v1/group/Work",
         "c&sid&rand", "", "didDeleteGroup Work"},
        {"delete buddy", [&] { alice->deleteBuddy(serviceUser("dave", 2)); }, "DELETE",
         "/v1/contact/msn/dave", "c&sid&rand", "", "didDeleteBuddy dave"},
        {"ignore", [&] { alice->addToIgnoreList(serviceUser("eve", 2)); }, "PUT",
         "/v1/ignorelist/msn/eve", "c&sid&rand", "", "didAddToIgnoreList eve"},
        {"ignore list", [&] { alice->requestIgnoreList(); }, "GET", "/v1/ignorelist", "c&sid&rand",
         "", "didReceiveIgnoreList eve@2"},
        {"unignore", [&] { alice->deleteFromIgnoreList(serviceUser("eve", 2)); }, "DELETE",
         "/v1/ignorelist/msn/eve", "c&sid&rand", "", "didDeleteFromIgnoreList eve"},
        {"carol asks", [&] { carol->addBuddy(serviceUser("alice"), nullptr, "Friends", "", {}); },
         "PUT", "/v1/group/Friends/contact/zelvo/alice", "c&sid&rand", "{}",
         "didAddBuddy alice Friends", carol.get()},
        {"deny", [&] { alice->denyBuddyAuthorization(serviceUser("carol"), nullptr, "no"); },
         "DELETE", "/v1/buddyrequest/zelvo/carol", "c&sid&rand", R"({"authReason":"no"})",
         "didDenyBuddyAuthorization carol"},
        {"message",
         [&] {
             alice->sendMessage(
                 std::make_shared<ZMMessage>("hello", nullptr, serviceUser("bob"), 0));
         },
         "POST", "/v1/message/zelvo/bob", "c&sid&rand", R"({"message":"hello"})",
         "didSendMessage hello"},
        {"text message",
         [&] {
             alice->sendMessage(std::make_shared<ZMMessage>("txt", serviceUser("alice"),
                                                            serviceUser("+15551234567", 999), 0));
         },
         "POST", "/v1/message/sms/15551234567", "c&sid&rand",
         R"({"message":"txt","sendAs":"alice"})", "didSendMessage txt"},
        {"invite",
         [&] {
             alice->sendFileTransferInvitationToIdentity(serviceUser("bob"), serviceUser("alice"),
                                                         "ft1", files);
         },
         "POST", "/v1/filetransfer/relay", "c&sid&rand",
         R"({"target":"bob","ftSessionId":"ft1","sendAs":"alice",)"
         R"("files":[{"fileName":"a.jpg","fileSize":10}],"action":"invite"})",
         "didSendMessage txt"},
        {"accept a file",
         [&] {
             alice->sendFileTransferResponseToIdentity(serviceUser("bob"), serviceUser("alice"),
                                                       "ft1", true);
         },
         "POST", "/v1/filetransfer/relay", "c&sid&rand",
         R"({"target":"bob","ftSessionId":"ft1","sendAs":"alice","action":"accept"})",
         "didSendMessage txt"},
        {"send a file",
         [&] {
             alice->sendFileTransferToIdentity(serviceUser("bob"), serviceUser("alice"), "ft1",
                                               "a.jpg");
         },
         "POST", "/v1/filetransfer/relay", "c&sid&rand",
         R"({"target":"bob","ftSessionId":"ft1","sendAs":"alice","fileName":"a.jpg",)"
         R"("action":"send","relayIP":"127.0.0.1"})",
         "didSendMessage txt"},
        {"receive a file",
         [&] {
             alice->receiveFileTransferFromIdentity(serviceUser("bob"), serviceUser("alice"), "ft1",
                                                    "a.jpg", "t1");
         },
         "POST", "/v1/filetransfer/relay", "c&sid&rand",
         R"({"target":"bob","ftSessionId":"ft1","sendAs":"alice","fileName":"a.jpg",)"
         R"("token":"t1","action":"receive","relayIP":"0.0.0.0","transferType":3})",
         "didSendMessage txt"},
        {"cancel a file",
         [&] {
             alice->cancelFileTransferToIdentity(serviceUser("bob"), serviceUser("alice"), "ft1");
         },
         "POST", "/v1/filetransfer/relay", "c&sid&rand",
         R"({"target":"bob","ftSessionId":"ft1","sendAs":"alice","action":"cancel"})",
         "didSendMessage txt"},
        {"abuse report",
         [&] {
             alice->reportSpamFrom(
                 serviceUser("bob"), serviceUser("alice"), true,
                 {spam("buy", "bob", "h1"), spam("now", "bob", ""), spam("stop", "alice", "h3")});
         },
         "POST", "/v1/abuse/spim", "c&sid&rand",
         R"({"spammerId":"bob","network":"zelvo","initiatedBy":2,"spammedAs":"alice","spims":[)"
         R"({"initiatedBy":2,"message":"buy","hash":"h1"},{"initiatedBy":2,"message":"now"},)"
         R"({"initiatedBy":1,"message":"stop","hash":"h3"}]})",
         "didReportSpamFrom bob"},
        {"problem report", [&] { alice->reportProblem("it broke", "a&b = c"); }, "POST", "/upload",
         "intl=us&f=ZelvoMessenger.log&bn=1.0+%281%29&r=a%26b+%3D+c&vid=507", "",
         "didReportProblem"},
        {"logout", [&] { alice->logout(); }, "DELETE", "/v1/session", "c&sid&rand", "",
         "didLogout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZMService& client = c.client ? *c.client : *alice;
        standIn.clearRequests();
        c.call();
        settle(client);
        const auto seen = standIn.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].rawPath, c.rawPath);
        EXPECT_EQ(shapeOf(seen[0].query), c.query);
        if (!c.body.empty()) {
            EXPECT_EQ(seen[0].body, c.body);
            EXPECT_EQ(seen[0].header("Content-Type"), "application/json; charset=utf-8");
        }
        auto& calls = &client == bob.get()     ? bobCalls
                      : &client == carol.get() ? carolCalls
                                               : aliceCalls;
        EXPECT_EQ(calls.last(), c.reported);
    }

    // The problem report goes without the session's cookies.
    alice = signedIn("alice", aliceCalls);
    alice->setProblemReportAddress("https://" + standIn.host() + "/upload");
    alice->reportProblem("again", "");
    settle(*alice);
    const auto report = standIn.requestsTo("/upload");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].header("Cookie"), "");
    EXPECT_EQ(report[0].header("X-Client-ID"), "");
    EXPECT_EQ(report[0].header("Content-Type"), "text/plain");
    EXPECT_EQ(report[0].body, "again");
}

TEST_F(ZMServiceOperationsTest, FailuresReportTheNetworksCodesAndBadArgumentsSendNothing) {
    auto wild = [](const std::string& uid) {  // as decoded from an archive: not normalised
        return ZMIdentity::initWithCoder(
            os::Dictionary{{kCoderFieldUid, uid}, {kCoderFieldNetwork, 0}});
    };
    struct Case {
        std::string what;
        std::function<void()> call;
        std::string reported;
        std::string rawPath;  // of the request sent; "" when nothing may be sent
    };
    const Case cases[] = {
        {"a group", [&] { alice->createGroupName("Friends"); }, "didCreateGroup Friends",
         "/v1/group/Friends"},
        {"the group again", [&] { alice->createGroupName("Friends"); }, "didFailCreateGroup 8",
         "/v1/group/Friends"},
        {"an unknown user",
         [&] { alice->addBuddy(serviceUser("nobody"), nullptr, "Friends", "", {}); },
         "didFailAddBuddy 3", "/v1/group/Friends/contact/zelvo/nobody"},
        {"a buddy", [&] { alice->addBuddy(serviceUser("bob"), nullptr, "Friends", "", {}); },
         "didAddBuddy bob Friends", "/v1/group/Friends/contact/zelvo/bob"},
        {"the buddy again",
         [&] { alice->addBuddy(serviceUser("bob"), nullptr, "Friends", "", {}); },
         "didFailAddBuddy 12", "/v1/group/Friends/contact/zelvo/bob"},
        {"another's name",
         [&] { alice->addBuddy(serviceUser("carol"), serviceUser("bob"), "Friends", "", {}); },
         "didFailAddBuddy -1000", "/v1/group/Friends/contact/zelvo/carol"},
        {"a missing group", [&] { alice->renameGroupName("Missing", "X"); },
         "didFailRenameGroup 32", "/v1/group/Missing"},
        {"a stranger", [&] { alice->requestContactInfo(serviceUser("carol"), 0); },
         "didFailReceiveContactInfo 3", "/v1/contact/zelvo/carol"},
        {"no one ignored", [&] { alice->deleteFromIgnoreList(serviceUser("carol")); },
         "didFailDeleteFromIgnoreList 3", "/v1/ignorelist/zelvo/carol"},
        {"no request", [&] { alice->acceptBuddyAuthorization(serviceUser("carol"), nullptr, ""); },
         "didFailAcceptBuddyAuthorization 3", "/v1/buddyrequest/zelvo/carol"},
        {"an unknown target",
         [&] {
             alice->sendMessage(
                 std::make_shared<ZMMessage>("x", nullptr, serviceUser("nobody"), 0));
         },
         "didFailSendMessage 3", "/v1/message/zelvo/nobody"},
        {"a group name with a query in it", [&] { alice->createGroupName("a?b #c%"); },
         "didCreateGroup a?b #c%", "/v1/group/a%3Fb%20%23c%25"},
        {"a group named ..", [&] { alice->deleteGroupName(".."); }, "didFailDeleteGroup 32",
         "/v1/group/%2E%2E"},
        {"an identity that leaves its place", [&] { alice->deleteBuddy(wild("..")); },
         "didFailDeleteBuddy -1005", ""},
        {"an identity with a query", [&] { alice->deleteFromIgnoreList(wild("x?y=1")); },
         "didFailDeleteFromIgnoreList 3", "/v1/ignorelist/zelvo/x%3Fy%3D1"},
        {"no group name", [&] { alice->createGroupName(""); }, "didFailCreateGroup -1005", ""},
        {"no target", [&] { alice->sendMessage(std::make_shared<ZMMessage>()); },
         "didFailSendMessage -1005", ""},
        {"a report host over plain HTTP",
         [&] {
             alice->setProblemReportAddress("http://" + standIn.host() + "/upload");
             alice->reportProblem("text", "");
         },
         "didFailReportProblem -1005", ""},
        {"a wrong crumb",
         [&] {
             alice->setCrumb("wrong");
             alice->setPresence(nullptr);
         },
         "didFailSetPresenceState -1002", "/v1/presence"},
        {"a closed session",
         [&] {
             alice->setCrumb(standIn.account("alice")->crumb);
             standIn.closeSession(alice->sessionId());
             alice->deleteGroupName("Friends");
         },
         "didFailDeleteGroup 28", "/v1/group/Friends"},
        {"forged cookies",
         [&] {
             alice->setCookies(os::Dictionary{{"Z", "forged"}, {"T", "forged"}});
             alice->createGroupName("X");
         },
         "didFailCreateGroup 4", "/v1/group/X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standIn.clearRequests();
        c.call();
        settle(*alice);
        EXPECT_EQ(aliceCalls.last(), c.reported);
        const auto seen = standIn.requests();
        if (c.rawPath.empty()) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].rawPath, c.rawPath);
        }
        EXPECT_EQ(aliceCalls.lastError.domain().empty(),
                  c.reported.find("didFail") == std::string::npos || c.reported.empty())
            << aliceCalls.lastError.domain();
        aliceCalls.lastError = os::Error();
    }
}

TEST_F(ZMServiceOperationsTest, ReportsReportTheirRealOutcome) {
    using Reply = MessengerStandIn::Reply;
    const auto report = [&] {
        alice->reportSpamFrom(serviceUser("bob"), nullptr, false, {});
        settle(*alice);
        return aliceCalls.last();
    };
    // Taken without a body is taken; a server error is a failure, sent once.
    standIn.script("/v1/abuse/spim", {Reply{204, ""}});
    EXPECT_EQ(report(), "didReportSpamFrom bob");
    standIn.script("/v1/abuse/spim", {Reply{500, ""}, Reply{200, "{}"}});
    EXPECT_EQ(report(), "didFailReportSpamFrom -3");
    EXPECT_EQ(standIn.requestsTo("/v1/abuse/spim").size(), 2u);
    EXPECT_EQ(report(), "didReportSpamFrom bob");

    alice->setProblemReportAddress(
        "https://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/upload");
    alice->reportProblem("text", "");
    settle(*alice);
    EXPECT_EQ(aliceCalls.last(),
              "didFailReportProblem " + std::to_string(os::kURLErrorCannotConnectToHost));
}

// The relay's name is looked up within a bound: a resolver that never
// answers holds a file's send no longer than that, while the operations
// beside it (a cancel here) go on, and the send goes without the relay's
// address; a name that resolves goes as its address, port kept, looked up
// once.
TEST_F(ZMServiceOperationsTest, TheRelaysNameIsLookedUpWithinABound) {
    const std::string relay = "relay.zelvo.test";
    std::mutex m;
    std::set<gaicb*> stuck;
    std::vector<sigevent*> completions;
    std::atomic<int> lookups{0};
    std::atomic<bool> answer{false};
    os::Reachability::setAsyncLookup({
        [&](gaicb* request, sigevent* notification) {
            if (request->ar_name != relay) {
                notification->sigev_notify_function(notification->sigev_value);  // no such name
                return 0;
            }
            ++lookups;
            if (answer) {
                addrinfo hints{};
                hints.ai_family = AF_INET;
                hints.ai_flags = AI_NUMERICHOST;
                if (::getaddrinfo("10.20.30.40", nullptr, &hints, &request->ar_result) != 0) {
                    return EAI_FAIL;
                }
                notification->sigev_notify_function(notification->sigev_value);
                return 0;
            }
            std::lock_guard<std::mutex> lock(m);
            stuck.insert(request);
            completions.push_back(notification);
            return 0;
        },
        [&](gaicb* request) {
            std::lock_guard<std::mutex> lock(m);
            return request->ar_result != nullptr ? 0
                   : stuck.count(request) != 0   ? EAI_INPROGRESS
                                                 : EAI_NONAME;
        },
        [](gaicb*) { return EAI_NOTCANCELED; },
    });
    // The bodies of the relay requests so far, of the action `action`. The
    // server records a request before its body has come: one still
    // without it is not counted yet.
    const auto sent = [&](const std::string& action) {
        std::vector<std::string> bodies;
        for (const auto& r : standIn.requestsTo("/v1/filetransfer/relay")) {
            const Json body = Json::parse(r.body, nullptr, false);
            if (!body.is_discarded() && body.value("action", "") == action) {
                bodies.push_back(r.body);
            }
        }
        return bodies;
    };
    alice->setRelayServerHost(relay + ":443");
    standIn.clearRequests();
    alice->sendFileTransferToIdentity(serviceUser("bob"), serviceUser("alice"), "ft1", "a.jpg");
    ASSERT_TRUE(pumpUntil([&] { return lookups.load() == 1; }));
    alice->cancelFileTransferToIdentity(serviceUser("bob"), serviceUser("alice"), "ft0");
    ASSERT_TRUE(pumpUntil([&] { return sent("cancel").size() == 1; }));
    EXPECT_TRUE(sent("send").empty()) << "before the bound";
    clock->advance(os::Reachability::kProbeLookupBound);
    settle(*alice);
    EXPECT_EQ(sent("send"),
              std::vector<std::string>{R"({"target":"bob","ftSessionId":"ft1","sendAs":"alice",)"
                                       R"("fileName":"a.jpg","action":"send"})"});

    answer = true;
    const std::string resolved =
        R"({"target":"bob","ftSessionId":"ft2","sendAs":"alice",)"
        R"("fileName":"b.jpg","action":"send","relayIP":"10.20.30.40:443"})";
    for (size_t i = 1; i <= 2; ++i) {
        alice->sendFileTransferToIdentity(serviceUser("bob"), serviceUser("alice"), "ft2", "b.jpg");
        settle(*alice);
        ASSERT_EQ(sent("send").size(), 1 + i);
        EXPECT_EQ(sent("send").back(), resolved);
    }
    EXPECT_EQ(lookups.load(), 2);

    // The stuck lookup completes, as a resolver does at last, and frees its request.
    os::Reachability::setAsyncLookup({});
    for (sigevent* n : completions) {
        n->sigev_notify_function(n->sigev_value);
    }
    pump();
}

TEST_F(ZMServiceOperationsTest, ALoginReplyMayNotMoveTheSessionElsewhere) {
    using Reply = MessengerStandIn::Reply;
    const std::string here = standIn.host();
    struct Case {
        std::string offered;
        std::string kept;
    };
    const Case cases[] = {
        {"evil.example", here},
        {here + "/x?", here},
        {"user@" + here, here},
        {here, here},
    };
    for (const auto& c : cases) {
        standIn.script("/v1/session", {Reply::json({{"server", c.offered}, {"sessionId", "s1"}})});
        alice->loginWithPresence(nullptr, 0, 0);
        settle(*alice);
        EXPECT_EQ(alice->server(), c.kept) << c.offered;
        EXPECT_EQ(alice->sessionId(), "s1");
    }
    EXPECT_TRUE(
        ZMService::isAcceptableSessionServer("rest.messenger.zelvo.com", "r2.zelvo.com:8443"));
    EXPECT_FALSE(
        ZMService::isAcceptableSessionServer("rest.messenger.zelvo.com", "zelvo.com.evil.org"));
    EXPECT_FALSE(ZMService::isAcceptableSessionServer("127.0.0.1:1", "127.0.0.2:1"));
}

}  // namespace

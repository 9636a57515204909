// The notification poll: the reply read, handed over in its fixed order,
// and the sequence moved on only after that; bad replies.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMNotificationReply.h"
#include "app/webservices/ZMPresence.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Files.h"
#include "tests/app/webservices/WebServiceRecorder.h"
#include "tests/support/MessengerStandIn.h"
#include "tests/support/OsFixture.h"

namespace {

using Json = nlohmann::ordered_json;
using testsupport::MessengerStandIn;
using Reply = MessengerStandIn::Reply;

class ZMNotificationPollTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        ZMSessionLogger::dispose();
        service = client("alice", calls);
    }
    void TearDown() override {
        for (auto* s : {&service, &other}) {
            std::weak_ptr<ZMService> gone = *s;
            s->reset();
            pumpUntil([&] { return gone.expired(); });
        }
        ZMSessionLogger::dispose();
        OsFixture::TearDown();
    }

    std::shared_ptr<ZMService> client(const std::string& user,
                                      testsupport::WebServiceRecorder& recorder) {
        const auto account = standIn.addAccount(user, "pw");
        auto s = std::make_shared<ZMService>(os::Dictionary{{"Z", account.z}, {"T", account.t}});
        s->setServer(standIn.host());
        s->setDelegate(&recorder);
        // Signed in as the client does it: crumb, then login.
        s->loginWithPresence(nullptr, 0, 0);
        settle(*s);
        EXPECT_EQ(recorder.last(), "didBeginLogin");
        recorder.calls.clear();
        return s;
    }
    void settle(ZMService& s) {
        ASSERT_TRUE(pumpUntil([&] { return s.queue().operationCount() == 0; }));
        pump();
    }
    // One poll of `s`, with the reply given (or the stand-in's own).
    void poll(ZMService& s, std::optional<Reply> reply = std::nullopt) {
        if (reply) {
            standIn.script("/v1/notifications", {*reply});
        }
        s.requestNotificationsWithMaxCount(100);
        settle(s);
    }
    std::string logText() const {
        return os::readFile(ZMSessionLogger::sharedLogger()->sessionLogFileName()).value_or("");
    }

    MessengerStandIn standIn;
    testsupport::WebServiceRecorder calls, otherCalls;
    std::shared_ptr<ZMService> service, other;
};

TEST_F(ZMNotificationPollTest, EveryKindIsHandedOverInItsOrderAndTheSequenceMovesOnAfterwards) {
    const Json reply = Json::parse(R"({"@syncStatus": 1, "responses": [
      {"message": {"sender": "Bob", "receiver": "alice", "msg": "third", "hash": "h3",
                   "timeStamp": 1300000003, "sequence": 12}},
      {"message": {"sender": "bob", "receiver": "alice", "msg": "first", "timeStamp": 1300000001,
                   "sequence": 7}},
      {"sms": {"sender": "+15551234567", "network": "msn", "msg": "by phone", "sequence": 8}},
      {"offlineMessage": {"messages": [{"message": {"sender": "carol", "msg": "while away"},
                                        "sms": {"sender": "5550001111", "errorCode": 15}}],
                          "sequence": 9}},
      {"sysMsg": {"msg": "maintenance", "sequence": 10}},
      {"message": {"sender": "dave", "errorCode": 33, "sequence": 11}},
      {"buddyInfo": {"network": "msn", "contact": [
          {"sender": "ann", "presenceState": 99, "customDNDStatus": 1, "clientCapabilities": 7,
           "avatarPreference": 2, "checksum": "c1"}, 5], "sequence": 13}},
      {"buddyStatus": {"sender": "bob", "presenceState": 99, "customDNDStatus": 2, "sequence": 14}},
      {"buddyStatus": {"sender": "carol", "presenceState": 99, "customDNDStatus": 3,
                       "presenceMessage": "custom", "sequence": 15}},
      {"logOff": {"buddy": "carol", "sequence": 16}},
      {"displayImage": {"sender": "bob", "checksum": "c2", "sequence": 17}},
      {"displayImagePrefs": {"sender": "dave", "avatarPreference": 1, "avatarHash": "a1",
                             "sequence": 18}},
      {"buddyAuthorize": {"sender": "erin", "receiver": "alice", "authState": 0, "sequence": 19}},
      {"buddyAuthorize": {"sender": "frank", "receiver": "alice", "authState": 2, "sequence": 20}},
      {"fileTransferInvite": {"sender": "bob", "receiver": "alice", "sessionId": "f1", "action": 1,
                              "fileInfo": [{"fileName": "a.jpg", "fileSize": 10}], "sequence": 21}},
      {"fileTransferInvite": {"sender": "bob", "sessionId": "f1", "action": 3, "sequence": 22}},
      {"fileTransferSend": {"sender": "bob", "sessionId": "f1", "fileName": "a.jpg",
                            "transferType": 3, "transferTag": "relay.test", "token": "t1",
                            "sequence": 23}},
      {"fileTransferSend": {"sender": "bob", "sessionId": "f2", "status": 0, "sequence": 24}},
      {"fileTransferReceive": {"sender": "bob", "sessionId": "f1", "status": -1, "errorCode": 9,
                               "sequence": 25}},
      {"addReponse": {"buddy": "bob", "sequence": 26}},
      {"vitality": {"sequence": 27}},
      {"teleport": {"sender": "bob", "sequence": 28}}
    ]})");
    bool subscribedFirst = false;
    calls.onFirstCall = [&] {
        subscribedFirst = !standIn.requestsTo("/v1/subscription/presence").empty();
    };
    service->setSequence(7);
    poll(*service, Reply::json(reply));

    EXPECT_TRUE(subscribedFirst);
    EXPECT_EQ(standIn.requestsTo("/v1/subscription/presence").at(0).query.find("&refresh=1") !=
                  std::string::npos,
              true);
    const std::vector<std::string> expected = {
        "didReceiveSMSError +15550001111 999",
        "didReceiveMessageError dave 33",
        "didReceiveAddRequest erin alice",
        "didReceiveAddRequestResponse 2 frank",
        "didReceiveFileTransferInvite bob f1 1",
        "didReceiveFileTransferAccept bob f1",
        "didReceiveIncomingFileTransfer bob f1 a.jpg 3 relay.test t1",
        "didReceiveOutgoingFileTransferError bob f1 9",
        "didReceiveMessages 5",
        "didReceivePresenceUpdates 3",
        "didReceiveDisplayImageUpdates 3",
        "didReceiveNotifications",
    };
    EXPECT_EQ(calls.calls, expected);
    // The sequence moves on only after the end of the poll was handed over.
    EXPECT_EQ(calls.sequenceAtEnd, 7u);
    EXPECT_EQ(service->sequence(), 29u);

    ASSERT_EQ(calls.messages.size(), 5u);
    const auto& first = *calls.messages[0];
    EXPECT_EQ(first.content(), "first");
    EXPECT_TRUE(first.source()->isEqual(ZMIdentity("bob")));
    EXPECT_TRUE(first.target()->isEqual(ZMIdentity("alice")));
    EXPECT_EQ(first.date(), std::optional<os::Date>(os::Date::fromUnix(1300000001)));
    EXPECT_TRUE(calls.messages[1]->source()->isEqual(ZMIdentity("+15551234567", 999)));
    EXPECT_EQ(calls.messages[2]->type(), kZMMessageTypeOffline);
    EXPECT_EQ(calls.messages[3]->type(), kZMMessageTypeSystem);
    EXPECT_EQ(calls.messages[4]->externalHash(), "h3");

    const auto* ann = calls.presence.find(ZMIdentity("ann", 2));
    ASSERT_TRUE(ann);
    EXPECT_EQ((*ann)->state(), kZMPresenceStateBusy);
    EXPECT_EQ((*calls.presence.find(ZMIdentity("bob")))->state(), kZMPresenceStateIdle);
    EXPECT_EQ((*calls.presence.find(ZMIdentity("carol")))->state(), kZMPresenceStateOffline);
    EXPECT_EQ(*calls.capabilities.find(ZMIdentity("carol")), os::Value(0));
    EXPECT_EQ(*calls.capabilities.find(ZMIdentity("ann", 2)), os::Value(7));
    EXPECT_EQ(*calls.images.find(ZMIdentity("ann", 2)),
              (os::Dictionary{{"preferenceDisplayImage", 2}, {"checksum", "c1"}}));
    EXPECT_EQ(*calls.images.find(ZMIdentity("bob")), (os::Dictionary{{"checksum", "c2"}}));
    EXPECT_EQ(*calls.images.find(ZMIdentity("dave")),
              (os::Dictionary{{"preferenceDisplayImage", 1}, {"avatarHash", "a1"}}));
    // The unknown kind is named in the session log.
    EXPECT_NE(logText().find("unknown kind \"teleport\""), std::string::npos);
}

TEST_F(ZMNotificationPollTest, BadRepliesNeverLoseNotificationsOrMoveThePastSequence) {
    service->setSequence(10);
    struct Case {
        std::string what;
        Reply reply;
        std::vector<std::string> calls;
        uint32_t sequence;
    };
    const auto entry = [](const char* kind, int sequence) {
        return Json{{kind, {{"sender", "bob"}, {"msg", "m"}, {"sequence", sequence}}}};
    };
    const Case cases[] = {
        {"no notifications",
         Reply::json({{"responses", Json::array()}}),
         {"didReceiveNotifications"},
         10},
        {"a session that expired", Reply::error(28), {"didFailReceiveNotifications 28"}, 10},
        {"a reply of many megabytes",
         Reply{200, "{\"responses\":[\"" + std::string(5 << 20, 'x') + "\"]}"},
         {"didFailReceiveNotifications " + std::to_string(os::kURLErrorDataLengthExceedsMaximum)},
         10},
        {"a sequence that goes backwards",
         Reply::json({{"responses", Json::array({entry("message", 4)})}}),
         {"didReceiveNotifications"},
         10},
        {"old and new",
         Reply::json({{"responses", Json::array({entry("message", 3), entry("sms", 12)})}}),
         {"didReceiveMessages 1", "didReceiveNotifications"},
         13},
        {"fields of the wrong type",
         Reply{200, R"({"@syncStatus":"x","responses":{"no":"list"}})"},
         {"didReceiveNotifications"},
         13},
        {"entries of the wrong type",
         Reply{200, R"({"responses":[5,"x",{"message":[1]},{"message":{"sender":7,"msg":null,)"
                    R"("timeStamp":"soon","sequence":"13"}},{"buddyStatus":{"sender":"bob",)"
                    R"("presenceState":"busy","sequence":1e300}}]})"},
         {"didReceiveMessages 1", "didReceivePresenceUpdates 1", "didReceiveNotifications"},
         14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        calls.calls.clear();
        poll(*service, c.reply);
        EXPECT_EQ(calls.calls, c.calls);
        EXPECT_EQ(service->sequence(), c.sequence);
    }
    EXPECT_NE(logText().find("below the sequence asked for"), std::string::npos);
}

TEST_F(ZMNotificationPollTest, AnUnreadableReplyIsAskedForAgainBeforeItIsSkipped) {
    service->setSequence(5);
    for (uint32_t i = 1; i < kZMServiceUnreadablePollRetries; ++i) {
        calls.calls.clear();
        poll(*service, Reply{200, i % 2 ? "{\"responses\": [" : "[1,2]"});
        EXPECT_EQ(calls.last().rfind("didFailReceiveNotifications", 0), 0u) << calls.last();
        EXPECT_EQ(service->sequence(), 5u);
    }
    // The last try gives up that one sequence, and says so.
    calls.calls.clear();
    poll(*service, Reply{200, ""});
    EXPECT_EQ(calls.calls, std::vector<std::string>{"didReceiveNotifications"});
    EXPECT_EQ(service->sequence(), 6u);
    EXPECT_NE(logText().find("skipped sequence 5 after"), std::string::npos);
    EXPECT_EQ(standIn.requestsTo("/v1/notifications").size(), kZMServiceUnreadablePollRetries);
    for (const auto& r : standIn.requestsTo("/v1/notifications")) {
        EXPECT_NE(r.query.find("&seq=5&count=100&"), std::string::npos) << r.query;
    }
    // A readable reply in between starts the count again.
    poll(*service, Reply{200, "{"});
    poll(*service, Reply::json({{"responses", Json::array()}}));
    poll(*service, Reply{200, "{"});
    EXPECT_EQ(service->sequence(), 6u);
}

TEST_F(ZMNotificationPollTest, AReplyNestedPastTheBoundIsUnreadableAndItsSequenceSkipped) {
    // A file list of 40,000 levels, as another user could send one.
    const std::string files = std::string(40000, '[') + std::string(40000, ']');
    const Reply deep{200, R"({"responses":[{"fileTransferInvite":{"sender":"bob","network":)"
                          R"("zelvo","sessionId":"s1","action":1,"sequence":7,"fileInfo":)" +
                              files + "}}]}"};
    service->setSequence(7);
    for (uint32_t i = 1; i <= kZMServiceUnreadablePollRetries; ++i) {
        calls.calls.clear();
        poll(*service, deep);
        const std::string expected =
            i < kZMServiceUnreadablePollRetries
                ? "didFailReceiveNotifications " + std::to_string(kZMServiceJSONReaderNestingError)
                : "didReceiveNotifications";
        EXPECT_EQ(calls.calls, std::vector<std::string>{expected});
    }
    EXPECT_EQ(service->sequence(), 8u);
    EXPECT_NE(logText().find("nests deeper than"), std::string::npos);
}

TEST_F(ZMNotificationPollTest, WithoutADelegateTheSequenceStays) {
    service->setDelegate(nullptr);
    poll(*service, Reply{200, R"({"responses":[{"sysMsg":{"msg":"m","sequence":3}}]})"});
    EXPECT_EQ(service->sequence(), 0u);
}

TEST_F(ZMNotificationPollTest, MessagesAndRequestsTravelThroughTheStandIn) {
    other = client("bob", otherCalls);
    // Bob asks; Alice hears of it and accepts; Bob hears the answer.
    other->addBuddy(std::make_shared<ZMIdentity>("alice"), nullptr, "Friends", "hi", {});
    settle(*other);
    poll(*service);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"didReceiveAddRequest bob alice",
                                                     "didReceiveNotifications"}));
    service->acceptBuddyAuthorization(std::make_shared<ZMIdentity>("bob"), nullptr, "");
    settle(*service);
    otherCalls.calls.clear();
    poll(*other);
    EXPECT_EQ(otherCalls.calls.front(), "didReceiveAddRequestResponse 1 alice");
    EXPECT_EQ(standIn.requestsTo("/v1/subscription/presence").size(), 1u);  // "@syncStatus" 1

    // A message from Bob reaches Alice once.
    other->sendMessage(std::make_shared<ZMMessage>(
        "hello", nullptr, std::make_shared<ZMIdentity>("alice"), kZMMessageTypeNormal));
    settle(*other);
    calls.calls.clear();
    poll(*service);
    ASSERT_EQ(calls.messages.size(), 1u);
    EXPECT_EQ(calls.messages[0]->content(), "hello");
    EXPECT_TRUE(calls.messages[0]->source()->isEqual(ZMIdentity("bob")));
    EXPECT_FALSE(calls.messages[0]->externalHash().empty());
    calls.calls.clear();
    poll(*service);
    EXPECT_EQ(calls.calls, std::vector<std::string>{"didReceiveNotifications"});

    // Alice's presence reaches Bob, who has her as an authorised buddy.
    service->setPresence(ZMPresence::presenceWithState(kZMPresenceStateBusy, "in a meeting"));
    settle(*service);
    otherCalls.calls.clear();
    poll(*other);
    const auto* seen = otherCalls.presence.find(ZMIdentity("alice"));
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)->state(), kZMPresenceStateBusy);
    EXPECT_EQ((*seen)->message(), "in a meeting");
}

TEST_F(ZMNotificationPollTest, ASentMessageIsGivenTheTimeTheNetworksAnswerNames) {
    struct Case {
        const char* answer;
        std::optional<double> seconds;  // since 1970
    };
    const Case cases[] = {
        {R"({"timeStamp": 1300000001, "timeStampMs": 1300000001234})", 1300000001.234},
        {R"({"timeStamp": 1300000001})", 1300000001},
        {R"({"timeStampMs": "soon", "timeStamp": 1300000002})", 1300000002},
        {R"({})", std::nullopt},
        {R"({"timeStamp": -5})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        standIn.script("/v1/message/zelvo/bob", {Reply{200, c.answer}});
        calls.sentMessageDates.clear();
        service->sendMessage(std::make_shared<ZMMessage>(
            "hi", nullptr, std::make_shared<ZMIdentity>("bob"), kZMMessageTypeNormal));
        settle(*service);
        ASSERT_EQ(calls.sentMessageDates.size(), 1u);
        ASSERT_EQ(calls.sentMessageDates[0].has_value(), c.seconds.has_value());
        if (c.seconds) {
            EXPECT_NEAR(calls.sentMessageDates[0]->timeIntervalSince1970(), *c.seconds, 1e-6);
        }
        // A delivered message is dated by the same fields.
        const Json fields = Json::parse(c.answer);
        const auto delivered = ZMNotificationReply::networkDateOf(fields);
        EXPECT_EQ(delivered, calls.sentMessageDates[0]);
    }
}

TEST(ZMNotificationReplyTest, TheSortIsAStrictWeakOrderingWhateverTheEntries) {
    // Entries without an object first value sort as sequence 0, stably.
    Json responses = Json::array();
    for (int i = 0; i < 200; ++i) {
        if (i % 3 == 0) {
            responses.push_back({{"x", i}, {"sysMsg", {{"msg", std::to_string(i)}}}});
        } else {
            responses.push_back({{"sysMsg", {{"msg", std::to_string(i)}, {"sequence", 400 - i}}}});
        }
    }
    const auto reply = ZMNotificationReply::read(Json{{"responses", responses}}, 0);
    ASSERT_EQ(reply.messages().size(), 200u);
    // The unsequenced ones keep their order, ahead of the rest.
    EXPECT_EQ(reply.messages()[0]->content(), "0");
    EXPECT_EQ(reply.messages()[1]->content(), "3");
    EXPECT_EQ(reply.messages()[67]->content(), "199");
    EXPECT_EQ(reply.messages()[199]->content(), "1");
    EXPECT_EQ(reply.nextSequence(0), std::optional<uint32_t>(400));
}

}  // namespace

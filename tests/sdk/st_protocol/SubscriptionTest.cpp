// The subscription utility through the function interface, against a
// scripted SIP server on 127.0.0.1.

#include <gtest/gtest.h>

#include "sdk/include/st_protocol/st_protocol.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/support/TextPattern.h"

namespace {

using prototest::answer;
using prototest::pod;

// A NOTIFY of the server within the subscription `subscribe` opened.
std::string notify(const sip::Message& subscribe, const std::string& to_tag, uint32_t cseq,
                   const std::string& body) {
    return "NOTIFY sip:alice@127.0.0.1;transport=tcp SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKnotify" +
           std::to_string(cseq) +
           "\r\n"
           "From: <sip:billing@zelvo.test>;tag=" +
           to_tag + "\r\nTo: " + subscribe.from()->toString() +
           "\r\nCall-ID: " + subscribe.callId() + "\r\nCSeq: " + std::to_string(cseq) +
           " NOTIFY\r\n"
           "Event: billing\r\nSubscription-State: active\r\nZ-Balance-Seq: 7\r\n"
           "Content-Type: application/zelvo+xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class SubscriptionTest : public prototest::InterfaceFixture {
  protected:
    void SetUp() override {
        prototest::InterfaceFixture::SetUp();
        make_service();
        server->set_answer([](const sip::Message& r) -> std::string {
            if (r.method() == sip::Method::Subscribe) {
                // RFC 6665 servers accept with 202, after a 100.
                return answer(r, 100) + answer(r, 202, "Expires: 600\r\n");
            }
            return r.isRequest() ? answer(r, 200) : std::string();
        });
        auto l = login();
        ASSERT_TRUE(st_protocol_register(handle, &l, nullptr));
        ASSERT_TRUE(connect());
        ASSERT_TRUE(pump_until_notices(1));
    }

    void* create(const std::string& package, int expires = 3600) {
        const st_subscribe_params params{pod(package), expires};
        return st_protocol_create_subscription(handle, &params);
    }
};

TEST_F(SubscriptionTest, SubscribeRefreshNotifyAndUnsubscribe) {
    void* billing = create("billing");
    ASSERT_NE(billing, nullptr);
    EXPECT_EQ(server->messages().size(), 1u) << "create sends nothing";
    ASSERT_TRUE(st_protocol_subscribe(handle, billing));
    ASSERT_TRUE(pump_until_notices(2));
    EXPECT_EQ(log.codes().back(), st_protocol_subscribe_ok) << "202 is success";
    EXPECT_EQ(log.notices().back().subscription, billing);

    const sip::Message first = received(1);
    const std::string port = std::to_string(server->port());
    const std::string address = "sip:alice@127.0.0.1:" + port + ";transport=tcp";
    EXPECT_EQ(first.methodName(), "SUBSCRIBE");
    EXPECT_EQ(first.requestUri()->toString(), address);
    EXPECT_EQ(first.to()->uri.toString(), address);
    EXPECT_EQ(first.from()->uri.toString(), address);
    EXPECT_EQ(first.contacts()[0].uri.toString(), address);
    EXPECT_EQ(first.event(), "billing");
    EXPECT_EQ(first.expires(), 3600u);
    EXPECT_EQ(first.cseq(), 1u);
    EXPECT_EQ(first.userAgent(), "Zelvo Voice,2.0");
    EXPECT_FALSE(first.topViaHasParam("rport"));
    EXPECT_TRUE(testsupport::matchesPattern(first.branch(), "z9hG4bK[0-9a-f]{8}-[0-9a-f-]{27}"));
    EXPECT_TRUE(first.toTag().empty());

    // The server accepted 600 s: the refresh goes 60 s before they run out.
    advance(std::chrono::seconds(539));
    EXPECT_EQ(server->messages().size(), 2u);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(pump_until_messages(3));
    const sip::Message refresh = received(2);
    EXPECT_EQ(refresh.callId(), first.callId());
    EXPECT_EQ(refresh.fromTag(), first.fromTag());
    EXPECT_FALSE(refresh.toTag().empty()) << "in the dialog of the first";
    EXPECT_EQ(refresh.cseq(), 2u);
    EXPECT_NE(refresh.branch(), first.branch());
    EXPECT_EQ(refresh.expires(), 3600u);

    // A NOTIFY is answered 200, then reported with its custom parameters.
    const std::string body = "<billing>\n  <balance>12.50</balance>\n</billing>";
    ASSERT_TRUE(server->send_raw(notify(first, refresh.toTag(), 1, body)));
    ASSERT_TRUE(pump_until_notices(3));
    ASSERT_TRUE(pump_until_messages(4));
    EXPECT_EQ(received(3).statusCode(), 200);
    // The accepted refresh raised no second st_protocol_subscribe_ok: the
    // NOTIFY comes next.
    const prototest::Notice n = log.notices()[2];
    EXPECT_EQ(n.code, st_protocol_subscribe_notification);
    EXPECT_EQ(n.subscription, billing);
    std::string content, seq;
    EXPECT_TRUE(n.custom.contents.get(content, "zelvo+xml"));
    EXPECT_EQ(content, body);
    EXPECT_TRUE(n.custom.headers.get(seq, "Z-Balance-Seq"));
    EXPECT_EQ(seq, "7");

    // Unsubscribing tells the server (Expires 0) and forgets the subscription.
    ASSERT_TRUE(st_protocol_unsubscribe(handle, billing));
    ASSERT_TRUE(pump_until_notices(4));
    EXPECT_EQ(log.codes().back(), st_protocol_unsubscribe_ok);
    ASSERT_TRUE(pump_until_messages(5));
    const sip::Message gone = received(4);
    EXPECT_EQ(gone.methodName(), "SUBSCRIBE");
    EXPECT_EQ(gone.expires(), 0u);
    EXPECT_EQ(gone.cseq(), 3u);
    EXPECT_EQ(gone.toTag(), refresh.toTag());
    ASSERT_TRUE(server->send_raw(notify(first, refresh.toTag(), 2, body)));
    ASSERT_TRUE(pump_until_messages(6));
    EXPECT_EQ(received(5).statusCode(), 481);
    EXPECT_EQ(log.size(), 4u);

    // No refresh runs for a forgotten subscription, and destroy frees it:
    // the next message is the INFO sent after them.
    advance(std::chrono::seconds(3600));
    st_protocol_destroy_subscription(handle, billing);
    ASSERT_TRUE(st_protocol_register_keepalive(handle));
    ASSERT_TRUE(pump_until_messages(7));
    EXPECT_EQ(received(6).methodName(), "INFO");
}

TEST_F(SubscriptionTest, RefusalsAndUnknownHandles) {
    EXPECT_EQ(create(""), nullptr);
    EXPECT_GE(count("***error*** invalid package name"), 1);

    server->set_answer([](const sip::Message& r) {
        return r.method() == sip::Method::Subscribe ? answer(r, 489) : std::string();
    });
    void* other = create("presence", 60);
    ASSERT_TRUE(st_protocol_subscribe(handle, other));
    ASSERT_TRUE(pump_until_notices(2));
    EXPECT_EQ(log.codes().back(), st_protocol_subscribe_fail);

    // Destroy forgets it in every map: a handle freed, or never made, is refused.
    st_protocol_destroy_subscription(handle, other);
    int unknown = 0;
    for (void* stale : {other, static_cast<void*>(&unknown)}) {
        ASSERT_TRUE(st_protocol_subscribe(handle, stale));  // posted: the utility refuses it
    }
    // The INFO posted after them is the next message: they sent nothing.
    ASSERT_TRUE(st_protocol_register_keepalive(handle));
    ASSERT_TRUE(pump_until_messages(3));
    EXPECT_EQ(received(2).methodName(), "INFO");
    EXPECT_GE(count("***error*** failed to get subs message"), 2);
    // A NOTIFY for the destroyed subscription finds none.
    const sip::Message sent = received(1);
    ASSERT_TRUE(server->send_raw(notify(sent, "t1", 1, "<x/>")));
    ASSERT_TRUE(pump_until_messages(4));
    EXPECT_EQ(received(3).statusCode(), 481);
    EXPECT_EQ(log.size(), 2u);
}

}  // namespace

// The callee's relay allocation asked ahead: bob's protocol service asks it
// as alice's INVITE comes, before anything above it asks, and bob's own
// request then takes that request's answer. bob's allocation INVITEs stop
// at the relay, which the test answers for the server.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/st_protocol/custom_params.h"
#include "tests/sdk/st_protocol/DialogTestSupport.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using prototest::pod;

class AllocationAheadTest : public dialogtest::DialogFixture {
  protected:
    void SetUp() override {
        DialogFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(make_parties());
        bob.service->sess_utl().set_allocate_ahead(true);
        relay.hold([](int, const sip::Message& m) { return is_allocation(m); });
    }

    static bool is_allocation(const sip::Message& m) {
        return m.isRequest() && m.method() == sip::Method::Invite && m.from() &&
               m.from()->uri.user == "bob";
    }

    // alice calls bob, offering `media` audio media, with the extra
    // headers; bob's session once it is reported.
    void* offer(int media = 1, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        void* a_session = st_protocol_create_session_handle(alice.handle);
        dialogtest::Params p = params("bob", media > 0);
        for (int i = 1; i < media; ++i) {
            p.media.push_back(p.media.front());
        }
        p.plain.media.media = {static_cast<uint32_t>(p.media.size()), sizeof(tag_st_media_info),
                               p.media.data()};
        for (const auto& [name, value] : extra) {
            p.headers.push_back({pod(name), pod(value)});
        }
        p.plain.custom.headers = {static_cast<int32_t>(p.headers.size()), p.headers.data()};
        const size_t before = bob.log.count(st_protocol_register_incoming_session);
        if (!st_protocol_create_outgoing_session(alice.handle, a_session, &p.plain) ||
            !wait_code(bob, st_protocol_register_incoming_session, before + 1)) {
            ADD_FAILURE() << "bob was not offered the call";
            return nullptr;
        }
        return bob.log.last(st_protocol_register_incoming_session).session;
    }

    // bob's allocation INVITEs that reached the relay, with the client
    // index they came from.
    std::vector<dialogtest::SipRelay::Seen> allocations() const {
        std::vector<dialogtest::SipRelay::Seen> out;
        for (const auto& seen : relay.seen()) {
            if (is_allocation(seen.message)) {
                out.push_back(seen);
            }
        }
        return out;
    }
    bool wait_allocations(size_t n) {
        return pump_until([&] { return allocations().size() >= n; });
    }
    static int asked_tokens(const sip::Message& m) {
        rmp::custom_params custom;
        rmp::extract_custom_params(m, custom);
        int count = 0;
        return custom.headers.get(count, "Z-Token-Num") ? count : -1;
    }

    // The server grants an allocation as it does: 401 with the relay's token.
    void grant(const dialogtest::SipRelay::Seen& allocation, const std::string& token) {
        ASSERT_TRUE(relay.send_to(
            allocation.from,
            prototest::answer(allocation.message, 401, "Z-Relay: token=" + token + "\r\n")));
    }

    // bob's own request for `tokens` tokens, as the call session asks it.
    bool ask(void* session, int tokens) {
        const std::string count = std::to_string(tokens);
        std::vector<tag_zelvo_extension_data> headers = {{pod("Z-Need-Token"), pod("Yes")},
                                                         {pod("Z-Token-Num"), pod(count)}};
        st_session_params p{};
        p.local_id = pod("bob");
        p.remote_id = pod("alice");
        p.custom.headers = {static_cast<int32_t>(headers.size()), headers.data()};
        return st_protocol_get_allocation_info(bob.handle, session, &p);
    }

    std::string granted_token(void* session) const {
        const auto n = bob.log.last(st_protocol_allocation_ok);
        std::string token;
        EXPECT_EQ(n.session, session);
        EXPECT_TRUE(n.custom.headers.get(token, "Z-Relay"));
        return token.rfind("token=", 0) == 0 ? token.substr(6) : token;
    }
};

// The allocation goes out with the INVITE's arrival, for as many tokens as
// the INVITE offers media, before anything above the protocol asks.
TEST_F(AllocationAheadTest, TheIncomingInviteAsksTheAllocationForItsMediaAtOnce) {
    void* session = offer(2);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(bob.service->sess_utl().allocation_count(), 1u);
    ASSERT_TRUE(wait_allocations(1));
    const auto sent = allocations();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(asked_tokens(sent.front().message), 2);
    EXPECT_EQ(asked_tokens(sent.front().message) > 0, true);
    std::string need;
    rmp::custom_params custom;
    rmp::extract_custom_params(sent.front().message, custom);
    EXPECT_TRUE(custom.headers.get(need, "Z-Need-Token"));
    EXPECT_EQ(need, "Yes");
}

// The call's own request for the same number of tokens sends nothing and
// is told the answer of the one asked ahead: at once when it came first,
// else when it comes.
TEST_F(AllocationAheadTest, TheCallsOwnRequestTakesTheAnswerOfTheOneAskedAhead) {
    for (const bool answer_first : {true, false}) {
        SCOPED_TRACE(answer_first ? "answered before the call asks" : "asked before the answer");
        const size_t ok_before = bob.log.count(st_protocol_allocation_ok);
        const size_t sent_before = allocations().size();
        void* session = offer();
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(wait_allocations(sent_before + 1));
        const auto ahead = allocations().back();
        const std::string token = answer_first ? "first" : "later";
        if (answer_first) {
            ASSERT_NO_FATAL_FAILURE(grant(ahead, token));
            ASSERT_TRUE(
                pump_until([&] { return bob.service->sess_utl().allocation_count() == 0; }));
            settle();
            EXPECT_EQ(bob.log.count(st_protocol_allocation_ok), ok_before);  // kept for the call
        }
        ASSERT_TRUE(ask(session, 1));
        settle();
        if (!answer_first) {
            EXPECT_EQ(bob.log.count(st_protocol_allocation_ok), ok_before);
            ASSERT_NO_FATAL_FAILURE(grant(ahead, token));
        }
        ASSERT_TRUE(wait_code(bob, st_protocol_allocation_ok, ok_before + 1));
        EXPECT_EQ(granted_token(session), token);
        settle();
        EXPECT_EQ(allocations().size(), sent_before + 1);  // no second request
        EXPECT_EQ(bob.service->sess_utl().allocation_count(), 0u);
        st_protocol_destroy_session_handle(bob.handle, session);
    }
}

// A request for another number of tokens asks afresh, and the answer of
// the one asked ahead is nobody's; a second request of the call's (its
// first went unanswered) asks afresh too.
TEST_F(AllocationAheadTest, AnotherRequestOfTheCallAsksAfresh) {
    void* session = offer();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(wait_allocations(1));
    ASSERT_TRUE(ask(session, 2));
    ASSERT_TRUE(wait_allocations(2));
    const auto sent = allocations();
    EXPECT_EQ(asked_tokens(sent[1].message), 2);
    ASSERT_NO_FATAL_FAILURE(grant(sent[0], "ahead"));
    settle();
    EXPECT_EQ(bob.log.count(st_protocol_allocation_ok), 0u);
    ASSERT_NO_FATAL_FAILURE(grant(sent[1], "own"));
    ASSERT_TRUE(wait_code(bob, st_protocol_allocation_ok));
    EXPECT_EQ(granted_token(session), "own");

    void* second = offer();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(wait_allocations(3));
    ASSERT_TRUE(ask(second, 1));
    settle();
    EXPECT_EQ(allocations().size(), 3u);  // the one asked ahead is taken
    ASSERT_TRUE(ask(second, 1));          // asked again: the first went unanswered
    ASSERT_TRUE(wait_allocations(4));
    ASSERT_NO_FATAL_FAILURE(grant(allocations()[2], "stale"));
    ASSERT_NO_FATAL_FAILURE(grant(allocations()[3], "fresh"));
    ASSERT_TRUE(wait_code(bob, st_protocol_allocation_ok, 2));
    EXPECT_EQ(granted_token(second), "fresh");
    settle();
    EXPECT_EQ(bob.log.count(st_protocol_allocation_ok), 2u);
}

// Nothing is asked ahead for an INVITE that brings a token or offers no
// media, nor while the setting is off; a session destroyed before its
// answer leaves no request behind.
TEST_F(AllocationAheadTest, NothingIsAskedWithoutNeedAndADestroyedCallForgetsIt) {
    struct Case {
        const char* name;
        int media;
        std::vector<std::pair<std::string, std::string>> extra;
        bool on;
    };
    const Case cases[] = {
        {"a token brought", 1, {{"Z-Token", "t1"}}, true},
        {"no media", 0, {}, true},
        {"setting off", 1, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bob.service->sess_utl().set_allocate_ahead(c.on);
        void* session = offer(c.media, c.extra);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(bob.service->sess_utl().allocation_count(), 0u);
        settle();
        EXPECT_TRUE(allocations().empty());
        st_protocol_destroy_session_handle(bob.handle, session);
    }
    bob.service->sess_utl().set_allocate_ahead(true);
    void* session = offer();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(bob.service->sess_utl().allocation_count(), 1u);
    st_protocol_destroy_session_handle(bob.handle, session);
    ASSERT_TRUE(pump_until([&] { return bob.service->sess_utl().allocation_count() == 0; }));
    ASSERT_TRUE(wait_allocations(1));
    ASSERT_NO_FATAL_FAILURE(grant(allocations().front(), "late"));
    settle();
    EXPECT_EQ(bob.log.count(st_protocol_allocation_ok), 0u);
}

}  // namespace

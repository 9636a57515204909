// A relay allocation end to end: alice and bob signed in to the network
// stand-in; alice's call session service, made through the SDK's glue, asks
// for an allocation towards a user, and the glue posts what the stand-in
// answered to the call's queue.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/st_session.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/tools/network/sip/RegistrationFixture.h"
#include "tools/network/common/NetworkRelayToken.h"

namespace {

namespace sts = zmsdk::fsm::event::sts;

class AllocationEndToEndTest : public regnet::RegistrationFixture {
  protected:
    void SetUp() override {
        settings.relayTokens = {"SECRET123", "SECRET456"};
        RegistrationFixture::SetUp();
        alice_ = signIn("alice");
        ASSERT_NE(alice_, nullptr);
        ASSERT_NE(signIn("bob"), nullptr);
    }

    void TearDown() override {
        if (glue_) {
            tag_service_handle* handle = glue_->handle();
            const auto& api = glue_->api();
            auto stopped = std::async(std::launch::async, [&] { return api.stop(handle); });
            EXPECT_TRUE(pumpUntil([&] {
                return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
            EXPECT_TRUE(stopped.get());
            glue_.reset();
        }
        RegistrationFixture::TearDown();
    }

    // Alice's call towards `user` asks for two relay tokens; the event the
    // glue posts.
    std::unique_ptr<zcl::smx::detail::event_holder_base> allocate(const std::string& user) {
        tag_st_session_create_info info{};
        info.thread_priority = 1;
        info.version_major = 1;
        info.protocol = alice_->protocol();
        info.session_dir = st_session_dir_outgoing;
        info.local_number = prototest::pod("alice");
        info.remote_number = prototest::pod(user);
        glue_ = std::make_unique<zmsdk::st_session>(info, queue_);
        EXPECT_TRUE(glue_->api().start(glue_->handle()));

        rmp::custom_params request;
        EXPECT_TRUE(request.headers.set("Yes", "Z-Need-Token"));
        EXPECT_TRUE(request.headers.set(2, "Z-Token-Num"));
        const tag_zelvo_custom_data plain = request.getData();
        EXPECT_TRUE(glue_->api().get_allocation_info(glue_->handle(), &plain));
        EXPECT_TRUE(pumpUntil([&] { return !queue_.is_empty(); }));
        return std::unique_ptr<zcl::smx::detail::event_holder_base>(queue_.pop());
    }

    regnet::Registration* alice_ = nullptr;
    zcl::smx::event_queue queue_;
    std::unique_ptr<zmsdk::st_session> glue_;
};

TEST_F(AllocationEndToEndTest, TheGluePostsTheRelaysTokensItsHostAndThePeersUserAgent) {
    const auto posted = allocate("bob");
    ASSERT_NE(posted, nullptr);
    ASSERT_EQ(posted->id, sts::allocation_info::id);
    const auto& info = *static_cast<const sts::allocation_info*>(posted->event);
    // Alice's own tokens, made from the relay's in turn.
    ASSERT_EQ(info.relay_tokens.size(), 2u);
    const std::vector<std::string> keys = {"SECRET123", "SECRET456"};
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto holder =
            network::relayTokenHolder(keys, info.relay_tokens[i], os::Clock::shared().wallNow());
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->key, keys[i]);
        EXPECT_EQ(holder->user, "alice");
    }
    EXPECT_EQ(info.server_info, "127.0.0.1");
    EXPECT_EQ(info.peer_user_agent, "Zelvo Voice,2.0");
    EXPECT_FALSE(info.pstn);
    EXPECT_TRUE(queue_.is_empty());
    // The answer leaves before the server notes it: the note may come after.
    EXPECT_TRUE(
        pumpUntil([&] { return serverNotes("a relay allocation of 2 tokens towards bob") == 1u; }));
    EXPECT_EQ(serverNotes("SECRET"), 0u);
    EXPECT_EQ(logText().find("SECRET"), std::string::npos);
}

TEST_F(AllocationEndToEndTest, TowardsAnUnknownUserTheAllocationFails) {
    const auto posted = allocate("nobody");
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->id, sts::allocation_failed::id);
}

}  // namespace

// The media updates of an established incoming call: the scenarios every
// call machine runs (tests/support/UpdateScenarios.h), here over the
// incoming machine's own states.

#include <gtest/gtest.h>

#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zmsdk/in/InCallSupport.h"
#include "tests/support/UpdateScenarios.h"

namespace {

using namespace intest;
using Ints = std::vector<int>;
using Strings = std::vector<std::string>;

class InUpdateFixture : public InCallFixture {
  public:
    // An established call with one running audio stream, nothing recorded.
    void establish() {
        driveTo("connect_ack");
        stream().set_connected(true);
        run(api::connect_ack(nullptr));
        ASSERT_EQ(state(), "connected");
        mark_ = requests().size();
        seen.clear();
    }
    template <class E>
    void run(const E& e) {
        InCallFixture::run(e);
    }
    void run() { pumpCall(); }
    using InCallFixture::infos;
    using InCallFixture::state;
    using InCallFixture::stream;
    Ints values(int code) const { return seen.values(code); }
    void advance_ms(int ms) { advance(std::chrono::milliseconds(ms)); }
    bool update_open() { return sys().current_update() != nullptr; }
    void connection_up() {
        run(rmnet::connection_status(&stream(), false, zmsdk::remote_status{0, "", 0}));
    }
    void hold() {
        run(api::hold());
        run(sts::update_ok(peer(st_media_recvonly)));
        seen.clear();
    }
    static zmsdk::session_update_info peer(tag_st_media_sendrecv_type mode,
                                           const char* invite = nullptr, bool withVideo = false) {
        zmsdk::session_update_info e;
        e.media.add(entry(st_media_audio, mode));
        if (withVideo) {
            e.media.add(entry(st_media_video, st_media_sendrecv));
        }
        if (invite != nullptr) {
            EXPECT_TRUE(e.headers.set(std::string(invite), ZEXT_CALL_INVITE));
        }
        return e;
    }
    // The SIP requests since the call was established, allocations left out.
    Strings scenario_sip() const {
        Strings out;
        const auto all = requests();
        for (size_t i = mark_; i < all.size(); ++i) {
            if (all[i].function != "get_allocation_info") {
                out.push_back(all[i].function);
            }
        }
        return out;
    }

  private:
    static zmsdk::media_connection_info entry(tag_st_media_type type,
                                              tag_st_media_sendrecv_type mode) {
        zmsdk::media_connection_info e(type);
        e.mode = mode;
        e.address = "127.0.0.1";
        e.port = 5000;
        return e;
    }
    size_t mark_ = 0;
};

using Scenario = testsupport::UpdateScenario<InUpdateFixture>;

class InUpdateScenarioTest : public InUpdateFixture,
                             public ::testing::WithParamInterface<Scenario> {};

TEST_P(InUpdateScenarioTest, RunsToItsEnd) {
    const Scenario& s = GetParam();
    ASSERT_NO_FATAL_FAILURE(establish());
    s.drive(*this);
    EXPECT_EQ(state(), s.state);
    EXPECT_EQ(infos(), s.infos);
    EXPECT_EQ(values(zmsdk::signal_session_state), s.states);
    EXPECT_EQ(scenario_sip(), s.sip);
    EXPECT_EQ(sys().local_hold, s.local_hold);
    EXPECT_EQ(sys().remote_hold, s.remote_hold);
    EXPECT_EQ(sys().current_update(), nullptr) << "the update was not ended";
    EXPECT_TRUE(sys().media_committed());
}

INSTANTIATE_TEST_SUITE_P(Rows, InUpdateScenarioTest,
                         ::testing::ValuesIn(testsupport::updateScenarios<InUpdateFixture>()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

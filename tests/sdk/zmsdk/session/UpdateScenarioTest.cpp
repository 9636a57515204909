// The shared update states through a small call machine over the session
// core (tests/support/UpdateMachine.h), under the manual clock: the update
// scenarios every call machine runs (tests/support/UpdateScenarios.h), the
// voice-detection timer and the audio-quality reports. The SIP session is
// the scripted double; the peer's reports are posted as the glue posts
// them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zmsdk/session/SessionCoreSupport.h"
#include "tests/support/UpdateMachine.h"
#include "tests/support/UpdateScenarios.h"

namespace {

using namespace sessiontest;
namespace api = zmsdk::fsm::event::api;
namespace sts = zmsdk::fsm::event::sts;
using Strings = std::vector<std::string>;
using Ints = std::vector<int>;

class UpdateScenarioFixture : public SessionCoreFixture {
  public:
    using SessionCoreFixture::core;
    using SessionCoreFixture::seen;
    void advance_ms(int ms) { advance(std::chrono::milliseconds(ms)); }

    // An established call with one audio stream that runs.
    void establish() {
        maker.script.needs_info = false;
        make();
        core->set_media(true, audio());
        core->commit_media();
        core->set_allocation_info({"t"}, "Zelvo Voice, 2.0", false);
        core->discover_connection_info();
        zmsdk::session_update_info answer;
        answer.media = entries({{st_media_audio, st_media_sendrecv}});
        core->set_remote_description(answer);
        core->connect_streams();
        stream().set_connected(true);
        machine = std::make_unique<updatetest::machine>(queue, core.get());
        run(api::connect_ack(nullptr));
        ASSERT_EQ(state(), "connected");
        seen->clear();
    }
    template <class E>
    void run(const E& e) {
        queue.post(e);
        machine->transit();
    }
    void run() { machine->transit(); }
    std::string state() const { return updatetest::current_state_name(); }
    fake_stream& stream() { return *maker.made.at(0); }
    Ints infos() const { return seen->values(zmsdk::signal_session_info); }
    Ints states() const { return seen->values(zmsdk::signal_session_state); }
    Ints values(int code) const { return seen->values(code); }
    bool update_open() const { return core->current_update() != nullptr; }
    void refuse_allocations() { service.refuseRequests("get_allocation_info", true); }
    Strings sip() const {
        Strings out;
        for (const auto& r : requests()) {
            if (r.function != "get_allocation_info") {
                out.push_back(r.function);
            }
        }
        return out;
    }
    static zmsdk::session_update_info peer(tag_st_media_sendrecv_type mode,
                                           const char* invite = nullptr, bool video = false) {
        zmsdk::session_update_info e;
        e.media.add(entry(st_media_audio, mode));
        if (video) {
            e.media.add(entry(st_media_video, st_media_sendrecv));
        }
        if (invite != nullptr) {
            EXPECT_TRUE(e.headers.set(std::string(invite), ZEXT_CALL_INVITE));
        }
        return e;
    }
    // The stream's transport reports its connection again.
    void connection_up() {
        run(ev::rmnet::connection_status(&stream(), false, zmsdk::remote_status{0, "", 0}));
    }
    void hold() {
        run(api::hold());
        run(sts::update_ok(peer(st_media_recvonly)));
        seen->clear();
    }
    std::unique_ptr<updatetest::machine> machine;

  protected:
    void TearDown() override {
        machine.reset();
        SessionCoreFixture::TearDown();
    }
};

using Scenario = testsupport::UpdateScenario<UpdateScenarioFixture>;

std::ostream& operator<<(std::ostream& os, const Scenario& s) {
    return os << s.name;
}

class UpdateScenarioTest : public UpdateScenarioFixture,
                           public ::testing::WithParamInterface<Scenario> {};

TEST_P(UpdateScenarioTest, RunsToItsEnd) {
    const Scenario& s = GetParam();
    establish();
    s.drive(*this);
    EXPECT_EQ(state(), s.state);
    EXPECT_EQ(infos(), s.infos);
    EXPECT_EQ(states(), s.states);
    EXPECT_EQ(sip(), s.sip);
    EXPECT_EQ(core->local_hold, s.local_hold);
    EXPECT_EQ(core->remote_hold, s.remote_hold);
    EXPECT_EQ(core->current_update(), nullptr) << "the update was not ended";
    EXPECT_TRUE(core->media_committed());
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateScenarioTest,
                         ::testing::ValuesIn(testsupport::updateScenarios<UpdateScenarioFixture>()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateScenarioFixture, NoVoiceWithinTheIntervalIsReportedOnce) {
    establish();
    const int interval = core->session_settings().vad_timeout_ms;
    run(ev::rmch::audio_signal_level(0, 2, 0));  // capture, too quiet
    run(ev::rmch::audio_signal_level(1, 5, 0));  // playout does not count
    advance(std::chrono::milliseconds(interval));
    run();
    EXPECT_EQ(infos(), Ints{zmsdk_call_info_no_voice_detected});
    EXPECT_EQ(seen->values(zmsdk::signal_session_audio_event), (Ints{1, 5, 2, 6}));

    // After a hold and resume the timer runs again; a capture level of 3 disarms it.
    hold();
    run(api::resume());
    run(sts::update_ok(peer(st_media_sendrecv)));
    run(api::connect_ack(nullptr));
    seen->clear();
    run(ev::rmch::audio_signal_level(0, 3, 0));
    advance(std::chrono::milliseconds(2 * interval));
    run();
    EXPECT_EQ(infos(), Ints{});
}

TEST_F(UpdateScenarioFixture, AudioQualityIsReportedOncePerChange) {
    establish();
    rmc_audio_local_rtcp poor{};
    poor.quality_ = 2;
    rmc_audio_remote_rtcp remote_poor{};
    remote_poor.quality_ = 1;
    run(ev::rmch::audio_rtcp_local(&stream(), poor));
    run(ev::rmch::audio_rtcp_remote(&stream(), remote_poor));
    run(ev::rmch::audio_rtcp_local(&stream(), rmc_audio_local_rtcp{}));
    run(ev::rmch::audio_rtcp_local(&stream(), rmc_audio_local_rtcp{}));
    run(ev::rmch::audio_rtcp_local(&stream(), poor));
    EXPECT_EQ(infos(), (Ints{zmsdk_call_info_poor_audio_quality, zmsdk_call_info_good_audio_quality,
                             zmsdk_call_info_poor_audio_quality}));
    EXPECT_EQ(count("bad audio: q=[2]"), 2);
}

}  // namespace

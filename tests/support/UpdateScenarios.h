#pragma once
// The media updates of an established call, as a table of scenarios that
// each call machine runs over its own states: local and remote hold,
// resume and change, crossing updates, the peer's update answered on every
// road. Every row starts from an established call with one running audio
// stream and no signal recorded, drives it and tells where the machine
// ends, the call information and call statuses reported in order, and
// the SIP session's requests (allocation requests left out).
//
// A fixture F runs them when it gives: run(event) (post and handle),
// run() (handle what is queued), state(), stream() (the audio stream,
// with holds and resumes counted), hold() (a completed local hold, the
// record cleared), values(code) (the recorded signals of a code), infos(),
// advance_ms(ms) (the manual clock, timers posting), connection_up() (the
// stream's transport reports its connection), refuse_allocations() (the SIP
// session service refuses the later allocation requests), update_open() and
// static peer(mode, invite, video) (a peer's description).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/include/zmsdk/zmsdk_codes.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/sts_events.h"
#include "sdk/zmsdk/session/ss_updates.h"

namespace testsupport {

template <class F>
struct UpdateScenario {
    const char* name;
    std::function<void(F&)> drive;
    const char* state;             // where the machine ends
    std::vector<int> infos;        // call information, in order
    std::vector<int> states;       // call statuses, in order
    std::vector<std::string> sip;  // the SIP session's requests (allocation requests left out)
    bool local_hold;
    bool remote_hold;
};

namespace update_media {

inline zmsdk::media_info_ptr audio() {
    tag_zmsdk_audio_media_info record{};
    record.media_mode = zmsdk_media_sendrecv;
    return std::make_shared<zmsdk::audio_media_info>(record);
}

inline zmsdk::media_info_ptr video() {
    tag_zmsdk_video_media_info record{};
    record.media_mode = zmsdk_media_sendrecv;
    return std::make_shared<zmsdk::video_media_info>(record);
}

inline zmsdk::media_info_list list(std::initializer_list<zmsdk::media_info_ptr> media) {
    zmsdk::media_info_list out;
    out.insert(out.end(), media.begin(), media.end());
    return out;
}

}  // namespace update_media

template <class F>
std::vector<UpdateScenario<F>> updateScenarios() {
    namespace ev = zmsdk::fsm::event;
    namespace api = zmsdk::fsm::event::api;
    namespace sts = zmsdk::fsm::event::sts;
    using update_media::audio;
    using update_media::list;
    using update_media::video;
    using S = UpdateScenario<F>;
    using Ints = std::vector<int>;
    constexpr int kHeld = zmsdk_call_held;
    constexpr int kEstablished = zmsdk_call_established;
    constexpr int kAck = zmsdk_request_connect_ack;
    return {S{"LocalHold",
              [](F& f) {
                  f.run(api::hold());
                  EXPECT_EQ(f.state(), "updating");
                  f.run(sts::update_ok(F::peer(st_media_recvonly)));
                  EXPECT_EQ(f.stream().holds, 1);
              },
              "connected",
              {},
              {kHeld},
              {"update_media"},
              true,
              false},
            S{"LocalResumeAsksForTheAcknowledgement",
              [](F& f) {
                  f.hold();
                  f.run(api::resume());
                  f.run(sts::update_ok(F::peer(st_media_sendrecv)));
                  EXPECT_EQ(f.state(), "connect_ack");
                  f.run(api::connect_ack(nullptr));
                  EXPECT_EQ(f.stream().resumes, 1);
              },
              "connected",
              {zmsdk_call_info_audio_connected},
              {kAck, kEstablished},
              {"update_media", "update_media"},
              false,
              false},
            S{"HoldWhileHeldAndResumeWhileNot",
              [](F& f) {
                  f.run(api::resume());
                  EXPECT_EQ(f.infos(), Ints{zmsdk_call_info_resume_failed});
                  f.hold();
                  f.run(api::hold());
              },
              "connected",
              {zmsdk_call_info_hold_failed},
              {},
              {"update_media"},
              true,
              false},
            S{"AChangeWithNothingPendingFails",
              [](F& f) { f.run(api::update_media(nullptr, api::update_media::kind_change)); },
              "connected",
              {zmsdk_call_info_media_update_failed},
              {kEstablished},
              {},
              false,
              false},
            S{"AChangeOfDevicesOnlyIsCommittedWithoutSignalling",
              [](F& f) {
                  f.run(api::set_media(nullptr, true, audio()));
                  f.run(api::update_media(nullptr, api::update_media::kind_change));
              },
              "connected",
              {zmsdk_call_info_media_update_done},
              {},
              {},
              false,
              false},
            S{"RemoteHoldAndResumeAreAcceptedWithoutTheClient",
              [](F& f) {
                  f.run(sts::remote_update(F::peer(st_media_sendonly, "hold")));
                  f.run(sts::remote_update_ok());
                  EXPECT_EQ(f.stream().holds, 1);
                  EXPECT_EQ(f.values(zmsdk::signal_sound_board_status), Ints{0});
                  f.run(sts::remote_update(F::peer(st_media_sendrecv, "resume")));
                  f.run(sts::remote_update_ok());
                  EXPECT_EQ(f.stream().resumes, 1);
                  EXPECT_EQ(f.values(zmsdk::signal_sound_track_status), (Ints{0, 1}));
              },
              "connected",
              {zmsdk_call_info_remote_hold, zmsdk_call_info_audio_connected,
               zmsdk_call_info_remote_resume},
              {},
              {"accept_update", "accept_update"},
              false,
              false},
            S{"ARemoteChangeOfNothingIsAcceptedAtOnce",
              [](F& f) {
                  f.run(sts::remote_update(F::peer(st_media_sendrecv)));
                  EXPECT_EQ(f.state(), "accepting_remote_update");
                  f.run(sts::remote_update_ok());
                  f.run(api::connect_ack(nullptr));
                  f.connection_up();
              },
              "connected",
              {zmsdk_call_info_audio_connected},
              {kAck, kEstablished},
              {"accept_update"},
              false,
              false},
            S{"ARemoteChangeAsksTheClient",
              [](F& f) {
                  f.run(sts::remote_update(F::peer(st_media_sendrecv, nullptr, true)));
                  EXPECT_EQ(f.state(), "presenting_remote_update");
                  f.run(api::accept_update(list({audio()})));
                  f.run(sts::remote_update_ok());
                  f.run(api::connect_ack(nullptr));
                  f.connection_up();
              },
              "connected",
              {zmsdk_call_info_audio_connected},
              {zmsdk_call_remote_update, kAck, kEstablished},
              {"accept_update"},
              false,
              false},
            S{"ARemoteChangeWhileHeldIsRejectedAndTheCallStaysHeld",
              [](F& f) {
                  f.hold();
                  f.run(sts::remote_update(F::peer(st_media_sendrecv, nullptr, true)));
              },
              "connected",
              {},
              {kHeld},
              {"update_media", "reject_update"},
              true,
              false},
            S{"AFailedResumeLeavesTheCallHeld",
              [](F& f) {
                  f.hold();
                  f.run(api::resume());
                  f.run(sts::update_failed({}, {}, 0, 500));
              },
              "connected",
              {zmsdk_call_info_media_update_failed},
              {kHeld},
              {"update_media", "update_media"},
              true,
              false},
            S{"ACrossingRemoteUpdateFailsTheLocalOneAndIsHandledAfresh",
              [](F& f) {
                  f.run(api::set_media(nullptr, true, video()));
                  f.run(api::update_media(nullptr, api::update_media::kind_change));
                  EXPECT_EQ(f.state(), "wait_update_allocation");
                  f.run(sts::remote_update(F::peer(st_media_sendonly, "hold")));
                  f.run(sts::remote_update_ok());
              },
              "connected",
              {zmsdk_call_info_media_update_failed, zmsdk_call_info_remote_hold},
              {kEstablished},
              {"accept_update"},
              false,
              true},
            S{"ARemoteUpdateWhoseAllocationFailedIsRejected",
              [](F& f) {
                  f.run(sts::remote_update(F::peer(st_media_sendrecv, nullptr, true)));
                  f.run(api::accept_update(list({audio(), video()})));
                  EXPECT_EQ(f.state(), "wait_remote_update_allocation");
                  f.run(sts::allocation_failed());
              },
              "connected",
              {zmsdk_call_info_media_update_failed},
              {zmsdk_call_remote_update, kEstablished},
              {"reject_update"},
              false,
              false},
            S{"ALocalChangeWhoseAllocationIsRefusedFailsAtOnce",
              [](F& f) {
                  f.refuse_allocations();
                  f.run(api::set_media(nullptr, true, video()));
                  f.run(api::update_media(nullptr, api::update_media::kind_change));
                  f.run();
              },
              "connected",
              {zmsdk_call_info_media_update_failed},
              {kEstablished},
              {},
              false,
              false},
            S{"ARemoteUpdateWhoseAllocationIsRefusedIsRejectedAtOnce",
              [](F& f) {
                  f.refuse_allocations();
                  f.run(sts::remote_update(F::peer(st_media_sendrecv, nullptr, true)));
                  f.run(api::accept_update(list({audio(), video()})));
                  f.run();
              },
              "connected",
              {zmsdk_call_info_media_update_failed},
              {zmsdk_call_remote_update, kEstablished},
              {"reject_update"},
              false,
              false},
            S{"AFailedAcceptedRemoteUpdateIsReported",
              [](F& f) {
                  f.run(sts::remote_update(F::peer(st_media_sendrecv)));
                  f.run(sts::remote_update_fail(0));
              },
              "connected",
              {zmsdk_call_info_media_update_failed},
              {},
              {"accept_update"},
              false,
              false},
            S{"AnUnansweredRemoteUpdateIsRejectedAfterTheBound",
              [](F& f) {
                  f.run(sts::remote_update(F::peer(st_media_sendrecv, nullptr, true)));
                  f.advance_ms(zmsdk::ss::presenting_remote_update_shared::answer_bound_ms - 1);
                  f.run();
                  EXPECT_EQ(f.state(), "presenting_remote_update");
                  f.advance_ms(1);
                  f.run();
              },
              "connected",
              {},
              {zmsdk_call_remote_update, kEstablished},
              {"reject_update"},
              false,
              false},
            S{"ADeviceChangeDuringAHoldKeepsTheHold",
              [](F& f) {
                  f.run(api::hold());
                  f.run(api::set_media(nullptr, true, audio()));
                  f.run(api::update_media(nullptr, api::update_media::kind_change));
                  EXPECT_TRUE(f.update_open());
                  f.run(sts::update_ok(F::peer(st_media_recvonly)));
              },
              "connected",
              {zmsdk_call_info_media_update_done},
              {kHeld},
              {"update_media"},
              true,
              false},
            S{"AFurtherPeerUpdateDuringOneIsRefused",
              [](F& f) {
                  f.run(sts::remote_update(F::peer(st_media_sendrecv, nullptr, true)));
                  f.run(sts::remote_update(F::peer(st_media_sendonly, "hold")));
                  f.run(api::hold());
                  f.run(api::reject_update());
              },
              "connected",
              {zmsdk_call_info_hold_failed},
              {zmsdk_call_remote_update, kEstablished},
              {"reject_update", "reject_update"},
              false,
              false}};
}

}  // namespace testsupport

#pragma once
// An established call whose audio stops coming in past the packet time-out
// (the media control's error 8035 on the audio stream): the scenarios every
// call machine runs over its own states, in the terms of UpdateScenario
// (UpdateScenarios.h) and with the same fixture. The call asks the SIP
// session for a refresh once per silence; a refresh that fails releases
// the session (the SIP session service's part), and the call then ends as
// any released call does; a held call or one whose audio came back does
// not ask. Packets coming again are no error the client hears of.

#include <string>
#include <vector>

#include "sdk/include/st_session/st_session.h"
#include "sdk/include/zmsdk/zmsdk_codes.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/sts_events.h"
#include "sdk/zmsdk/streams/stream_events.h"
#include "tests/support/UpdateScenarios.h"

namespace testsupport {

template <class F>
std::vector<UpdateScenario<F>> mediaTimeoutScenarios() {
    namespace api = zmsdk::fsm::event::api;
    namespace sts = zmsdk::fsm::event::sts;
    namespace rmch = zmsdk::fsm::event::rmch;
    using S = UpdateScenario<F>;
    constexpr int kNoAudio = 8035;
    constexpr int kAudioAgain = 8082;
    constexpr int kNoPackets = zmsdk_call_info_no_audio_packets;
    return {S{"NoAudioPastTheTimeOutRefreshesTheSessionOnce",
              [](F& f) {
                  f.run(rmch::channel_error(&f.stream(), kNoAudio));
                  f.run(rmch::channel_error(&f.stream(), kNoAudio));
              },
              "connected",
              {kNoPackets, kNoPackets},
              {},
              {"refresh"},
              false,
              false},
            S{"AudioComingAgainLetsTheNextSilenceRefreshAgain",
              [](F& f) {
                  f.run(rmch::channel_error(&f.stream(), kNoAudio));
                  f.run(rmch::channel_error(&f.stream(), kAudioAgain));
                  f.run(rmch::channel_error(&f.stream(), kNoAudio));
              },
              "connected",
              {kNoPackets, kNoPackets},
              {},
              {"refresh", "refresh"},
              false,
              false},
            S{"AHeldCallIsNotRefreshedForItsSilence",
              [](F& f) {
                  f.hold();
                  f.run(rmch::channel_error(&f.stream(), kNoAudio));
              },
              "connected",
              {kNoPackets},
              {},
              {"update_media"},
              true,
              false},
            S{"AFailedRefreshEndsTheCallWithItsRelease",
              [](F& f) {
                  f.run(rmch::channel_error(&f.stream(), kNoAudio));
                  f.run(sts::released(st_session_reason_refresh_failed, 408, rmp::custom_params()));
                  f.run();
              },
              "final",
              {kNoPackets},
              {zmsdk_call_ended, zmsdk_call_finished},
              {"refresh", "stop"},
              false,
              false}};
}

}  // namespace testsupport

#pragma once
// Helpers of the media streams' tests: a reader of what a stream posted to
// its session's queue, builders of media descriptions and of channel
// capabilities, and a table of audio device functions over the audio
// media control's device double (so that a stream's devices are the
// double's).

#include <memory>
#include <string>
#include <vector>

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/device_choice.h"
#include "sdk/zmsdk/common/media_connection.h"
#include "sdk/zmsdk/common/media_records.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace streamstest {

// Takes every event out of a queue once; typed views of them.
class posted {
  public:
    explicit posted(zcl::smx::event_queue& queue);
    std::vector<int> ids() const;
    template <class E>
    std::vector<const E*> all() const {
        std::vector<const E*> out;
        for (const auto& h : holders_) {
            if (h->id == E::id) {
                out.push_back(static_cast<const E*>(h->event));
            }
        }
        return out;
    }

  private:
    std::vector<std::unique_ptr<zcl::smx::detail::event_holder_base>> holders_;
};

// An audio description: direction, capture and rendering devices by name
// (selection kind 3), and a channel to borrow.
std::shared_ptr<zmsdk::audio_media_info> audio_media(int mode,
                                                     std::vector<std::string> capture = {},
                                                     std::vector<std::string> render = {},
                                                     tag_service_handle* channel = nullptr);

// A capability: codec description and single packet sizes; `flags` the
// codec_group word (bit 0 VAD, bit 1 DTX).
rmc_audio_codec_capability capability(const char* name, int pltype, int rate, int pacsize,
                                      std::vector<int> pacsizes = {}, int flags = 1);

// A stream's local description as the other end's SDK reads it: in the
// SIP layer's records, written as the session description of an offer or
// answer (its text in `sdp` when given) and read back by the SIP layer.
// An empty description of the same type (the failure added) when the
// text does not come back as one medium.
zmsdk::media_connection_info through_sdp(const zmsdk::media_connection_info& local,
                                         std::string* sdp = nullptr);

// The device functions of the rmc_audio double `devices` (set before use).
const zmsdk::audio_device_functions& fake_device_functions(
    std::shared_ptr<rmcatest::fake_devices> devices);

}  // namespace streamstest

#pragma once
// The quality statistics of one audio channel (stats::gips): its record
// rmc_audio_stats, refreshed from the voice engine, and the text reports
// written into the call's statistics record under keys 554 to 559, which
// the call's signalling sends to the peer (so the texts are kept exactly).
//
// The RTCP blocks are filled from the engine's RTP/RTCP statistics of the
// channel, and the two levels (the highest of the call, 0..9) from the
// engine's level meters of the channel whenever the level report is
// written; the quality_ fields are left to the pins that measure them.
//
// Any thread: a recursive lock guards the record, the refreshes and the
// reports. Engine failures of a refresh are logged and keep the old
// values; a missing engine interface throws "unable to get GIPS interface".

#include <string>

#include "platform/media/VoiceEngine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/include/zcl/service_handle.h"
#include "sdk/zcl/sys/mutex.h"

namespace rmc_audio {

class gips_engine_manager;

namespace stats {

// Call-statistics keys.
enum : int {
    key_send_codec = 554,
    key_recv_codec = 555,
    key_local_rtcp = 556,
    key_remote_rtcp = 557,
    key_audio_level = 558,
    key_audio = 559,
};

struct config {
    gips_engine_manager* manager = nullptr;
    int channel = -1;
    tag_service_handle* call_stats = nullptr;  // may be null
};

class gips {
  public:
    explicit gips(const config& c);

    bool update_local_rtcp();
    bool update_remote_rtcp();
    bool update_send_codec();
    bool update_recv_codec();
    bool update_stats();
    void get_stats(rmc_audio_stats& out, bool update);

    bool report_local_rtcp();
    bool report_remote_rtcp();
    bool report_send_codec();
    bool report_recv_codec();
    bool report_max_audio_level();
    bool report_stats();

    // The texts of the reports, as stored.
    std::string local_rtcp_text();
    std::string remote_rtcp_text();
    std::string codec_text(const char* title, const rmc_audio_codec_info& codec);
    std::string audio_level_text();

  private:
    bool update_codec(bool send);
    // The engine's RTP/RTCP figures of the channel; false (logged) when it has none.
    bool read_rtcp(GIPS_CallStatistics& s);
    // Raises input_ and output_ to the engine's highest levels of the
    // channel; a failure is logged and keeps them.
    void update_levels();
    void store(int key, const std::string& text);

    const config config_;
    rmc_audio_stats stats_{};
    zcl::sys::mutex lock_;
};

}  // namespace stats
}  // namespace rmc_audio

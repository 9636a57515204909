#pragma once
// Lip sync between a voice and a video stream of one sender. Both are
// stamped on the sender's one clock: each stream's sender reports pair an
// NTP time with the RTP timestamp of that instant, which places every
// packet of the stream on the sender's wall clock. The receiver knows when
// the audio of a given sender instant plays here (PlayoutPosition) and
// shows a picture when the audio of its instant plays.
//
// Plain values; not thread-safe (the owners lock around them).

#include <cstdint>
#include <optional>

namespace media {

// Milliseconds on the NTP time line (since 1900) of an NTP time.
int64_t ntpMillis(uint64_t ntp);

// Where a received stream stands on its sender's clock, from the stream's
// latest sender report.
class SenderClock {
  public:
    void update(uint64_t ntpTime, uint32_t rtpTimestamp);
    void reset() { valid_ = false; }
    // The sender's time (ms, NTP time line) of RTP timestamp `rtp` of a
    // clock of `rate` Hz; none before a report or for a rate that is not
    // positive. Timestamps up to half the RTP range either side of the
    // report's are placed by their signed difference.
    std::optional<int64_t> senderMillis(uint32_t rtp, int rate) const;

  private:
    bool valid_ = false;
    int64_t reportMs_ = 0;
    uint32_t reportRtp_ = 0;
};

// The audio of sender time `senderMs` played here at local time `localMs`.
struct PlayoutPosition {
    int64_t senderMs = 0;
    int64_t localMs = 0;
};

struct SyncSettings {
    // A picture never waits longer than this for its audio.
    static constexpr int kMaxDelayMs = 1000;
    // Pictures due this close to now are shown at once.
    static constexpr int kToleranceMs = 5;
};

// The local time at which the picture of sender time `pictureSenderMs`
// meets its audio, given where the audio stands; `nowMs` when that is
// already past (video late: shown at once), at most kMaxDelayMs ahead.
int64_t syncedRenderMs(const PlayoutPosition& audio, int64_t pictureSenderMs, int64_t nowMs);

}  // namespace media

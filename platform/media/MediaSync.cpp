/*
 * Converts RTP timestamps to the sender's clock with the last report as the reference, then turns
 * a picture's lead over the audio into a local show time.
 */
#include "platform/media/MediaSync.h"

#include <algorithm>

namespace media {

int64_t ntpMillis(uint64_t ntp) {
    const auto seconds = static_cast<int64_t>(ntp >> 32);
    const auto fraction = static_cast<int64_t>(ntp & 0xffffffffu);
    return seconds * 1000 + ((fraction * 1000) >> 32);
}

void SenderClock::update(uint64_t ntpTime, uint32_t rtpTimestamp) {
    valid_ = true;
    reportMs_ = ntpMillis(ntpTime);
    reportRtp_ = rtpTimestamp;
}

std::optional<int64_t> SenderClock::senderMillis(uint32_t rtp, int rate) const {
    if (!valid_ || rate <= 0) {
        return std::nullopt;
    }
    // The unsigned difference wraps: rtp 0x10 after a report at 0xfffffff0 gives 32 ticks.
    const auto ticks = static_cast<int64_t>(static_cast<int32_t>(rtp - reportRtp_));
    // Rounded towards minus infinity so that the mapping is monotonic.
    const int64_t scaled = ticks * 1000;
    // One tick before the report at 90000 Hz gives -1 ms here, where plain division would give 0.
    const int64_t ms = scaled >= 0 ? scaled / rate : -((-scaled + rate - 1) / rate);
    return reportMs_ + ms;
}

int64_t syncedRenderMs(const PlayoutPosition& audio, int64_t pictureSenderMs, int64_t nowMs) {
    const int64_t due = audio.localMs + (pictureSenderMs - audio.senderMs);
    return std::clamp(due, nowMs, nowMs + SyncSettings::kMaxDelayMs);
}

}  // namespace media

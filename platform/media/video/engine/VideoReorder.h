#pragma once
// Puts received video packets back in sequence order for the depacketiser.
// A packet after a gap waits for the missing ones (overtaken, or resent
// after a NACK) until the oldest waiting packet has waited `waitMs` or
// `maxHeld` packets wait; then the gap is given up and the depacketiser
// sees the loss. A packet behind the point already handed on is dropped
// (it came too late); one far behind or far ahead starts the numbering
// afresh (the sender started anew).
//
// Not thread-safe: the channel's receive lock guards it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/media/video/VideoCodec.h"

namespace media::video {

struct ReorderedPacket {
    RtpPacketInfo info;
    uint8_t payloadType = 0;
    std::vector<uint8_t> payload;
};

class ReorderWindow {
  public:
    static constexpr int kDefaultWaitMs = 100;
    static constexpr size_t kDefaultMaxHeld = 64;
    // Farther than this from the point handed on, a number starts afresh.
    static constexpr int kRestartDistance = 1000;

    // Takes a packet and appends to `ready` the packets now in order.
    void push(ReorderedPacket packet, int64_t nowMs, std::vector<ReorderedPacket>& ready);
    // Hands on what waited past its time (with the gaps before it).
    void poll(int64_t nowMs, std::vector<ReorderedPacket>& ready);
    void setWaitMs(int ms) { waitMs_ = ms; }
    size_t held() const { return held_.size(); }
    uint64_t tooLate() const { return tooLate_; }
    void reset();

  private:
    struct Held {
        ReorderedPacket packet;
        int64_t arrivalMs;
    };
    void release(std::vector<ReorderedPacket>& ready);

    int waitMs_ = kDefaultWaitMs;
    size_t maxHeld_ = kDefaultMaxHeld;
    bool started_ = false;
    int64_t next_ = 0;  // the extended number handed on next
    std::map<int64_t, Held> held_;
    uint64_t tooLate_ = 0;
};

}  // namespace media::video

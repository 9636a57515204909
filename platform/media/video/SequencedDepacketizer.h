#pragma once
// The part every depacketiser shares: sequence numbers, loss, the frame in
// progress and the wait for a key frame after a loss. A codec's depacketiser
// reads its payload header and appends the payload's bytes to the frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/video/VideoCodec.h"

namespace media::video {

class SequencedDepacketizer : public RtpDepacketizer {
  public:
    DepacketizeResult push(const RtpPacketInfo& info, const uint8_t* payload, size_t size) override;
    bool keyFrameNeeded() const override { return keyFrameNeeded_; }
    void reset() override;

  protected:
    // What a payload header says of the packet.
    struct PayloadStart {
        bool valid = false;        // the header reads
        bool startsFrame = false;  // the packet holds the first bytes of a frame
    };

    // Reads the payload header of a packet.
    virtual PayloadStart inspect(const uint8_t* payload, size_t size) = 0;
    // Appends the packet's bytes to the frame in progress; false when they do
    // not fit what came before (the frame is then dropped).
    virtual bool append(const uint8_t* payload, size_t size, std::vector<uint8_t>& frame) = 0;
    // Called when a frame is begun or dropped, for a codec that keeps state
    // between the packets of a frame.
    virtual void beginFrame() {}
    // Whether a whole frame decodes on its own; false when it is not whole
    // after all (it is then dropped as a loss).
    virtual bool finish(std::vector<uint8_t>& frame, bool& keyFrame) = 0;
    // From append: the packet could not be read, but the frame goes on
    // without it (the codec finds its way back in at a later start code).
    // The packet counts as a loss; no key frame is needed for it.
    void packetLost() { packetLost_ = true; }

  private:
    // A packet this far behind the last one is old; farther back, the
    // sender has started its numbers anew.
    static constexpr int kOldPacketWindow = 1000;

    void lose(DepacketizeResult& result);
    void drop(DepacketizeResult& result, const RtpPacketInfo& info);
    void complete(DepacketizeResult& result);

    bool haveSequence_ = false;
    uint16_t lastSequence_ = 0;
    bool assembling_ = false;
    uint32_t frameTimestamp_ = 0;
    std::vector<uint8_t> frame_;
    // The packets of this timestamp belong to a frame that was dropped.
    bool skipping_ = false;
    uint32_t skippedTimestamp_ = 0;
    bool keyFrameNeeded_ = true;
    bool packetLost_ = false;
};

}  // namespace media::video

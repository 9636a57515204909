/*
 * Turns RTP packets into whole encoded frames and tracks when a key frame is needed. push() checks
 * the sequence number, closes or skips frames by timestamp, then lets the codec's inspect() and
 * append() read the payload; complete() has finish() judge the assembled bytes. lose() and drop()
 * abandon the frame in progress, and from then on whole frames are only counted as skipped until a
 * key frame gets through.
 */
#include "platform/media/video/SequencedDepacketizer.h"

#include <utility>

namespace media::video {

void SequencedDepacketizer::reset() {
    haveSequence_ = false;
    assembling_ = false;
    skipping_ = false;
    frame_.clear();
    keyFrameNeeded_ = true;
    beginFrame();
}

void SequencedDepacketizer::lose(DepacketizeResult& result) {
    result.lossDetected = true;
    keyFrameNeeded_ = true;
    // Later packets of the broken frame still carry its timestamp, so it is remembered for push()
    // to pass them over.
    if (assembling_) {
        skipping_ = true;
        skippedTimestamp_ = frameTimestamp_;
    }
    assembling_ = false;
    frame_.clear();
    beginFrame();
}

void SequencedDepacketizer::drop(DepacketizeResult& result, const RtpPacketInfo& info) {
    lose(result);
    // The rest of this packet's frame is of no use.
    skipping_ = !info.marker;
    skippedTimestamp_ = info.timestamp;
}

void SequencedDepacketizer::complete(DepacketizeResult& result) {
    // Cleared before finish() so that lose() does not start skipping: no more of this frame is
    // expected.
    assembling_ = false;
    bool keyFrame = false;
    if (!finish(frame_, keyFrame)) {
        lose(result);
        return;
    }
    if (keyFrameNeeded_ && !keyFrame) {
        frame_.clear();
        ++result.framesSkipped;
        return;
    }
    keyFrameNeeded_ = false;
    EncodedFrame out;
    out.data = std::move(frame_);
    out.keyFrame = keyFrame;
    out.timestamp = frameTimestamp_;
    result.frames.push_back(std::move(out));
    frame_.clear();
}

DepacketizeResult SequencedDepacketizer::push(const RtpPacketInfo& info, const uint8_t* payload,
                                              size_t size) {
    DepacketizeResult result;
    if (haveSequence_) {
        // The 16-bit difference survives wraparound: 0 after 65535 gives 1. From 0 down to -999
        // the packet is dropped as old; -1000 and below, or 2 and above, counts as a loss.
        const auto delta = int16_t(uint16_t(info.sequence - lastSequence_));
        if (delta <= 0 && delta > -kOldPacketWindow) {
            return result;  // old or repeated
        }
        if (delta != 1) {
            lose(result);  // a gap, or a jump far back: the sender started anew
        }
    }
    haveSequence_ = true;
    lastSequence_ = info.sequence;

    if (assembling_ && info.timestamp != frameTimestamp_) {
        // The frame before ended without a marker, and nothing is missing.
        complete(result);
    }
    if (skipping_) {
        if (info.timestamp == skippedTimestamp_) {
            return result;
        }
        skipping_ = false;
    }

    const PayloadStart start = payload ? inspect(payload, size) : PayloadStart{};
    if (!start.valid) {
        drop(result, info);
        return result;
    }
    if (!assembling_) {
        if (!start.startsFrame) {
            // The start of this frame was lost.
            ++result.framesSkipped;
            skipping_ = !info.marker;
            skippedTimestamp_ = info.timestamp;
            return result;
        }
        assembling_ = true;
        frameTimestamp_ = info.timestamp;
        frame_.clear();
        beginFrame();
    }
    // append() may set this through packetLost(); without the reset an earlier packet's loss would
    // be reported again.
    packetLost_ = false;
    if (!append(payload, size, frame_)) {
        drop(result, info);
        return result;
    }
    result.lossDetected = result.lossDetected || packetLost_;
    if (info.marker) {
        complete(result);
    }
    return result;
}

}  // namespace media::video

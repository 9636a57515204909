/*
 * Splits the input into packets and pushes them through one depacketiser and one decoder, both
 * kept for the whole run so that state carries over between packets. Any frame or picture that
 * breaks the contract ends the run with -1.
 */
#include "tests/platform/media/video/fuzz/VideoFuzzTargets.h"

#include <algorithm>

#include "platform/media/video/VideoCodec.h"

namespace videofuzz {

namespace {

// Frames larger than this are not decoded, to keep the runs quick.
constexpr size_t kMaxDecodedFrame = 64 * 1024;

}  // namespace

int fuzzDepacketizer(std::string_view codecName, const uint8_t* data, size_t size) {
    using namespace media::video;
    const VideoCodecInfo* codec = findVideoCodec(codecName);
    // An unknown name counts as success, so a misspelt codec tests nothing.
    if (!codec) {
        return 0;
    }
    auto depacketizer = codec->makeDepacketizer();
    auto decoder = codec->makeDecoder();
    RtpPacketInfo info{0, 0, false};
    size_t at = 0;
    while (at + 3 <= size) {
        // A stated length beyond the input is cut to what is left: 256 with ten bytes remaining
        // gives ten. The loop condition keeps the subtraction from wrapping.
        const size_t length = std::min(size_t(data[at]) << 8 | data[at + 1], size - at - 3);
        const uint8_t flags = data[at + 2];
        at += 3;
        info.marker = flags & 1;
        // Repeat (8) wins over skip (2), and the cast wraps 65535 to 0 as RTP does.
        info.sequence = uint16_t(info.sequence + ((flags & 8) ? 0 : (flags & 2) ? 2 : 1));
        if (flags & 4) {
            info.timestamp += 3000;
        }
        auto result = depacketizer->push(info, data + at, length);
        at += length;
        for (const auto& frame : result.frames) {
            if (frame.data.empty()) {
                return -1;  // frames handed out are never empty
            }
            if (frame.data.size() <= kMaxDecodedFrame) {
                I420Frame picture;
                if (decoder->decode(frame, picture) == DecodeStatus::Picture &&
                    (picture.empty() || picture.timestamp != frame.timestamp)) {
                    return -1;
                }
            }
        }
    }
    return 0;
}

}  // namespace videofuzz

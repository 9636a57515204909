#include "platform/media/video/EncoderSupport.h"

namespace media::video {

bool validSettings(const VideoEncoderSettings& s) {
    return s.width >= 2 && s.height >= 2 && s.width <= kMaxDimension && s.height <= kMaxDimension &&
           s.frameRate >= kMinFrameRate && s.frameRate <= kMaxFrameRate &&
           s.bitRateKbps >= kMinBitRateKbps && s.bitRateKbps <= kMaxBitRateKbps &&
           s.keyFrameInterval >= 0;
}

std::vector<std::pair<size_t, size_t>> splitEvenly(size_t total, size_t room) {
    std::vector<std::pair<size_t, size_t>> fragments;
    if (total == 0 || room == 0) {
        return fragments;
    }
    const size_t count = (total + room - 1) / room;
    const size_t base = total / count;
    const size_t longer = total % count;  // this many fragments get one byte more
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = base + (i < longer ? 1 : 0);
        fragments.emplace_back(offset, length);
        offset += length;
    }
    return fragments;
}

}  // namespace media::video

#pragma once
// What the codecs share: the ranges of the settings, the largest frame a
// depacketiser assembles, and the splitting of a frame into packets.

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/media/video/VideoCodec.h"

namespace media::video {

constexpr int kMinBitRateKbps = 10;
constexpr int kMaxBitRateKbps = 20000;
constexpr int kMinFrameRate = 1;
constexpr int kMaxFrameRate = 60;
constexpr int kMaxDimension = 2048;
// No frame from the network grows past this (a raw 2048 by 2048 picture fits).
constexpr size_t kMaxFrameBytes = 8 * 1024 * 1024;

// Sizes from 2 by 2 to the largest, rates and interval in range.
bool validSettings(const VideoEncoderSettings& settings);

// Starts `out` for `picture` and makes the encoder follow the picture's
// size: when it differs from the settings' (or `reopen` is set), the
// settings take it if `accept` does and `open` sets the encoder up again.
// False when the picture cannot be encoded.
template <typename Accept, typename Open>
bool beginEncode(const I420Frame& picture, bool isOpen, bool reopen, VideoEncoderSettings& settings,
                 EncodedFrame& out, Accept accept, Open open) {
    out = EncodedFrame{};
    out.timestamp = picture.timestamp;
    if (!isOpen || picture.empty()) {
        return false;
    }
    if (!reopen && picture.width() == settings.width && picture.height() == settings.height) {
        return true;
    }
    VideoEncoderSettings resized = settings;
    resized.width = picture.width();
    resized.height = picture.height();
    if (!accept(resized)) {
        return false;
    }
    settings = resized;
    return open();
}

// Cuts `total` bytes into the fewest fragments of at most `room` bytes, all of
// about the same size: (offset, length) of each, in order.
std::vector<std::pair<size_t, size_t>> splitEvenly(size_t total, size_t room);

}  // namespace media::video

#pragma once
// Pictures and measures for the video codec tests and benchmarks: a moving
// test pattern, PSNR between two pictures, and a frame's trip through a
// packetiser and a depacketiser.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/media/video/VideoCodec.h"

namespace videotest {

// Frame `index` of a pattern that moves: soft diagonal bands that drift,
// a bright square that crosses the picture and slowly changing colour.
inline media::video::I420Frame testPattern(int width, int height, int index) {
    media::video::I420Frame frame(width, height);
    const int shift = index * 3;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame.y() + y * frame.stride(0);
        for (int x = 0; x < width; ++x) {
            const int band = ((x + y + shift) / 2) % 128;
            row[x] = uint8_t(48 + (band < 64 ? band : 127 - band) * 2);
        }
    }
    const int side = height / 4;
    const int left = (index * 5) % std::max(1, width - side);
    const int top = height / 3;
    for (int y = top; y < top + side && y < height; ++y) {
        for (int x = left; x < left + side && x < width; ++x) {
            frame.y()[y * frame.stride(0) + x] = 235;
        }
    }
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < frame.planeHeight(p); ++y) {
            uint8_t* row = frame.plane(p) + y * frame.stride(p);
            for (int x = 0; x < frame.planeWidth(p); ++x) {
                row[x] = uint8_t(128 + (p == 1 ? 1 : -1) * ((x + index) % 64 - 32) / 2 +
                                 (y * 16) / std::max(1, frame.planeHeight(p)));
            }
        }
    }
    frame.timestamp = uint32_t(index) * 6000u;  // 15 frames a second
    return frame;
}

// PSNR of `b` against `a` over all three planes, in dB; infinity when they
// are the same, 0 when their sizes differ.
inline double psnr(const media::video::I420Frame& a, const media::video::I420Frame& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.empty()) {
        return 0;
    }
    double squared = 0;
    size_t count = 0;
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < a.planeHeight(p); ++y) {
            const uint8_t* ra = a.plane(p) + y * a.stride(p);
            const uint8_t* rb = b.plane(p) + y * b.stride(p);
            for (int x = 0; x < a.planeWidth(p); ++x) {
                const double d = double(ra[x]) - double(rb[x]);
                squared += d * d;
            }
            count += size_t(a.planeWidth(p));
        }
    }
    if (squared == 0) {
        return std::numeric_limits<double>::infinity();
    }
    return 10.0 * std::log10(255.0 * 255.0 / (squared / double(count)));
}

// The packets of one frame with their RTP fields, numbered from `sequence`.
struct Packet {
    media::video::RtpPacketInfo info;
    std::vector<uint8_t> payload;
};

inline std::vector<Packet> packetsOf(media::video::RtpPacketizer& packetizer,
                                     const media::video::EncodedFrame& frame, size_t maxPayload,
                                     uint16_t& sequence) {
    std::vector<media::video::RtpPayload> payloads;
    std::vector<Packet> packets;
    if (!packetizer.packetize(frame, maxPayload, payloads)) {
        return packets;
    }
    for (auto& payload : payloads) {
        packets.push_back({{sequence++, frame.timestamp, payload.marker}, std::move(payload.data)});
    }
    return packets;
}

}  // namespace videotest

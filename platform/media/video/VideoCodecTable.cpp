// The codecs the engine offers. "RURI" is VP8. The payload type of H.263
// (34) is the static one of RFC 3551, and with it goes the payload format of
// RFC 2190; the others are dynamic.

#include <algorithm>
#include <cctype>

#include "platform/media/FormatParameters.h"
#include "platform/media/video/CodecFactories.h"

namespace media::video {

namespace {

// Starting values of the codec records, the same for each entry. The frame rate is not that of
// VideoEncoderSettings, whose own default is 15.
constexpr int kDefaultBitRateKbps = 300;
constexpr int kDefaultMaxBitRateKbps = 2000;
constexpr int kDefaultFrameRate = 30;
constexpr int kDefaultWidth = 352;
constexpr int kDefaultHeight = 288;

// Fills VideoCodecInfo by position, so the values must follow the order of its fields. The name is
// kept as a view and must outlive the table, as the string literals below do.
VideoCodecInfo entry(std::string_view name, VideoCodecType type, uint8_t payloadType,
                     std::unique_ptr<VideoEncoder> (*encoder)(),
                     std::unique_ptr<VideoDecoder> (*decoder)(),
                     std::unique_ptr<RtpPacketizer> (*packetizer)(),
                     std::unique_ptr<RtpDepacketizer> (*depacketizer)()) {
    return VideoCodecInfo{name,
                          type,
                          payloadType,
                          kVideoClockRate,
                          formatParametersFor(name),
                          kDefaultBitRateKbps,
                          kDefaultMaxBitRateKbps,
                          kDefaultFrameRate,
                          kDefaultWidth,
                          kDefaultHeight,
                          encoder,
                          decoder,
                          packetizer,
                          depacketizer};
}

// The four-iterator std::equal compares lengths too, so "H263" does not match "H263-1998", while
// "h264" matches "H264". The casts keep negative char values out of std::toupper, where they are
// undefined.
bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

}  // namespace

// Built at the first call and not changed afterwards, so the pointers findVideoCodec() takes into
// it stay good while the program runs. The two H.263 entries share a decoder but differ in encoder
// and payload format.
const std::vector<VideoCodecInfo>& videoCodecs() {
    static const std::vector<VideoCodecInfo> codecs = {
        entry("RURI", VideoCodecType::Vp8, 123, makeVp8Encoder, makeVp8Decoder, makeVp8Packetizer,
              makeVp8Depacketizer),
        entry("H263", VideoCodecType::H263, 34, makeH263Encoder, makeH263Decoder,
              makeH263Rfc2190Packetizer, makeH263Rfc2190Depacketizer),
        entry("H263-1998", VideoCodecType::H263Plus, 115, makeH263PlusEncoder, makeH263Decoder,
              makeH263Packetizer, makeH263Depacketizer),
        entry("H264", VideoCodecType::H264, 126, makeH264Encoder, makeH264Decoder,
              makeH264Packetizer, makeH264Depacketizer),
        entry("I420", VideoCodecType::I420, 124, makeI420Encoder, makeI420Decoder,
              makeI420Packetizer, makeI420Depacketizer),
    };
    return codecs;
}

// Scans in table order; an empty or unknown name falls through to null.
const VideoCodecInfo* findVideoCodec(std::string_view name) {
    for (const auto& codec : videoCodecs()) {
        if (sameName(codec.name, name)) {
            return &codec;
        }
    }
    return nullptr;
}

// The payload types in the table are distinct, so at most one entry matches: 34 gives "H263", 115
// gives "H263-1998". Only these default numbers are looked at.
const VideoCodecInfo* findVideoCodec(uint8_t payloadType) {
    for (const auto& codec : videoCodecs()) {
        if (codec.payloadType == payloadType) {
            return &codec;
        }
    }
    return nullptr;
}

}  // namespace media::video

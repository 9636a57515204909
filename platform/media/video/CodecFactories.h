#pragma once
// The factories of each codec of the table (VideoCodecTable.cpp), one set
// per codec file.

#include <memory>
#include <vector>

#include "platform/media/video/VideoCodec.h"

namespace media::video {

std::unique_ptr<VideoEncoder> makeVp8Encoder();
std::unique_ptr<VideoDecoder> makeVp8Decoder();
std::unique_ptr<RtpPacketizer> makeVp8Packetizer();
std::unique_ptr<RtpDepacketizer> makeVp8Depacketizer();

std::unique_ptr<VideoEncoder> makeH264Encoder();
std::unique_ptr<VideoDecoder> makeH264Decoder();
std::unique_ptr<RtpPacketizer> makeH264Packetizer();
std::unique_ptr<RtpDepacketizer> makeH264Depacketizer();

// H.263 (baseline) and H.263+ share the decoder. H.263+ goes in the payload
// format of RFC 4629, H.263 on its static payload type in that of RFC 2190.
std::unique_ptr<VideoEncoder> makeH263Encoder();
std::unique_ptr<VideoEncoder> makeH263PlusEncoder();
std::unique_ptr<VideoDecoder> makeH263Decoder();
std::unique_ptr<RtpPacketizer> makeH263Packetizer();
std::unique_ptr<RtpDepacketizer> makeH263Depacketizer();
std::unique_ptr<RtpPacketizer> makeH263Rfc2190Packetizer();
std::unique_ptr<RtpDepacketizer> makeH263Rfc2190Depacketizer();

// What the picture header at the start of an H.263 frame says (ITU-T H.263
// section 5.1); false when it does not read.
struct H263Picture {
    bool intra = false;
    int sourceFormat = 0;  // 1 sub-QCIF .. 5 16CIF, 7 extended (H.263+)
    bool unrestrictedVectors = false;
    bool arithmeticCoding = false;
    bool advancedPrediction = false;
};
bool readH263Picture(const std::vector<uint8_t>& frame, H263Picture& picture);
// Whether the bytes at `at` begin a picture or GOB start code on a byte
// boundary: 16 zero bits and a 1.
bool h263StartCodeAt(const std::vector<uint8_t>& data, size_t at);

std::unique_ptr<VideoEncoder> makeI420Encoder();
std::unique_ptr<VideoDecoder> makeI420Decoder();
std::unique_ptr<RtpPacketizer> makeI420Packetizer();
std::unique_ptr<RtpDepacketizer> makeI420Depacketizer();

}  // namespace media::video

#pragma once
// The factories of each codec of the table (VideoCodecTable.cpp), one set
// per codec file.

#include <memory>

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

// H.263 (baseline) and H.263+ share the decoder and the payload format.
std::unique_ptr<VideoEncoder> makeH263Encoder();
std::unique_ptr<VideoEncoder> makeH263PlusEncoder();
std::unique_ptr<VideoDecoder> makeH263Decoder();
std::unique_ptr<RtpPacketizer> makeH263Packetizer();
std::unique_ptr<RtpDepacketizer> makeH263Depacketizer();

std::unique_ptr<VideoEncoder> makeI420Encoder();
std::unique_ptr<VideoDecoder> makeI420Decoder();
std::unique_ptr<RtpPacketizer> makeI420Packetizer();
std::unique_ptr<RtpDepacketizer> makeI420Depacketizer();

}  // namespace media::video

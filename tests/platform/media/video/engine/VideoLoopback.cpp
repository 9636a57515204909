/*
 * Joins two video engines in one process, so that a packet one engine sends is handed to the other
 * inside the send call. Loopback owns both engines and starts pictures flowing from a to b, with a
 * Link for each direction. The sinks store pictures by timestamp, which lets a test pair what was
 * sent with what arrived and score the pair with psnr. Their getters return copies taken under the
 * lock, so a caller can read them while delivery goes on.
 */
#include "tests/platform/media/video/engine/VideoLoopback.h"

#include <cmath>
#include <cstring>

#include "platform/media/video/engine/VideoChannel.h"

namespace videotest {

int PictureSink::FrameSizeChange(int width, int height, int) {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.emplace_back(width, height);
    return 0;
}

int PictureSink::DeliverFrame(unsigned char* buffer, int length, unsigned int timestamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated timestamp replaces the stored picture but still raises count_, so count() can
    // exceed the size of the map.
    pictures_[timestamp].assign(buffer, buffer + length);
    ++count_;
    return 0;
}

std::vector<std::pair<int, int>> PictureSink::sizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
}

std::map<uint32_t, std::vector<uint8_t>> PictureSink::pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
}

size_t PictureSink::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

int PictureTap::Transform(int size, unsigned char* frame, unsigned int timestamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_[timestamp].assign(frame, frame + size);
    return 0;
}

std::map<uint32_t, std::vector<uint8_t>> PictureTap::pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
}

int Link::SendPacket(int, const void* data, int length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Refused packets use up an index too: if keep drops index 2, the next packet is 3.
    const int index = rtpPackets++;
    if (keep && !keep(index, bytes, length)) {
        // Reporting the full length makes the loss look like a successful send.
        return length;
    }
    (void)peer->GIPSVideo_ReceivedRTPPacket(peerChannel, data, length);
    return length;
}

int Link::SendRTCPPacket(int, const void* data, int length) {
    ++rtcpPackets;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // RTCP bypasses keep, so reports get through even when a test drops RTP.
    rtcp.emplace_back(bytes, bytes + length);
    (void)peer->GIPSVideo_ReceivedRTCPPacket(peerChannel, data, length);
    return length;
}

media::video::EngineSettings testSettings() {
    media::video::EngineSettings settings;
    settings.ownThreads = false;
    settings.useV4l2 = false;
    return settings;
}

Loopback::Loopback(media::video::EngineSettings settings)
    : a(std::make_unique<GIPSVideoEngine>(settings)),
      b(std::make_unique<GIPSVideoEngine>(settings)) {
    a->GIPSVideo_Init(nullptr, 0, 0, 0);
    b->GIPSVideo_Init(nullptr, 0, 0, 0);
    chA = a->GIPSVideo_CreateChannel(-1);
    chB = b->GIPSVideo_CreateChannel(-1);
    // Each link needs the peer's channel number, so both channels are created first.
    aToB.peer = b.get();
    aToB.peerChannel = chB;
    bToA.peer = a.get();
    bToA.peerChannel = chA;
    a->GIPSVideo_SetSendTransport(chA, &aToB);
    b->GIPSVideo_SetSendTransport(chB, &bToA);
}

Loopback::~Loopback() {
    a->GIPSVideo_Terminate();
    b->GIPSVideo_Terminate();
}

bool Loopback::start(const media::video::VideoCodecInfo& codec, int width, int height) {
    GIPSVideo_CodecInst record = media::video::codecRecord(codec);
    record.width = static_cast<unsigned short>(width);
    record.height = static_cast<unsigned short>(height);
    record.bitRate = std::max(record.bitRate, 600);
    // Runs after the raise above, so the maximum never falls below the rate: 300 and 500 become
    // 600 and 600.
    record.maxBitRate = std::max(record.maxBitRate, record.bitRate);
    record.frameRate = 15;
    const char* pattern = "pattern";
    // The chain stops at the first failing call.
    return a->GIPSVideo_SetSendCodec(chA, record, false) == 0 &&
           b->GIPSVideo_SetSendCodec(chB, record, false) == 0 &&
           a->GIPSVideo_RegisterCaptureCallback(&sent) == 0 &&
           b->GIPSVideo_AddRemoteRenderer(chB, kGIPSVideoI420, &received, 0, 0) == 0 &&
           b->GIPSVideo_StartRender(chB) == 0 &&
           a->GIPSVideo_SetCaptureDeviceId(pattern, static_cast<int>(std::strlen(pattern))) == 0 &&
           a->GIPSVideo_StartSend(chA) == 0 && a->GIPSVideo_Run() == 0;
}

double psnr(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    if (x.size() != y.size() || x.empty()) {
        return 0;
    }
    double sum = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double d = double(x[i]) - double(y[i]);
        sum += d * d;
    }
    // Equal pictures would divide by zero below.
    if (sum == 0) {
        return 99;
    }
    // If every byte differs by 5, the mean square is 25 and the result about 34.2 dB.
    return 10 * std::log10(255.0 * 255.0 * double(x.size()) / sum);
}

}  // namespace videotest

#pragma once
// Two video engines without threads joined by transports that hand each
// packet straight to the other engine (on the sending thread), with a
// packet filter that may drop packets; and the figures the tests compare:
// the pictures sent (taken by a capture filter) and received (taken by a
// render callback), matched by timestamp.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/video/VideoCodec.h"
#include "platform/media/video/engine/VideoEngine.h"
#include "platform/media/video/engine/VideoEngineImpl.h"

namespace videotest {

using media::video::I420Frame;

// A render callback that keeps the pictures it gets (I420) by timestamp.
class PictureSink : public GIPSVideoRenderCallback {
  public:
    int FrameSizeChange(int width, int height, int streams) override;
    int DeliverFrame(unsigned char* buffer, int length, unsigned int timestamp) override;

    std::vector<std::pair<int, int>> sizes() const;
    std::map<uint32_t, std::vector<uint8_t>> pictures() const;
    size_t count() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, int>> sizes_;
    std::map<uint32_t, std::vector<uint8_t>> pictures_;
    size_t count_ = 0;
};

// A capture filter that keeps what is sent, by timestamp.
class PictureTap : public GIPSEffectFilter {
  public:
    int Transform(int size, unsigned char* frame, unsigned int timestamp) override;
    std::map<uint32_t, std::vector<uint8_t>> pictures() const;

  private:
    mutable std::mutex mutex_;
    std::map<uint32_t, std::vector<uint8_t>> pictures_;
};

class Link : public GIPS_transport {
  public:
    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;

    GIPSVideoEngine* peer = nullptr;
    int peerChannel = 0;
    // Returns false to drop the RTP packet (numbered from 0 in sending order).
    std::function<bool(int index, const uint8_t* data, int length)> keep;
    int rtpPackets = 0;
    int rtcpPackets = 0;
    std::vector<std::vector<uint8_t>> rtcp;  // what was sent
};

media::video::EngineSettings testSettings();

// Engine a sends the test pattern to engine b.
struct Loopback {
    explicit Loopback(media::video::EngineSettings settings = testSettings());
    ~Loopback();

    // Sets the codec (CIF) on both channels and starts a sending b
    // rendering; false when a step failed.
    bool start(const media::video::VideoCodecInfo& codec, int width = 352, int height = 288);
    // Moves both engines on, a picture interval at a time.
    void drive(int frames) {
        for (int i = 0; i < frames; ++i) {
            a->impl().driveFrames(1);
            b->impl().driveFrames(1);
        }
    }

    std::unique_ptr<GIPSVideoEngine> a;
    std::unique_ptr<GIPSVideoEngine> b;
    int chA = -1;
    int chB = -1;
    Link aToB;
    Link bToA;
    PictureTap sent;
    PictureSink received;
};

// PSNR of two I420 pictures of the same size (99 for equal ones).
double psnr(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y);

}  // namespace videotest

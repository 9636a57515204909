#include "tests/platform/media/fuzz/MediaFuzzTargets.h"

#include <algorithm>
#include <cstring>

#include "platform/media/AudioDevice.h"
#include "platform/media/Channel.h"
#include "platform/media/FileSource.h"
#include "platform/media/Rtp.h"

namespace mediafuzz {

namespace {

// The file's bytes, handed out in reads of a size the input chooses.
class FuzzStream final : public InStream {
  public:
    FuzzStream(const uint8_t* data, size_t size, size_t chunk)
        : data_(data), size_(size), chunk_(chunk) {}
    int Read(void* buffer, int length) override {
        const size_t n = std::min({size_t(std::max(length, 0)), size_ - at_, chunk_});
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return int(n);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t chunk_;
    size_t at_ = 0;
};

// A file plays at most this long (the corpus files are short).
constexpr int kMaxFrames = 6000;

}  // namespace

int fuzzSoundFile(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static constexpr int kFormats[] = {media::kFileFormatWav, media::kFileFormatCompressed,
                                       media::kFileFormatPcm8k};
    const int format = kFormats[(data[0] & 0x03) % 3];
    const int start = (data[0] & 0x04) ? 30 : 0;
    const int stop = (data[0] & 0x08) ? 250 : 0;
    const size_t chunk = (data[0] & 0x10) ? 3 : 4096;
    FuzzStream stream(data + 1, size - 1, chunk);
    int error = 0;
    auto source = media::FileSource::open(&stream, format, 1.0f, start, stop, error);
    if (!source) {
        return 0;
    }
    int16_t frame[media::kFrameSamples] = {};
    for (int i = 0; i < kMaxFrames && source->readFrame(frame, (i & 1) != 0); ++i) {
    }
    return 0;
}

int fuzzPacket(const uint8_t* data, size_t size) {
    if (const auto rtp = media::parseRtp(data, size)) {
        std::vector<uint8_t> again;
        media::writeRtp(rtp->header, rtp->payload, rtp->payloadLength, again);
    }
    if (const auto rtcp = media::parseRtcp(data, size)) {
        (void)media::writeRtcp(*rtcp);
    }
    return 0;
}

int fuzzReceive(const uint8_t* data, size_t size) {
    // Records of [length 2][milliseconds to wait 1][RTP packet]: each packet
    // reaches a listening channel after the wait, and the channel plays
    // 10 ms whenever its clock passes a multiple of 10.
    media::ChannelSettings settings;
    media::Channel channel(0, settings);
    int64_t now = 0;
    channel.setListening(true, now);
    channel.setPlaying(true);
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t length = std::min(size_t(data[at]) << 8 | data[at + 1], size - at - 3);
        const int64_t wait = data[at + 2];
        at += 3;
        for (int64_t until = now + wait; now < until; ++now) {
            if (now % media::kFrameMs == 0) {
                media::PlayoutMix mix;
                channel.playout(now, mix);
            }
        }
        (void)channel.receivedRtp(data + at, length, now);
        at += length;
    }
    for (int64_t until = now + 1000; now < until; now += media::kFrameMs) {
        media::PlayoutMix mix;
        channel.playout(now, mix);
    }
    return 0;
}

}  // namespace mediafuzz

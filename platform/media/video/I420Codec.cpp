// "I420": pictures sent raw. A frame is the picture's width and height (16
// bits each, network order) and its three planes; each packet's payload
// begins with the frame byte offset of its first byte (32 bits).

#include <algorithm>

#include "platform/media/video/CodecFactories.h"
#include "platform/media/video/EncoderSupport.h"
#include "platform/media/video/SequencedDepacketizer.h"

namespace media::video {

namespace {

// Carries pictures uncompressed, with the size header as the key to the rest. The encoder puts the
// plane bytes behind that header, and the packetizer cuts the result into pieces marked with their
// position. The depacketizer takes a piece only if it begins exactly where the frame so far ends,
// and the decoder works out from the size where each plane lies. Header plus I420Frame::byteSize()
// is the exact length that both the depacketizer and the decoder insist on.
constexpr size_t kSizeBytes = 4;
constexpr size_t kOffsetBytes = 4;

class I420Encoder final : public VideoEncoder {
  public:
    bool configure(const VideoEncoderSettings& settings) override {
        if (!validSettings(settings)) {
            return false;
        }
        settings_ = settings;
        configured_ = true;
        return true;
    }
    const VideoEncoderSettings& settings() const override { return settings_; }

    bool encode(const I420Frame& picture, bool, EncodedFrame& out) override {
        out = EncodedFrame{};
        out.timestamp = picture.timestamp;
        if (!configured_ || picture.empty() || picture.width() > kMaxDimension ||
            picture.height() > kMaxDimension) {
            return false;
        }
        // The settings follow the picture, so its size may change between calls without a new
        // configure().
        settings_.width = picture.width();
        settings_.height = picture.height();
        out.keyFrame = true;
        out.data.reserve(kSizeBytes + picture.bytes().size());
        // High byte first: a width of 640 is sent as 02 80.
        out.data.push_back(uint8_t(picture.width() >> 8));
        out.data.push_back(uint8_t(picture.width()));
        out.data.push_back(uint8_t(picture.height() >> 8));
        out.data.push_back(uint8_t(picture.height()));
        // The planes must lie in bytes() as Y, U, V without padding, since the decoder computes
        // their places from the size alone.
        out.data.insert(out.data.end(), picture.bytes().begin(), picture.bytes().end());
        return true;
    }

    void setBitRate(int kbps) override {
        settings_.bitRateKbps = std::clamp(kbps, kMinBitRateKbps, kMaxBitRateKbps);
    }
    void setFrameRate(int fps) override {
        settings_.frameRate = std::clamp(fps, kMinFrameRate, kMaxFrameRate);
    }

  private:
    VideoEncoderSettings settings_;
    bool configured_ = false;
};

// The picture size a frame's first bytes give; false when they give none.
bool frameSize(const std::vector<uint8_t>& data, int& width, int& height) {
    if (data.size() < kSizeBytes) {
        return false;
    }
    width = data[0] << 8 | data[1];
    height = data[2] << 8 | data[3];
    // Zero and oversized dimensions are refused here, before any caller computes a byte count from
    // them.
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension;
}

class I420Decoder final : public VideoDecoder {
  public:
    DecodeStatus decode(const EncodedFrame& frame, I420Frame& out) override {
        int width = 0, height = 0;
        if (!frameSize(frame.data, width, height) ||
            frame.data.size() != kSizeBytes + I420Frame::byteSize(width, height)) {
            return DecodeStatus::Failed;
        }
        const uint8_t* y = frame.data.data() + kSizeBytes;
        // Chroma is halved rounding up, so odd sizes keep their last column and row. A 5 x 3
        // picture has 15 luma bytes and 3 x 2 = 6 in each chroma plane: u begins at 15 and v at
        // 21, counted from y. The exact length test above keeps all three inside the data.
        const int chromaWidth = (width + 1) / 2;
        const uint8_t* u = y + size_t(width) * size_t(height);
        const uint8_t* v = u + size_t(chromaWidth) * size_t((height + 1) / 2);
        out.copyFrom(width, height, y, width, u, chromaWidth, v, chromaWidth);
        out.timestamp = frame.timestamp;
        return DecodeStatus::Picture;
    }
};

class I420Packetizer final : public RtpPacketizer {
  public:
    bool packetize(const EncodedFrame& frame, size_t maxPayloadSize,
                   std::vector<RtpPayload>& out) override {
        out.clear();
        // At least one byte of data has to fit behind the offset.
        if (frame.data.empty() || maxPayloadSize <= kOffsetBytes) {
            return false;
        }
        for (const auto& [offset, length] :
             splitEvenly(frame.data.size(), maxPayloadSize - kOffsetBytes)) {
            RtpPayload payload;
            payload.data.reserve(kOffsetBytes + length);
            for (int shift = 24; shift >= 0; shift -= 8) {
                // From the highest byte down, as offsetOf() reads it: 70000 goes out as 00 01 11
                // 70.
                payload.data.push_back(uint8_t(offset >> shift));
            }
            payload.data.insert(payload.data.end(), frame.data.begin() + ptrdiff_t(offset),
                                frame.data.begin() + ptrdiff_t(offset + length));
            out.push_back(std::move(payload));
        }
        out.back().marker = true;
        return true;
    }
};

uint32_t offsetOf(const uint8_t* payload) {
    return uint32_t(payload[0]) << 24 | uint32_t(payload[1]) << 16 | uint32_t(payload[2]) << 8 |
           payload[3];
}

class I420Depacketizer final : public SequencedDepacketizer {
  protected:
    PayloadStart inspect(const uint8_t* payload, size_t size) override {
        if (size <= kOffsetBytes) {
            return {};
        }
        // Only the piece at offset 0 can begin a frame, as it holds the picture size.
        return {true, offsetOf(payload) == 0};
    }
    bool append(const uint8_t* payload, size_t size, std::vector<uint8_t>& frame) override {
        const size_t length = size - kOffsetBytes;
        // A gap, a repeat or a piece out of order gives an offset other than the bytes collected
        // so far, and the packet is refused.
        if (offsetOf(payload) != frame.size() || frame.size() + length > kMaxFrameBytes) {
            return false;
        }
        frame.insert(frame.end(), payload + kOffsetBytes, payload + size);
        int width = 0, height = 0;
        // Once the size is known, no more than the picture is taken.
        return frame.size() < kSizeBytes ||
               (frameSize(frame, width, height) &&
                frame.size() <= kSizeBytes + I420Frame::byteSize(width, height));
    }
    bool finish(std::vector<uint8_t>& frame, bool& keyFrame) override {
        int width = 0, height = 0;
        // No picture depends on another, so each one counts as a key frame.
        keyFrame = true;
        // append() only keeps the frame from growing too long; one that ended early is caught
        // here.
        return frameSize(frame, width, height) &&
               frame.size() == kSizeBytes + I420Frame::byteSize(width, height);
    }
};

}  // namespace

std::unique_ptr<VideoEncoder> makeI420Encoder() {
    return std::make_unique<I420Encoder>();
}
std::unique_ptr<VideoDecoder> makeI420Decoder() {
    return std::make_unique<I420Decoder>();
}
std::unique_ptr<RtpPacketizer> makeI420Packetizer() {
    return std::make_unique<I420Packetizer>();
}
std::unique_ptr<RtpDepacketizer> makeI420Depacketizer() {
    return std::make_unique<I420Depacketizer>();
}

}  // namespace media::video

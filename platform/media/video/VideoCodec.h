#pragma once
// The video engine's codecs: pictures, encoded frames, encoders, decoders,
// the RTP payload format of each codec, and the table of the codecs the
// engine offers.
//
// Threads: every object here is used by one thread at a time (its owner's);
// none keeps a thread or a callback of its own. The codec table is built
// once and read from any thread. Everything is synchronous: encode, decode,
// packetise and depacketise return their results before they return.
//
// Ownership: frames own their bytes; the factories of the table hand out
// objects the caller owns.
//
// Time: timestamps are RTP timestamps of the 90 kHz video clock.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace media::video {

// The RTP clock rate of every video codec.
constexpr uint32_t kVideoClockRate = 90000;

// A picture in I420: a full-size luma plane and two chroma planes of half
// the width and height (rounded up). Owns its storage; copies are deep.
class I420Frame {
  public:
    I420Frame() = default;
    // A picture of the size with tightly packed planes, all samples zero.
    I420Frame(int width, int height) { reset(width, height); }

    // Gives the picture a new size (and tightly packed planes); samples zero.
    // A size that is not positive gives the empty picture.
    void reset(int width, int height) {
        if (width <= 0 || height <= 0) {
            width_ = height_ = 0;
            storage_.clear();
            return;
        }
        width_ = width;
        height_ = height;
        const size_t bytes = byteSize(width, height);
        countGrowth(bytes);
        storage_.assign(bytes, 0);
    }

    bool empty() const { return storage_.empty(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }

    // Plane 0 is Y, 1 is U (Cb), 2 is V (Cr).
    int stride(int plane) const { return plane == 0 ? width_ : chromaWidth(); }
    int planeWidth(int plane) const { return plane == 0 ? width_ : chromaWidth(); }
    int planeHeight(int plane) const { return plane == 0 ? height_ : chromaHeight(); }
    uint8_t* plane(int plane) { return storage_.data() + planeOffset(plane); }
    const uint8_t* plane(int plane) const { return storage_.data() + planeOffset(plane); }
    uint8_t* y() { return plane(0); }
    uint8_t* u() { return plane(1); }
    uint8_t* v() { return plane(2); }
    const uint8_t* y() const { return plane(0); }
    const uint8_t* u() const { return plane(1); }
    const uint8_t* v() const { return plane(2); }

    // All three planes, one after another (the raw I420 layout).
    const std::vector<uint8_t>& bytes() const { return storage_; }
    // Bytes of a tightly packed picture of the size (0 for a size that is not positive).
    static size_t byteSize(int width, int height) {
        if (width <= 0 || height <= 0) {
            return 0;
        }
        return size_t(width) * size_t(height) +
               2 * size_t((width + 1) / 2) * size_t((height + 1) / 2);
    }

    // Copies a picture from planes of any stride (not this picture's own) into
    // this one, resized to fit.
    void copyFrom(int width, int height, const uint8_t* y, int strideY, const uint8_t* u,
                  int strideU, const uint8_t* v, int strideV) {
        // Every byte is written below: the storage is sized, not cleared.
        if (width <= 0 || height <= 0) {
            reset(width, height);
            return;
        }
        width_ = width;
        height_ = height;
        // A picture's storage is kept: one of the same size is written over
        // as it is, without a new buffer.
        countGrowth(byteSize(width, height));
        storage_.resize(byteSize(width, height));
        const uint8_t* source[3] = {y, u, v};
        const int strides[3] = {strideY, strideU, strideV};
        for (int p = 0; p < 3 && !empty(); ++p) {
            for (int row = 0; row < planeHeight(p); ++row) {
                const uint8_t* from = source[p] + ptrdiff_t(row) * strides[p];
                std::copy(from, from + planeWidth(p), plane(p) + ptrdiff_t(row) * stride(p));
            }
        }
    }

    // RTP timestamp of the picture (90 kHz).
    uint32_t timestamp = 0;

    // How many times reset() or copyFrom() has had to give a picture a new
    // buffer (its storage grew) in this process, for tests and benchmarks
    // that hold the receive path to reusing its pictures.
    static uint64_t storageAllocations() { return growths().load(std::memory_order_relaxed); }

  private:
    static std::atomic<uint64_t>& growths() {
        static std::atomic<uint64_t> count{0};
        return count;
    }
    void countGrowth(size_t bytes) const {
        if (bytes > storage_.capacity()) {
            growths().fetch_add(1, std::memory_order_relaxed);
        }
    }

    size_t planeOffset(int plane) const {
        const size_t luma = size_t(width_) * size_t(height_);
        const size_t chroma = size_t(chromaWidth()) * size_t(chromaHeight());
        return plane == 0 ? 0 : plane == 1 ? luma : luma + chroma;
    }

    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> storage_;
};

// One encoded picture: the codec's bytes of one frame.
struct EncodedFrame {
    std::vector<uint8_t> data;
    // The frame decodes without any earlier one.
    bool keyFrame = false;
    // RTP timestamp (90 kHz).
    uint32_t timestamp = 0;
};

// What an encoder is asked for.
struct VideoEncoderSettings {
    static constexpr int kDefaultWidth = 352;
    static constexpr int kDefaultHeight = 288;
    static constexpr int kDefaultFrameRate = 15;
    static constexpr int kDefaultBitRateKbps = 300;
    static constexpr int kDefaultKeyFrameInterval = 300;

    int width = kDefaultWidth;
    int height = kDefaultHeight;
    int frameRate = kDefaultFrameRate;      // frames per second
    int bitRateKbps = kDefaultBitRateKbps;  // target, kbit/s
    // A key frame at least every this many frames; 0 leaves it to the
    // encoder (key frames then come only when forced, at a new size, or at
    // the longest interval the codec library has).
    int keyFrameInterval = kDefaultKeyFrameInterval;
};

class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;

    // Sets the encoder up; false when the codec cannot encode these settings
    // (a size, rate or interval out of range). The next frame is a key frame.
    [[nodiscard]] virtual bool configure(const VideoEncoderSettings& settings) = 0;
    // The settings in force (the size follows the last picture encoded).
    virtual const VideoEncoderSettings& settings() const = 0;

    // Encodes one picture into `out` (its timestamp is the picture's).
    // A picture of another size than the settings' sets the encoder up
    // again at that size and gives a key frame. `forceKeyFrame` asks for a
    // key frame now. False when the picture cannot be encoded (the encoder
    // is not configured, or refuses the size); true with empty `out.data`
    // when the encoder left the picture out to keep its rate.
    [[nodiscard]] virtual bool encode(const I420Frame& picture, bool forceKeyFrame,
                                      EncodedFrame& out) = 0;

    // Change the rates on the fly, from the next picture on; values out of
    // range are clamped to what the codec takes.
    virtual void setBitRate(int kbps) = 0;
    virtual void setFrameRate(int fps) = 0;
};

enum class DecodeStatus {
    Picture,    // `out` holds the decoded picture
    NoPicture,  // accepted, nothing to show yet (parameter sets only)
    Failed,     // the bytes do not decode; the receiver needs a key frame
};

class VideoDecoder {
  public:
    virtual ~VideoDecoder() = default;

    // Decodes one whole frame; the picture takes the frame's timestamp. The
    // size of the picture is the stream's and may change at a key frame.
    [[nodiscard]] virtual DecodeStatus decode(const EncodedFrame& frame, I420Frame& out) = 0;
};

// The payload of one RTP packet, as the packetiser makes it.
struct RtpPayload {
    std::vector<uint8_t> data;
    // Set on the last packet of a frame.
    bool marker = false;
};

class RtpPacketizer {
  public:
    virtual ~RtpPacketizer() = default;

    // Splits one frame into the payloads of its packets, in sending order,
    // each at most `maxPayloadSize` bytes, the marker on the last. All carry
    // the frame's timestamp. False (and `out` empty) when the frame is empty
    // or `maxPayloadSize` is too small for the codec's payload headers.
    [[nodiscard]] virtual bool packetize(const EncodedFrame& frame, size_t maxPayloadSize,
                                         std::vector<RtpPayload>& out) = 0;
};

// The RTP header fields a depacketiser needs of each packet.
struct RtpPacketInfo {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
};

struct DepacketizeResult {
    // Whole frames this packet completed, in order.
    std::vector<EncodedFrame> frames;
    // This packet showed that packets were lost (a gap in the sequence
    // numbers) or it could not be read; ask the sender for a key frame.
    bool lossDetected = false;
    // Frames left out while waiting for a key frame (whole ones that are
    // not key frames, and ones whose start never came).
    size_t framesSkipped = 0;
};

class RtpDepacketizer {
  public:
    virtual ~RtpDepacketizer() = default;

    // Takes the payload of one packet (outside input: any bytes). Packets
    // come in sequence-number order (the caller puts them in order); an old
    // or repeated sequence number is dropped. After a loss the frame it hit
    // is dropped and no frame is handed out until the next whole key frame.
    virtual DepacketizeResult push(const RtpPacketInfo& info, const uint8_t* payload,
                                   size_t size) = 0;
    // True from a loss until the next whole key frame has been handed out.
    virtual bool keyFrameNeeded() const = 0;
    // Forgets the frame in progress and the sequence numbers seen (a new
    // stream); the next frame handed out is a key frame.
    virtual void reset() = 0;
};

enum class VideoCodecType { Vp8, H264, H263, H263Plus, I420 };

// One codec the engine offers, with its defaults and its factories.
struct VideoCodecInfo {
    // The codec's name as the engine's codec records carry it: "RURI" (VP8),
    // "H264", "H263", "H263-1998", "I420".
    std::string_view name;
    VideoCodecType type;
    uint8_t payloadType;
    uint32_t clockRate = kVideoClockRate;
    // The format parameters it is sent and read with
    // (platform/media/FormatParameters.h).
    std::string_view formatParameters;
    // Default record values.
    int bitRateKbps;
    int maxBitRateKbps;
    int frameRate;
    int width;
    int height;

    std::unique_ptr<VideoEncoder> (*makeEncoder)();
    std::unique_ptr<VideoDecoder> (*makeDecoder)();
    std::unique_ptr<RtpPacketizer> (*makePacketizer)();
    std::unique_ptr<RtpDepacketizer> (*makeDepacketizer)();
};

// The codecs in the engine's order (the first is the preferred one).
const std::vector<VideoCodecInfo>& videoCodecs();
// The codec of the name (any case, whole name only); null when there is none.
const VideoCodecInfo* findVideoCodec(std::string_view name);
// The codec of the default payload type; null when there is none.
const VideoCodecInfo* findVideoCodec(uint8_t payloadType);

}  // namespace media::video

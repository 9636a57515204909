// H.263 and H.263+ (the codec of "H263-1998") through libavcodec. H.263+ is
// carried as RFC 4629 says: a two-byte payload header, the two zero bytes of
// a picture or GOB start code left out where a packet begins with one (P),
// no extra picture header and no video redundancy coding sent. H.263 on its
// static payload type goes as RFC 2190 says (H263Rfc2190.cpp).

#include <algorithm>
#include <mutex>

#include "platform/media/video/CodecFactories.h"
#include "platform/media/video/EncoderSupport.h"
#include "platform/media/video/LibAV.h"
#include "platform/media/video/SequencedDepacketizer.h"
#include "platform/os/Log.h"

namespace media::video {

namespace {

// The library, once codecs() has opened it.
const libav::Codecs& lib() {
    return *libav::codecs();
}

// Whether the library is there (a coder without it refuses every frame,
// and says why once); its messages go nowhere: a damaged frame from the
// network is reported as a failed decode.
bool openLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (const auto* av = libav::codecs()) {
            av->av_log_set_level(AV_LOG_QUIET);
        } else {
            os::log("H.263: " + libav::loadError());
        }
    });
    return libav::codecs() != nullptr;
}

struct ContextDeleter {
    void operator()(AVCodecContext* context) const { lib().avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { lib().av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { lib().av_packet_free(&packet); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// The picture sizes of H.263 without the optional custom format.
bool standardH263Size(int width, int height) {
    static constexpr std::pair<int, int> kSizes[] = {
        {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    return std::find(std::begin(kSizes), std::end(kSizes), std::pair{width, height}) !=
           std::end(kSizes);
}

class H263Encoder final : public VideoEncoder {
  public:
    explicit H263Encoder(AVCodecID id) : id_(id) {}

    bool configure(const VideoEncoderSettings& settings) override {
        if (!acceptable(settings)) {
            return false;
        }
        settings_ = settings;
        return open();
    }
    const VideoEncoderSettings& settings() const override { return settings_; }

    bool encode(const I420Frame& picture, bool forceKeyFrame, EncodedFrame& out) override {
        if (!beginEncode(
                picture, context_ != nullptr, reopen_, settings_, out,
                [this](const VideoEncoderSettings& s) { return acceptable(s); },
                [this] { return open(); })) {
            return false;
        }
        FramePtr frame(lib().av_frame_alloc());
        if (!frame) {
            return false;
        }
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = picture.width();
        frame->height = picture.height();
        for (int p = 0; p < 3; ++p) {
            frame->data[p] = const_cast<uint8_t*>(picture.plane(p));
            frame->linesize[p] = picture.stride(p);
        }
        frame->pts = pts_++;
        frame->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (lib().avcodec_send_frame(context_.get(), frame.get()) < 0) {
            return false;
        }
        while (lib().avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
            out.data.insert(out.data.end(), packet_->data, packet_->data + packet_->size);
            out.keyFrame = out.keyFrame || (packet_->flags & AV_PKT_FLAG_KEY);
            lib().av_packet_unref(packet_.get());
        }
        return true;
    }

    // The library takes its rates when the encoder opens: a change opens it
    // again before the next picture, which then is a key frame.
    void setBitRate(int kbps) override {
        const int rate = std::clamp(kbps, kMinBitRateKbps, kMaxBitRateKbps);
        reopen_ = reopen_ || rate != settings_.bitRateKbps;
        settings_.bitRateKbps = rate;
    }
    void setFrameRate(int fps) override {
        const int rate = std::clamp(fps, kMinFrameRate, kMaxFrameRate);
        reopen_ = reopen_ || rate != settings_.frameRate;
        settings_.frameRate = rate;
    }

  private:
    // Packets are cut at GOB headers where possible; ask for one about
    // this often (bytes).
    static constexpr int kResyncBytes = 1000;
    // The longest key-frame interval the library takes (frames).
    static constexpr int kLongestGop = 600;

    bool acceptable(const VideoEncoderSettings& settings) const {
        if (!validSettings(settings)) {
            return false;
        }
        if (id_ == AV_CODEC_ID_H263) {
            return standardH263Size(settings.width, settings.height);
        }
        return settings.width % 4 == 0 && settings.height % 4 == 0;
    }

    bool open() {
        context_.reset();
        reopen_ = false;
        if (!openLibrary()) {
            return false;
        }
        const AVCodec* codec = lib().avcodec_find_encoder(id_);
        if (!codec) {
            return false;
        }
        ContextPtr context(lib().avcodec_alloc_context3(codec));
        packet_.reset(lib().av_packet_alloc());
        if (!context || !packet_) {
            return false;
        }
        context->width = settings_.width;
        context->height = settings_.height;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = {1, settings_.frameRate};
        context->framerate = {settings_.frameRate, 1};
        context->bit_rate = int64_t(settings_.bitRateKbps) * 1000;
        context->rc_max_rate = context->bit_rate * 2;
        context->rc_buffer_size = int(context->bit_rate);
        context->gop_size = settings_.keyFrameInterval > 0
                                ? std::min(settings_.keyFrameInterval, kLongestGop)
                                : kLongestGop;
        context->max_b_frames = 0;
        context->thread_count = 1;
        context->qmin = 2;
        context->qmax = 31;
        (void)lib().av_opt_set_int(context->priv_data, "ps", kResyncBytes, 0);
        if (lib().avcodec_open2(context.get(), codec, nullptr) < 0) {
            return false;
        }
        context_ = std::move(context);
        return true;
    }

    AVCodecID id_;
    VideoEncoderSettings settings_;
    ContextPtr context_;
    PacketPtr packet_;
    int64_t pts_ = 0;
    bool reopen_ = false;
};

class H263Decoder final : public VideoDecoder {
  public:
    H263Decoder() {
        if (!openLibrary()) {
            return;
        }
        const AVCodec* codec = lib().avcodec_find_decoder(AV_CODEC_ID_H263);
        if (!codec) {
            return;
        }
        ContextPtr context(lib().avcodec_alloc_context3(codec));
        packet_.reset(lib().av_packet_alloc());
        frame_.reset(lib().av_frame_alloc());
        if (!context || !packet_ || !frame_) {
            return;
        }
        context->thread_count = 1;
        context->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM;
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (lib().avcodec_open2(context.get(), codec, nullptr) == 0) {
            context_ = std::move(context);
        }
    }

    DecodeStatus decode(const EncodedFrame& frame, I420Frame& out) override {
        if (!context_ || frame.data.empty() || frame.data.size() > kMaxFrameBytes) {
            return DecodeStatus::Failed;
        }
        // The library reads a little past the end of what it is given.
        padded_.assign(frame.data.begin(), frame.data.end());
        padded_.resize(frame.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = padded_.data();
        packet_->size = int(frame.data.size());
        const int sent = lib().avcodec_send_packet(context_.get(), packet_.get());
        packet_->data = nullptr;
        packet_->size = 0;
        if (sent < 0) {
            return DecodeStatus::Failed;
        }
        DecodeStatus status = DecodeStatus::NoPicture;
        while (true) {
            const int got = lib().avcodec_receive_frame(context_.get(), frame_.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                break;
            }
            if (got < 0) {
                return DecodeStatus::Failed;
            }
            if (frame_->format != AV_PIX_FMT_YUV420P || frame_->width <= 0 || frame_->height <= 0 ||
                (frame_->decode_error_flags != 0)) {
                lib().av_frame_unref(frame_.get());
                return DecodeStatus::Failed;
            }
            out.copyFrom(frame_->width, frame_->height, frame_->data[0], frame_->linesize[0],
                         frame_->data[1], frame_->linesize[1], frame_->data[2],
                         frame_->linesize[2]);
            out.timestamp = frame.timestamp;
            lib().av_frame_unref(frame_.get());
            status = DecodeStatus::Picture;
        }
        return status;
    }

  private:
    ContextPtr context_;
    PacketPtr packet_;
    FramePtr frame_;
    std::vector<uint8_t> padded_;
};

// RFC 4629 section 5.1: RR (5 bits), P, V, PLEN (6 bits), PEBIT (3 bits).
constexpr uint8_t kPictureStartBit = 0x04;  // P, in the first byte
constexpr uint8_t kRedundancyBit = 0x02;    // V, in the first byte
constexpr size_t kHeaderSize = 2;

class H263Packetizer final : public RtpPacketizer {
  public:
    bool packetize(const EncodedFrame& frame, size_t maxPayloadSize,
                   std::vector<RtpPayload>& out) override {
        out.clear();
        const auto& data = frame.data;
        if (data.empty() || maxPayloadSize <= kHeaderSize + 2) {
            return false;
        }
        const size_t room = maxPayloadSize - kHeaderSize;
        size_t at = 0;
        while (at < data.size()) {
            const bool sync = h263StartCodeAt(data, at);
            const size_t begin = sync ? at + 2 : at;  // P: the two zero bytes are implied
            size_t end = std::min(data.size(), begin + room);
            if (end < data.size()) {
                // End before the last start code that fits, so the next packet
                // begins on one, unless that leaves this packet nearly empty.
                for (size_t s = end; s > begin + room / 2; --s) {
                    if (h263StartCodeAt(data, s)) {
                        end = s;
                        break;
                    }
                }
            }
            RtpPayload payload;
            payload.data.reserve(kHeaderSize + end - begin);
            payload.data.push_back(sync ? kPictureStartBit : 0);
            payload.data.push_back(0);
            payload.data.insert(payload.data.end(), data.begin() + ptrdiff_t(begin),
                                data.begin() + ptrdiff_t(end));
            out.push_back(std::move(payload));
            at = end;
        }
        out.back().marker = true;
        return true;
    }
};

// The size of the payload header with its extra picture header and
// redundancy byte; 0 when it does not read.
size_t headerSize(const uint8_t* payload, size_t size) {
    if (size < kHeaderSize || (payload[0] & 0xF8)) {
        return 0;  // short, or the reserved bits set
    }
    const size_t extra = size_t((payload[0] & 0x01) << 5 | payload[1] >> 3);
    const size_t header = kHeaderSize + ((payload[0] & kRedundancyBit) ? 1 : 0) + extra;
    return header < size ? header : 0;
}

class BitReader {
  public:
    explicit BitReader(const std::vector<uint8_t>& data) : data_(data) {}
    bool read(int count, uint32_t& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (bit_ >= data_.size() * 8) {
                return false;
            }
            value = value << 1 | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
            ++bit_;
        }
        return true;
    }

  private:
    const std::vector<uint8_t>& data_;
    size_t bit_ = 0;
};

}  // namespace

bool h263StartCodeAt(const std::vector<uint8_t>& data, size_t at) {
    return at + 2 < data.size() && data[at] == 0 && data[at + 1] == 0 && (data[at + 2] & 0x80);
}

// Reads H.263's PTYPE and, for the extended type of H.263+, PLUSPTYPE
// (ITU-T H.263 section 5.1.3, 5.1.4).
bool readH263Picture(const std::vector<uint8_t>& frame, H263Picture& picture) {
    BitReader bits(frame);
    bool& intra = picture.intra;
    uint32_t psc, tr, ptype;
    if (!bits.read(22, psc) || psc != 0x20 || !bits.read(8, tr) || !bits.read(8, ptype)) {
        return false;
    }
    if ((ptype >> 6) != 0x2) {
        return false;  // PTYPE begins with 1 0
    }
    const uint32_t format = ptype & 0x7;
    if (format == 0 || format == 6) {
        return false;
    }
    picture.sourceFormat = int(format);
    if (format != 7) {
        // Picture coding type, unrestricted motion vectors, syntax-based
        // arithmetic coding, advanced prediction, PB-frames.
        uint32_t rest;
        if (!bits.read(5, rest)) {
            return false;
        }
        intra = ((rest >> 4) & 1) == 0;
        picture.unrestrictedVectors = (rest >> 3) & 1;
        picture.arithmeticCoding = (rest >> 2) & 1;
        picture.advancedPrediction = (rest >> 1) & 1;
        return true;
    }
    uint32_t ufep, mpptype;
    if (!bits.read(3, ufep)) {
        return false;
    }
    if (ufep == 1) {
        uint32_t opptype;
        if (!bits.read(18, opptype)) {
            return false;
        }
    } else if (ufep != 0) {
        return false;
    }
    if (!bits.read(9, mpptype)) {
        return false;
    }
    intra = (mpptype >> 6) == 0;
    return true;
}

namespace {

class H263Depacketizer final : public SequencedDepacketizer {
  protected:
    PayloadStart inspect(const uint8_t* payload, size_t size) override {
        const size_t header = headerSize(payload, size);
        if (header == 0) {
            return {};
        }
        // A picture start code: the implied zero bytes, then 1 0 0 0 0 0.
        const bool picture = (payload[0] & kPictureStartBit) && (payload[header] & 0xFC) == 0x80;
        return {true, picture};
    }
    bool append(const uint8_t* payload, size_t size, std::vector<uint8_t>& frame) override {
        const size_t header = headerSize(payload, size);
        const bool sync = payload[0] & kPictureStartBit;
        if (frame.size() + size + 2 > kMaxFrameBytes) {
            return false;
        }
        if (sync) {
            frame.push_back(0);
            frame.push_back(0);
        }
        frame.insert(frame.end(), payload + header, payload + size);
        return true;
    }
    bool finish(std::vector<uint8_t>& frame, bool& keyFrame) override {
        H263Picture picture;
        if (!readH263Picture(frame, picture)) {
            return false;
        }
        keyFrame = picture.intra;
        return true;
    }
};

}  // namespace

std::unique_ptr<VideoEncoder> makeH263Encoder() {
    return std::make_unique<H263Encoder>(AV_CODEC_ID_H263);
}
std::unique_ptr<VideoEncoder> makeH263PlusEncoder() {
    return std::make_unique<H263Encoder>(AV_CODEC_ID_H263P);
}
std::unique_ptr<VideoDecoder> makeH263Decoder() {
    return std::make_unique<H263Decoder>();
}
std::unique_ptr<RtpPacketizer> makeH263Packetizer() {
    return std::make_unique<H263Packetizer>();
}
std::unique_ptr<RtpDepacketizer> makeH263Depacketizer() {
    return std::make_unique<H263Depacketizer>();
}

}  // namespace media::video

// "RURI": VP8 through libvpx, carried as RFC 7741 says.
//
// Payload descriptor sent: X=1, S on the first packet, partition index 0,
// and a 15-bit picture id that counts frames. Any descriptor of the RFC is
// read on receive. libvpx is opened at the first coder (os/SharedLibrary.h):
// only a video call maps it.

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>

#include "platform/media/video/CodecFactories.h"
#include "platform/media/video/EncoderSupport.h"
#include "platform/media/video/SequencedDepacketizer.h"
#include "platform/media/video/Vp8Settings.h"
#include "platform/os/Log.h"
#include "platform/os/SharedLibrary.h"

namespace media::video {

namespace {

// The header's vpx_codec_enc_init, vpx_codec_dec_init and vpx_codec_control
// are macros over the functions bound here, and are spelt out below.
// clang-format off
#define ZELVO_VPX_FUNCTIONS(F) \
    F(vpx_codec_vp8_cx) \
    F(vpx_codec_vp8_dx) \
    F(vpx_codec_enc_config_default) \
    F(vpx_codec_enc_config_set) \
    F(vpx_codec_enc_init_ver) \
    F(vpx_codec_encode) \
    F(vpx_codec_get_cx_data) \
    F(vpx_codec_dec_init_ver) \
    F(vpx_codec_peek_stream_info) \
    F(vpx_codec_decode) \
    F(vpx_codec_get_frame) \
    F(vpx_codec_control_) \
    F(vpx_codec_destroy) \
    F(vpx_img_wrap)
// clang-format on

struct Vpx {
    static constexpr const char* kSoname = ZELVO_VPX_SONAME;
    ZELVO_VPX_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
    bool bind(os::SharedLibrary& library) {
        Vpx& table = *this;
        // One expression: the open check comes first and each function bound adds a term, so the
        // result tells whether the whole table is usable.
        return library.isOpen() ZELVO_VPX_FUNCTIONS(ZELVO_LIBRARY_BIND);
    }
};

// The library's functions; null, and the reason logged, when it is missing:
// the coder then refuses every frame.
const Vpx* libvpx() {
    std::string error;
    const Vpx* table = os::openedTable<Vpx>(&error);
    if (!table) {
        os::log("VP8: " + error);
    }
    return table;
}

// Wraps one libvpx encoder context. configure() stores the settings and open() builds the context
// from them; encode() may run open() again, so the context can be replaced between two pictures
// while the settings and pts_ carry on.
class Vp8Encoder final : public VideoEncoder {
  public:
    ~Vp8Encoder() override { close(); }

    bool configure(const VideoEncoderSettings& settings) override {
        // Settings that fail the check leave the previous settings and the open context as they
        // were.
        if (!validSettings(settings)) {
            return false;
        }
        settings_ = settings;
        return open();
    }
    const VideoEncoderSettings& settings() const override { return settings_; }

    bool encode(const I420Frame& picture, bool forceKeyFrame, EncodedFrame& out) override {
        // The helper gets the settings check and open() as callbacks, so that it can set the coder
        // up again for a picture of another size before anything is encoded.
        if (!beginEncode(
                picture, open_, false, settings_, out,
                [](const VideoEncoderSettings& s) { return validSettings(s); },
                [this] { return open(); })) {
            return false;
        }
        vpx_image_t image;
        vpx_->vpx_img_wrap(&image, VPX_IMG_FMT_I420, unsigned(picture.width()),
                           unsigned(picture.height()), 1, const_cast<uint8_t*>(picture.y()));
        // The picture's own layout replaces the one vpx_img_wrap worked out. At an odd width of
        // 353, luma rows are 353 bytes apart and chroma rows 177, and libvpx has to step by
        // exactly these strides.
        for (int p = 0; p < 3; ++p) {
            image.planes[p] = const_cast<uint8_t*>(picture.plane(p));
            image.stride[p] = picture.stride(p);
        }
        // Length of the picture in 90 kHz ticks: 3000 at 30 frames per second, 6000 at 15.
        // std::max keeps a rate of zero from dividing by zero.
        const uint64_t duration = kVideoClockRate / uint64_t(std::max(settings_.frameRate, 1));
        const vpx_enc_frame_flags_t flags = forceKeyFrame ? VPX_EFLAG_FORCE_KF : 0;
        if (vpx_->vpx_codec_encode(&codec_, &image, vpx_codec_pts_t(pts_), duration, flags,
                                   VPX_DL_REALTIME) != VPX_CODEC_OK) {
            return false;
        }
        // Moves on only after a successful encode; libvpx wants each picture's time to be later
        // than the one before.
        pts_ += duration;
        vpx_codec_iter_t iter = nullptr;
        // Drains what the encoder produced, leaving out packets that are not frame data. When it
        // dropped the picture to hold its rate there is no frame packet, and the call still
        // succeeds with nothing appended.
        while (const vpx_codec_cx_pkt_t* packet = vpx_->vpx_codec_get_cx_data(&codec_, &iter)) {
            if (packet->kind != VPX_CODEC_CX_FRAME_PKT) {
                continue;
            }
            const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
            out.data.insert(out.data.end(), bytes, bytes + packet->data.frame.sz);
            out.keyFrame = out.keyFrame || (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
        }
        return true;
    }

    void setBitRate(int kbps) override {
        // The clamped value is stored even while the encoder is closed, so the next open() starts
        // from it; an open encoder also gets it at once through config_.
        settings_.bitRateKbps = std::clamp(kbps, kMinBitRateKbps, kMaxBitRateKbps);
        if (open_) {
            config_.rc_target_bitrate = unsigned(settings_.bitRateKbps);
            (void)vpx_->vpx_codec_enc_config_set(&codec_, &config_);
        }
    }
    void setFrameRate(int fps) override {
        // Needs no call to libvpx: encode() works out each picture's duration from this value, so
        // going from 30 to 15 makes the next picture last 6000 ticks instead of 3000.
        settings_.frameRate = std::clamp(fps, kMinFrameRate, kMaxFrameRate);
    }

  private:
    // Builds the context in a fixed order: the library's defaults, this engine's settings over
    // them, then the init that reads the result. On failure open_ stays false.
    bool open() {
        // The old context must be destroyed first, since the init below writes over codec_ and its
        // memory would be lost.
        close();
        // A table once found is kept; while it is null, each open() asks again.
        vpx_ = vpx_ ? vpx_ : libvpx();
        if (!vpx_ || vpx_->vpx_codec_enc_config_default(vpx_->vpx_codec_vp8_cx(), &config_, 0) !=
                         VPX_CODEC_OK) {
            return false;
        }
        applyVp8Settings(settings_, config_);
        if (vpx_->vpx_codec_enc_init_ver(&codec_, vpx_->vpx_codec_vp8_cx(), &config_, 0,
                                         VPX_ENCODER_ABI_VERSION) != VPX_CODEC_OK) {
            return false;
        }
        // Set as soon as the init succeeds, because close() destroys the context only when this is
        // true.
        open_ = true;
        (void)vpx_->vpx_codec_control_(&codec_, VP8E_SET_CPUUSED, kVp8CpuUsed);
        (void)vpx_->vpx_codec_control_(&codec_, VP8E_SET_STATIC_THRESHOLD, kVp8StaticThreshold);
        return true;
    }
    void close() {
        if (open_) {
            vpx_->vpx_codec_destroy(&codec_);
            open_ = false;
        }
    }

    const Vpx* vpx_ = nullptr;  // set by open()
    VideoEncoderSettings settings_;
    vpx_codec_enc_cfg_t config_{};
    vpx_codec_ctx_t codec_{};
    // True exactly while codec_ holds an initialised context.
    bool open_ = false;
    // Time of the next picture in 90 kHz ticks. open() does not reset it.
    uint64_t pts_ = 0;
};

// Wraps one libvpx decoder context, set up in the constructor. A failed setup is not reported
// there: open_ stays false and decode() answers Failed for every frame.
class Vp8Decoder final : public VideoDecoder {
  public:
    Vp8Decoder() : vpx_(libvpx()) {
        vpx_codec_dec_cfg_t config{};
        config.threads = 1;
        open_ = vpx_ && vpx_->vpx_codec_dec_init_ver(&codec_, vpx_->vpx_codec_vp8_dx(), &config, 0,
                                                     VPX_DECODER_ABI_VERSION) == VPX_CODEC_OK;
    }
    ~Vp8Decoder() override {
        if (open_) {
            vpx_->vpx_codec_destroy(&codec_);
        }
    }

    DecodeStatus decode(const EncodedFrame& frame, I420Frame& out) override {
        // An empty frame is stopped here because its data pointer may be null, which libvpx takes
        // as a flush and not as a frame.
        if (!open_ || frame.data.empty() || frame.data.size() > kMaxFrameBytes) {
            return DecodeStatus::Failed;
        }
        // A key frame from the network may claim any size: nothing larger
        // than the engine handles is decoded.
        vpx_codec_stream_info_t info{};
        // libvpx refuses the structure when sz is not filled in; the peek would then fail and the
        // size limit below would not be applied.
        info.sz = sizeof info;
        // Only a key frame states a size, hence the is_kf test. A failed peek does not reject the
        // frame by itself; the decode call decides.
        if (vpx_->vpx_codec_peek_stream_info(vpx_->vpx_codec_vp8_dx(), frame.data.data(),
                                             unsigned(frame.data.size()), &info) == VPX_CODEC_OK &&
            info.is_kf && (info.w > unsigned(kMaxDimension) || info.h > unsigned(kMaxDimension))) {
            return DecodeStatus::Failed;
        }
        if (vpx_->vpx_codec_decode(&codec_, frame.data.data(), unsigned(frame.data.size()), nullptr,
                                   0) != VPX_CODEC_OK) {
            return DecodeStatus::Failed;
        }
        // libvpx can report success for a frame it had to conceal errors in. Treating that as
        // Failed makes the receiver ask for a key frame instead of showing a damaged picture.
        int corrupted = 0;
        if (vpx_->vpx_codec_control_(&codec_, VP8D_GET_FRAME_CORRUPTED, &corrupted) ==
                VPX_CODEC_OK &&
            corrupted) {
            return DecodeStatus::Failed;
        }
        vpx_codec_iter_t iter = nullptr;
        // One fetch is enough, as a VP8 frame yields at most one picture; a frame marked as not
        // shown yields none.
        const vpx_image_t* image = vpx_->vpx_codec_get_frame(&codec_, &iter);
        if (!image) {
            return DecodeStatus::NoPicture;
        }
        if (image->fmt != VPX_IMG_FMT_I420) {
            return DecodeStatus::Failed;
        }
        // The image belongs to the decoder and is good only until the next decode, so it is copied
        // out. The strides are passed along because the decoder's rows are wider than the visible
        // picture.
        out.copyFrom(int(image->d_w), int(image->d_h), image->planes[0], image->stride[0],
                     image->planes[1], image->stride[1], image->planes[2], image->stride[2]);
        out.timestamp = frame.timestamp;
        return DecodeStatus::Picture;
    }

  private:
    const Vpx* vpx_;
    vpx_codec_ctx_t codec_{};
    bool open_ = false;
};

// RFC 7741 section 4.2: X R N S R PID, then the extension bytes.
constexpr uint8_t kExtended = 0x80;
constexpr uint8_t kStart = 0x10;
constexpr uint8_t kPartitionMask = 0x07;
// This and the next three are bits of the extension byte, the second of the descriptor.
// kLongPictureId is the top bit of the picture id itself and tells two bytes from one.
constexpr uint8_t kHasPictureId = 0x80;
constexpr uint8_t kHasTl0PicIdx = 0x40;
constexpr uint8_t kHasTid = 0x20;
constexpr uint8_t kHasKeyIdx = 0x10;
constexpr uint8_t kLongPictureId = 0x80;
// The first byte, the extension byte and a two-byte picture id.
constexpr size_t kSentDescriptorSize = 4;

class Vp8Packetizer final : public RtpPacketizer {
  public:
    bool packetize(const EncodedFrame& frame, size_t maxPayloadSize,
                   std::vector<RtpPayload>& out) override {
        out.clear();
        // A limit equal to the descriptor size is refused too, since each packet must have room
        // for at least one VP8 byte.
        if (frame.data.empty() || maxPayloadSize <= kSentDescriptorSize) {
            return false;
        }
        const size_t room = maxPayloadSize - kSentDescriptorSize;
        // All packets of the frame carry this id. The counter wraps from 0x7FFF to 0 to stay
        // within 15 bits, and a refused frame uses up no id.
        const uint16_t pictureId = pictureId_;
        pictureId_ = uint16_t((pictureId_ + 1) & 0x7FFF);
        for (const auto& [offset, length] : splitEvenly(frame.data.size(), room)) {
            RtpPayload payload;
            payload.data.reserve(kSentDescriptorSize + length);
            // Gives 0x90 for the packet at offset 0 and 0x80 for the others; the partition index
            // stays 0.
            payload.data.push_back(uint8_t(kExtended | (offset == 0 ? kStart : 0)));
            payload.data.push_back(kHasPictureId);
            // High seven bits first, under the long-id flag: id 300 (0x012C) is sent as 0x81 0x2C.
            payload.data.push_back(uint8_t(kLongPictureId | (pictureId >> 8)));
            payload.data.push_back(uint8_t(pictureId & 0xFF));
            payload.data.insert(payload.data.end(), frame.data.begin() + ptrdiff_t(offset),
                                frame.data.begin() + ptrdiff_t(offset + length));
            out.push_back(std::move(payload));
        }
        out.back().marker = true;
        return true;
    }

  private:
    uint16_t pictureId_ = 0;
};

// The size of the payload descriptor at the front of a payload; 0 when it
// does not read.
size_t descriptorSize(const uint8_t* payload, size_t size) {
    // Walks the optional fields in their wire order, with `at` as the offset of the next one. For
    // the bytes 90 80 81 2C, `at` goes from 1 to 2 for the extension byte and to 4 for the long
    // picture id.
    size_t at = 1;
    if (size < 1) {
        return 0;
    }
    if (payload[0] & kExtended) {
        if (size < 2) {
            return 0;
        }
        const uint8_t bits = payload[1];
        at = 2;
        if (bits & kHasPictureId) {
            // Checked here because the id's first byte is read to learn its length. The later
            // fields are only stepped over, so the comparison at the end covers them.
            if (size < at + 1) {
                return 0;
            }
            at += (payload[at] & kLongPictureId) ? 2 : 1;
        }
        if (bits & kHasTl0PicIdx) {
            at += 1;
        }
        // The two fields share one byte, so either flag or both add just one.
        if (bits & (kHasTid | kHasKeyIdx)) {
            at += 1;
        }
    }
    return at < size ? at : 0;  // a descriptor with no VP8 bytes after it is no use
}

// Supplies the VP8 part of the shared depacketiser: finding the start of a frame, stripping the
// descriptor and checking the finished frame. It keeps no state of its own between packets.
class Vp8Depacketizer final : public SequencedDepacketizer {
  protected:
    PayloadStart inspect(const uint8_t* payload, size_t size) override {
        const size_t header = descriptorSize(payload, size);
        if (header == 0) {
            return {};
        }
        // The start bit is set at the start of any partition, so the index must be 0 as well;
        // otherwise a later partition would pass for the start of a frame.
        return {true, (payload[0] & kStart) && (payload[0] & kPartitionMask) == 0};
    }
    bool append(const uint8_t* payload, size_t size, std::vector<uint8_t>& frame) override {
        // push() calls this only after inspect() accepted the same payload, so the header is at
        // least 1 and smaller than the size, and the subtraction below cannot wrap.
        const size_t header = descriptorSize(payload, size);
        if (frame.size() + size - header > kMaxFrameBytes) {
            return false;
        }
        frame.insert(frame.end(), payload + header, payload + size);
        return true;
    }
    bool finish(std::vector<uint8_t>& frame, bool& keyFrame) override {
        // RFC 6386 section 9.1: the frame tag's lowest bit is 0 on a key
        // frame, which also carries the start code 9d 01 2a.
        if (frame.size() < 3) {
            return false;
        }
        keyFrame = (frame[0] & 0x01) == 0;
        if (keyFrame &&
            (frame.size() < 10 || frame[3] != 0x9d || frame[4] != 0x01 || frame[5] != 0x2a)) {
            return false;
        }
        return true;
    }
};

}  // namespace

// The encoder comes out unconfigured and opens libvpx only when open() runs; the decoder made
// below opens it in its constructor.
std::unique_ptr<VideoEncoder> makeVp8Encoder() {
    return std::make_unique<Vp8Encoder>();
}
std::unique_ptr<VideoDecoder> makeVp8Decoder() {
    return std::make_unique<Vp8Decoder>();
}
std::unique_ptr<RtpPacketizer> makeVp8Packetizer() {
    return std::make_unique<Vp8Packetizer>();
}
std::unique_ptr<RtpDepacketizer> makeVp8Depacketizer() {
    return std::make_unique<Vp8Depacketizer>();
}

}  // namespace media::video

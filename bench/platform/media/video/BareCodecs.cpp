/*
 * Encodes a picture and decodes the result at once in the same call, through libvpx, OpenH264,
 * FFmpeg or, for raw pictures, a plain copy. makeBareCodec picks the class; its constructor opens
 * encoder and decoder, and the destructor closes them. Apart from the raw copy, both keep their
 * state between calls to run(), so later pictures build on earlier ones and one object should see
 * one stream in order. The size returned counts encoded bytes, and a picture for which the encoder
 * gives out nothing counts as zero.
 */
#include "bench/platform/media/video/BareCodecs.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#include <wels/codec_api.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/media/video/Vp8Settings.h"

namespace videobench {

namespace {

using media::video::I420Frame;
using media::video::VideoCodecType;
using media::video::VideoEncoderSettings;

class BareVp8 final : public BareCodec {
  public:
    // The order matters: the library's defaults fill the whole structure, the shared settings then
    // overwrite their part, and the encoder is opened with the result. The two controls act on an
    // open encoder and so come after the init.
    explicit BareVp8(const VideoEncoderSettings& settings) : fps_(settings.frameRate) {
        vpx_codec_enc_cfg_t config;
        vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0);
        media::video::applyVp8Settings(settings, config);
        vpx_codec_enc_init(&encoder_, vpx_codec_vp8_cx(), &config, 0);
        vpx_codec_control(&encoder_, VP8E_SET_CPUUSED, media::video::kVp8CpuUsed);
        vpx_codec_control(&encoder_, VP8E_SET_STATIC_THRESHOLD, media::video::kVp8StaticThreshold);
        vpx_codec_dec_cfg_t decoding{};
        // One thread keeps decoding on the caller's thread; the codec benchmark reads that
        // thread's processor time and would miss work done on others.
        decoding.threads = 1;
        vpx_codec_dec_init(&decoder_, vpx_codec_vp8_dx(), &decoding, 0);
    }
    ~BareVp8() override {
        vpx_codec_destroy(&encoder_);
        vpx_codec_destroy(&decoder_);
    }
    size_t run(const I420Frame& picture) override {
        vpx_image_t image;
        // Wrapping allocates no pixels, so there is nothing to free. It derives the planes from
        // one packed buffer, so the loop below replaces them with the picture's own pointers and
        // strides.
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, unsigned(picture.width()),
                     unsigned(picture.height()), 1, const_cast<uint8_t*>(picture.y()));
        for (int p = 0; p < 3; ++p) {
            image.planes[p] = const_cast<uint8_t*>(picture.plane(p));
            image.stride[p] = picture.stride(p);
        }
        // The frame rate must not be zero. At 15 frames a second the duration is 6000, at 30 it is
        // 3000; pts_ moves on by the same amount, so timestamps keep rising as the encoder
        // requires.
        const unsigned long duration = 90000ul / unsigned(fps_);
        vpx_codec_encode(&encoder_, &image, pts_, duration, 0, VPX_DL_REALTIME);
        pts_ += vpx_codec_pts_t(duration);
        size_t bytes = 0;
        // A null iterator starts the list of packets for this picture, which may be empty. Packets
        // of other kinds, such as statistics, are passed over, as they carry no picture data.
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder_, &iter)) {
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
                bytes += packet->data.frame.sz;
                vpx_codec_decode(&decoder_, static_cast<const uint8_t*>(packet->data.frame.buf),
                                 unsigned(packet->data.frame.sz), nullptr, 0);
                // The decoder's output list needs an iterator of its own, starting afresh for each
                // packet. The picture it yields belongs to the decoder and is not freed here.
                vpx_codec_iter_t out = nullptr;
                benchmark::DoNotOptimize(vpx_codec_get_frame(&decoder_, &out));
            }
        }
        return bytes;
    }

  private:
    int fps_;
    vpx_codec_ctx_t encoder_{};
    vpx_codec_ctx_t decoder_{};
    vpx_codec_pts_t pts_ = 0;
};

class BareH264 final : public BareCodec {
  public:
    BareH264(int width, int height, int fps, int kbps) {
        WelsCreateSVCEncoder(&encoder_);
        // The option is passed by address, and both sides are silenced before Initialize so that
        // no log output is produced or timed.
        int quiet = WELS_LOG_QUIET;
        encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
        SEncParamBase params{};
        params.iUsageType = CAMERA_VIDEO_REAL_TIME;
        params.iPicWidth = width;
        params.iPicHeight = height;
        // The library counts bits per second: 300 kbps becomes 300000.
        params.iTargetBitrate = kbps * 1000;
        params.iRCMode = RC_BITRATE_MODE;
        params.fMaxFrameRate = float(fps);
        encoder_->Initialize(&params);
        WelsCreateDecoder(&decoder_);
        decoder_->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
        SDecodingParam decoding{};
        decoding.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
        decoder_->Initialize(&decoding);
    }
    ~BareH264() override {
        // Each side is uninitialised before it is destroyed, undoing the constructor's steps in
        // reverse.
        encoder_->Uninitialize();
        WelsDestroySVCEncoder(encoder_);
        decoder_->Uninitialize();
        WelsDestroyDecoder(decoder_);
    }
    size_t run(const I420Frame& picture) override {
        // The source borrows the picture's planes for the length of the call. The cast is there
        // because the library's structure has no const pointers.
        SSourcePicture source{};
        source.iColorFormat = videoFormatI420;
        source.iPicWidth = picture.width();
        source.iPicHeight = picture.height();
        for (int p = 0; p < 3; ++p) {
            source.iStride[p] = picture.stride(p);
            source.pData[p] = const_cast<uint8_t*>(picture.plane(p));
        }
        SFrameBSInfo info{};
        encoder_->EncodeFrame(&source, &info);
        size_t bytes = 0;
        // A picture can come out as several layers, such as parameter sets ahead of the coded
        // slices, or as none when the encoder skips it. Each layer's NAL units lie one after
        // another in pBsBuf, so the sum of their lengths is the size to decode: 15, 8 and 900
        // bytes give 923.
        for (int layer = 0; layer < info.iLayerNum; ++layer) {
            const SLayerBSInfo& bits = info.sLayerInfo[layer];
            int size = 0;
            for (int nal = 0; nal < bits.iNalCount; ++nal) {
                size += bits.pNalLengthInByte[nal];
            }
            // Cleared for each layer, because the decoder fills in the planes just when a picture
            // is ready; a layer of parameter sets leaves them null.
            uint8_t* planes[3] = {};
            SBufferInfo decoded{};
            decoder_->DecodeFrameNoDelay(bits.pBsBuf, size, planes, &decoded);
            benchmark::DoNotOptimize(planes[0]);
            bytes += size_t(size);
        }
        return bytes;
    }

  private:
    ISVCEncoder* encoder_ = nullptr;
    ISVCDecoder* decoder_ = nullptr;
};

class BareH263 final : public BareCodec {
  public:
    BareH263(AVCodecID id, int width, int height, int fps, int kbps) {
        // This level holds for the whole process, not just for this codec.
        av_log_set_level(AV_LOG_QUIET);
        const AVCodec* encoder = avcodec_find_encoder(id);
        encoder_ = avcodec_alloc_context3(encoder);
        encoder_->width = width;
        encoder_->height = height;
        encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
        // A tick is one picture long, which is why pts_ can simply count pictures.
        encoder_->time_base = {1, fps};
        encoder_->bit_rate = int64_t(kbps) * 1000;
        // Key pictures may lie up to 600 pictures apart, which is 40 seconds at 15 frames a
        // second.
        encoder_->gop_size = 600;
        // Without B-frames the encoder need not hold pictures back for later ones, so each is paid
        // for in the run() that brings it.
        encoder_->max_b_frames = 0;
        encoder_->thread_count = 1;
        // Plain H.263 has a fixed set of picture sizes: 352x288 opens, 640x480 does not. Freeing
        // the context also sets the pointer to null, which is what opened() tests.
        if (avcodec_open2(encoder_, encoder, nullptr) < 0) {
            avcodec_free_context(&encoder_);
        }
        // FFmpeg's H.263 decoder reads the H.263+ stream as well, so one decoder serves both
        // encoder ids.
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H263);
        decoder_ = avcodec_alloc_context3(decoder);
        decoder_->thread_count = 1;
        avcodec_open2(decoder_, decoder, nullptr);
        frame_ = av_frame_alloc();
        decoded_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~BareH263() override {
        // These calls accept a pointer to null, so an object whose encoder did not open is
        // destroyed in the same way.
        avcodec_free_context(&encoder_);
        avcodec_free_context(&decoder_);
        av_frame_free(&frame_);
        av_frame_free(&decoded_);
        av_packet_free(&packet_);
    }
    bool opened() const { return encoder_ != nullptr; }
    // To be called only when opened() is true, as the encoder is used without a check.
    size_t run(const I420Frame& picture) override {
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = picture.width();
        frame_->height = picture.height();
        for (int p = 0; p < 3; ++p) {
            // The frame borrows the picture's memory and holds no reference to it. FFmpeg
            // therefore copies what it needs when the frame is sent, and freeing frame_ later
            // leaves the picture alone.
            frame_->data[p] = const_cast<uint8_t*>(picture.plane(p));
            frame_->linesize[p] = picture.stride(p);
        }
        frame_->pts = pts_++;
        avcodec_send_frame(encoder_, frame_);
        size_t bytes = 0;
        // Receiving goes on until the encoder has nothing more for now. Each packet is decoded and
        // its pictures drained before the next, and the unref calls give up the buffers so that
        // frame and packet can be used again.
        while (avcodec_receive_packet(encoder_, packet_) == 0) {
            bytes += size_t(packet_->size);
            avcodec_send_packet(decoder_, packet_);
            while (avcodec_receive_frame(decoder_, decoded_) == 0) {
                av_frame_unref(decoded_);
            }
            av_packet_unref(packet_);
        }
        return bytes;
    }

  private:
    AVCodecContext* encoder_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t pts_ = 0;
};

// Raw pictures: the copy into a send buffer and out again.
class BareRaw final : public BareCodec {
  public:
    size_t run(const I420Frame& picture) override {
        // Two copies stand for sending and receiving. The buffers keep their capacity, so pictures
        // of one size allocate memory on the first call alone.
        sent_.assign(picture.bytes().begin(), picture.bytes().end());
        received_.resize(sent_.size());
        std::memcpy(received_.data(), sent_.data(), sent_.size());
        benchmark::DoNotOptimize(received_.data());
        return sent_.size();
    }

  private:
    std::vector<uint8_t> sent_;
    std::vector<uint8_t> received_;
};

}  // namespace

// The caller owns the codec. VP8 is given the whole settings object, since its shared set-up reads
// from it, while the others take at most size, frame rate and bit rate.
std::unique_ptr<BareCodec> makeBareCodec(VideoCodecType type,
                                         const VideoEncoderSettings& settings) {
    const int width = settings.width;
    const int height = settings.height;
    const int frameRate = settings.frameRate;
    const int bitRateKbps = settings.bitRateKbps;
    switch (type) {
        case VideoCodecType::Vp8:
            return std::make_unique<BareVp8>(settings);
        case VideoCodecType::H264:
            return std::make_unique<BareH264>(width, height, frameRate, bitRateKbps);
        case VideoCodecType::H263:
        case VideoCodecType::H263Plus: {
            auto codec = std::make_unique<BareH263>(
                type == VideoCodecType::H263 ? AV_CODEC_ID_H263 : AV_CODEC_ID_H263P, width, height,
                frameRate, bitRateKbps);
            // The half-built object is freed on this return, so the caller sees either a codec
            // ready to run or null.
            if (!codec->opened()) {
                return nullptr;
            }
            return codec;
        }
        case VideoCodecType::I420:
            return std::make_unique<BareRaw>();
    }
    // Reached for a type that no case names.
    return nullptr;
}

}  // namespace videobench

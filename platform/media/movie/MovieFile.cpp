#include "platform/media/movie/MovieFile.h"

#include <cmath>

#include "platform/media/AudioDevice.h"

#include "platform/media/video/LibAV.h"

namespace media {

namespace {

// The libraries, once movies() has opened them (MovieFile::open).
const libav::Movies& lib() {
    return *libav::movies();
}

// Packets in a row that a decoder refuses before the file counts as damaged.
constexpr int kMaxBadPacketsInARow = 64;

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    lib().av_strerror(code, text, sizeof text);
    return text;
}

// One stream's decoder.
struct Decoder {
    int stream = -1;
    AVCodecContext* context = nullptr;
    double timeBase = 0;
    bool flushed = false;  // the end-of-stream packet was sent
    bool ended = false;    // the decoder gave its last frame

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { lib().avcodec_free_context(&context); }
    bool open(AVFormatContext* format, AVMediaType type) {
        const AVCodec* codec = nullptr;
        const int index = lib().av_find_best_stream(format, type, -1, -1, &codec, 0);
        if (index < 0 || !codec) {
            return false;
        }
        context = lib().avcodec_alloc_context3(codec);
        if (!context ||
            lib().avcodec_parameters_to_context(context, format->streams[index]->codecpar) < 0 ||
            lib().avcodec_open2(context, codec, nullptr) < 0) {
            lib().avcodec_free_context(&context);
            return false;
        }
        stream = index;
        timeBase = av_q2d(format->streams[index]->time_base);
        return true;
    }
    double timeOf(const AVFrame* frame) const {
        const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                               ? frame->best_effort_timestamp
                               : frame->pts;
        return ts == AV_NOPTS_VALUE ? 0 : static_cast<double>(ts) * timeBase;
    }
};

}  // namespace

struct MovieFile::Impl {
    AVFormatContext* format = nullptr;
    Decoder video;
    Decoder audio;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    Decoder* draining = nullptr;  // the decoder that may hold frames
    bool atEnd = false;
    int badInARow = 0;
    int64_t framesDecoded = 0;
    std::string error;

    ~Impl() {
        lib().swr_free(&resampler);
        lib().sws_freeContext(scaler);
        lib().av_frame_free(&frame);
        lib().av_packet_free(&packet);
        lib().avformat_close_input(&format);
    }

    bool openResampler() {
        AVChannelLayout in{};
        if (audio.context->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            lib().av_channel_layout_copy(&in, &audio.context->ch_layout) < 0) {
            lib().av_channel_layout_default(&in, std::max(1, audio.context->ch_layout.nb_channels));
        }
        AVChannelLayout out{};
        lib().av_channel_layout_default(&out, 2);
        const int ok = lib().swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, kEngineRate,
                                                 &in, audio.context->sample_fmt,
                                                 audio.context->sample_rate, 0, nullptr);
        lib().av_channel_layout_uninit(&in);
        lib().av_channel_layout_uninit(&out);
        return ok >= 0 && lib().swr_init(resampler) >= 0;
    }

    Read picture(MoviePicture* out) {
        const int w = frame->width, h = frame->height;
        scaler =
            lib().sws_getCachedContext(scaler, w, h, static_cast<AVPixelFormat>(frame->format), w,
                                       h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler || w <= 0 || h <= 0) {
            return Read::Failed;
        }
        out->time = video.timeOf(frame);
        out->width = w;
        out->height = h;
        out->bgra.assign(static_cast<size_t>(w) * h * 4, 0);
        uint8_t* planes[1] = {out->bgra.data()};
        const int strides[1] = {w * 4};
        lib().sws_scale(scaler, frame->data, frame->linesize, 0, h, planes, strides);
        return Read::Picture;
    }

    Read sound(MovieSound* out) {
        out->time = audio.timeOf(frame);
        const int room = lib().swr_get_out_samples(resampler, frame->nb_samples);
        out->samples.assign(static_cast<size_t>(std::max(room, 0)) * 2, 0);
        uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out->samples.data())};
        const int n =
            lib().swr_convert(resampler, planes, room,
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (n < 0) {
            return Read::Failed;
        }
        out->samples.resize(static_cast<size_t>(n) * 2);
        return Read::Sound;
    }

    // A frame of the decoder being drained, or none for now.
    bool receive(Read* result, MoviePicture* pic, MovieSound* snd) {
        Decoder* d = draining;
        const int r = lib().avcodec_receive_frame(d->context, frame);
        if (r == AVERROR(EAGAIN)) {
            draining = nullptr;
            return false;
        }
        if (r == AVERROR_EOF) {
            d->ended = true;
            draining = nullptr;
            return false;
        }
        if (r < 0) {
            error = avError(r);
            draining = nullptr;
            return false;
        }
        ++framesDecoded;
        *result = d == &video ? picture(pic) : sound(snd);
        lib().av_frame_unref(frame);
        return true;
    }

    // Sends the end of the streams to the decoders in turn; false when all had it.
    bool flushNext() {
        for (Decoder* d : {&video, &audio}) {
            if (d->context && !d->flushed) {
                d->flushed = true;
                lib().avcodec_send_packet(d->context, nullptr);
                draining = d;
                return true;
            }
            if (d->context && !d->ended) {
                draining = d;
                d->ended = true;  // one more look after the flush, then done
                return true;
            }
        }
        return false;
    }
};

MovieFile::MovieFile() : impl_(std::make_unique<Impl>()) {}
MovieFile::~MovieFile() = default;

std::unique_ptr<MovieFile> MovieFile::open(const std::string& path, std::string* error) {
    if (!libav::movies()) {
        if (error) {
            *error = "movies cannot be played: " + libav::loadError();
        }
        return nullptr;
    }
    std::unique_ptr<MovieFile> file(new MovieFile());
    auto& m = *file->impl_;
    auto fail = [&](std::string why) {
        if (error) {
            *error = std::move(why);
        }
        return nullptr;
    };
    if (const int r = lib().avformat_open_input(&m.format, path.c_str(), nullptr, nullptr); r < 0) {
        return fail("cannot open " + path + ": " + avError(r));
    }
    if (const int r = lib().avformat_find_stream_info(m.format, nullptr); r < 0) {
        return fail("no streams in " + path + ": " + avError(r));
    }
    const bool video = m.video.open(m.format, AVMEDIA_TYPE_VIDEO);
    const bool audio = m.audio.open(m.format, AVMEDIA_TYPE_AUDIO) && m.openResampler();
    if (!audio) {
        lib().avcodec_free_context(&m.audio.context);
        m.audio.stream = -1;
    }
    if (!video && !audio) {
        return fail("no picture or sound that decodes in " + path);
    }
    m.packet = lib().av_packet_alloc();
    m.frame = lib().av_frame_alloc();
    if (!m.packet || !m.frame) {
        return fail("out of memory");
    }
    return file;
}

double MovieFile::duration() const {
    const int64_t d = impl_->format->duration;
    return d == AV_NOPTS_VALUE || d < 0 ? 0 : static_cast<double>(d) / AV_TIME_BASE;
}
bool MovieFile::hasPicture() const {
    return impl_->video.context != nullptr;
}
bool MovieFile::hasSound() const {
    return impl_->audio.context != nullptr;
}
int MovieFile::width() const {
    return impl_->video.context ? impl_->video.context->width : 0;
}
int MovieFile::height() const {
    return impl_->video.context ? impl_->video.context->height : 0;
}
const std::string& MovieFile::error() const {
    return impl_->error;
}

MovieFile::Read MovieFile::read(MoviePicture* picture, MovieSound* sound) {
    auto& m = *impl_;
    MoviePicture unusedPicture;
    MovieSound unusedSound;
    picture = picture ? picture : &unusedPicture;
    sound = sound ? sound : &unusedSound;
    for (;;) {
        Read result = Read::End;
        if (m.draining && m.receive(&result, picture, sound)) {
            return result;
        }
        if (m.atEnd) {
            if (m.flushNext()) {
                continue;
            }
            if (m.framesDecoded == 0) {
                if (m.error.empty()) {
                    m.error = "nothing in the file decodes";
                }
                return Read::Failed;
            }
            return Read::End;
        }
        const int r = lib().av_read_frame(m.format, m.packet);
        if (r < 0) {
            // The end, or a file cut short: what was read is what there is.
            m.atEnd = true;
            continue;
        }
        Decoder* d = m.packet->stream_index == m.video.stream && m.video.context   ? &m.video
                     : m.packet->stream_index == m.audio.stream && m.audio.context ? &m.audio
                                                                                   : nullptr;
        if (d) {
            const int sent = lib().avcodec_send_packet(d->context, m.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                m.error = avError(sent);
                if (++m.badInARow >= kMaxBadPacketsInARow) {
                    lib().av_packet_unref(m.packet);
                    return Read::Failed;
                }
            } else {
                m.badInARow = 0;
            }
            m.draining = d;
        }
        lib().av_packet_unref(m.packet);
    }
}

bool MovieFile::seek(double seconds) {
    auto& m = *impl_;
    const auto target = static_cast<int64_t>(std::max(0.0, seconds) * AV_TIME_BASE);
    if (lib().av_seek_frame(m.format, -1, target, AVSEEK_FLAG_BACKWARD) < 0) {
        return false;
    }
    for (Decoder* d : {&m.video, &m.audio}) {
        if (d->context) {
            lib().avcodec_flush_buffers(d->context);
            d->flushed = false;
            d->ended = false;
        }
    }
    if (m.resampler) {
        lib().swr_init(m.resampler);
    }
    m.draining = nullptr;
    m.atEnd = false;
    return true;
}

}  // namespace media

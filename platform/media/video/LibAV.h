#pragma once
// libavcodec and the libraries around it, opened at first use (dlopen)
// rather than linked: with what they load in turn (some thirty libraries of
// other codecs, network protocols and hardware decoders) they are mapped
// only once an H.263 call or a movie needs them, not in every run of the
// program.
//
// For the files that call the libraries (H263Codec.cpp, the movie file):
// they include the libraries' headers for the types and macros, and call
// the functions through the table that codecs() or movies() answers. The
// libraries are those of the headers built against (the sonames carry the
// headers' major versions). Thread-safe: the first call opens them, once;
// they stay open until the program ends.
//
//     const auto* av = media::libav::codecs();
//     if (!av) { log(media::libav::loadError()); return false; }
//     AVCodecContext* context = av->avcodec_alloc_context3(codec);

#include <string>

#include "platform/os/SharedLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace media::libav {

// The functions of libavutil and libavcodec.
// clang-format off
#define ZELVO_LIBAVUTIL_FUNCTIONS(F) \
    F(av_frame_alloc) \
    F(av_frame_free) \
    F(av_frame_unref) \
    F(av_log_set_level) \
    F(av_opt_set_int) \
    F(av_strerror) \
    F(av_channel_layout_copy) \
    F(av_channel_layout_default) \
    F(av_channel_layout_uninit)
#define ZELVO_LIBAVCODEC_FUNCTIONS(F) \
    F(avcodec_find_decoder) \
    F(avcodec_find_encoder) \
    F(avcodec_alloc_context3) \
    F(avcodec_free_context) \
    F(avcodec_open2) \
    F(avcodec_parameters_to_context) \
    F(avcodec_send_frame) \
    F(avcodec_receive_packet) \
    F(avcodec_send_packet) \
    F(avcodec_receive_frame) \
    F(avcodec_flush_buffers) \
    F(av_packet_alloc) \
    F(av_packet_free) \
    F(av_packet_unref)
// clang-format on

struct Codecs {
    ZELVO_LIBAVUTIL_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
    ZELVO_LIBAVCODEC_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
};

// clang-format off
#define ZELVO_LIBAVFORMAT_FUNCTIONS(F) \
    F(avformat_open_input) \
    F(avformat_find_stream_info) \
    F(avformat_close_input) \
    F(av_find_best_stream) \
    F(av_read_frame) \
    F(av_seek_frame)
#define ZELVO_LIBSWSCALE_FUNCTIONS(F) \
    F(sws_getCachedContext) \
    F(sws_scale) \
    F(sws_freeContext)
#define ZELVO_LIBSWRESAMPLE_FUNCTIONS(F) \
    F(swr_alloc_set_opts2) \
    F(swr_init) \
    F(swr_convert) \
    F(swr_free) \
    F(swr_get_out_samples)
// clang-format on

// The functions of libavformat, libswscale and libswresample, with those
// of the codecs.
struct Movies : Codecs {
    ZELVO_LIBAVFORMAT_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
    ZELVO_LIBSWSCALE_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
    ZELVO_LIBSWRESAMPLE_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
};

// The table of libavutil and libavcodec, opened at the first call; null
// when one of them or of their functions is missing (loadError() says
// which).
const Codecs* codecs();
// The same with libavformat, libswscale and libswresample.
const Movies* movies();
// Why the last open failed: the library or function and the loader's
// message; empty when none failed.
std::string loadError();

}  // namespace media::libav

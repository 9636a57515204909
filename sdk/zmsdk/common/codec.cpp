#include "sdk/zmsdk/common/codec.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zmsdk {

bool same_codec_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

media_codec::~media_codec() = default;

audio_codec::audio_codec(const std::string& plname, int pltype, int clock_rate)
    : described_codec(zmsdk_media_audio, pltype, pltype, plname) {
    description.plfreq = clock_rate;
}

video_codec::video_codec(const std::string& plname, int codec_id)
    : described_codec(zmsdk_media_video, codec_id, 0, plname) {}

custom_codec::custom_codec(int pltype, std::string name, int value)
    : media_codec(zmsdk_media_custom, pltype), value(value), name_(std::move(name)) {}

}  // namespace zmsdk

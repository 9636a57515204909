#include "sdk/zmsdk/streams/local_play.h"

#include <cctype>
#include <exception>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"

namespace rmc {
namespace audio {

namespace {

// The stream's byte length; its read position stays where it was.
int32_t length_of(std::istream& stream) {
    const std::istream::pos_type here = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::istream::pos_type end = stream.tellg();
    stream.seekg(here);
    return end < 0 ? 0 : static_cast<int32_t>(end);
}

local_play_info completed(local_play_info settings, std::istream& stream) {
    if (settings.format == rmc_audio_format_mp3) {
        settings.size = length_of(stream);
    }
    return settings;
}

}  // namespace

player::player(channel& c, std::istream& stream, const local_play_info& settings,
               const callback& owner)
    : pin_wrapper(c.handle, c.api->pins, "player", nullptr),
      stream_(stream),
      settings_(completed(settings, stream)),
      owner_(owner) {}

void player::open(channel& c) {
    create(rmc_audio_create_local_play_pin(c.handle, &settings_), "local_play_pin");
}

int player::read(void* buffer, int size) {
    if (size <= 0 || buffer == nullptr) {
        return 0;
    }
    try {
        stream_.read(static_cast<char*>(buffer), size);
    } catch (const std::ios_base::failure&) {
        if (!stream_.eof()) {
            throw;
        }
    }
    return static_cast<int>(stream_.gcount());
}

void player::on_event(int code, void* data) {
    if (!is_own(code, data)) {
        return;
    }
    if (code >= rmc_pin_event_error && code <= rmc_pin_event_end_of_stream) {
        if (owner_) {
            owner_(code, data);
        }
        return;
    }
    if (code != rmc_pin_event_read_data) {
        return;
    }
    auto& request = *static_cast<read_request_event*>(data);
    request.delivered = 0;
    try {
        request.delivered = read(request.buffer, request.size);
    } catch (const std::exception& e) {
        request.delivered = static_cast<int32_t>(stream_.gcount());
        zlog_error(zmsdk::get_service_name(), __PRETTY_FUNCTION__, "read failed: %s", e.what());
        player_error_event error{request.head, rmc_error_file};
        if (owner_) {
            owner_(rmc_pin_event_error, &error);
        }
    }
}

}  // namespace audio
}  // namespace rmc

namespace zmsdk {

std::string lowered_extension(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return std::string();
    }
    std::string ext = path.substr(dot);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

sound_player::sound_player(rmc::audio::channel& channel, const std::string& path,
                           const rmc::audio::callback& owner, bool volume_locked, float volume,
                           int start_offset)
    : volume_locked_(volume_locked) {
    file_.open(path, std::ios::in | std::ios::binary);
    if (!file_.is_open()) {
        return;
    }
    if (lowered_extension(path) == ".wav") {
        const rmc::audio::local_play_info info{rmc_audio_format_wav, 0, 0, 250, volume, true};
        player_ = std::make_unique<rmc::audio::wav_player>(channel, file_, info, owner);
    } else {
        const rmc::audio::local_play_info info{
            rmc_audio_format_mp3, 0, start_offset, 250, volume, true};
        player_ = std::make_unique<rmc::audio::mp3_player>(channel, file_, info, owner);
    }
}

sound_player::~sound_player() {
    stop();
}

void sound_player::start() {
    if (!player_) {
        return;
    }
    file_.clear();
    file_.seekg(0, std::ios::beg);
    player_->start();
}

void sound_player::stop() {
    player_.reset();
    if (file_.is_open()) {
        file_.close();
    }
}

void sound_player::set_volume(float volume) {
    if (volume_locked_ || !player_) {
        return;
    }
    rmc_audio_pin_set_audio_volume_scale(player_->channel_handle(), player_->pin(), volume);
}

}  // namespace zmsdk

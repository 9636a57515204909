#include "sdk/zmsdk/streams/video_negotiation.h"

#include <cstring>

#include "platform/media/FormatParameters.h"
#include "sdk/include/zmsdk/zmsdk_codes.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/zelvo_extension_helper.h"
#include "sdk/zmsdk/common/service_name.h"

namespace zmsdk {

namespace {

constexpr int kEndPoint[] = {kVideoRuri, kVideoH263, kVideoH264};
constexpr int kDefault[] = {kVideoRuri, kVideoVp71, kVideoH264, kVideoH263, kVideoI420};
constexpr int kOtherEngine[] = {kVideoH264, kVideoH263, kVideoI420};

// The engine's fields: frame rate 8 bits, sizes 16 bits.
constexpr int kMaxFrameRate = 255;
constexpr int kMaxSize = 65535;

// One of the three values a peer may lower.
struct lowered_item {
    const char* name;
    int rmc::video::codec_info::*field;
    int limit;
};
constexpr lowered_item kLowered[] = {
    {"frame_rate", &rmc::video::codec_info::frame_rate, kMaxFrameRate},
    {"width", &rmc::video::codec_info::width, kMaxSize},
    {"height", &rmc::video::codec_info::height, kMaxSize},
};

}  // namespace

codec_priority_map video_priority_map(int engine_type, int end_point_type, int connection_type) {
    const int row = end_point_type != 0 ? 0 : connection_type == zmsdk_connection_dialup ? 2 : 4;
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "rcv codec map used = [%d]", row);
    codec_priority_map map;
    auto fill = [&map](const auto& ids) {
        int rank = 0;
        for (int id : ids) {
            map.emplace(id, rank++);
        }
    };
    if (engine_type != 0) {
        fill(kOtherEngine);
    } else if (row == 0) {
        fill(kEndPoint);
    } else {
        fill(kDefault);
    }
    return map;
}

std::shared_ptr<video_codec> make_video_codec(const rmc_video_codec_capability& capability,
                                              int codec_id) {
    const rmc_video_codec_info& c = capability.codec;
    auto codec = std::make_shared<video_codec>(std::string(c.name, strnlen(c.name, sizeof c.name)),
                                               codec_id);
    rmc::video::codec_info& d = codec->description;
    d.pltype = static_cast<uint8_t>(c.pltype);
    d.bit_rate = c.bitRate;
    d.max_bit_rate = c.maxBitRate;
    d.frame_rate = c.frameRate;
    d.height = c.height;
    d.width = c.width;
    d.quality = c.quality;
    d.codec_specific = c.codecSpecific;
    d.config_size = c.configParameterSize;
    std::memcpy(d.config.data(), c.configParameters, d.config.size());
    codec->capability = capability;
    codec->capability_present = true;
    return codec;
}

std::string receive_fmtp(const video_codec& codec) {
    // What the engine says of the payloads it sends (H.264's FU-A) first:
    // a peer, this SDK's own reader among them, refuses a codec without it.
    std::string text(media::formatParametersFor(codec.get_plname()));
    if (!text.empty()) {
        text += ";";
    }
    for (const lowered_item& item : kLowered) {
        text += std::string(item.name) + "=" + std::to_string(codec.description.*item.field) + ";";
    }
    return text;
}

void lower_to_peer(video_codec& codec, const std::string& peer_fmtp) {
    if (peer_fmtp.empty()) {
        return;
    }
    codec.fmtp = peer_fmtp;
    zelvo_extension_helper entry;
    if (!entry.set(peer_fmtp, "fmtp")) {
        return;  // a text that no entry can hold carries no values
    }
    for (const lowered_item& item : kLowered) {
        int value = 0;
        int& own = codec.description.*item.field;
        if (entry.get(value, "fmtp", item.name) && value >= 1 && value <= item.limit &&
            value < own) {
            own = value;
        }
    }
}

std::shared_ptr<media_codec> find_codec_by_name(const codec_list& list, const std::string& name) {
    const auto it = list.find_by_name(name);
    return it == list.end() ? nullptr : *it;
}

codec_list match_send_codec(const codec_list& candidates, const codec_list& peer) {
    codec_list out(st_media_video);
    for (const codec_list::codec_ptr& c : candidates.codecs) {
        const auto* local = dynamic_cast<const video_codec*>(c.get());
        if (local == nullptr) {
            continue;
        }
        std::shared_ptr<media_codec> match;
        if (local->get_pltype() < 97) {
            const auto it = peer.find_by_pltype(local->get_pltype());
            match = it == peer.end() ? nullptr : *it;
        } else {
            match = find_codec_by_name(peer, local->get_plname());
        }
        if (!match) {
            continue;
        }
        auto chosen = std::make_shared<video_codec>(*local);
        chosen->set_pltype(match->get_pltype());
        chosen->fmtp.clear();
        lower_to_peer(*chosen, match->fmtp);
        out.codecs.push_back(chosen);
        break;
    }
    return out;
}

std::string recording_codec_name(const std::string& preference) {
    return preference == "I420" ? "I420" : "RURI";
}

rmc_video_codec_info recording_codec(const codec_list& receive, const std::string& preference) {
    if (receive.codecs.empty()) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                      true)("there no receive video codec in the list");
    }
    const std::string name = recording_codec_name(preference);
    for (const codec_list::codec_ptr& c : receive.codecs) {
        const auto* v = dynamic_cast<const video_codec*>(c.get());
        if (v != nullptr && v->get_plname() == name) {
            rmc_video_codec_info out{};
            fill_codec_info(*v, out);
            return out;
        }
    }
    zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                  true)("could not find recording codec format");
}

void fill_codec_info(const video_codec& codec, rmc_video_codec_info& out) {
    const rmc::video::codec_info& d = codec.description;
    out = rmc_video_codec_info{};
    out.pltype = static_cast<int8_t>(d.pltype);
    std::strncpy(out.name, d.plname.c_str(), sizeof out.name - 1);
    out.bitRate = d.bit_rate;
    out.maxBitRate = d.max_bit_rate;
    out.frameRate = static_cast<uint8_t>(d.frame_rate);
    out.height = static_cast<uint16_t>(d.height);
    out.width = static_cast<uint16_t>(d.width);
    out.quality = static_cast<int8_t>(d.quality);
    out.codecSpecific = static_cast<int8_t>(d.codec_specific);
    out.configParameterSize = static_cast<int8_t>(d.config_size);
    const auto* config = reinterpret_cast<const char*>(d.config.data());
    std::memcpy(out.configParameters, config, strnlen(config, d.config.size()));
}

void log_video_codecs(const char* title, const codec_list& list) {
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", title);
    for (const codec_list::codec_ptr& c : list.codecs) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "name=[%s], id=[%d]",
                    c->get_plname().c_str(), c->codec_id);
    }
}

}  // namespace zmsdk

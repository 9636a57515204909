#include "sdk/st_protocol/media_info.h"

#include "sdk/zcl/strings.h"

namespace st_protocol {

namespace {
std::string text_of(const tag_pod_string& text) {
    return zcl::pod::copy(text);
}

// A direction of the plain record; one outside the table is undefined.
tag_st_media_sendrecv_type mode_of(int32_t mode) {
    return mode >= st_media_undefined && mode <= st_media_inactive
               ? static_cast<tag_st_media_sendrecv_type>(mode)
               : st_media_undefined;
}

// A codec list of the copy's own (null stays null).
template <class List>
std::shared_ptr<List> copy_of(const std::shared_ptr<List>& list) {
    return list ? std::make_shared<List>(*list) : nullptr;
}
}  // namespace

tag_pod_string plain_text(const std::string& text) {
    if (text.empty()) {
        return tag_pod_string{0, nullptr};
    }
    return tag_pod_string{static_cast<uint32_t>(text.size()), text.c_str()};
}

audio_codec_info::audio_codec_info(const tag_st_audio_codec_info& plain)
    : codec_info_base(plain.payload_type, text_of(plain.name), text_of(plain.parameters)),
      clock_rate(plain.clock_rate),
      channels(plain.channels) {}

tag_st_audio_codec_info audio_codec_info::to_plain() const {
    return tag_st_audio_codec_info{payload_type, plain_text(name), clock_rate, channels,
                                   plain_text(parameters)};
}

video_codec_info::video_codec_info(const tag_st_video_codec_info& plain)
    : codec_info_base(plain.payload_type, text_of(plain.name), text_of(plain.parameters)),
      clock_rate(plain.clock_rate) {}

tag_st_video_codec_info video_codec_info::to_plain() const {
    return tag_st_video_codec_info{payload_type, plain_text(name), clock_rate,
                                   plain_text(parameters)};
}

custom_codec_info::custom_codec_info(const tag_st_custom_codec_info& plain)
    : codec_info_base(plain.payload_type, text_of(plain.name), text_of(plain.parameters)),
      clock_rate(plain.clock_rate) {}

tag_st_custom_codec_info custom_codec_info::to_plain() const {
    return tag_st_custom_codec_info{payload_type, plain_text(name), clock_rate,
                                    plain_text(parameters)};
}

media_info::family media_info::family_of(int type) {
    switch (type) {
        case st_media_audio:
            return family::audio;
        case st_media_video:
            return family::video;
        default:
            return family::custom;
    }
}

media_info::media_info(const tag_st_media_type& t) : type(t) {
    switch (family_of(type)) {
        case family::audio:
            audio_codecs = std::make_shared<audio_codec_list>();
            break;
        case family::video:
            video_codecs = std::make_shared<video_codec_list>();
            break;
        case family::custom:
            custom_codecs = std::make_shared<custom_codec_list>();
            break;
    }
}

media_info::media_info(const tag_st_media_info& plain)
    : type(static_cast<tag_st_media_type>(plain.type)),
      attributes(plain.attributes),
      mode(mode_of(plain.mode)),
      address(text_of(plain.address)),
      port(plain.port),
      bandwidth(plain.bandwidth),
      ptime(plain.ptime),
      max_ptime(plain.max_ptime) {
    switch (family_of(type)) {
        case family::audio:
            audio_codecs = std::make_shared<audio_codec_list>(plain.codecs);
            break;
        case family::video:
            video_codecs = std::make_shared<video_codec_list>(plain.codecs);
            break;
        case family::custom:
            custom_codecs = std::make_shared<custom_codec_list>(plain.codecs);
            break;
    }
}

media_info::media_info(const media_info& other)
    : type(other.type),
      attributes(other.attributes),
      mode(other.mode),
      address(other.address),
      port(other.port),
      bandwidth(other.bandwidth),
      ptime(other.ptime),
      max_ptime(other.max_ptime),
      audio_codecs(copy_of(other.audio_codecs)),
      video_codecs(copy_of(other.video_codecs)),
      custom_codecs(copy_of(other.custom_codecs)) {}

media_info& media_info::operator=(const media_info& other) {
    if (this != &other) {
        media_info copy(other);
        type = copy.type;
        attributes = copy.attributes;
        mode = copy.mode;
        address = std::move(copy.address);
        port = copy.port;
        bandwidth = copy.bandwidth;
        ptime = copy.ptime;
        max_ptime = copy.max_ptime;
        audio_codecs = std::move(copy.audio_codecs);
        video_codecs = std::move(copy.video_codecs);
        custom_codecs = std::move(copy.custom_codecs);
        audio_plain_.reset();
        video_plain_.reset();
        custom_plain_.reset();
    }
    return *this;
}

media_info::~media_info() {
    custom_codecs.reset();
    video_codecs.reset();
    audio_codecs.reset();
}

tag_st_media_info media_info::to_plain() const {
    tag_st_media_info out{};
    out.type = type;
    out.codecs = tag_st_list{0, 0, nullptr};
    switch (family_of(type)) {
        case family::audio:
            if (audio_codecs) {
                rmp::detail::write_plain_list(audio_codecs->values, audio_plain_, out.codecs);
            }
            break;
        case family::video:
            if (video_codecs) {
                rmp::detail::write_plain_list(video_codecs->values, video_plain_, out.codecs);
            }
            break;
        case family::custom:
            if (custom_codecs) {
                rmp::detail::write_plain_list(custom_codecs->values, custom_plain_, out.codecs);
            }
            break;
    }
    out.attributes = attributes.getList();
    out.mode = mode;
    out.address = plain_text(address);
    out.port = port;
    out.bandwidth = bandwidth;
    out.ptime = ptime;
    out.max_ptime = max_ptime;
    return out;
}

media_data::media_data(const tag_st_media_data& plain)
    : address(text_of(plain.address)), bandwidth(plain.bandwidth), media(plain.media) {}

}  // namespace st_protocol

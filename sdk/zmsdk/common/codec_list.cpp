#include "sdk/zmsdk/common/codec_list.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "sdk/st_protocol/media_info.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"
#include "sdk/zmsdk/common/record_bounds.h"
#include "sdk/zmsdk/common/service_name.h"

namespace zmsdk {

namespace {

bool known_type(tag_st_media_type type) {
    return type == st_media_audio || type == st_media_video || type == st_media_custom;
}

using st_protocol::plain_text;

const rmc::audio::codec_info* audio_description(const media_codec& c) {
    const auto* audio = dynamic_cast<const audio_codec*>(&c);
    return audio != nullptr ? &audio->description : nullptr;
}

// One SIP record from one codec, by the record type of the list.
void fill(tag_st_audio_codec_info& r, const media_codec& c) {
    const rmc::audio::codec_info* d = audio_description(c);
    r = tag_st_audio_codec_info{c.get_pltype(), plain_text(c.get_plname()),
                                d != nullptr ? d->plfreq : 0, d != nullptr ? d->channels : 0,
                                plain_text(c.fmtp)};
}

void fill(tag_st_video_codec_info& r, const media_codec& c) {
    r = tag_st_video_codec_info{c.get_pltype(), plain_text(c.get_plname()), 0, plain_text(c.fmtp)};
}

void fill(tag_st_custom_codec_info& r, const media_codec& c) {
    const auto* custom = dynamic_cast<const custom_codec*>(&c);
    r = tag_st_custom_codec_info{c.get_pltype(), plain_text(c.get_plname()),
                                 custom != nullptr ? custom->value : 0, tag_pod_string{0, nullptr}};
}

// One codec from one SIP record (`name` already read and checked).
codec_list::codec_ptr make(const tag_st_audio_codec_info& r, const std::string& name, int ptime) {
    auto c = std::make_shared<audio_codec>(name, r.payload_type, r.clock_rate);
    c->codec_id = 0;
    c->fmtp = zcl::pod::copy(r.parameters);
    c->description.channels = r.channels;
    c->description.pacsize = ptime;
    return c;
}

codec_list::codec_ptr make(const tag_st_video_codec_info& r, const std::string& name, int) {
    auto c = std::make_shared<video_codec>(name, 0);
    c->set_pltype(r.payload_type);
    c->fmtp = zcl::pod::copy(r.parameters);
    return c;
}

codec_list::codec_ptr make(const tag_st_custom_codec_info& r, const std::string& name, int) {
    return std::make_shared<custom_codec>(r.payload_type, name, r.clock_rate);
}

template <class Record>
void destroy_records(void* p) {
    delete[] static_cast<Record*>(p);
}

// Reads up to `count` records of type Record into `codecs`.
template <class Record>
void read_records(const tag_st_list& list, size_t count, int ptime, codec_list::container& codecs) {
    const auto* records = static_cast<const Record*>(list.items);
    for (size_t i = 0; i < count; ++i) {
        const Record& r = records[i];
        if (r.name.data != nullptr && r.name.length > codec_list::max_name_length) {
            zlog_status(get_service_name(), __PRETTY_FUNCTION__,
                        "codec %u refused: its name of %u characters is too long",
                        static_cast<unsigned>(i), static_cast<unsigned>(r.name.length));
            continue;
        }
        codecs.push_back(make(r, zcl::pod::copy(r.name), ptime));
    }
}

// A name copied into a fixed field, cut to leave room for the terminator
// and zero-filled after it.
template <size_t N>
void copy_name(char (&field)[N], const std::string& name) {
    std::memset(field, 0, N);
    std::memcpy(field, name.data(), std::min(name.size(), N - 1));
}

// Fills the entries from the descriptions of the codecs of kind Codec, in
// order, at most as many as there are entries; how many were filled.
template <class Codec, class Entry, size_t N, class Fill>
int fill_entries(const codec_list::container& codecs, Entry (&entries)[N], Fill fill) {
    size_t n = 0;
    for (const codec_list::codec_ptr& c : codecs) {
        const auto* codec = dynamic_cast<const Codec*>(c.get());
        if (codec == nullptr) {
            continue;
        }
        if (n == N) {
            break;
        }
        fill(entries[n++], codec->description);
    }
    return static_cast<int>(n);
}

}  // namespace

codec_list::codec_list(tag_st_media_type type) : media_type(type) {}

codec_list::codec_list(const codec_list& other)
    : codecs(other.codecs), media_type(other.media_type) {}

codec_list& codec_list::operator=(const codec_list& other) {
    if (this != &other) {
        codecs = other.codecs;
        media_type = other.media_type;
        buffer_.reset();
    }
    return *this;
}

codec_list::~codec_list() = default;

void codec_list::allocate_buffer() const {
    const size_t n = codecs.size();
    switch (media_type) {
        case st_media_audio:
            buffer_ = {new tag_st_audio_codec_info[n](),
                       {&destroy_records<tag_st_audio_codec_info>}};
            break;
        case st_media_video:
            buffer_ = {new tag_st_video_codec_info[n](),
                       {&destroy_records<tag_st_video_codec_info>}};
            break;
        case st_media_custom:
            buffer_ = {new tag_st_custom_codec_info[n](),
                       {&destroy_records<tag_st_custom_codec_info>}};
            break;
        default:
            break;
    }
}

void codec_list::get_list(tag_st_list& out) const {
    out = tag_st_list{0, 0, nullptr};
    if (codecs.empty() || !known_type(media_type)) {
        return;
    }
    allocate_buffer();
    auto write = [&](auto* records) {
        for (size_t i = 0; i < codecs.size(); ++i) {
            fill(records[i], *codecs[i]);
        }
        out = tag_st_list{static_cast<uint32_t>(codecs.size()),
                          static_cast<uint32_t>(sizeof(records[0])), records};
    };
    switch (media_type) {
        case st_media_audio:
            write(static_cast<tag_st_audio_codec_info*>(buffer_.get()));
            break;
        case st_media_video:
            write(static_cast<tag_st_video_codec_info*>(buffer_.get()));
            break;
        default:
            write(static_cast<tag_st_custom_codec_info*>(buffer_.get()));
            break;
    }
}

void codec_list::set(tag_st_media_type type, const tag_st_list& list, unsigned int ptime) {
    buffer_.reset();
    codecs.clear();
    media_type = type;
    if (list.count == 0) {
        return;
    }
    if (!known_type(type)) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__,
                    "%u codecs of the unknown media type %d are not read",
                    static_cast<unsigned>(list.count), static_cast<int>(type));
        return;
    }
    const size_t count = records_to_read(list, max_codecs, "codecs");
    const int packet = ptime > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(ptime);
    switch (type) {
        case st_media_audio:
            read_records<tag_st_audio_codec_info>(list, count, packet, codecs);
            break;
        case st_media_video:
            read_records<tag_st_video_codec_info>(list, count, packet, codecs);
            break;
        default:
            read_records<tag_st_custom_codec_info>(list, count, packet, codecs);
            break;
    }
}

codec_list::const_iterator codec_list::find_by_id(int id) const {
    return std::find_if(codecs.begin(), codecs.end(),
                        [id](const codec_ptr& c) { return c->codec_id == id; });
}

codec_list::const_iterator codec_list::find_by_pltype(int pltype) const {
    return std::find_if(codecs.begin(), codecs.end(),
                        [pltype](const codec_ptr& c) { return c->get_pltype() == pltype; });
}

codec_list::const_iterator codec_list::find_by_name(const std::string& name) const {
    return std::find_if(codecs.begin(), codecs.end(), [&name](const codec_ptr& c) {
        return same_codec_name(c->get_plname(), name);
    });
}

void codec_list::get_rmc_audio_list(rmc_audio_codec_list& out) const {
    std::memset(&out, 0, sizeof out);
    out.numCodecs = fill_entries<audio_codec>(
        codecs, out.codecs, [](rmc_audio_codec_info& e, const rmc::audio::codec_info& d) {
            e.pltype = d.pltype;
            copy_name(e.plname, d.plname);
            e.plfreq = d.plfreq;
            e.pacsize = d.pacsize;
            e.channels = d.channels;
            e.rate = d.rate;
        });
}

void codec_list::get_rmc_video_list(rmc_video_codec_list& out) const {
    std::memset(&out, 0, sizeof out);
    out.numCodecs = fill_entries<video_codec>(
        codecs, out.codecs, [](rmc_video_codec_info& e, const rmc::video::codec_info& d) {
            e.pltype = static_cast<int8_t>(d.pltype);
            copy_name(e.name, d.plname);
            e.bitRate = d.bit_rate;
            e.maxBitRate = d.max_bit_rate;
            e.frameRate = static_cast<uint8_t>(d.frame_rate);
            e.height = static_cast<uint16_t>(d.height);
            e.width = static_cast<uint16_t>(d.width);
            e.quality = static_cast<int8_t>(d.quality);
            e.codecSpecific = static_cast<int8_t>(d.codec_specific);
            e.configParameterSize = static_cast<int8_t>(d.config_size);
            std::memcpy(e.configParameters, d.config.data(), sizeof e.configParameters);
        });
}

}  // namespace zmsdk

#include "sdk/zmsdk/common/media_connection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "sdk/st_protocol/media_info.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"
#include "sdk/zmsdk/common/record_bounds.h"
#include "sdk/zmsdk/common/service_name.h"

namespace zmsdk {

namespace {

// A total map: the value paired with `from`, else `otherwise`.
template <class From, class To, size_t N>
To lookup(const std::array<std::pair<From, To>, N>& table, From from, To otherwise) {
    for (const auto& [f, t] : table) {
        if (f == from) {
            return t;
        }
    }
    return otherwise;
}

constexpr std::array<std::pair<int, tag_st_media_type>, 3> client_to_sip_type{{
    {zmsdk_media_audio, st_media_audio},
    {zmsdk_media_video, st_media_video},
    {zmsdk_media_custom, st_media_custom},
}};

constexpr std::array<std::pair<int, zmsdk_media_type>, 3> sip_to_client_type{{
    {st_media_audio, zmsdk_media_audio},
    {st_media_video, zmsdk_media_video},
    {st_media_custom, zmsdk_media_custom},
}};

constexpr std::array<std::pair<int, tag_st_media_sendrecv_type>, 4> client_to_sip_mode{{
    {zmsdk_media_inactive, st_media_inactive},
    {zmsdk_media_recvonly, st_media_recvonly},
    {zmsdk_media_sendonly, st_media_sendonly},
    {zmsdk_media_sendrecv, st_media_sendrecv},
}};

constexpr std::array<std::pair<int, zmsdk_media_mode>, 4> sip_to_client_mode{{
    {st_media_sendonly, zmsdk_media_sendonly},
    {st_media_recvonly, zmsdk_media_recvonly},
    {st_media_sendrecv, zmsdk_media_sendrecv},
    {st_media_inactive, zmsdk_media_inactive},
}};

constexpr std::array<std::pair<int, tag_st_media_sendrecv_type>, 3> transport_to_sip_mode{{
    {0, st_media_sendonly},
    {1, st_media_recvonly},
    {2, st_media_sendrecv},
}};

uint32_t non_negative(int32_t value) {
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

using st_protocol::plain_text;

// One entry from one SIP record.
media_connection_ptr entry_of(const tag_st_media_info& r) {
    const auto type = static_cast<tag_st_media_type>(r.type);
    auto e = std::make_shared<media_connection_info>(type);
    e->codecs.set(type, r.codecs, non_negative(r.ptime));
    e->attributes = zelvo_extension_helper(r.attributes);
    e->mode = static_cast<tag_st_media_sendrecv_type>(r.mode);
    e->address = zcl::pod::copy(r.address);
    e->port = r.port;
    e->bandwidth = non_negative(r.bandwidth);
    e->ptime = non_negative(r.ptime);
    e->maxptime = non_negative(r.max_ptime);
    if (r.bandwidth < 0 || r.ptime < 0 || r.max_ptime < 0) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__,
                    "negative bandwidth or packet time read as 0");
    }
    return e;
}

int32_t to_record(uint32_t value) {
    return value > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace

tag_st_media_type map_media_type(int client_type) {
    return lookup(client_to_sip_type, client_type, st_media_other);
}

zmsdk_media_type map_media_type(tag_st_media_type type) {
    return lookup(sip_to_client_type, static_cast<int>(type), zmsdk_media_none);
}

tag_st_media_sendrecv_type map_media_mode(int client_mode) {
    return lookup(client_to_sip_mode, client_mode, st_media_undefined);
}

zmsdk_media_mode map_media_mode(tag_st_media_sendrecv_type mode) {
    return lookup(sip_to_client_mode, static_cast<int>(mode), zmsdk_media_mode_none);
}

tag_st_media_sendrecv_type map_media_mode(rm_network_conn_mode mode) {
    return lookup(transport_to_sip_mode, static_cast<int>(mode.mode), st_media_inactive);
}

struct media_connection_list::client_records {
    tag_zmsdk_audio_media_info audio{};
    tag_zmsdk_video_media_info video{};
};

media_connection_list::media_connection_list() = default;

media_connection_list::media_connection_list(const media_connection_list& other)
    : entries(other.entries) {}

media_connection_list& media_connection_list::operator=(const media_connection_list& other) {
    if (this != &other) {
        entries = other.entries;
        records_.reset();
    }
    return *this;
}

media_connection_list::~media_connection_list() = default;

void media_connection_list::set(const tag_st_list& list) {
    records_.reset();
    entries.clear();
    const size_t count = records_to_read(list, max_media, "media");
    const auto* records = static_cast<const tag_st_media_info*>(list.items);
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        entries.push_back(entry_of(records[i]));
    }
}

void media_connection_list::get_list(tag_st_list& out) const {
    out = tag_st_list{0, 0, nullptr};
    if (entries.empty()) {
        return;
    }
    auto records = std::make_unique<tag_st_media_info[]>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const media_connection_info& e = *entries[i];
        tag_st_media_info& r = records[i];
        r.type = e.type;
        e.codecs.get_list(r.codecs);
        r.attributes = e.attributes.getList();
        r.mode = e.mode;
        r.address = plain_text(e.address);
        r.port = e.port;
        r.bandwidth = to_record(e.bandwidth);
        r.ptime = to_record(e.ptime);
        r.max_ptime = to_record(e.maxptime);
    }
    records_ = std::move(records);
    out = tag_st_list{static_cast<uint32_t>(entries.size()),
                      static_cast<uint32_t>(sizeof(tag_st_media_info)), records_.get()};
}

void media_connection_list::get_zmsdk_list(tag_zmsdk_media_info_list& out) const {
    std::memset(&out, 0, sizeof out);
    if (!client_) {
        client_ = std::make_unique<client_records>();
    }
    int custom = 0;
    const size_t walked = std::min<size_t>(entries.size(), zmsdk_max_custom_media);
    for (size_t i = 0; i < walked; ++i) {
        const media_connection_info& e = *entries[i];
        if (e.type == st_media_audio || e.type == st_media_video) {
            tag_zmsdk_device_media_info& r =
                e.type == st_media_audio ? client_->audio : client_->video;
            std::memset(&r, 0, sizeof r);
            r.media_mode = map_media_mode(e.mode);
            (e.type == st_media_audio ? out.audio : out.video) = &r;
            continue;
        }
        if (!e.codecs.codecs.empty()) {
            const media_codec& first = *e.codecs.codecs.front();
            tag_zmsdk_custom_media_entry& slot = out.custom[custom];
            slot.media_mode = map_media_mode(e.mode);
            slot.name = plain_text(first.get_plname());
            slot.payload = first.get_pltype();
        }
        ++custom;
    }
    out.custom_count = custom;
}

void media_connection_list::add(const media_connection_info& info) {
    entries.push_back(std::make_shared<media_connection_info>(info));
}

media_connection_ptr media_connection_list::find_media_by_type(
    const media_connection_info& info) const {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&info](const auto& e) { return e->type == info.type; });
    return found != entries.end() ? *found : nullptr;
}

bool media_connection_list::compare_media_types_and_modes(
    const media_connection_list& other) const {
    if (entries.size() != other.entries.size()) {
        return false;
    }
    return std::all_of(other.entries.begin(), other.entries.end(), [this](const auto& theirs) {
        const media_connection_ptr ours = find_media_by_type(*theirs);
        return ours != nullptr && ours->mode == theirs->mode;
    });
}

void media_connection_list::inverse_sendrecv_type() {
    for (const media_connection_ptr& e : entries) {
        if (e->mode == st_media_sendonly) {
            e->mode = st_media_recvonly;
        } else if (e->mode == st_media_recvonly) {
            e->mode = st_media_sendonly;
        }
    }
}

std::string media_connection_list::get_default_ip_port(uint16_t& port) const {
    port = 0;
    auto chosen = std::find_if(entries.begin(), entries.end(),
                               [](const auto& e) { return e->type == st_media_audio; });
    if (chosen == entries.end()) {
        chosen = std::find_if(entries.begin(), entries.end(),
                              [](const auto& e) { return !e->address.empty(); });
    }
    if (chosen == entries.end()) {
        return std::string();
    }
    port = (*chosen)->port;
    return (*chosen)->address;
}

}  // namespace zmsdk

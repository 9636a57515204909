#pragma once
// The media descriptions of a call inside the protocol service, and their
// conversions to and from the plain records (st_media_records.h).
//
// A description (media_info) holds the codec list of its own family only
// (audio for type 0, video for type 1, custom for every other type); the
// other two pointers stay empty. A copy of a description has codec lists
// of its own (nothing is shared between copies, which may live on two
// services' threads), and every description owns the plain arrays of its
// own views: a plain view stays valid while its description lives
// unchanged and until that same description, or the list wrapper holding
// it, is converted again. Converting or changing one copy never touches
// what another copy or its views hold, so copies held by two services'
// threads can be converted at the same time.
//
// Plain views point into the value objects' strings; converting from the
// plain form copies everything. The item sizes written are those of the
// records on this target.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/st_protocol/st_media_records.h"
#include "sdk/zcl/zelvo_extension_helper.h"

namespace st_protocol {

class codec_info_base {
  public:
    codec_info_base(int payload_type, const std::string& name, std::string parameters)
        : payload_type(payload_type), name(name), parameters(std::move(parameters)) {}

    int payload_type;
    std::string name;
    std::string parameters;
};

class audio_codec_info : public codec_info_base {
  public:
    audio_codec_info(int payload_type, const std::string& name, std::string parameters,
                     int clock_rate, int channels)
        : codec_info_base(payload_type, name, std::move(parameters)),
          clock_rate(clock_rate),
          channels(channels) {}
    explicit audio_codec_info(const tag_st_audio_codec_info& plain);
    tag_st_audio_codec_info to_plain() const;

    using plain_type = tag_st_audio_codec_info;
    int clock_rate;
    int channels;
};

class video_codec_info : public codec_info_base {
  public:
    video_codec_info(int payload_type, const std::string& name, std::string parameters,
                     int clock_rate)
        : codec_info_base(payload_type, name, std::move(parameters)), clock_rate(clock_rate) {}
    explicit video_codec_info(const tag_st_video_codec_info& plain);
    tag_st_video_codec_info to_plain() const;

    using plain_type = tag_st_video_codec_info;
    int clock_rate;
    // Reserved: 0 in every description, carried by no conversion.
    int reserved1 = 0;
    int reserved2 = 0;
};

class custom_codec_info : public codec_info_base {
  public:
    custom_codec_info(int payload_type, const std::string& name, std::string parameters,
                      int clock_rate)
        : codec_info_base(payload_type, name, std::move(parameters)), clock_rate(clock_rate) {}
    explicit custom_codec_info(const tag_st_custom_codec_info& plain);
    tag_st_custom_codec_info to_plain() const;

    using plain_type = tag_st_custom_codec_info;
    int clock_rate;
};

// A text as a plain record: length 0 and null when empty, else its length
// and its terminated characters.
tag_pod_string plain_text(const std::string& text);

}  // namespace st_protocol

namespace rmp {
namespace detail {

// Reads `count` records of type P from `items` into values of type T.
template <class T, class P = typename T::plain_type>
std::vector<T> read_plain_list(const tag_st_list& list) {
    std::vector<T> values;
    if (list.count == 0 || list.items == nullptr) {
        return values;
    }
    const auto* records = static_cast<const P*>(list.items);
    values.reserve(list.count);
    for (uint32_t i = 0; i < list.count; ++i) {
        values.emplace_back(records[i]);
    }
    return values;
}

// Fills `storage` with the plain records of `values` and points `out` at
// them ({0, 0, null} for no values, `storage` then left as it was).
template <class T, class P = typename T::plain_type>
void write_plain_list(const std::vector<T>& values, std::unique_ptr<P[]>& storage,
                      tag_st_list& out) {
    out = tag_st_list{0, 0, nullptr};
    if (values.empty()) {
        return;
    }
    auto records = std::make_unique<P[]>(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        records[i] = values[i].to_plain();
    }
    storage = std::move(records);
    out = tag_st_list{static_cast<uint32_t>(values.size()), static_cast<uint32_t>(sizeof(P)),
                      storage.get()};
}

// A list of values and the plain array of its last view, which it owns.
template <class T, class Plain>
class list_wrapper;

template <class T>
class list_wrapper<T, tag_st_list> {
  public:
    using plain_type = typename T::plain_type;

    list_wrapper() = default;
    explicit list_wrapper(const tag_st_list& list) : values(read_plain_list<T>(list)) {}
    explicit list_wrapper(std::vector<T> v) : values(std::move(v)) {}
    // The copy owns no plain array until its own first view.
    list_wrapper(const list_wrapper& other) : values(other.values) {}
    list_wrapper& operator=(const list_wrapper& other) {
        values = other.values;
        return *this;
    }

    // A plain view of the values; an empty list gives {0, 0, null} and
    // leaves the array of an earlier view valid.
    void get(tag_st_list& out) const { write_plain_list(values, plain_, out); }

    std::vector<T> values;

  private:
    mutable std::unique_ptr<plain_type[]> plain_;
};

}  // namespace detail
}  // namespace rmp

namespace st_protocol {

using audio_codec_list = rmp::detail::list_wrapper<audio_codec_info, tag_st_list>;
using video_codec_list = rmp::detail::list_wrapper<video_codec_info, tag_st_list>;
using custom_codec_list = rmp::detail::list_wrapper<custom_codec_info, tag_st_list>;

class media_info {
  public:
    using plain_type = tag_st_media_info;

    // An empty description of that type with an empty codec list of its
    // family (for the SDP reader, which sets the mode next): no attributes,
    // no address, port and numbers 0, mode undefined.
    explicit media_info(const tag_st_media_type& type);
    explicit media_info(const tag_st_media_info& plain);
    // Copies the codec lists; the copy owns no plain arrays yet.
    media_info(const media_info& other);
    media_info& operator=(const media_info& other);
    ~media_info();

    // The plain view (see the top of this file).
    tag_st_media_info to_plain() const;

    // The family of codec records a type selects.
    enum class family { audio, video, custom };
    static family family_of(int type);

    tag_st_media_type type;
    zelvo_extension_helper attributes;
    tag_st_media_sendrecv_type mode = st_media_undefined;
    std::string address;
    uint16_t port = 0;
    int bandwidth = 0;
    int ptime = 0;
    int max_ptime = 0;
    std::shared_ptr<audio_codec_list> audio_codecs;
    std::shared_ptr<video_codec_list> video_codecs;
    std::shared_ptr<custom_codec_list> custom_codecs;

  private:
    mutable std::unique_ptr<tag_st_audio_codec_info[]> audio_plain_;
    mutable std::unique_ptr<tag_st_video_codec_info[]> video_plain_;
    mutable std::unique_ptr<tag_st_custom_codec_info[]> custom_plain_;
};

using media_list = rmp::detail::list_wrapper<media_info, tag_st_list>;

// One session description.
class media_data {
  public:
    media_data() = default;
    explicit media_data(const tag_st_media_data& plain);

    std::string address;
    int bandwidth = 0;
    media_list media;
};

}  // namespace st_protocol

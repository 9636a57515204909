#pragma once
// zmsdk::codec_list: the codecs of one medium in order of preference, with
// their conversions to and from the SIP layer's codec records (a tag_st_list
// of tag_st_audio_codec_info, tag_st_video_codec_info or
// tag_st_custom_codec_info, by the list's media type) and into the codec
// lists of the audio and video media controls (32 entries each).
//
// Copies of a list share the codec objects (codec.h) and never its export
// buffer: the SIP records of the last get_list(), owned by the list, which
// point into the codecs and stay valid until the list or its codecs change
// or the next get_list(). The streams and the settings add codecs with
// push_back on `codecs`.
//
// set() reads a peer's records and so takes nothing on trust: at most
// max_codecs records are read, and a codec whose name does not fit the
// media controls' 64-byte name field is refused; both are logged.
//
// One thread at a time (the owner's): get_list() rewrites the export
// buffer even on a const list.
//
//   zmsdk::codec_list audio(st_media_audio);
//   audio.codecs.push_back(std::make_shared<zmsdk::audio_codec>("PCMU", 0, 8000));
//   tag_st_list records;
//   audio.get_list(records);   // one tag_st_audio_codec_info

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/include/st_protocol/st_media_records.h"
#include "sdk/zmsdk/common/codec.h"

namespace zmsdk {

namespace detail {
// Frees an array of SIP records of the type it was made for.
struct records_deleter {
    void (*destroy)(void*) = nullptr;
    void operator()(void* p) const {
        if (destroy != nullptr) {
            destroy(p);
        }
    }
};
}  // namespace detail

class codec_list {
  public:
    using codec_ptr = std::shared_ptr<media_codec>;
    using container = std::vector<codec_ptr>;
    using const_iterator = container::const_iterator;

    // The most records set() reads from one medium: what the media controls
    // take, so that no codec a peer prefers is dropped after negotiation.
    static constexpr size_t max_codecs = rmc_audio_max_codecs;
    // The longest codec name set() accepts (the media controls' name fields
    // hold 64 bytes with the terminator).
    static constexpr size_t max_name_length = 63;

    explicit codec_list(tag_st_media_type type = st_media_audio);
    // The same codecs (shared) and media type; no export buffer.
    codec_list(const codec_list& other);
    codec_list& operator=(const codec_list& other);
    ~codec_list();

    // Writes the codecs as SIP records owned by the list. An empty list, or
    // one of a media type other than audio, video or custom, gives count 0,
    // record size 0 and no records (an earlier export buffer stays).
    void get_list(tag_st_list& out) const;
    // Replaces the codecs with codecs made from the SIP records of `type`;
    // `ptime` becomes the packet size of every audio codec made. A type
    // other than audio, video or custom makes no codecs.
    void set(tag_st_media_type type, const tag_st_list& list, unsigned int ptime);
    // A new export buffer of one record per codec (for audio, video and
    // custom lists; otherwise nothing changes).
    void allocate_buffer() const;

    // The first codec with that codec id, payload type or name (names
    // compared as same_codec_name does); end() when none.
    const_iterator find_by_id(int id) const;
    const_iterator find_by_pltype(int pltype) const;
    const_iterator find_by_name(const std::string& name) const;
    const_iterator end() const { return codecs.end(); }

    // The descriptions of the first 32 audio (video) codecs, in order; names
    // cut to fit with a terminator; codecs of another kind are left out.
    void get_rmc_audio_list(rmc_audio_codec_list& out) const;
    void get_rmc_video_list(rmc_video_codec_list& out) const;

    container codecs;
    tag_st_media_type media_type;

  private:
    mutable std::unique_ptr<void, detail::records_deleter> buffer_;
};

}  // namespace zmsdk

#pragma once
// The SDK's codec descriptions: one object per codec of a medium, of the
// audio, video or custom kind, held by shared pointer in a zmsdk::codec_list
// (codec_list.h). Copies of a list share the codec objects, so a codec is
// not changed once it is in a list, except for its payload type, which the
// owner of the list may set (the payload type the peer chose).
//
// No locks: a codec is used on the thread of the list that holds it; the
// shared pointers' counts are safe across threads.

#include <array>
#include <cstdint>
#include <string>

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/include/zmsdk/zmsdk_media.h"

namespace rmc {
namespace audio {

// An audio codec as the audio media control takes it (rmc_audio_codec_info).
struct codec_info {
    int kind = 1;
    int pltype = 0;
    std::string plname;
    int rate = 0;     // bits per second
    int plfreq = 0;   // clock rate, Hz
    int pacsize = 0;  // packet size, samples
    int channels = 0;
};

}  // namespace audio

namespace video {

// A video codec as the video media control takes it (rmc_video_codec_info).
struct codec_info {
    int kind = 2;
    int pltype = 0;
    std::string plname;
    int bit_rate = 0;
    int max_bit_rate = 0;
    int frame_rate = 0;
    int height = 0;
    int width = 0;
    int quality = 0;
    int codec_specific = 0;
    int config_size = 0;
    std::array<uint8_t, 64> config{};
};

}  // namespace video
}  // namespace rmc

namespace zmsdk {

// Whether two codec names are the same, letters compared without regard to
// case and the whole names compared ("H264" is not "H264-SVC").
bool same_codec_name(const std::string& a, const std::string& b);

class media_codec {
  public:
    virtual ~media_codec();

    virtual void set_pltype(int pltype) = 0;
    virtual int get_pltype() const = 0;
    virtual const std::string& get_plname() const = 0;

    int media_type;  // zmsdk_media_type: 1 audio, 2 video, 3 custom
    // The SDK's codec id; a custom codec keeps its payload type here; 0 for
    // codecs read from a peer's records.
    int codec_id;
    std::string fmtp;  // the format parameters as the SDP carries them

  protected:
    media_codec(int media_type, int codec_id) : media_type(media_type), codec_id(codec_id) {}
    media_codec(const media_codec&) = default;
    media_codec& operator=(const media_codec&) = default;
};

// An audio or video codec: the description the media control takes, and
// the control's capability record when the codec was made from one.
template <class Description, class Capability>
class described_codec : public media_codec {
  public:
    void set_pltype(int pltype) override { description.pltype = pltype; }
    int get_pltype() const override { return description.pltype; }
    const std::string& get_plname() const override { return description.plname; }

    Description description;
    Capability capability{};
    bool capability_present = false;

  protected:
    described_codec(int media_type, int codec_id, int pltype, const std::string& plname)
        : media_codec(media_type, codec_id) {
        description.pltype = pltype;
        description.plname = plname;
    }
};

class audio_codec final
    : public described_codec<rmc::audio::codec_info, rmc_audio_codec_capability> {
  public:
    // Codec id = the payload type; fmtp, rate, packet size and channels empty.
    audio_codec(const std::string& plname, int pltype, int clock_rate);
};

class video_codec final
    : public described_codec<rmc::video::codec_info, rmc_video_codec_capability> {
  public:
    // Payload type and every value of the description 0.
    video_codec(const std::string& plname, int codec_id);
};

// The codec of a custom medium: its payload type (kept as the codec id),
// the medium's name, which travels in the payload-name slot of the SIP
// record so that the peer and the client see it, and an integer of its own
// that travels in the record's integer field.
class custom_codec final : public media_codec {
  public:
    explicit custom_codec(int pltype, std::string name = std::string(), int value = 0);

    void set_pltype(int pltype) override { codec_id = pltype; }
    int get_pltype() const override { return codec_id; }
    const std::string& get_plname() const override { return name_; }

    int value;

  private:
    std::string name_;
};

}  // namespace zmsdk

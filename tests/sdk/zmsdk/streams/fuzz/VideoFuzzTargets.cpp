#include "tests/sdk/zmsdk/streams/fuzz/VideoFuzzTargets.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zmsdk/streams/flash_request.h"
#include "sdk/zmsdk/streams/video_negotiation.h"

namespace streamsfuzz {

namespace {

void require_video(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::shared_ptr<zmsdk::video_codec> local_codec(int frame_rate, int width, int height) {
    rmc_video_codec_capability c{};
    c.codec.pltype = 123;
    std::strcpy(c.codec.name, "RURI");
    c.codec.frameRate = static_cast<uint8_t>(frame_rate);
    c.codec.width = static_cast<uint16_t>(width);
    c.codec.height = static_cast<uint16_t>(height);
    return zmsdk::make_video_codec(c, zmsdk::kVideoRuri);
}

}  // namespace

// The peer's codec carries the text; the codec sent is never raised, never
// below 1, and its record for the media control stays in range.
int fuzzVideoFmtp(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& own :
         {local_codec(30, 640, 480), local_codec(255, 65535, 65535), local_codec(1, 1, 1)}) {
        zmsdk::codec_list local(st_media_video);
        local.codecs.push_back(own);
        zmsdk::codec_list peer(st_media_video);
        auto offered = std::make_shared<zmsdk::video_codec>("ruri", 0);
        offered->set_pltype(110);
        offered->fmtp = text;
        peer.codecs.push_back(offered);
        const zmsdk::codec_list send = zmsdk::match_send_codec(local, peer);
        require_video(send.codecs.size() == 1);
        const auto& d = static_cast<const zmsdk::video_codec&>(*send.codecs.front()).description;
        require_video(d.frame_rate >= 1 && d.frame_rate <= own->description.frame_rate);
        require_video(d.width >= 1 && d.width <= own->description.width);
        require_video(d.height >= 1 && d.height <= own->description.height);
        rmc_video_codec_list list{};
        send.get_rmc_video_list(list);
        require_video(list.numCodecs == 1 && list.codecs[0].pltype == 110);
    }
    return 0;
}

// A request is one of the kinds, and the stream only for exactly the cookie.
int fuzzFlashRequest(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    static const std::string cookie = "a-cookie-of-the-view";
    const rmc::video::flash_request kind = rmc::video::classify_flash_request(text, size, cookie);
    const std::string read(text, strnlen(text, size));
    require_video(kind != rmc::video::flash_request::stream || read == cookie);
    require_video(rmc::video::classify_flash_request(text, size, "") !=
                  rmc::video::flash_request::stream);
    require_video(rmc::video::same_secret(text, size, cookie) ==
                  (std::string(text, size) == cookie));
    std::vector<uint8_t> wire;
    rmc::video::encode_flash_frame(3, 2, data, size, wire);
    require_video(wire.size() == size + 8);
    require_video(size % 4 != 0 ? wire.back() == data[size - 1] : true);
    return 0;
}

}  // namespace streamsfuzz

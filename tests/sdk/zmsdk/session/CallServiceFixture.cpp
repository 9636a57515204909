#include "tests/sdk/zmsdk/session/CallServiceFixture.h"

namespace calltest {

zmsdk::media_info_ptr audio() {
    tag_zmsdk_audio_media_info record{};
    record.media_mode = zmsdk_media_sendrecv;
    return std::make_shared<zmsdk::audio_media_info>(record);
}

zmsdk::media_info_ptr video() {
    tag_zmsdk_video_media_info record{};
    record.media_mode = zmsdk_media_sendrecv;
    return std::make_shared<zmsdk::video_media_info>(record);
}

zmsdk::media_info_list list(std::initializer_list<zmsdk::media_info_ptr> media) {
    zmsdk::media_info_list out;
    out.insert(out.end(), media.begin(), media.end());
    return out;
}

zmsdk::media_connection_info entry(tag_st_media_type type, tag_st_media_sendrecv_type mode) {
    zmsdk::media_connection_info e(type);
    e.mode = mode;
    e.address = "127.0.0.1";
    e.port = 5000;
    return e;
}

zmsdk::session_event_mid_session reply(
    std::initializer_list<tag_st_media_type> media,
    std::initializer_list<std::pair<const char*, const char*>> headers) {
    zmsdk::session_event_mid_session r;
    for (const tag_st_media_type t : media) {
        r.media.add(entry(t));
    }
    for (const auto& [name, text] : headers) {
        EXPECT_TRUE(r.headers.set(std::string(text), name));
    }
    return r;
}

sts::allocation_info allocation(const std::string& server) {
    return sts::allocation_info(server, {"token-1"}, "Zelvo Voice, 2.0", false);
}

}  // namespace calltest

#include "tests/sdk/st_protocol/fuzz/SdpFuzzTarget.h"

#include <string>

#include "sdk/st_protocol/sdp_reader.h"
#include "sdk/st_protocol/sdp_writer.h"

namespace protofuzz {

int fuzzSdp(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    st_protocol::session_params params;
    sip::Message message = sip::Message::request("INVITE", sip::Uri::sip("bob", "127.0.0.1"));
    switch (data[0] % 3) {
        case 0:
            rmp::extract_sdp_params(nullptr, params.media, text.c_str());
            break;
        case 1:
            if (message.setBody("application/sdp", text)) {
                rmp::extract_sdp_params(&message, params.media);
            }
            break;
        default:
            if (message.setMultipartBody({{{"application", "zelvo+xml", {}}, "<x/>", {}},
                                          {{"application", "sdp", {}}, text, {}}})) {
                rmp::extract_sdp_params(&message, params.media);
            }
            break;
    }
    // What was read goes out again and is read once more.
    sip::Message out = sip::Message::request("INVITE", sip::Uri::sip("bob", "127.0.0.1"));
    (void)rmp::add_session_params(&out, params);
    st_protocol::media_data again;
    rmp::extract_sdp_params(&out, again);
    return 0;
}

}  // namespace protofuzz

#include "tests/sdk/zmsdk/session/fuzz/RemoteUpdateFuzzTarget.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/zmsdk/common/session_create_info.h"
#include "sdk/zmsdk/session/billing_info.h"
#include "sdk/zmsdk/session/session_system.h"

namespace sessionfuzz {

namespace {

class info final : public zmsdk::session_create_info {
  public:
    info() : session_create_info(st_session_dir_incoming, 0, nullptr, {}, "127.0.0.1", PNT_None) {}
    std::string get_from_number() const override { return "a"; }
    std::string get_from_display_name() const override { return ""; }
    std::string get_to_number() const override { return "b"; }
    std::string get_to_display_name() const override { return ""; }
};

class core final : public zmsdk::session_system {
  public:
    using session_system::session_system;
    std::string get_peer_number() const override { return "a"; }
    bool is_conf() const override { return false; }
    bool is_mixed() const override { return false; }
};

std::string next_text(const uint8_t*& p, const uint8_t* end) {
    std::string out;
    while (p < end && *p != '\n') {
        out.push_back(static_cast<char>(*p++));
    }
    if (p < end) {
        ++p;
    }
    return out;
}

}  // namespace

int fuzzRemoteUpdate(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    zmsdk::session_update_info event;
    const size_t count = p < end ? *p++ % 8 : 0;
    for (size_t i = 0; i < count && p + 1 < end; ++i, p += 2) {
        // Only the values each enumeration names: a peer's text is read
        // into these, never cast into them.
        static constexpr tag_st_media_type kTypes[] = {st_media_audio, st_media_video,
                                                       st_media_custom, st_media_other};
        zmsdk::media_connection_info e(kTypes[p[0] % 4]);
        e.mode = static_cast<tag_st_media_sendrecv_type>(p[1] % 5 - 1);  // -1 to 3
        event.media.add(e);
    }
    const std::string peer = next_text(p, end);
    const std::string invite = next_text(p, end);
    const std::string pstn = next_text(p, end);
    (void)event.headers.set(invite, ZEXT_CALL_INVITE);

    zcl::smx::event_queue queue;
    zmsdk::media_connection_list offer;
    offer.add(zmsdk::media_connection_info(st_media_audio));
    core session(std::make_shared<info>(), queue, offer, rmp::custom_params(), peer);
    session.begin_remote_update(event);
    const int type = session.get_media_update_type();
    if (type < 3 || type > 6 || type == 5) {
        std::abort();  // a remote update is 3, 4 or 6
    }
    (void)session.is_media_changed(event);
    session.end_update();

    rmp::custom_params custom;
    (void)custom.headers.set(pstn, ZEXT_PSTN_INFO);
    zmsdk_pstn_call_billing_info_data billing{1, 1, 1, 1};
    if (!zmsdk::parse_billing_info(billing, custom) &&
        (billing.charge_rate != 0 || billing.charged != 0 || billing.remaining_minutes != 0 ||
         billing.session_limit != 0)) {
        std::abort();  // an absent rate leaves the record all 0
    }
    if (billing.charge_rate < 0) {
        std::abort();
    }
    return 0;
}

}  // namespace sessionfuzz

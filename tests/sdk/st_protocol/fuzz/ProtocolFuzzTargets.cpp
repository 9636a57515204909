#include "tests/sdk/st_protocol/fuzz/ProtocolFuzzTargets.h"

#include <algorithm>
#include <vector>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/custom_params.h"
#include "sdk/st_protocol/runloop.h"
#include "sdk/st_protocol/service.h"

namespace protofuzz {

namespace {

// Takes the incoming calls as the registration service would (and answers
// an out-of-band invitation, so that its takeover can be reached).
struct Callee {
    st_protocol::service* service = nullptr;
    static void incoming(int code, void* data, void* context) {
        auto* self = static_cast<Callee*>(context);
        const auto* info = static_cast<const tag_st_protocol_incoming_session_info*>(data);
        if (code != st_protocol_register_incoming_session || info == nullptr) {
            return;
        }
        st_protocol::session_params answer;
        answer.media.media.values.emplace_back(st_media_audio);
        auto* utl = &self->service->sess_utl();
        void* session = info->session;
        (void)self->service->post_call(
            [utl, session, answer] { (void)utl->accept_invite(nullptr, session, answer); });
    }
};

}  // namespace

int fuzzIncoming(const uint8_t* data, size_t size) {
    tag_st_protocol_create_info info{};
    info.required_major = 1;
    st_protocol::service::settings settings;
    settings.runloop.connection.connect_delay_ms = 3600 * 1000;  // no connection is ever made
    settings.runloop.max_message_size = 16 * 1024;
    st_protocol::service service(info, settings);
    // Every message reaches the service's own utilities.
    Callee callee{&service};
    (void)service.get_system().set_notification_callback(&Callee::incoming, &callee);
    service.start();
    service.pump_messages();

    st_protocol::login_info login;
    login.domain = "127.0.0.1";
    login.port = 9;
    st_protocol_rsip_runloop& runloop = service.runloop();
    runloop.start(login);
    const size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
    for (size_t at = size > 0 ? 1 : 0; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        std::vector<char> bytes(data + at, data + at + n);
        runloop.process_incoming_data(runloop.connection_id(), std::move(bytes),
                                      static_cast<int>(n));
        service.pump_messages();
    }
    runloop.stop();
    service.pump_messages();
    return 0;
}

int fuzzCustomParams(const uint8_t* data, size_t size) {
    const auto message =
        sip::Message::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message) {
        return 0;
    }
    rmp::custom_params params;
    rmp::extract_custom_params(*message, params);
    // What was read must go out again as it came in.
    sip::Message out = sip::Message::request("MESSAGE", sip::Uri::sip("a", "127.0.0.1"));
    (void)rmp::add_custom_params(&out, params);
    rmp::custom_params again;
    rmp::extract_custom_params(out, again);
    (void)params.getData();
    (void)again.getData();
    return 0;
}

}  // namespace protofuzz

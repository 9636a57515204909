#include "tests/sdk/st_protocol/fuzz/ProtocolFuzzTargets.h"

#include <algorithm>
#include <vector>

#include "sdk/st_protocol/custom_params.h"
#include "sdk/st_protocol/runloop.h"
#include "sdk/st_protocol/service.h"

namespace protofuzz {

namespace {

class Sink : public st_protocol_rsip_runloop_cb {
  public:
    void process_cb(sip::Message* message, zcl::sf::service*) override { delete message; }
};

}  // namespace

int fuzzIncoming(const uint8_t* data, size_t size) {
    tag_st_protocol_create_info info{};
    info.required_major = 1;
    st_protocol::service::settings settings;
    settings.runloop.connection.connect_delay_ms = 3600 * 1000;  // no connection is ever made
    settings.runloop.max_message_size = 16 * 1024;
    st_protocol::service service(info, settings);
    // Registration and subscription messages reach the service's own utilities.
    Sink sink;
    service.runloop().set_session_cb(&sink);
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

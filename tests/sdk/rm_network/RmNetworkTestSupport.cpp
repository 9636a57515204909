#include "tests/sdk/rm_network/RmNetworkTestSupport.h"

#include "sdk/rm_network/records.h"

namespace rmnettest {

void reports::callback(int code, void* data, void* context) {
    auto* self = static_cast<reports*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    switch (code) {
        case rm_network_cb_local_info: {
            auto* r = static_cast<tag_rm_network_local_info*>(data);
            self->locals_.push_back({r->result, rm_network::text_of(r->error),
                                     rm_network::text_of(r->default_address), r->default_port,
                                     zelvo_extension_helper(r->attributes)});
            break;
        }
        case rm_network_cb_connection: {
            auto* r = static_cast<tag_rm_network_connection_info*>(data);
            self->connections_.push_back(
                {r->remote_context, rm_network::text_of(r->reason), r->reason_code});
            break;
        }
        case rm_network_cb_channel_status: {
            auto* r = static_cast<tag_rm_network_channel_status*>(data);
            self->statuses_.push_back({r->channel, r->active != 0, r->connected != 0});
            break;
        }
        case rm_network_cb_data: {
            auto* r = static_cast<tag_rm_network_raw_data*>(data);
            self->data_.emplace_back(r->data, static_cast<size_t>(r->length));
            break;
        }
        default:
            break;
    }
}

std::vector<reports::local> reports::locals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return locals_;
}
std::vector<reports::connection> reports::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}
std::vector<reports::status> reports::statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}
std::vector<std::string> reports::data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

tag_rm_network_create_info create_info(const profile_texts& t, bool callee, int local_ice,
                                       int remote_ice, int nat, int choice, int priority) {
    static const uint8_t kKeepAlive[12] = {};
    tag_rm_network_create_info info{};
    info.thread_priority = priority;
    tag_rm_network_stream_profile& p = info.stream_profile;
    p.local_peer = {local_ice, callee, rm_network::pod_of(t.token), nat};
    p.remote_peer = {remote_ice, !callee, {0, nullptr}, 7};
    p.host.relay_address = rm_network::pod_of(t.relay);
    p.host.stun_address = rm_network::pod_of(t.stun);
    p.host.local_address = rm_network::pod_of(t.local);
    p.host.network_choice = choice;
    info.keep_alive_length = sizeof kKeepAlive;
    info.keep_alive_payload = kKeepAlive;
    info.keep_alive_period = 25000;
    info.media_kind = 0;
    return info;
}

peer_record::peer_record(const reports::local& l, int context)
    : address(l.address), attributes(l.attributes) {
    info.remote_context = context;
    info.default_address = rm_network::pod_of(address);
    info.default_port = static_cast<uint16_t>(l.port);
    info.attributes = attributes.getList();
}

}  // namespace rmnettest

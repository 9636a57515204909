/*
 * Copies the interface's records into values that own their texts, so that a profile stays usable
 * after the caller's record is gone. text_of does the copying for each text of a stream profile,
 * and pod_of goes the other way without copying. A status report is written out as text, one line
 * per field.
 */
#include "sdk/rm_network/records.h"

namespace rm_network {

std::string text_of(const tag_pod_string& s) {
    if (s.length == 0 || s.data == nullptr) {
        return std::string();
    }
    // Copies by length, so the source needs no terminating zero.
    return std::string(s.data, s.length);
}

// The result is valid only while `s` lives unchanged; a temporary string must not be passed if the
// result is kept.
tag_pod_string pod_of(const std::string& s) {
    if (s.empty()) {
        return tag_pod_string{0, nullptr};
    }
    return tag_pod_string{static_cast<uint32_t>(s.size()), s.data()};
}

namespace {

peer_profile peer_of(const tag_rm_network_peer_profile& p) {
    peer_profile out;
    out.ice_version_ = p.ice_version;
    out.is_callee_ = p.is_callee;
    out.relay_token_ = text_of(p.relay_token);
    out.nat_type_ = p.nat_type;
    return out;
}

}  // namespace

stream_profile::stream_profile(const tag_rm_network_stream_profile& p)
    : local_profile_(peer_of(p.local_peer)), remote_profile_(peer_of(p.remote_peer)) {
    host_profile_.relay_vip_ = text_of(p.host.relay_address);
    host_profile_.relay_port_ = p.host.relay_port;
    host_profile_.stun_vip_ = text_of(p.host.stun_address);
    host_profile_.stun_port_ = p.host.stun_port;
    host_profile_.local_ip_ = text_of(p.host.local_address);
    host_profile_.network_choice_ = p.host.network_choice;
    proxy_.type = p.proxy.type;
    proxy_.address = text_of(p.proxy.address);
    proxy_.port = p.proxy.port;
    proxy_.user = text_of(p.proxy.user);
    proxy_.password = text_of(p.proxy.password);
}

// Fields are written even when unset: a default report has "channel=-1" and an empty "local_ip=".
// The order is fixed and each line, the last included, ends with a newline.
std::string active_comp_info::getString() const {
    std::string s;
    s += "comp=" + std::to_string(comp) + "\n";
    s += "channel=" + std::to_string(channel) + "\n";
    s += "local_ip=" + local_ip + "\n";
    s += "local_port=" + std::to_string(static_cast<unsigned>(local_port)) + "\n";
    s += "dest_ip=" + dest_ip + "\n";
    s += "dest_port=" + std::to_string(static_cast<unsigned>(dest_port)) + "\n";
    s += std::string("active=") + (active ? "1" : "0") + "\n";
    s += std::string("connected=") + (connected ? "1" : "0") + "\n";
    return s;
}

}  // namespace rm_network

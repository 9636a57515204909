#pragma once
// The class forms of the transport's records: the stream profile (peers,
// servers, proxy), a component's attribute set, a decoded candidate entry,
// a channel-status report and the keep-alive. Plain values that own their
// texts. Relay tokens and the proxy password are never logged.

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/include/rm_network/rm_network.h"
#include "sdk/zcl/zelvo_extension_helper.h"

namespace rm_network {

// A text of the interface: empty unless both its length and pointer are set.
std::string text_of(const tag_pod_string& s);
// The interface form of a text (length 0 and null when empty); points into `s`.
tag_pod_string pod_of(const std::string& s);

struct peer_profile {
    int ice_version_ = 0;  // 3: the peer takes no part in ICE
    bool is_callee_ = false;
    std::string relay_token_;
    int nat_type_ = 7;
};

struct host_profile {
    std::string relay_vip_;
    uint16_t relay_port_ = 0;
    std::string stun_vip_;
    uint16_t stun_port_ = 0;
    std::string local_ip_;
    int network_choice_ = 2;
};

struct proxy_record {
    int type = 0;  // 0 none, 1 SOCKS4, 2 SOCKS5, 3 HTTPS
    std::string address;
    uint16_t port = 0;
    std::string user;
    std::string password;
};

struct stream_profile {
    stream_profile() = default;
    explicit stream_profile(const tag_rm_network_stream_profile& p);

    peer_profile local_profile_;
    peer_profile remote_profile_;
    host_profile host_profile_;
    proxy_record proxy_;
};

// A component's attribute set, in either direction.
struct comp_info {
    std::string default_address;
    uint16_t default_port = 0;
    zelvo_extension_helper attributes;
};

// One decoded candidate entry.
struct ice_comp_info {
    std::string tid;
    std::string password;
    int component = -1;
    int transport = -1;  // 0 "UDP", 1 "TCP", -1 other
    float qvalue = 0;
    std::string ip;
    uint16_t port = 0;
    int channel_type = 0;  // 1 local UDP, 2 STUN, 3 relay
};

// A channel-status report.
struct active_comp_info {
    int comp = 0;
    int channel = -1;
    std::string local_ip;
    uint16_t local_port = 0;
    std::string dest_ip;
    uint16_t dest_port = 0;
    bool active = false;
    bool connected = false;

    // "comp=1\nchannel=3\n..." one line per field.
    std::string getString() const;
};

struct keep_alive {
    std::vector<uint8_t> payload;
    int period = 0;  // milliseconds
};

}  // namespace rm_network

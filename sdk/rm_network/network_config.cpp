#include "sdk/rm_network/network_config.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <map>

#include "sdk/rm_network/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/clock.h"
#include "sdk/zcl/sys/mutex.h"
#include "sdk/zcl/sys/scoped_guard.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/znet/dns/resolver.h"

namespace rm_network {

namespace {

constexpr char kSection[] = "CallService";
constexpr char kDefaultPorts[] = "443,5050, 80";
constexpr int kResolveMs = 5000;

struct config_state {
    std::vector<uint16_t> server_port_list;
    int current_port_index = 0;
    uint16_t saved_server_port = 0;
    std::deque<std::string> active_ip_list;
    std::map<std::string, int64_t> blacklisted_ip_map;
    int64_t last_resolve_interval = 0;
    bool addr_initialized = false;
    network_config::resolver resolve;
};

zcl::sys::mutex& addr_lock() {
    static zcl::sys::mutex* m = new zcl::sys::mutex("");
    return *m;
}

config_state& state() {
    static config_state* s = new config_state();
    return *s;
}

std::vector<std::string> dns_resolve(const std::string& host) {
    znet::dns::synch_resolver r(host, kResolveMs);
    if (!r.host()) {
        return {};
    }
    return r.host()->addresses;
}

// A dotted IPv4 address names itself: there is nothing to look up.
bool is_address_literal(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

int64_t cache_ms() {
    return 30LL * zcl::sys::ticks_per_second();
}

int64_t blacklist_ms() {
    return 1800LL * zcl::sys::ticks_per_second();
}

}  // namespace

std::vector<uint16_t> parse_port_list(const std::string& text) {
    std::vector<uint16_t> ports;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ',' || text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] != ',' && text[end] != ' ') {
            ++end;
        }
        unsigned long value = 0;
        for (size_t k = i; k < end && text[k] >= '0' && text[k] <= '9'; ++k) {
            value = (value * 10 + static_cast<unsigned long>(text[k] - '0')) & 0xffffffffUL;
        }
        ports.push_back(static_cast<uint16_t>(value));
        i = end;
    }
    return ports;
}

bool network_config::force_relay() {
    int value = 0;
    zcl::sys::settings(kSection).GetIntValue("ForceRelay", &value, 0);
    return value != 0;
}

void network_config::reset(resolver r) {
    zcl::sys::scoped_guard guard(addr_lock());
    state() = config_state();
    state().resolve = std::move(r);
}

std::vector<uint16_t> network_config::port_list() {
    zcl::sys::scoped_guard guard(addr_lock());
    if (!state().addr_initialized) {
        init_port_rotation();
        state().addr_initialized = true;
    }
    return state().server_port_list;
}

void network_config::init_port_rotation() {
    config_state& s = state();
    zcl::sys::settings settings(kSection);
    int initial = 443;
    settings.GetIntValue("CsTurnPort", &initial, 443);
    std::string text;
    if (!settings.GetStringValue("CsTurnPortStr", text, nullptr) || text.empty()) {
        text = kDefaultPorts;
    }
    s.server_port_list = parse_port_list(text);
    if (s.server_port_list.empty()) {
        // A stored text without a single port: the default list.
        zlog_warning(kModule, __func__, "no relay port in \"%s\"; using the default list",
                     text.c_str());
        s.server_port_list = parse_port_list(kDefaultPorts);
    }
    for (uint16_t p : s.server_port_list) {
        zlog_status(kModule, __func__, "Added relay port=%d", p);
    }
    s.current_port_index = 0;
    const auto found = std::find(s.server_port_list.begin(), s.server_port_list.end(),
                                 static_cast<uint16_t>(initial));
    if (found != s.server_port_list.end()) {
        s.current_port_index = static_cast<int>(found - s.server_port_list.begin());
        s.saved_server_port = *found;
    }
}

void network_config::get_ip_addresses(const std::string& host) {
    config_state& s = state();
    const int64_t now = zcl::sys::interval_now();
    if (!s.active_ip_list.empty() && now - s.last_resolve_interval <= cache_ms()) {
        zlog_debug(kModule, __func__, "Using cached ip address %s",
                   s.active_ip_list.front().c_str());
        return;
    }
    zlog_debug(kModule, __func__, "Resolving %s", host.c_str());
    for (auto it = s.blacklisted_ip_map.begin(); it != s.blacklisted_ip_map.end();) {
        it = now - it->second > blacklist_ms() ? s.blacklisted_ip_map.erase(it) : std::next(it);
    }
    const std::vector<std::string> addresses = is_address_literal(host) ? std::vector{host}
                                               : s.resolve              ? s.resolve(host)
                                                                        : dns_resolve(host);
    if (addresses.empty()) {
        s.last_resolve_interval = 0;
        return;
    }
    for (const std::string& a : addresses) {
        const bool listed = std::find(s.active_ip_list.begin(), s.active_ip_list.end(), a) !=
                            s.active_ip_list.end();
        if (!listed && s.blacklisted_ip_map.count(a) == 0) {
            s.active_ip_list.push_back(a);
        }
    }
    s.last_resolve_interval = now;
}

void network_config::get_relay_address(std::string host, std::string& address, uint16_t& port) {
    zcl::sys::scoped_guard guard(addr_lock());
    config_state& s = state();
    if (!s.addr_initialized) {
        init_port_rotation();
        s.addr_initialized = true;
    }
    get_ip_addresses(host);
    port = s.server_port_list[static_cast<size_t>(s.current_port_index)];
    if (s.active_ip_list.empty()) {
        zlog_debug(kModule, __func__, "%s", "iplist empty");
        address = host;
    } else {
        address = s.active_ip_list.front();
    }
    zlog_status(kModule, __func__, "ip=%s, port=%d", address.c_str(), port);
}

void network_config::rotate_relay_address(const std::string& address, const uint16_t& port) {
    zcl::sys::scoped_guard guard(addr_lock());
    config_state& s = state();
    if (s.active_ip_list.empty()) {
        zlog_debug(kModule, __func__, "%s", "active ip list is empty");
        return;
    }
    if (s.server_port_list.empty() ||
        port != s.server_port_list[static_cast<size_t>(s.current_port_index)] ||
        address != s.active_ip_list.front()) {
        return;
    }
    ++s.current_port_index;
    if (s.current_port_index < static_cast<int>(s.server_port_list.size())) {
        zlog_status(kModule, __func__, "index=%d, ip=%s, port=%d", s.current_port_index,
                    s.active_ip_list.front().c_str(),
                    s.server_port_list[static_cast<size_t>(s.current_port_index)]);
        return;
    }
    s.blacklisted_ip_map.emplace(s.active_ip_list.front(), zcl::sys::interval_now());
    s.active_ip_list.pop_front();
    s.current_port_index = 0;
    zlog_status(kModule, __func__, "index=%d, ip=%s, port=%d", s.current_port_index,
                s.active_ip_list.empty() ? "NIL" : s.active_ip_list.front().c_str(),
                s.server_port_list[0]);
}

void network_config::save_relay_port(uint16_t port) {
    zcl::sys::scoped_guard guard(addr_lock());
    config_state& s = state();
    if (port == s.saved_server_port) {
        return;
    }
    zlog_status(kModule, __func__, "old registry port=%d; new registry port=%d",
                s.saved_server_port, port);
    s.saved_server_port = port;
    zcl::sys::settings(kSection).SetIntValue("CsTurnPort", port);
}

}  // namespace rm_network

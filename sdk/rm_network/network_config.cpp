/*
 * Picks the address and port for a relay attempt and moves on when one fails. A lookup fills a
 * per-host address list, a port list comes from the preferences, and callers are given the list's
 * front address with the port at a shared index. A failure report moves that index and, past the
 * last port, drops the address. All of this sits in one state object under one mutex, which is let
 * go only while a name is being resolved, so code that continues after a lookup must expect that a
 * reset has replaced everything.
 */
#include "sdk/rm_network/network_config.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "sdk/rm_network/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/clock.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/znet/dns/resolver.h"

namespace rm_network {

namespace {

constexpr char kSection[] = "CallService";
constexpr char kDefaultPorts[] = "443,5050, 80";
constexpr int kResolveMs = 5000;

// What is known of one relay host name.
struct host_entry {
    // Callers are given the front; a failed address leaves from the front and newly resolved ones
    // join at the back.
    std::deque<std::string> addresses;  // usable addresses, the current one first
    int64_t resolved_at = 0;            // when a lookup last gave addresses
    // While this is true and recent, the entry answers without a lookup, even when its addresses
    // are older than the cache time.
    bool failed = false;                // the last lookup gave none
    int64_t failed_at = 0;
    bool resolving = false;  // a lookup runs (without the lock)
};

struct config_state {
    std::vector<uint16_t> server_port_list;
    // Index into server_port_list, shared by all host names. It stays below the list's size once
    // the list is read.
    int current_port_index = 0;
    // The port last known to be stored in the preferences; 0 until one is matched or saved, so
    // that the first save writes.
    uint16_t saved_server_port = 0;
    std::map<std::string, host_entry> hosts;
    // Address to the time it was dropped. Entries are removed only just before a lookup, not by a
    // timer.
    std::map<std::string, int64_t> blacklisted_ip_map;
    bool addr_initialized = false;
    uint64_t generation = 0;  // counts resets, so that a lookup under way across one is dropped
    network_config::resolver resolve;
};

// Allocated and never deleted, so the lock stays usable by threads still running while static
// objects are destroyed at exit.
std::mutex& addr_lock() {
    static std::mutex* m = new std::mutex();
    return *m;
}

// Notified when a lookup ends and at every reset.
std::condition_variable& lookup_ended() {
    static std::condition_variable* c = new std::condition_variable();
    return *c;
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

// Counted in the ticks of the clock that interval_now reads: at 1000 ticks per second this is
// 30000.
int64_t cache_ms() {
    return 30LL * zcl::sys::ticks_per_second();
}

int64_t blacklist_ms() {
    return 1800LL * zcl::sys::ticks_per_second();
}

int64_t failure_hold_ms() {
    return 5LL * zcl::sys::ticks_per_second();
}

// Whether the entry answers without a lookup: addresses younger than the
// cache, or a failure younger than its hold.
bool answers_now(const host_entry& e, int64_t now) {
    // Both limits are inclusive. An entry whose last address was rotated away has neither
    // addresses nor a failure, so it is looked up again at the next request.
    return (!e.addresses.empty() && now - e.resolved_at <= cache_ms()) ||
           (e.failed && now - e.failed_at <= failure_hold_ms());
}

// The entry of `host`, with its addresses looked up first when it cannot
// answer now. The lookup runs without the lock, so that other host names
// are not held up; callers asking for the same name wait for it. Called
// and returns with `lock` held.
host_entry& current_entry(const std::string& host, std::unique_lock<std::mutex>& lock) {
    config_state& s = state();
    // The entry is fetched again on each pass because a reset during the wait destroys the old
    // map; the new entry is not resolving, which ends the loop.
    while (s.hosts[host].resolving) {
        lookup_ended().wait(lock);
    }
    host_entry& e = s.hosts[host];
    const int64_t now = zcl::sys::interval_now();
    if (answers_now(e, now)) {
        zlog_debug(kModule, __func__, "Using cached ip address %s",
                   e.addresses.empty() ? "NIL" : e.addresses.front().c_str());
        return e;
    }
    zlog_debug(kModule, __func__, "Resolving %s", host.c_str());
    // An address dropped more than 30 minutes ago leaves the blacklist here, before the results
    // are filtered, so that this lookup may list it again.
    for (auto it = s.blacklisted_ip_map.begin(); it != s.blacklisted_ip_map.end();) {
        it = now - it->second > blacklist_ms() ? s.blacklisted_ip_map.erase(it) : std::next(it);
    }
    // Set before the lock is released, so that later callers for this name wait instead of
    // starting a second lookup.
    e.resolving = true;
    const uint64_t generation = s.generation;
    // Copied under the lock, since a reset may replace the function while the lookup runs.
    const network_config::resolver resolve = s.resolve;
    lock.unlock();
    std::vector<std::string> addresses;
    try {
        // A literal gives itself, even when a resolver is installed; otherwise the installed
        // resolver is asked, and DNS only when there is none.
        addresses = is_address_literal(host) ? std::vector{host}
                    : resolve                ? resolve(host)
                                             : dns_resolve(host);
    } catch (const std::exception& x) {
        // A throwing resolver counts as a lookup without addresses and starts the failure hold
        // below.
        zlog_error(kModule, __func__, "resolving %s failed: %s", host.c_str(), x.what());
    }
    lock.lock();
    // Waiters cannot run until the lock is released, so they see the entry as it is left below,
    // although the notice comes first.
    lookup_ended().notify_all();
    host_entry& done = s.hosts[host];  // a reset meanwhile made a new entry
    // The state was reset during the lookup: the result belongs to the old settings and is
    // dropped. The new entry's resolving flag is left alone, as another lookup may have set it.
    if (s.generation != generation) {
        return done;
    }
    done.resolving = false;
    // Read again, because the lookup takes time: counted from its start, a 5 second failure would
    // use up its own 5 second hold.
    const int64_t ended = zcl::sys::interval_now();
    done.failed = addresses.empty();
    if (done.failed) {
        zlog_warning(kModule, __func__, "%s did not resolve; not asked again for %lld ms",
                     host.c_str(), static_cast<long long>(failure_hold_ms()));
        done.failed_at = ended;
        // Earlier addresses stay in the list, so a name that stops resolving goes on giving its
        // last known ones.
        return done;
    }
    for (const std::string& a : addresses) {
        const bool listed =
            std::find(done.addresses.begin(), done.addresses.end(), a) != done.addresses.end();
        // Listed addresses keep their place, so a refresh does not disturb the one in use. With A,
        // B listed and C, A resolved, the list becomes A, B, C.
        if (!listed && s.blacklisted_ip_map.count(a) == 0) {
            done.addresses.push_back(a);
        }
    }
    done.resolved_at = ended;
    return done;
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
        // Stops at the first character that is not a digit, so "80x" gives 80. For "5050" the
        // value goes 5, 50, 505, 5050.
        for (size_t k = i; k < end && text[k] >= '0' && text[k] <= '9'; ++k) {
            value = (value * 10 + static_cast<unsigned long>(text[k] - '0')) & 0xffffffffUL;
        }
        ports.push_back(static_cast<uint16_t>(value));
        i = end;
    }
    return ports;
}

// Reads the preference at every call, so a change takes effect without a reset; any value but 0
// means true.
bool network_config::force_relay() {
    int value = 0;
    zcl::sys::settings(kSection).GetIntValue("ForceRelay", &value, 0);
    return value != 0;
}

void network_config::reset(resolver r) {
    std::lock_guard<std::mutex> guard(addr_lock());
    // Carried over because the assignment below would set it back to 0, and a lookup under way
    // could then mistake the new state for its own.
    const uint64_t generation = state().generation + 1;
    state() = config_state();
    state().generation = generation;
    state().resolve = std::move(r);
    lookup_ended().notify_all();
}

std::vector<uint16_t> network_config::port_list() {
    std::lock_guard<std::mutex> guard(addr_lock());
    init_port_rotation();
    return state().server_port_list;
}

// Must be called with the lock held. It has to run before the port list is indexed, since the list
// is empty until then.
void network_config::init_port_rotation() {
    config_state& s = state();
    if (s.addr_initialized) {
        return;
    }
    s.addr_initialized = true;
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
    // Starts at the port that worked last: with the default list and 5050 stored, the index is 1.
    // A stored port that is not in the list leaves the start at index 0.
    const auto found = std::find(s.server_port_list.begin(), s.server_port_list.end(),
                                 static_cast<uint16_t>(initial));
    if (found != s.server_port_list.end()) {
        s.current_port_index = static_cast<int>(found - s.server_port_list.begin());
        s.saved_server_port = *found;
    }
}

void network_config::get_relay_address(std::string host, std::string& address, uint16_t& port) {
    std::unique_lock<std::mutex> lock(addr_lock());
    config_state& s = state();
    // The reference stays valid because the lock is held from the lookup's end until this function
    // returns.
    const host_entry& e = current_entry(host, lock);
    init_port_rotation();  // after the lookup, which a reset may have crossed
    port = s.server_port_list[static_cast<size_t>(s.current_port_index)];
    if (e.addresses.empty()) {
        zlog_debug(kModule, __func__, "%s", "iplist empty");
        address = host;
    } else {
        address = e.addresses.front();
    }
    zlog_status(kModule, __func__, "ip=%s, port=%d", address.c_str(), port);
}

void network_config::rotate_relay_address(const std::string& address, const uint16_t& port) {
    std::lock_guard<std::mutex> guard(addr_lock());
    config_state& s = state();
    // Finds the host by its front address only. A report about an address already dropped, or
    // about host text given for want of addresses, matches nothing.
    const auto current = std::find_if(s.hosts.begin(), s.hosts.end(), [&](const auto& h) {
        return !h.second.addresses.empty() && h.second.addresses.front() == address;
    });
    if (current == s.hosts.end()) {
        zlog_debug(kModule, __func__, "%s", "no host uses this address now");
        return;
    }
    std::deque<std::string>& list = current->second.addresses;
    // Several attempts may fail at the same address and port; only the first report moves the
    // index, as the port no longer matches for the others.
    if (s.server_port_list.empty() ||
        port != s.server_port_list[static_cast<size_t>(s.current_port_index)]) {
        return;
    }
    // With ports 443, 5050, 80 the index goes 0, 1, 2. The failure at 80 makes it 3, the list's
    // size, so the address is dropped and the index returns to 0.
    ++s.current_port_index;
    if (s.current_port_index < static_cast<int>(s.server_port_list.size())) {
        zlog_status(kModule, __func__, "index=%d, ip=%s, port=%d", s.current_port_index,
                    list.front().c_str(),
                    s.server_port_list[static_cast<size_t>(s.current_port_index)]);
        return;
    }
    s.blacklisted_ip_map.emplace(list.front(), zcl::sys::interval_now());
    list.pop_front();
    s.current_port_index = 0;
    zlog_status(kModule, __func__, "index=%d, ip=%s, port=%d", s.current_port_index,
                list.empty() ? "NIL" : list.front().c_str(), s.server_port_list[0]);
}

// Writes the preference only when the port changes. The current rotation is not touched; the
// stored port matters when the ports are next read.
void network_config::save_relay_port(uint16_t port) {
    std::lock_guard<std::mutex> guard(addr_lock());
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

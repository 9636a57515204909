#pragma once
// The process-wide relay settings of the media transport: whether media
// must use the relay only, which relay ports to try in which order, which
// addresses the relay's host name resolves to, which of them failed
// recently, and which port worked last.
//
// Preferences (zcl::sys::settings): "ForceRelay" (0), "CsTurnPort" (443
// when absent; written by save_relay_port), "CsTurnPortStr" (the ports to
// try, separated by commas and/or blanks; "443,5050, 80" when absent,
// empty, or holding no port at all).
//
// Rotation: every failed allocation at the current address and port moves
// to the next port; after the last port the address is blacklisted for 30
// minutes and the next address starts at the first port. Addresses are
// kept per host name. Resolutions are cached for 30 seconds; a resolution
// waits at most 5 seconds; a resolution that gives nothing is kept for 5
// seconds (meanwhile the name's earlier addresses, or else the host text,
// are given, and nothing is asked), so that a name that does not answer
// costs at most one resolution's wait per 5 seconds. An address is kept
// once in a name's list, however often it resolves. A host given as a
// dotted IPv4 address is its own resolution: it is never looked up.
//
// Threads: every operation but force_relay runs under one lock, which a
// resolution does not hold: callers asking for the name being resolved
// wait for its end, callers asking for another name do not. No instances:
// all state is static and lives as long as the process.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rm_network {

class network_config {
  public:
    // The addresses a host name resolves to; empty when it does not (in time).
    using resolver = std::function<std::vector<std::string>(const std::string& host)>;

    network_config() = delete;

    static bool force_relay();
    // The relay address and port to use now, for the profile's relay host.
    // With no address resolved the host text itself is given.
    static void get_relay_address(std::string host, std::string& address, uint16_t& port);
    // An allocation at this address and port failed; a report about an
    // attempt that is no longer current changes nothing.
    static void rotate_relay_address(const std::string& address, const uint16_t& port);
    // An allocation with this port worked: remembered for the next start.
    static void save_relay_port(uint16_t port);

    // What resolves host names (the DNS service by default; a null function
    // restores it). Forgets every address, the port list and the rotation,
    // as at program start.
    static void reset(resolver r = nullptr);
    // The relay ports read from the preferences (read on first use).
    static std::vector<uint16_t> port_list();

  private:
    // Reads the ports and the port to start at, once (until a reset).
    static void init_port_rotation();
};

// Splits a port-list text: decimal tokens between commas and blanks.
std::vector<uint16_t> parse_port_list(const std::string& text);

}  // namespace rm_network

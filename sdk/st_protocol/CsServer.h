#pragma once
// The SIP server address pool: resolves the host names of the SIP servers
// (one text, names separated by commas and blanks) through the DNS service,
// gathers the IPv4 addresses of all names into one shuffled pool, hands out
// the current entry and moves on to the next after a failed sign-in.
//
//   CsServer pool;
//   pool.ResolveDomainAsync("sip1.example.net, sip2.example.net",
//                           [](tag_znet_dns_event_code code, void* data, uint64_t generation) {
//                               ... copy data into a host_info or error_info and post it,
//                               with the generation, to the owner's thread ...
//                           });
//   ... on the owner's thread: pool.AddDomainInfo(host, generation) per name, until true ...
//   tag_st_ip_domain_pair server;
//   if (pool.GetIp(server)) { ... sign in to server.ip ... }
//   pool.TryNextIp();  // after a failure
//
// Every resolution has a generation; its DNS events carry it, and a result
// of an earlier resolution that comes in late is ignored. Addresses that
// are not IPv4 are left out. The shuffle draws from a generator seeded
// from the system's random source, uniformly over all orders.
//
// Threads: no lock; every operation runs on the owner's thread (the
// registration machine's). The callback runs on a DNS service's thread and
// must only copy and post; the pool's own operations must not be called
// from it. Releasing the resolvers (a new resolution, the last answer, the
// destructor) waits for the DNS services.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk/include/znet/dns.h"
#include "sdk/znet/dns/host_info.h"
#include "sdk/znet/dns/resolver.h"

struct tag_st_ip_domain_pair {
    std::string ip;      // the resolved address, as the DNS service gave it
    std::string domain;  // the host name it came from
};

class CsServer {
  public:
    // (event code, the DNS service's record, valid during the call only,
    // the generation of the resolution that reports)
    using dns_callback =
        std::function<void(tag_znet_dns_event_code code, void* data, uint64_t generation)>;
    // One pending name: its DNS service and the callback registered on it.
    using resolver_holder = znet::dns::resolver;

    CsServer();
    virtual ~CsServer();
    CsServer(const CsServer&) = delete;
    CsServer& operator=(const CsServer&) = delete;

    // Drops the previous resolution (and the pool), starts a new one with
    // the next generation and one DNS service per name. Throws
    // std::runtime_error "unable to create the service" or "unable to
    // register callback"; names started before stay pending.
    void ResolveDomainAsync(const std::string& names, dns_callback callback);
    // The generation of the current resolution (0 before the first).
    uint64_t generation() const { return generation_; }

    // Takes in one name's result (its IPv4 addresses join the pool, which
    // is reshuffled, its first entry current) or failure. True when every
    // name of the resolution has answered; false, and nothing changed, for
    // an answer of another generation.
    [[nodiscard]] bool AddDomainInfo(const znet::dns::host_info& info, uint64_t generation);
    [[nodiscard]] bool AddDomainInfo(const znet::dns::error_info& info, uint64_t generation);

    // The current entry; false, `pair` unchanged, when the pool is empty.
    [[nodiscard]] bool GetIp(tag_st_ip_domain_pair& pair) const;
    // Moves to the next entry; past the last back to the first, which ends
    // the first pass.
    void TryNextIp();
    // True from a result that filled the pool until the rotation wraps.
    bool first_pass() const { return first_pass_; }
    size_t size() const { return m_tIpMap.size(); }
    // Names of the current resolution whose DNS services are still held.
    size_t pending() const { return resolvers_.size(); }

    // The interface an address belongs to: "unknown" on this platform.
    static bool InterfaceNameGet(const std::string& address, std::string& name);

  private:
    [[nodiscard]] bool completed();
    void shuffle();

    std::map<int, tag_st_ip_domain_pair> m_tIpMap;
    std::map<int, tag_st_ip_domain_pair>::iterator current_;
    bool first_pass_ = false;
    std::vector<std::shared_ptr<resolver_holder>> resolvers_;
    int completions_ = 0;
    uint64_t generation_ = 0;
    std::mt19937_64 random_;
};

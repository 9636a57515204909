/*
 * Keeps the resolved addresses in a map whose keys run from 0 to size - 1 without gaps, with an
 * iterator marking the entry in use. ResolveDomainAsync empties the pool and starts the lookups;
 * each answer then goes to AddDomainInfo, which counts it and, for a result, adds addresses,
 * reshuffles the whole pool and starts again at its first entry. GetIp reads that entry and
 * TryNextIp rotates through the rest. Whatever replaces or clears the map must also reset the
 * iterator.
 */
#include "sdk/st_protocol/CsServer.h"

#include <numeric>
#include <utility>

#include "sdk/zcl/log/zlog.h"
#include "sdk/znet/socket.h"

namespace {

constexpr const char* kServerListModule = "ZCL";

// The names of the list: maximal runs of characters other than ',' and ' '.
std::vector<std::string> names_of(const std::string& text) {
    std::vector<std::string> names;
    std::string name;
    for (const char c : text) {
        if (c == ',' || c == ' ') {
            // Skips empty names: "a, b" stores "a" at the comma and nothing at the blank, and "b"
            // is stored after the loop.
            if (!name.empty()) {
                names.push_back(std::move(name));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // name.
                name.clear();
            }
        } else {
            name.push_back(c);
        }
    }
    if (!name.empty()) {
        names.push_back(std::move(name));
    }
    return names;
}

bool is_ipv4(const std::string& address) {
    znet::socket::NetAddr parsed;
    return znet::socket::StringToNetAddr(address.c_str(), &parsed) == 0;
}

std::mt19937_64 seeded_generator() {
    std::random_device device;
    // A single draw could start the generator in only as many ways as it has values; seed_seq
    // mixes four over the whole state.
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
}

}  // namespace

// Relies on m_tIpMap being declared before current_, since members are initialised in declaration
// order.
CsServer::CsServer() : current_(m_tIpMap.end()), random_(seeded_generator()) {}

CsServer::~CsServer() {
    resolvers_.clear();
    m_tIpMap.clear();
}

void CsServer::ResolveDomainAsync(const std::string& names, dns_callback callback) {
    zlog_status(kServerListModule, __PRETTY_FUNCTION__, "%s", "enter");
    resolvers_.clear();
    m_tIpMap.clear();
    // The old iterator may refer to an entry just destroyed.
    current_ = m_tIpMap.end();
    completions_ = 0;
    first_pass_ = false;
    const uint64_t generation = ++generation_;
    for (const std::string& name : names_of(names)) {
        resolvers_.push_back(resolver_holder::start(
            name, [callback, generation](tag_znet_dns_event_code code, void* data) {
                callback(code, data, generation);
            }));
    }
}

bool CsServer::completed() {
    ++completions_;
    // Counts against all names started. Answers must therefore be taken in after the loop in
    // ResolveDomainAsync has finished; during it, the first of two answers could match a size of
    // 1.
    return completions_ == static_cast<int>(resolvers_.size());
}

void CsServer::shuffle() {
    const int n = static_cast<int>(m_tIpMap.size());
    std::vector<int> index(n);
    std::iota(index.begin(), index.end(), 0);
    // Each entry swaps with one at or before its own place, itself included. For n = 3 that is 2
    // choices, then 3, giving 6 equally likely results for the 6 possible orders. With 0 or 1
    // entries nothing is drawn.
    for (int i = 1; i < n; ++i) {
        std::uniform_int_distribution<int> pick(0, i);
        std::swap(index[i], index[pick(random_)]);
    }
    std::map<int, tag_st_ip_domain_pair> shuffled;
    for (int k = 0; k < n; ++k) {
        shuffled.emplace(k, m_tIpMap.at(index[k]));
    }
    m_tIpMap = std::move(shuffled);
    current_ = m_tIpMap.end();
}

bool CsServer::AddDomainInfo(const znet::dns::host_info& info, uint64_t generation) {
    // If resolution 2 has begun, a late answer carrying 1 stops here, so it neither adds addresses
    // nor counts as an answer of resolution 2.
    if (generation != generation_) {
        zlog_status(kServerListModule, __PRETTY_FUNCTION__,
                    "ignoring domain=%s of an earlier resolution", info.host_name.c_str());
        return false;
    }
    for (const std::string& address : info.addresses) {
        if (!is_ipv4(address)) {
            zlog_status(kServerListModule, __PRETTY_FUNCTION__,
                        "not an IPv4 address: domain=%s, ip=%s", info.host_name.c_str(),
                        address.c_str());
            continue;
        }
        // The size is the next free key because shuffle renumbers from 0. An address found under
        // two names gets two entries.
        const int key = static_cast<int>(m_tIpMap.size());
        m_tIpMap.emplace(key, tag_st_ip_domain_pair{address, info.host_name});
    }
    const bool done = completed();
    shuffle();
    for (const auto& [key, entry] : m_tIpMap) {
        zlog_status(kServerListModule, __PRETTY_FUNCTION__, "domain=%s, resolvedIp=%s, idx=%d",
                    entry.domain.c_str(), entry.ip.c_str(), key);
    }
    // The pool can be used before all names have answered: if the first of two names brings an
    // address, GetIp succeeds although this returns false.
    if (!m_tIpMap.empty()) {
        first_pass_ = true;
        current_ = m_tIpMap.begin();
    }
    if (done) {
        // Comes after completed(), which compares its count with the size of this list.
        resolvers_.clear();
    }
    return done;
}

bool CsServer::AddDomainInfo(const znet::dns::error_info& info, uint64_t generation) {
    if (generation != generation_) {
        zlog_status(kServerListModule, __PRETTY_FUNCTION__,
                    "ignoring error of domain=%s of an earlier resolution", info.host_name.c_str());
        return false;
    }
    zlog_status(kServerListModule, __PRETTY_FUNCTION__, "error: domain=[%s], error=[%d]",
                info.host_name.c_str(), info.error_code);
    // A failure counts as an answer but leaves the pool and the current entry alone.
    return completed();
}

bool CsServer::GetIp(tag_st_ip_domain_pair& pair) const {
    if (m_tIpMap.empty() || current_ == m_tIpMap.end()) {
        return false;
    }
    pair = current_->second;
    return true;
}

void CsServer::TryNextIp() {
    zlog_status(kServerListModule, __PRETTY_FUNCTION__, "%s", "ZCsConfig::TryNextIp");
    if (m_tIpMap.empty()) {
        zlog_error(kServerListModule, __PRETTY_FUNCTION__, "%s",
                   "CsServer::TryNextIp failed m_tIpMap empty");
        return;
    }
    if (current_ != m_tIpMap.end()) {
        ++current_;
    }
    // With three entries, calls starting at key 0 lead to 1, 2 and back to 0, and the third ends
    // the first pass. With one entry, the first call does.
    if (current_ == m_tIpMap.end()) {
        current_ = m_tIpMap.begin();
        first_pass_ = false;
    }
}

bool CsServer::InterfaceNameGet(const std::string& /*address*/, std::string& name) {
    name = "unknown";
    return true;
}

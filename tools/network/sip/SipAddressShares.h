#pragma once
// Fair bounds on places that the network's peers hold (connections not yet
// registered, TLS handshakes under way), kept per address as well as in all
// so that one address cannot take everyone's share: which places to give
// up when one more is taken.
//
// Pure functions of their arguments; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace network {

struct HeldPlace {
    uint64_t id = 0;  // a lower number was taken earlier
    std::string address;
    // Given up before the others of its address (then the oldest first).
    bool first = false;
};

// The ids of the places to give up, so that no address holds more than
// `perAddress` of `places` and all of them together no more than `total`;
// `keep` (the place being taken now) is never among them. An address past
// its own bound gives up its own places; past the bound in all, the
// address that holds the most gives up one, and again.
std::vector<uint64_t> placesToGiveUp(const std::vector<HeldPlace>& places, uint64_t keep,
                                     size_t perAddress, size_t total);

}  // namespace network

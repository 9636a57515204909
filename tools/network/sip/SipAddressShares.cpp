/*
 * Chooses which held places to drop once too many are taken. Places are grouped by address, and
 * each group is sorted into the order it would go. Each group is first trimmed to its own bound,
 * then the largest group loses one place at a time until the total fits. Both passes advance the
 * same per-address cursor, so no place is given twice.
 */
#include "tools/network/sip/SipAddressShares.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace network {

std::vector<uint64_t> placesToGiveUp(const std::vector<HeldPlace>& places, uint64_t keep,
                                     size_t perAddress, size_t total) {
    // Each address's places in the order they go, and how many it holds.
    struct Address {
        std::vector<const HeldPlace*> order;
        size_t next = 0;
        size_t held = 0;
    };
    std::map<std::string_view, Address> addresses;
    for (const HeldPlace& place : places) {
        Address& a = addresses[place.address];
        ++a.held;
        if (place.id != keep) {
            a.order.push_back(&place);
        }
    }
    for (auto& [name, a] : addresses) {
        std::sort(a.order.begin(), a.order.end(), [](const HeldPlace* x, const HeldPlace* y) {
            return x->first != y->first ? x->first : x->id < y->id;
        });
    }
    std::vector<uint64_t> given;
    const auto giveUp = [&given](Address& a) {
        given.push_back(a.order[a.next++]->id);
        --a.held;
    };
    size_t held = places.size();
    for (auto& [name, a] : addresses) {
        while (a.held > perAddress && a.next < a.order.size()) {
            giveUp(a);
            --held;
        }
    }
    while (held > total) {
        Address* most = nullptr;
        for (auto& [name, a] : addresses) {
            if (a.next < a.order.size() && (!most || a.held > most->held)) {
                most = &a;
            }
        }
        // Only `keep` is left to give, so the bound may stay exceeded: with a `total` of 0 and the
        // kept place alone, the result is empty.
        if (!most) {
            break;
        }
        giveUp(*most);
        --held;
    }
    return given;
}

}  // namespace network

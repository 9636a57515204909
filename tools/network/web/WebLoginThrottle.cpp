#include "tools/network/web/WebLoginThrottle.h"

#include <algorithm>

namespace network {

std::string WebLoginThrottle::pairOf(const std::string& user, const std::string& address) {
    // A user ID has no space in it.
    return user + " " + address;
}

bool WebLoginThrottle::waiting(const Counts& counts, const std::string& key, unsigned free,
                               os::MonoTime now) const {
    const auto found = counts.find(key);
    if (found == counts.end() || found->second.failures < free) {
        return false;
    }
    const unsigned doublings = std::min(found->second.failures - free, 20u);
    const os::Duration wait =
        std::min(settings_.firstWait * (1u << doublings), settings_.longestWait);
    return now - found->second.last < wait;
}

bool WebLoginThrottle::allows(const std::string& user, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const os::MonoTime now = os::Clock::shared().now();
    return !waiting(pairs_, pairOf(user, address), settings_.freePairFailures, now) &&
           !waiting(addresses_, address, settings_.freeAddressFailures, now) &&
           !waiting(users_, user, settings_.freeUserAddresses, now);
}

void WebLoginThrottle::failed(const std::string& user, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const os::MonoTime now = os::Clock::shared().now();
    forgetQuiet(now);
    Count& pair = pairs_[pairOf(user, address)];
    for (Count* c : {&pair, &addresses_[address]}) {
        ++c->failures;
        c->last = now;
    }
    if (pair.failures >= settings_.freePairFailures) {
        // The address is slowed for the user: counted once, and kept in
        // mind while it goes on failing.
        Count& slowed = users_[user];
        slowed.failures += pair.failures == settings_.freePairFailures ? 1 : 0;
        slowed.last = now;
    }
}

void WebLoginThrottle::succeeded(const std::string& user, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    pairs_.erase(pairOf(user, address));
}

void WebLoginThrottle::forgetQuiet(os::MonoTime now) {
    // Once per longest wait: a key that has been quiet that long waits for
    // nothing any more.
    if (now - lastForget_ < settings_.longestWait) {
        return;
    }
    lastForget_ = now;
    for (auto* counts : {&pairs_, &addresses_, &users_}) {
        std::erase_if(*counts, [&](const auto& entry) {
            return now - entry.second.last >= settings_.longestWait;
        });
    }
}

}  // namespace network

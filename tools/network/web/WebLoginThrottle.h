#pragma once
// Slows password guessing at the token service, so that a stranger's
// failures slow the stranger and not the user. Failed logins are counted
// per pair of user ID and address first, and per address; past a number of
// free failures, the pair (or the address) must wait before its next try
// is checked, a wait that doubles with each further failure up to a bound.
// A user is slowed from every address only when many addresses are slowed
// for it at once (guessing spread over many addresses): each pair past its
// free failures counts one towards the user's own free count. A try within
// a wait is refused without its password being looked at. A success clears
// its pair's count (the address and the user keep theirs). Keys quiet for
// longer than the longest wait are forgotten, so the tables stay small.
//
// Time comes from os::Clock::shared(). Threads: any thread; each call is
// whole under the throttle's lock.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "platform/os/Clock.h"

namespace network {

struct WebLoginThrottleSettings {
    unsigned freePairFailures = 5;
    unsigned freeAddressFailures = 20;
    // Addresses slowed for one user before the user is slowed everywhere.
    unsigned freeUserAddresses = 10;
    os::Duration firstWait = std::chrono::seconds(1);
    os::Duration longestWait = std::chrono::seconds(60);
};

class WebLoginThrottle {
  public:
    explicit WebLoginThrottle(WebLoginThrottleSettings settings = {}) : settings_(settings) {}

    // Whether a try for `user` from `address` may be checked now.
    bool allows(const std::string& user, const std::string& address);
    void failed(const std::string& user, const std::string& address);
    void succeeded(const std::string& user, const std::string& address);

  private:
    struct Count {
        unsigned failures = 0;
        os::MonoTime last;
    };
    using Counts = std::map<std::string, Count>;
    bool waiting(const Counts& counts, const std::string& key, unsigned free,
                 os::MonoTime now) const;
    void forgetQuiet(os::MonoTime now);
    static std::string pairOf(const std::string& user, const std::string& address);

    const WebLoginThrottleSettings settings_;
    std::mutex mutex_;
    Counts pairs_;
    Counts addresses_;
    // Per user: the addresses past their free failures for it.
    Counts users_;
    os::MonoTime lastForget_;
};

}  // namespace network

#pragma once
// Network reachability of a host: whether packets for it could leave this
// machine now, re-checked whenever the machine's addresses or routes change
// (and every half minute), reported on a run loop.
//
// One watcher thread serves every started monitor: it starts with the first
// and is stopped and joined when the last one stops. Its name lookups are
// asynchronous (getaddrinfo on a thread of the lookup's own), so that a
// stop never waits for a resolver that does not answer: the lookup is left
// to finish on its own, its request freed once the resolver is done with it.
// A resolver that does not answer keeps each lookup given up on (a thread
// apiece) until its own retries end: while two of one name, or eight in
// all, still run, no new lookup starts, and the name counts as not
// reachable at once, as one past its bound would.
//
// Asked on another thread (currentFlags), a monitor answers what the
// watcher last found for its host when a started monitor watches it, and
// otherwise probes at once, waiting for the host's name at most
// kProbeLookupBound: a host whose name has not resolved by then counts as
// not reachable, so that a resolver that does not answer holds no caller
// (the main thread's screens ask) for longer.

#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace os {

class RunLoop;

// Flag bits as the platform reports them.
enum ReachabilityFlags : uint32_t {
    kReachabilityFlagsTransientConnection = 1u << 0,
    kReachabilityFlagsReachable = 1u << 1,
    kReachabilityFlagsConnectionRequired = 1u << 2,
    kReachabilityFlagsIsLocalAddress = 1u << 16,
    kReachabilityFlagsIsDirect = 1u << 17,
    kReachabilityFlagsIsWWAN = 1u << 18,
};

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

// Posted on the monitor's loop when its flags change; the object is the monitor.
inline constexpr const char* kReachabilityChangedNotification =
    "kNetworkReachabilityChangedNotification";

class Reachability : public std::enable_shared_from_this<Reachability> {
  public:
    using Callback = std::function<void(Reachability& monitor, uint32_t flags)>;
    // How reachability is found out; tests replace it.
    using Probe = std::function<uint32_t(const std::string& host)>;

    // Watches `host` (a name or a dotted address).
    static std::shared_ptr<Reachability> withHostName(const std::string& host);
    // Watches whether any route leaves the machine.
    static std::shared_ptr<Reachability> forInternetConnection();
    ~Reachability();

    const std::string& hostName() const { return host_; }

    // The watcher's last flags for this host when a started monitor
    // watches it (see the top); otherwise a probe now, on the calling thread.
    uint32_t currentFlags() const;
    NetworkStatus currentStatus() const;
    static NetworkStatus statusForFlags(uint32_t flags);

    // Reports the first probe and then every change of the flags to
    // `callback` on `loop` (the main loop when null), and posts
    // kReachabilityChangedNotification there. False when already started.
    bool startNotifier(Callback callback, RunLoop* loop = nullptr);
    // No callback comes after this returns on the monitor's loop. The last
    // monitor to stop stops and joins the watcher (at once, a name lookup
    // under way notwithstanding); on the watcher's thread itself (from a
    // probe) the watcher is joined by the next start instead.
    void stopNotifier();

    // Replaces the probe (null restores the real one) and re-checks every
    // started monitor. A probe runs on the watcher's thread; a stop waits
    // for one under way.
    static void setProbe(Probe probe);

    // How the real probe looks names up (on the watcher's thread, or the
    // caller's for probeHost): `start` as getaddrinfo_a(GAI_NOWAIT) for one
    // request, whose completion calls the notification; `error` as
    // gai_error; `cancel` as gai_cancel. Tests replace it; empty functions
    // restore the standard ones.
    struct AsyncLookup {
        std::function<int(gaicb* request, sigevent* notification)> start;
        std::function<int(gaicb* request)> error;
        std::function<int(gaicb* request)> cancel;
    };
    static void setAsyncLookup(AsyncLookup lookup);
    // Re-checks every started monitor now (the watcher does this on every
    // change of addresses or routes).
    static void networkChanged();

    // The real probe: the host resolves (through the lookup below, within
    // kProbeLookupBound on the process's clock) and the kernel has a route
    // to it.
    static uint32_t probeHost(const std::string& host);
    static constexpr std::chrono::seconds kProbeLookupBound{2};
    // The first IPv4 address of `host` (a name or a dotted address), dotted,
    // looked up as probeHost does: within kProbeLookupBound, and not at all
    // while the name's lookups given up on are at their bound. Nothing when
    // the name has no IPv4 address, or has not resolved by then, so that a
    // resolver that does not answer holds the caller (a worker running a
    // request that needs the address) no longer than the bound.
    // Any thread; synchronous.
    static std::optional<std::string> ipv4AddressOf(const std::string& host);
    // The names of the watcher's thread and of each name lookup's.
    static constexpr const char* kWatcherThreadName = "reachability";
    static constexpr const char* kLookupThreadName = "name lookup";

    struct Shared;

  private:
    explicit Reachability(std::string host) : host_(std::move(host)) {}
    // How names are looked up now (setAsyncLookup).
    static AsyncLookup currentLookup();
    std::string host_;
};

}  // namespace os

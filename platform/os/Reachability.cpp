#include "platform/os/Reachability.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"

namespace os {

namespace {

// Connecting a UDP socket sends nothing: it only asks the kernel for a route.
bool routeExists(const sockaddr* addr, socklen_t len) {
    const int fd = ::socket(addr->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::connect(fd, addr, len) == 0;
    ::close(fd);
    return ok;
}

bool isLoopback(const sockaddr* addr) {
    if (addr->sa_family == AF_INET) {
        return (ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->sa_family == AF_INET6) {
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
    }
    return false;
}

// The flags of a host whose addresses are `res` (null: it did not resolve).
uint32_t flagsForAddresses(const addrinfo* res) {
    for (const addrinfo* a = res; a; a = a->ai_next) {
        if (routeExists(a->ai_addr, a->ai_addrlen)) {
            uint32_t flags = kReachabilityFlagsReachable;
            if (isLoopback(a->ai_addr)) {
                flags |= kReachabilityFlagsIsLocalAddress | kReachabilityFlagsIsDirect;
            }
            return flags;
        }
    }
    return 0;
}

// The first IPv4 address among `res`, dotted (null: it did not resolve).
std::optional<std::string> firstIpv4Address(const addrinfo* res) {
    for (const addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {0};
        const auto* address = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

// Any route off the machine: a documentation address is never contacted.
uint32_t anyRouteFlags() {
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(9);
    inet_pton(AF_INET, "192.0.2.1", &probe.sin_addr);
    return routeExists(reinterpret_cast<sockaddr*>(&probe), sizeof probe)
               ? static_cast<uint32_t>(kReachabilityFlagsReachable)
               : 0u;
}

addrinfo lookupHints() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    return hints;
}

// The standard lookup: getaddrinfo on a thread of the lookup's own, which
// ends with it, and the completion called on that thread, as
// getaddrinfo_a(GAI_NOWAIT) with SIGEV_THREAD does. Not getaddrinfo_a
// itself: the C library starts its threads by an internal call that the
// thread checker never sees, and the checker fails in their first
// allocation. What is known of each request under way or done and not yet
// read, by its address:
class StandardLookups {
  public:
    int start(gaicb* request, sigevent* notification) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_[request] = State{};
        }
        try {
            std::thread([this, request, notification] {
                ::pthread_setname_np(::pthread_self(), Reachability::kLookupThreadName);
                run(request, notification);
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.erase(request);
            return EAI_AGAIN;
        }
        return 0;
    }
    // As gai_error; a result read is forgotten, as the watcher reads it once.
    int error(gaicb* request) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = states_.find(request);
        if (found == states_.end()) {
            return EAI_INPROGRESS;
        }
        const int result = found->second.result;
        if (result != EAI_INPROGRESS) {
            states_.erase(found);
        }
        return result;
    }
    // As gai_cancel: a lookup under way cannot be stopped; its completion
    // still comes, and the request is forgotten then.
    int cancel(gaicb* request) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = states_.find(request);
        if (found == states_.end() || found->second.result != EAI_INPROGRESS) {
            if (found != states_.end()) {
                states_.erase(found);
            }
            return EAI_ALLDONE;
        }
        found->second.abandoned = true;
        return EAI_NOTCANCELED;
    }

  private:
    // EAI_INPROGRESS until the lookup is done (getaddrinfo never answers it).
    struct State {
        int result = EAI_INPROGRESS;
        bool abandoned = false;
    };

    void run(gaicb* request, sigevent* notification) {
        addrinfo* result = nullptr;
        const int error =
            ::getaddrinfo(request->ar_name, request->ar_service, request->ar_request, &result);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The request lives until its completion has run: set either way,
            // the result is freed with it.
            request->ar_result = error == 0 ? result : nullptr;
            const auto found = states_.find(request);
            if (found != states_.end() && found->second.abandoned) {
                states_.erase(found);
            } else if (found != states_.end()) {
                found->second.result = error;
            }
        }
        notification->sigev_notify_function(notification->sigev_value);
    }

    std::mutex mutex_;
    std::unordered_map<const gaicb*, State> states_;
};

Reachability::AsyncLookup standardLookup() {
    static StandardLookups* lookups = new StandardLookups();  // lives as long as the process
    return {
        [](gaicb* request, sigevent* notification) {
            return lookups->start(request, notification);
        },
        [](gaicb* request) { return lookups->error(request); },
        [](gaicb* request) { return lookups->cancel(request); },
    };
}

// The lookups given up on while the resolver still works on them: one that
// does not answer keeps each until its own retries end (some 20 s), a
// thread apiece for the standard lookup. Past kMostPerName of one name, or
// kMost in all, no new lookup starts: the name counts as not resolving
// (not reachable, as a lookup past its bound) until one of them ends.
class StrandedLookups {
  public:
    static constexpr int kMostPerName = 2;
    static constexpr int kMost = 8;

    static StrandedLookups& shared() {
        static StrandedLookups* stranded = new StrandedLookups();  // lives as long as the process
        return *stranded;
    }
    bool full(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = byName_.find(name);
        return total_ >= kMost || (found != byName_.end() && found->second >= kMostPerName);
    }
    // Given up on: counted until `ended`, unless it has ended already.
    void strand(const std::string& name, bool& stranded, const bool& ended) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ended) {
            stranded = true;
            ++byName_[name];
            ++total_;
        }
    }
    void end(const std::string& name, const bool& stranded, bool& ended) {
        std::lock_guard<std::mutex> lock(mutex_);
        ended = true;
        if (stranded) {
            if (--byName_[name] == 0) {
                byName_.erase(name);
            }
            --total_;
        }
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, int> byName_;
    int total_ = 0;
};

// One asynchronous lookup. Two owners: the watcher, and the completion
// (the resolver's notification), which may come after the watcher has
// given up on it; the last to let go frees it.
struct LookupRequest {
    explicit LookupRequest(const std::string& host)
        : name(host), hints(lookupHints()), doneFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        request.ar_name = name.c_str();
        request.ar_service = "9";
        request.ar_request = &hints;
        notification.sigev_notify = SIGEV_THREAD;
        notification.sigev_notify_function = &LookupRequest::completed;
        notification.sigev_value.sival_ptr = this;
    }
    LookupRequest(const LookupRequest&) = delete;
    LookupRequest& operator=(const LookupRequest&) = delete;

    // Starts a lookup of `host`; nothing when it could not start (no
    // completion will come, and nothing is left to free), or may not
    // (StrandedLookups).
    static LookupRequest* start(const Reachability::AsyncLookup& l, const std::string& host) {
        if (StrandedLookups::shared().full(host)) {
            return nullptr;
        }
        auto* r = new LookupRequest(host);
        if (r->doneFd < 0 || l.start(&r->request, &r->notification) != 0) {
            r->release();
            r->release();
            return nullptr;
        }
        return r;
    }
    // Once doneFd is readable: what `read` makes of the addresses found
    // (null when the name did not resolve), and the waiter's share let go.
    template <class Read>
    auto finish(const Reachability::AsyncLookup& l, Read read) {
        auto result = read(l.error(&request) == 0 ? request.ar_result : nullptr);
        release();
        return result;
    }
    // Given up on before its end: cancelled where the resolver can, else
    // left to finish on its own, and the waiter's share let go.
    void abandon(const Reachability::AsyncLookup& l) {
        if (l.cancel(&request) == EAI_CANCELED) {
            release();  // the resolver drops it without a completion
        } else {
            StrandedLookups::shared().strand(name, stranded, ended);
        }
        release();
    }

    static void completed(sigval value) {
        auto* self = static_cast<LookupRequest*>(value.sival_ptr);
        StrandedLookups::shared().end(self->name, self->stranded, self->ended);
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(self->doneFd, &one, sizeof one);
        self->release();
    }
    void release() {
        if (owners.fetch_sub(1) == 1) {
            if (request.ar_result != nullptr) {
                ::freeaddrinfo(request.ar_result);
            }
            if (doneFd >= 0) {
                ::close(doneFd);
            }
            delete this;
        }
    }

    std::string name;
    addrinfo hints;
    gaicb request{};
    sigevent notification{};
    int doneFd;
    std::atomic<int> owners{2};
    // Under the StrandedLookups' lock: given up on while running, and ended.
    bool stranded = false;
    bool ended = false;
};

// A lookup waited for on the calling thread for at most `bound` on the
// process's clock: what `read` makes of its addresses (of none when it
// could not start), or nothing when it has not answered by then (it is
// left to finish on its own, as a stopped watcher's is).
template <class Read>
auto resultWithin(const Reachability::AsyncLookup& l, const std::string& host, Duration bound,
                  Read read) -> std::optional<decltype(read(nullptr))> {
    LookupRequest* r = LookupRequest::start(l, host);
    if (!r) {
        return read(nullptr);
    }
    const Clock& clock = Clock::shared();
    const MonoTime deadline = clock.now() + bound;
    for (;;) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            clock.blockingWait(deadline - clock.now()));
        pollfd done{r->doneFd, POLLIN, 0};
        ::poll(&done, 1, static_cast<int>(wait.count()));
        if (done.revents & POLLIN) {
            return r->finish(l, read);
        }
        if (clock.now() >= deadline) {
            break;
        }
    }
    r->abandon(l);
    return std::nullopt;
}

}  // namespace

// The watcher: one thread for every started monitor, from the first start
// to the last stop. Each run of it has its own wake-up descriptor and stop
// flag, so that a run being joined never takes a later one's.
struct Reachability::Shared {
    struct Entry {
        std::weak_ptr<Reachability> monitor;
        Reachability* key;
        std::string host;
        std::shared_ptr<Callback> callback;
        std::weak_ptr<detail::RunLoopImpl> loop;
        bool known = false;
        uint32_t flags = 0;
        // Deliveries queued on the loop check this before calling.
        std::shared_ptr<std::atomic<bool>> live;
    };

    struct Watcher {
        Watcher() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
        ~Watcher() {
            if (wakeFd >= 0) {
                ::close(wakeFd);
            }
        }
        Watcher(const Watcher&) = delete;
        Watcher& operator=(const Watcher&) = delete;

        void wake() const {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        }
        void drain() const {
            uint64_t v;
            [[maybe_unused]] auto n = ::read(wakeFd, &v, sizeof v);
        }

        const int wakeFd;
        std::atomic<bool> stopping{false};
        std::thread thread;
    };

    std::mutex mutex;
    std::vector<Entry> entries;
    Probe probe;
    AsyncLookup lookup = standardLookup();
    std::unique_ptr<Watcher> watcher;  // while a monitor is started
    std::unique_ptr<Watcher> ended;    // stopped from its own thread, joined by the next start

    static Shared& get() {
        static Shared* s = new Shared();  // lives as long as the process
        return *s;
    }

    void wake() {
        std::lock_guard<std::mutex> lock(mutex);
        if (watcher) {
            watcher->wake();
        }
    }

    // Returns a watcher left to be joined.
    std::unique_ptr<Watcher> startLocked() {
        if (watcher) {
            return nullptr;
        }
        watcher = std::make_unique<Watcher>();
        Watcher* w = watcher.get();
        w->thread = std::thread([this, w] {
            ::pthread_setname_np(::pthread_self(), Reachability::kWatcherThreadName);
            watch(*w);
        });
        return std::move(ended);
    }

    // The watcher to join once the lock is let go (null: none, or the
    // calling thread is the watcher's own).
    std::unique_ptr<Watcher> stopLocked() {
        if (!watcher || !entries.empty()) {
            return nullptr;
        }
        watcher->stopping = true;
        watcher->wake();
        if (watcher->thread.get_id() == std::this_thread::get_id()) {
            ended = std::move(watcher);
            return nullptr;
        }
        return std::move(watcher);
    }

    static void join(std::unique_ptr<Watcher> w) {
        if (w && w->thread.joinable()) {
            w->thread.join();
        }
    }

    void watch(Watcher& w) {
        const int nl = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (nl >= 0) {
            sockaddr_nl sa{};
            sa.nl_family = AF_NETLINK;
            sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE |
                           RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
            ::bind(nl, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        }
        while (!w.stopping) {
            evaluateAll(w);
            pollfd fds[2] = {{w.wakeFd, POLLIN, 0}, {nl, POLLIN, 0}};
            ::poll(fds, nl >= 0 ? 2 : 1, 30000);
            char buf[8192];
            if (fds[0].revents & POLLIN) {
                w.drain();
            }
            if (nl >= 0 && (fds[1].revents & POLLIN)) {
                while (::recv(nl, buf, sizeof buf, 0) > 0) {
                }
            }
        }
        if (nl >= 0) {
            ::close(nl);
        }
    }

    void evaluateAll(const Watcher& w) {
        std::vector<std::pair<Reachability*, std::string>> targets;
        Probe p;
        AsyncLookup l;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& e : entries) {
                targets.emplace_back(e.key, e.host);
            }
            p = probe;
            l = lookup;
        }
        for (const auto& [key, host] : targets) {
            if (w.stopping) {
                return;
            }
            const std::optional<uint32_t> flags = p ? p(host) : probeOnWatcher(w, l, host);
            if (flags) {
                report(key, *flags);
            }
        }
    }

    // The real probe, its name lookup waited for beside the wake-up
    // descriptor: nothing when the watcher stops first.
    static std::optional<uint32_t> probeOnWatcher(const Watcher& w, const AsyncLookup& l,
                                                  const std::string& host) {
        if (host.empty()) {
            return anyRouteFlags();
        }
        LookupRequest* r = LookupRequest::start(l, host);
        if (!r) {
            return 0u;
        }
        while (!w.stopping) {
            pollfd fds[2] = {{r->doneFd, POLLIN, 0}, {w.wakeFd, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[0].revents & POLLIN) {
                return r->finish(l, flagsForAddresses);
            }
            if (!w.stopping) {
                w.drain();  // a re-check asked for meanwhile: this one answers it
            }
        }
        r->abandon(l);
        return std::nullopt;
    }

    void report(Reachability* key, uint32_t flags) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& e : entries) {
            if (e.key != key || (e.known && e.flags == flags)) {
                continue;
            }
            e.known = true;
            e.flags = flags;
            auto monitor = e.monitor;
            auto callback = e.callback;
            auto live = e.live;
            RunLoop::performSoon(e.loop, [monitor, callback, live, flags] {
                auto m = monitor.lock();
                if (!m || !*live) {
                    return;
                }
                (*callback)(*m, flags);
                if (*live) {
                    NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, m);
                }
            });
        }
    }
};

std::shared_ptr<Reachability> Reachability::withHostName(const std::string& host) {
    return std::shared_ptr<Reachability>(new Reachability(host));
}

std::shared_ptr<Reachability> Reachability::forInternetConnection() {
    return std::shared_ptr<Reachability>(new Reachability(""));
}

Reachability::~Reachability() {
    stopNotifier();
}

Reachability::AsyncLookup Reachability::currentLookup() {
    auto& s = Shared::get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lookup;
}

uint32_t Reachability::probeHost(const std::string& host) {
    if (host.empty()) {
        return anyRouteFlags();
    }
    return resultWithin(currentLookup(), host, kProbeLookupBound, flagsForAddresses).value_or(0u);
}

std::optional<std::string> Reachability::ipv4AddressOf(const std::string& host) {
    if (host.empty()) {
        return std::nullopt;
    }
    return resultWithin(currentLookup(), host, kProbeLookupBound, firstIpv4Address)
        .value_or(std::nullopt);
}

uint32_t Reachability::currentFlags() const {
    Probe p;
    std::optional<uint32_t> known;
    {
        auto& s = Shared::get();
        std::lock_guard<std::mutex> lock(s.mutex);
        p = s.probe;
        for (const auto& e : s.entries) {
            if (e.host == host_ && e.known) {
                known = e.flags;
                break;
            }
        }
    }
    if (p) {
        return p(host_);
    }
    return known ? *known : probeHost(host_);
}

NetworkStatus Reachability::statusForFlags(uint32_t flags) {
    if (!(flags & kReachabilityFlagsReachable)) {
        return NetworkStatus::NotReachable;
    }
    return (flags & kReachabilityFlagsIsWWAN) ? NetworkStatus::ReachableViaWWAN
                                              : NetworkStatus::ReachableViaWiFi;
}

NetworkStatus Reachability::currentStatus() const {
    return statusForFlags(currentFlags());
}

bool Reachability::startNotifier(Callback callback, RunLoop* loop) {
    auto& s = Shared::get();
    std::unique_ptr<Shared::Watcher> left;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& e : s.entries) {
            if (e.key == this) {
                return false;
            }
        }
        Shared::Entry e;
        e.monitor = weak_from_this();
        e.key = this;
        e.host = host_;
        e.callback = std::make_shared<Callback>(std::move(callback));
        e.loop = (loop ? loop : &RunLoop::main())->impl();
        e.live = std::make_shared<std::atomic<bool>>(true);
        s.entries.push_back(std::move(e));
        left = s.startLocked();
    }
    s.wake();
    Shared::join(std::move(left));
    return true;
}

void Reachability::stopNotifier() {
    auto& s = Shared::get();
    std::unique_ptr<Shared::Watcher> stopped;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        std::erase_if(s.entries, [&](Shared::Entry& e) {
            if (e.key == this) {
                *e.live = false;
                return true;
            }
            return false;
        });
        stopped = s.stopLocked();
    }
    Shared::join(std::move(stopped));
}

void Reachability::setAsyncLookup(AsyncLookup lookup) {
    const AsyncLookup standard = standardLookup();
    if (!lookup.start) {
        lookup.start = standard.start;
    }
    if (!lookup.error) {
        lookup.error = standard.error;
    }
    if (!lookup.cancel) {
        lookup.cancel = standard.cancel;
    }
    auto& s = Shared::get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lookup = std::move(lookup);
}

void Reachability::setProbe(Probe probe) {
    auto& s = Shared::get();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.probe = std::move(probe);
    }
    s.wake();
}

void Reachability::networkChanged() {
    Shared::get().wake();
}

}  // namespace os

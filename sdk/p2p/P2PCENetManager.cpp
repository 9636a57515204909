#include "sdk/p2p/P2PCENetManager.h"

#include <csignal>
#include <exception>
#include <iterator>
#include <set>
#include <vector>

#include "platform/os/Assert.h"
#include "platform/os/Clock.h"
#include "sdk/p2p/P2PCESocketImp_NSPR.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/clock.h"
#include "sdk/zcl/sys/scoped_guard.h"

using namespace znet::socket;

namespace {

constexpr char kModule[] = "p2p";
constexpr size_t kInitialPollEntries = 16;
constexpr int kMaxEventRecreations = 5;

template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        zlog_error(kModule, "P2PCENetManager::process", "%s ended by an exception: %s", what,
                   e.what());
    } catch (...) {
        zlog_error(kModule, "P2PCENetManager::process", "%s ended by an unknown exception", what);
    }
}

}  // namespace

uint32_t P2PCENetManager::nowMs() {
    return static_cast<uint32_t>(zcl::sys::interval_now());
}

int32_t P2PCENetManager::msUntil(uint32_t deadline, uint32_t now) {
    return static_cast<int32_t>(deadline - now);
}

P2PCENetManager::P2PCENetManager(tag_pod_thread_priority priority) : lock_("") {
    pollableEvent_ = NewPollableEvent();
    if (pollableEvent_ == nullptr) {
        zlog_error(kModule, __func__, "Failed to create pollable socket %p, %d",
                   static_cast<void*>(pollableEvent_), GetError());
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, kModule, "P2PCENetManager",
                                      true)("Failed to create pollable socket");
    }
    running_ = true;
    try {
        thread_ = std::make_shared<zcl::sys::thread_functor>([this] { process(); }, priority);
    } catch (...) {
        running_ = false;
        DestroyPollableEvent(pollableEvent_);
        pollableEvent_ = nullptr;
        throw;
    }
}

P2PCENetManager::~P2PCENetManager() {
    if (thread_) {
        shutdown();
    }
    zcl::sys::scoped_guard guard(lock_);
    if (pollableEvent_ != nullptr) {
        DestroyPollableEvent(pollableEvent_);
        pollableEvent_ = nullptr;
    }
}

bool P2PCENetManager::hasPollableEvent(const char* function) {
    zcl::sys::scoped_guard guard(lock_);
    if (pollableEvent_ == nullptr) {
        zlog_error(kModule, function, "FATAL ERRROR******pollable event null********");
        return false;
    }
    return true;
}

void P2PCENetManager::signalLocked(const char* function) {
    if (pollableEvent_ == nullptr || SetPollableEvent(pollableEvent_) != NET_SUCCESS) {
        zlog_error(kModule, function, "FATAL ERRROR******unable to set event");
    }
}

void P2PCENetManager::startProcessing(P2PCESocketImp_NSPR* socket) {
    if (!hasPollableEvent(__func__) || socket == nullptr || socket->rawSocket() == nullptr) {
        return;
    }
    zcl::sys::scoped_guard guard(lock_);
    NetFileDesc* fd = socket->rawSocket();
    if (sockets_.count(fd) != 0) {
        zlog_debug(kModule, __func__, "startProcessing called twice for %p",
                   static_cast<void*>(fd));
        return;
    }
    sockets_[fd] = socket;
    rebuild_ = true;
    // Called from another thread, the loop may be waiting with no time-out.
    signalLocked(__func__);
}

bool P2PCENetManager::stopProcessing(P2PCESocketImp_NSPR* socket) {
    if (!hasPollableEvent(__func__)) {
        return true;
    }
    if (socket == nullptr || socket->rawSocket() == nullptr) {
        return true;
    }
    zcl::sys::scoped_guard guard(lock_);
    if (sockets_.count(socket->rawSocket()) == 0) {
        return false;
    }
    socket->shutdown();
    rebuild_ = true;
    signalLocked(__func__);
    return true;
}

void P2PCENetManager::startTimer(int milliseconds, P2PCETimer* timer) {
    if (!hasPollableEvent(__func__) || timer == nullptr) {
        return;
    }
    zcl::sys::scoped_guard guard(lock_);
    timers_[timer] = nowMs() + static_cast<uint32_t>(milliseconds);
    signalLocked(__func__);
}

void P2PCENetManager::stopTimer(P2PCETimer* timer) {
    if (!hasPollableEvent(__func__)) {
        return;
    }
    zcl::sys::scoped_guard guard(lock_);
    timers_.erase(timer);
    if (pollableEvent_ != nullptr) {
        SetPollableEvent(pollableEvent_);
    }
}

void P2PCENetManager::wake() {
    if (!hasPollableEvent(__func__)) {
        return;
    }
    zcl::sys::scoped_guard guard(lock_);
    signalLocked(__func__);
}

void P2PCENetManager::shutdown() {
    if (!hasPollableEvent(__func__)) {
        return;
    }
    {
        zcl::sys::scoped_guard guard(lock_);
        running_ = false;
        SetPollableEvent(pollableEvent_);
    }
    if (threadId_.load() == std::this_thread::get_id()) {
        // Joining here would wait for this very thread: the loop ends once
        // the running callback returns, and the owner joins it later.
        zlog_error(kModule, __func__, "shutdown called on the network thread");
        return;
    }
    thread_.reset();
}

void P2PCENetManager::rebuild(std::map<NetFileDesc*, P2PCESocketImp_NSPR*>& copy) {
    std::vector<P2PCESocketImp_NSPR*> closed;
    {
        zcl::sys::scoped_guard guard(lock_);
        rebuild_ = false;
        for (auto it = sockets_.begin(); it != sockets_.end();) {
            if (it->second->isShutDown()) {
                closed.push_back(it->second);
                it = sockets_.erase(it);
            } else {
                ++it;
            }
        }
        copy = sockets_;
    }
    for (P2PCESocketImp_NSPR* socket : closed) {
        guarded("close notification",
                [socket] { socket->triggerCallback(P2PCESocketImp_NSPR::SA_CLOSE); });
    }
}

bool P2PCENetManager::errorPersists(P2PCESocketImp_NSPR* socket, NetFileDesc* fd) {
    if (socket->isShutDown() || socket->rawSocket() != fd) {
        return false;
    }
    const int unread = socket->takePendingError();
    if (unread != 0) {
        zlog_warning(kModule, __func__, "socket %p: error %d (%s) left unread, cleared",
                     static_cast<void*>(fd), unread, P2PCESocketImp_NSPR::errorMeaning(unread));
    }
    PollDesc probe;
    probe.fd = fd;
    probe.in_flags = 0;  // errors, hang-ups and bad descriptors are reported anyway
    if (Poll(&probe, 1, 0) > 0 && (probe.out_flags & NET_POLL_ERR) != 0) {
        zlog_error(kModule, __func__, "socket %p keeps reporting 0x%x: no longer polled",
                   static_cast<void*>(fd), static_cast<unsigned int>(probe.out_flags));
        return true;
    }
    return false;
}

void P2PCENetManager::process() {
    threadId_ = std::this_thread::get_id();
    std::signal(SIGPIPE, SIG_IGN);

    std::map<NetFileDesc*, P2PCESocketImp_NSPR*> copy;
    std::map<P2PCETimer*, uint32_t> snapshot;
    std::vector<PollDesc> list(kInitialPollEntries);
    // Sockets that keep reporting an error nobody can clear: not polled
    // until they leave (a condition reported on every cycle would spin).
    std::set<NetFileDesc*> muted;
    int recreations = 0;

    while (running_) {
        bool rebuildNow;
        NetFileDesc* event;
        {
            zcl::sys::scoped_guard guard(lock_);
            rebuildNow = rebuild_;
            event = pollableEvent_;
        }
        if (rebuildNow) {
            rebuild(copy);
            list.resize(copy.size() + 1);
            for (auto it = muted.begin(); it != muted.end();) {
                it = copy.count(*it) != 0 ? std::next(it) : muted.erase(it);
            }
        }

        list[0].fd = event;
        list[0].in_flags = NET_POLL_READ;
        list[0].out_flags = 0;
        size_t count = 1;
        for (const auto& entry : copy) {
            if (muted.count(entry.first) != 0) {
                continue;
            }
            ZELVO_ASSERT_MSG(count < list.size(), "poll list shorter than the socket copy");
            PollDesc& d = list[count++];
            d.fd = entry.first;
            d.in_flags = NET_POLL_READ;
            d.out_flags = 0;
            const int state = entry.second->getState();
            if (entry.second->getSocketType() == P2PCESocketImp_NSPR::ST_TCP &&
                (state == P2PCESocketImp_NSPR::SS_INITIALIZED ||
                 state == P2PCESocketImp_NSPR::SS_CONNECTING ||
                 (state == P2PCESocketImp_NSPR::SS_CONNECTED && entry.second->writeInterest()))) {
                d.in_flags |= NET_POLL_WRITE;
            }
        }

        IntervalTime timeout = INTERVAL_NO_TIMEOUT;
        if (!snapshot.empty()) {
            const uint32_t now = nowMs();
            int32_t nearest = INT32_MAX;
            for (const auto& entry : snapshot) {
                nearest = std::min(nearest, msUntil(entry.second, now));
            }
            const int64_t wanted = nearest < 0 ? 1 : nearest;
            const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
                os::Clock::shared().blockingWait(std::chrono::milliseconds(wanted)));
            timeout = static_cast<IntervalTime>(real.count());
        }

        int ready = Poll(list.data(), static_cast<int>(count), timeout);
        if (!running_) {
            break;
        }

        if (ready > 0) {
            if (list[0].out_flags & NET_POLL_READ) {
                int consumed;
                {
                    zcl::sys::scoped_guard guard(lock_);
                    consumed = WaitForPollableEvent(pollableEvent_);
                    if (consumed == NET_SUCCESS) {
                        snapshot = timers_;
                    }
                }
                if (consumed == NET_SUCCESS) {
                    --ready;
                } else {
                    zlog_error(kModule, __func__, "FATAL ERRROR******WaitForPollableEvent failed");
                    if (recreations >= kMaxEventRecreations) {
                        zlog_error(kModule, __func__,
                                   "P2PCENetManager::process pollable event error");
                        running_ = false;
                        break;
                    }
                    zlog_debug(kModule, __func__, "Recreating pollable event %d", recreations);
                    ++recreations;
                    zcl::sys::scoped_guard guard(lock_);
                    DestroyPollableEvent(pollableEvent_);
                    pollableEvent_ = NewPollableEvent();
                    if (pollableEvent_ == nullptr) {
                        zlog_error(kModule, __func__,
                                   "P2PCENetManager::process pollable event error");
                        running_ = false;
                        break;
                    }
                }
            }
            for (size_t i = 1; ready > 0 && i < count; ++i) {
                const int16_t flags = list[i].out_flags;
                bool error = true;
                if (flags & NET_POLL_ERR) {
                    zlog_error(kModule, __func__, "znet::socket::NET_POLL_ERR detected");
                } else if (flags & NET_POLL_NVAL) {
                    zlog_error(kModule, __func__, "znet::socket::NET_POLL_NVAL detected");
                } else if (flags & NET_POLL_EXCEPT) {
                    zlog_error(kModule, __func__, "znet::socket::NET_POLL_EXCEPT detected");
                } else if (flags & (NET_POLL_READ | NET_POLL_WRITE)) {
                    error = false;
                } else {
                    continue;
                }
                const auto found = copy.find(list[i].fd);
                if (found == copy.end()) {
                    continue;
                }
                P2PCESocketImp_NSPR* socket = found->second;
                if (error) {
                    guarded("error notification",
                            [socket] { socket->triggerCallback(P2PCESocketImp_NSPR::SA_ERROR); });
                    if (errorPersists(socket, list[i].fd)) {
                        muted.insert(list[i].fd);
                    }
                } else {
                    if (flags & NET_POLL_READ) {
                        guarded("read notification", [socket] {
                            socket->triggerCallback(P2PCESocketImp_NSPR::SA_READ);
                        });
                    }
                    if (list[i].out_flags & NET_POLL_WRITE) {
                        guarded("write notification", [socket] {
                            socket->triggerCallback(P2PCESocketImp_NSPR::SA_WRITE);
                        });
                    }
                }
                --ready;
            }
        }

        // Timers whose deadline has come, in the order of their addresses;
        // each is looked up in the live map, so one stopped or re-armed
        // since the snapshot does not fire.
        const uint32_t now = nowMs();
        bool expired = false;
        for (const auto& entry : snapshot) {
            if (msUntil(entry.second, now) > 0) {
                continue;
            }
            expired = true;
            zcl::sys::scoped_guard guard(lock_);
            const auto live = timers_.find(entry.first);
            if (live == timers_.end() || msUntil(live->second, now) > 0) {
                continue;
            }
            P2PCETimer* timer = entry.first;
            timers_.erase(live);
            guarded("timer", [timer] { timer->on_timer_event(); });
        }
        if (expired) {
            zcl::sys::scoped_guard guard(lock_);
            snapshot = timers_;
        }
    }

    std::map<NetFileDesc*, P2PCESocketImp_NSPR*> remaining;
    {
        zcl::sys::scoped_guard guard(lock_);
        remaining = sockets_;
    }
    for (const auto& entry : remaining) {
        P2PCESocketImp_NSPR* socket = entry.second;
        guarded("close", [socket] { socket->close(); });
    }
}

#include "sdk/p2p/P2PCENetManager.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <iterator>
#include <vector>

#include "platform/os/Assert.h"
#include "platform/os/Clock.h"
#include "sdk/p2p/P2PCESocketImp_NSPR.h"
#include "sdk/p2p/names.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/clock.h"
#include "sdk/zcl/sys/scoped_guard.h"

using namespace znet::socket;

namespace {

using p2p::kModule;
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

// What poll may report of a socket besides readiness, most telling first.
struct PollCondition {
    int16_t flag;
    const char* text;
};
constexpr PollCondition kPollConditions[] = {
    {NET_POLL_NVAL, "an invalid descriptor"},
    {NET_POLL_EXCEPT, "an error"},
    {static_cast<int16_t>(NET_POLL_ERR & ~(NET_POLL_EXCEPT | NET_POLL_NVAL)), "a hang-up"},
};

const char* pollCondition(int16_t flags) {
    for (const auto& c : kPollConditions) {
        if ((flags & c.flag) != 0) {
            return c.text;
        }
    }
    return nullptr;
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
        zlog_error(kModule, __func__, "Failed to create pollable socket: error %d", GetError());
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
        zlog_error(kModule, function, "no pollable event: the manager does not run");
        return false;
    }
    return true;
}

void P2PCENetManager::signalLocked(const char* function) {
    if (pollableEvent_ == nullptr || SetPollableEvent(pollableEvent_) != NET_SUCCESS) {
        zlog_error(kModule, function, "unable to signal the pollable event");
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
    timers_[timer] = Arming{nowMs() + static_cast<uint32_t>(milliseconds), ++armings_};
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

void P2PCENetManager::rebuild(SocketMap& copy) {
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

    Loop loop;
    loop.list.resize(kInitialPollEntries);
    while (running_) {
        NetFileDesc* event = refreshSockets(loop);
        const size_t count = fillPollList(loop, event);
        int ready = Poll(loop.list.data(), static_cast<int>(count), pollTimeout(loop));
        if (!running_) {
            break;
        }
        if (ready > 0 && (loop.list[0].out_flags & NET_POLL_READ) != 0 &&
            !consumeWakeUp(loop, ready)) {
            break;
        }
        if (ready > 0) {
            deliverSocketEvents(loop, count, ready);
        }
        fireDueTimers(loop);
    }
    closeRemaining();
}

NetFileDesc* P2PCENetManager::refreshSockets(Loop& loop) {
    bool rebuildNow;
    NetFileDesc* event;
    {
        zcl::sys::scoped_guard guard(lock_);
        rebuildNow = rebuild_;
        event = pollableEvent_;
    }
    if (rebuildNow) {
        rebuild(loop.sockets);
        loop.list.resize(loop.sockets.size() + 1);
        for (auto it = loop.muted.begin(); it != loop.muted.end();) {
            it = loop.sockets.count(*it) != 0 ? std::next(it) : loop.muted.erase(it);
        }
    }
    return event;
}

size_t P2PCENetManager::fillPollList(Loop& loop, NetFileDesc* event) {
    loop.list[0].fd = event;
    loop.list[0].in_flags = NET_POLL_READ;
    loop.list[0].out_flags = 0;
    size_t count = 1;
    for (const auto& [fd, socket] : loop.sockets) {
        if (loop.muted.count(fd) != 0) {
            continue;
        }
        ZELVO_ASSERT_MSG(count < loop.list.size(), "poll list shorter than the socket copy");
        PollDesc& d = loop.list[count++];
        d.fd = fd;
        d.in_flags = NET_POLL_READ;
        d.out_flags = 0;
        // A pending connect shows when it completes; a connected socket is
        // watched for room only while it has something to write.
        const int state = socket->getState();
        if (socket->getSocketType() == P2PCESocketImp_NSPR::ST_TCP &&
            (state == P2PCESocketImp_NSPR::SS_INITIALIZED ||
             state == P2PCESocketImp_NSPR::SS_CONNECTING ||
             (state == P2PCESocketImp_NSPR::SS_CONNECTED && socket->writeInterest()))) {
            d.in_flags |= NET_POLL_WRITE;
        }
    }
    return count;
}

IntervalTime P2PCENetManager::pollTimeout(const Loop& loop) const {
    if (loop.timers.empty()) {
        return INTERVAL_NO_TIMEOUT;
    }
    const uint32_t now = nowMs();
    int32_t nearest = INT32_MAX;
    for (const auto& entry : loop.timers) {
        nearest = std::min(nearest, msUntil(entry.second.deadline, now));
    }
    const int64_t wanted = nearest < 0 ? 1 : nearest;
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
        os::Clock::shared().blockingWait(std::chrono::milliseconds(wanted)));
    return static_cast<IntervalTime>(real.count());
}

bool P2PCENetManager::consumeWakeUp(Loop& loop, int& ready) {
    int consumed;
    {
        zcl::sys::scoped_guard guard(lock_);
        consumed = WaitForPollableEvent(pollableEvent_);
        if (consumed == NET_SUCCESS) {
            loop.timers = timers_;
        }
    }
    if (consumed == NET_SUCCESS) {
        --ready;
        return true;
    }
    // The sockets' pass of this cycle still runs (the ready count still
    // holds the event's entry).
    zlog_error(kModule, __func__, "WaitForPollableEvent failed: error %d", GetError());
    if (loop.recreations >= kMaxEventRecreations) {
        zlog_error(kModule, __func__,
                   "the pollable event failed %d times: the network thread stops",
                   loop.recreations + 1);
        running_ = false;
        return false;
    }
    zlog_debug(kModule, __func__, "recreating the pollable event (%d before)", loop.recreations);
    ++loop.recreations;
    zcl::sys::scoped_guard guard(lock_);
    DestroyPollableEvent(pollableEvent_);
    pollableEvent_ = NewPollableEvent();
    if (pollableEvent_ == nullptr) {
        zlog_error(kModule, __func__,
                   "no pollable event could be recreated: the network thread stops");
        running_ = false;
        return false;
    }
    return true;
}

void P2PCENetManager::deliverSocketEvents(Loop& loop, size_t count, int ready) {
    for (size_t i = 1; ready > 0 && i < count; ++i) {
        const PollDesc& entry = loop.list[i];
        const int16_t flags = entry.out_flags;
        const char* condition = pollCondition(flags);
        if (condition == nullptr && (flags & (NET_POLL_READ | NET_POLL_WRITE)) == 0) {
            continue;
        }
        --ready;
        const auto found = loop.sockets.find(entry.fd);
        if (found == loop.sockets.end()) {
            continue;
        }
        P2PCESocketImp_NSPR* socket = found->second;
        if (condition != nullptr) {
            zlog_error(kModule, __func__, "socket %p: poll reports %s (0x%x)",
                       static_cast<void*>(entry.fd), condition,
                       static_cast<unsigned int>(static_cast<uint16_t>(flags)));
            guarded("error notification",
                    [socket] { socket->triggerCallback(P2PCESocketImp_NSPR::SA_ERROR); });
            if (errorPersists(socket, entry.fd)) {
                loop.muted.insert(entry.fd);
            }
            continue;
        }
        if ((flags & NET_POLL_READ) != 0) {
            guarded("read notification",
                    [socket] { socket->triggerCallback(P2PCESocketImp_NSPR::SA_READ); });
        }
        if ((flags & NET_POLL_WRITE) != 0) {
            guarded("write notification",
                    [socket] { socket->triggerCallback(P2PCESocketImp_NSPR::SA_WRITE); });
        }
    }
}

void P2PCENetManager::fireDueTimers(Loop& loop) {
    const uint32_t now = nowMs();
    std::vector<std::pair<P2PCETimer*, Arming>> due;
    for (const auto& entry : loop.timers) {
        if (msUntil(entry.second.deadline, now) <= 0) {
            due.push_back(entry);
        }
    }
    if (due.empty()) {
        return;
    }
    // Earliest deadline first (by distance, so a wrap of the count does
    // not reorder them), then in the order of arming.
    std::sort(due.begin(), due.end(), [now](const auto& a, const auto& b) {
        const int32_t da = msUntil(a.second.deadline, now);
        const int32_t db = msUntil(b.second.deadline, now);
        return da != db ? da < db : a.second.sequence < b.second.sequence;
    });
    // Each is looked up in the live map, so one stopped or re-armed since
    // the snapshot (by a callback of this pass too) does not fire.
    for (const auto& [timer, arming] : due) {
        zcl::sys::scoped_guard guard(lock_);
        const auto live = timers_.find(timer);
        if (live == timers_.end() || msUntil(live->second.deadline, now) > 0) {
            continue;
        }
        timers_.erase(live);
        guarded("timer", [timer = timer] { timer->on_timer_event(); });
    }
    zcl::sys::scoped_guard guard(lock_);
    loop.timers = timers_;
}

void P2PCENetManager::closeRemaining() {
    SocketMap remaining;
    {
        zcl::sys::scoped_guard guard(lock_);
        remaining = sockets_;
    }
    for (const auto& entry : remaining) {
        P2PCESocketImp_NSPR* socket = entry.second;
        guarded("close", [socket] { socket->close(); });
    }
}

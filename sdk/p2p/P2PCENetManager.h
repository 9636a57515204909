#pragma once
// The event loop of the peer-to-peer library: one thread that polls the
// registered sockets plus a wake-up channel, turns what poll reports into
// the sockets' notifications (P2PCESocketImp_NSPR::triggerCallback), and
// fires one-shot timers when their deadlines pass. All socket
// notifications and timer callbacks of one manager run on its thread, one
// at a time; timer callbacks run with the manager's (recursive) lock held.
//
// A cycle of the thread: take up the registration changes, fill the poll
// list, wait in poll (bounded by the nearest deadline), consume the wake-up,
// deliver the sockets' notifications, then fire the timers that are due:
// earliest deadline first, and timers due at the same moment in the order
// they were armed (a re-arming counts from its own call).
//
// Deadlines are milliseconds of zcl::sys::interval_now() kept as 32-bit
// counts and compared by their distance, so timers keep working when the
// count wraps. The manager owns neither sockets nor timers.
//
// An error a socket reports is delivered once: the manager then reads the
// pending error the receiver left unread, and a socket that still reports
// one (hung up, or no longer a valid descriptor) is no longer polled until
// it is stopped, so the thread never spins on one condition.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "sdk/include/zcl/pod.h"
#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/zcl/sys/mutex.h"
#include "sdk/zcl/sys/thread_functor.h"
#include "sdk/znet/socket.h"

class P2PCESocketImp_NSPR;

class P2PCENetManager {
  public:
    // Creates the wake-up channel and starts the thread. Throws
    // zcl::exception "Failed to create pollable socket" when the channel
    // cannot be made.
    explicit P2PCENetManager(tag_pod_thread_priority priority);
    // Ends the thread if shutdown() was not called. Registered sockets and
    // timers are not touched.
    virtual ~P2PCENetManager();
    P2PCENetManager(const P2PCENetManager&) = delete;
    P2PCENetManager& operator=(const P2PCENetManager&) = delete;

    // Registers a socket for polling from the next cycle on, waking the
    // thread (a socket without a descriptor is ignored; a second
    // registration is logged).
    void startProcessing(P2PCESocketImp_NSPR* socket);
    // Shuts the socket down; the next rebuild drops it and delivers its
    // close notification. False when the socket is not registered.
    [[nodiscard]] bool stopProcessing(P2PCESocketImp_NSPR* socket);
    // Arms (or re-arms) a one-shot timer for `milliseconds` from now.
    void startTimer(int milliseconds, P2PCETimer* timer);
    // Disarms a timer: once this returns, it does not fire for that arming.
    void stopTimer(P2PCETimer* timer);
    // Makes the thread rebuild its poll set at once (a socket's write
    // interest changed).
    void wake();
    // Ends the thread and waits for it; the sockets still registered are
    // closed by it first. Never call it from the manager's own thread.
    void shutdown();
    // Whether the caller runs on the manager's thread.
    [[nodiscard]] bool onThread() const { return threadId_.load() == std::this_thread::get_id(); }
    // Whether the thread still takes work: false once shutdown() was called
    // or the loop gave up (its last cycle may still be running).
    [[nodiscard]] bool running() const { return running_.load(); }

    // The thread body.
    void process();

    // The clock of deadlines: the low 32 bits of zcl::sys::interval_now().
    static uint32_t nowMs();
    // Milliseconds from `now` to `deadline`, negative once it has passed;
    // right across a wrap of the count for distances below 2^31 ms.
    static int32_t msUntil(uint32_t deadline, uint32_t now);

  private:
    using SocketMap = std::map<znet::socket::NetFileDesc*, P2PCESocketImp_NSPR*>;
    // One arming of a timer: its deadline, and its place in the order of
    // armings.
    struct Arming {
        uint32_t deadline = 0;
        uint64_t sequence = 0;
    };
    using TimerMap = std::map<P2PCETimer*, Arming>;
    // What the thread carries from one cycle to the next.
    struct Loop {
        SocketMap sockets;  // the copy polled
        TimerMap timers;    // the snapshot the timer pass works on
        std::vector<znet::socket::PollDesc> list;
        // Sockets that keep reporting an error nobody can clear: not polled
        // until they leave (a condition reported on every cycle would spin).
        std::set<znet::socket::NetFileDesc*> muted;
        int recreations = 0;
    };

    bool hasPollableEvent(const char* function);
    // After an error notification: clears an error its receiver left
    // unread, and tells whether the socket still reports one (a hang-up or
    // a bad descriptor), so that it is no longer polled.
    bool errorPersists(P2PCESocketImp_NSPR* socket, znet::socket::NetFileDesc* fd);
    void signalLocked(const char* function);
    // Removes the shut-down sockets and copies the rest; delivers their
    // close notifications outside the lock.
    void rebuild(SocketMap& copy);

    // The steps of one cycle, in order.
    // Takes up the registration changes; answers the pollable event.
    znet::socket::NetFileDesc* refreshSockets(Loop& loop);
    // Entry 0 the pollable event, then the sockets not muted; the count.
    size_t fillPollList(Loop& loop, znet::socket::NetFileDesc* event);
    // Until the nearest deadline of the snapshot, or no limit.
    znet::socket::IntervalTime pollTimeout(const Loop& loop) const;
    // Consumes the wake-up and refreshes the snapshot (lowering `ready`),
    // or recreates a pollable event that failed; false when the loop
    // cannot go on.
    bool consumeWakeUp(Loop& loop, int& ready);
    void deliverSocketEvents(Loop& loop, size_t count, int ready);
    void fireDueTimers(Loop& loop);
    // On the way out: closes the sockets still registered.
    void closeRemaining();

    TimerMap timers_;
    uint64_t armings_ = 0;
    SocketMap sockets_;
    zcl::sys::mutex lock_;
    std::atomic<bool> running_{false};
    znet::socket::NetFileDesc* pollableEvent_ = nullptr;
    std::shared_ptr<zcl::sys::thread_functor> thread_;
    bool rebuild_ = false;
    std::atomic<std::thread::id> threadId_{};
};

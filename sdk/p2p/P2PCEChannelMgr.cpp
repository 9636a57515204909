/*
 * Turns a list of channel descriptors into one working connection. The owner's calls leave their
 * arguments and a flag under requestLock_ and arm the timer; on_timer_event collects the flags on
 * the network thread and runs detection first, then connecting. The channels answer by index
 * through onInfoDetected and onConnected, which record the outcome in channels_ and decide what
 * the listener is told. Connecting picks from channels that have already found a candidate, so
 * detection has to come before it. The pending-report flags and the candidate lists carry no lock
 * because they belong to the network thread; channelsLock_ covers channels_, which other threads
 * read too.
 */
#include "sdk/p2p/P2PCEChannelMgr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/p2p/P2PCELocalUdpChannel.h"
#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/P2PCERelayChannel.h"
#include "sdk/p2p/P2PCEStunChannel.h"
#include "sdk/p2p/names.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"

namespace {

using p2p::kModule;

// How long close() waits for the network thread to release the channels;
// it takes one turn of the thread, which a busy machine may delay.
constexpr std::chrono::seconds kReleaseLimit(2);

// Work the network thread carries out on its next turn (a timer due at
// once), waited for.
class NetworkTask : public P2PCETimer {
  public:
    explicit NetworkTask(std::function<void()> work) : work_(std::move(work)) {}
    // The work runs before the mutex is taken, so it does not block the waiter's time limit. The
    // notification is sent with the mutex held: the waiter owns this object and cannot see done_
    // and destroy it until notify_all has returned.
    void on_timer_event() override {
        work_();
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        ran_.notify_all();
    }
    // False when it has not run within `limit`: it is then disarmed (a
    // timer's firing holds the manager's lock, which disarming takes, so
    // none is under way once this returns).
    bool runOn(P2PCENetManager& manager, std::chrono::milliseconds limit) {
        manager.startTimer(0, this);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers work that finished before the wait began: done_ is already true
            // and the call returns at once, although the notification has passed.
            if (ran_.wait_for(lock, limit, [this] { return done_; })) {
                return true;
            }
        }
        // mutex_ is released by now, and must be: a firing task holds the manager's lock and then
        // wants mutex_, so disarming with mutex_ held would deadlock.
        manager.stopTimer(this);
        return false;
    }

  private:
    std::function<void()> work_;
    // Guards done_, which the network thread sets and the waiting thread reads.
    std::mutex mutex_;
    std::condition_variable ran_;
    bool done_ = false;
};
// A request is handed to the network thread through the manager's timer,
// due at once: the thread takes it on its next turn, with nothing to wait
// for first.
constexpr int kRequestDelayMs = 0;

// The call trace's name of a channel's outcome, by its kind: a candidate
// found, or none (a STUN answer that repeats the host's address among
// them), so that the trace shows what the gathering waited for either way.
const char* candidateStep(P2PCEChannelType_ kind, bool found) {
    // Rows are local, STUN and relay; the column is the found flag. PCT_Stun with found true gives
    // steps[1][1], "candidate-stun".
    static const char* const steps[][2] = {{"candidate-local-none", "candidate-local"},
                                           {"candidate-stun-none", "candidate-stun"},
                                           {"candidate-relay-none", "candidate-relay"}};
    // Both local kinds share row 0, and a kind that is neither local nor STUN falls to the relay
    // row, so the index stays within the table.
    const size_t row = kind == PCT_localUdp || kind == PCT_localTcp ? 0 : kind == PCT_Stun ? 1 : 2;
    return steps[row][found ? 1 : 0];
}

}  // namespace

P2PCEChannelMgr::P2PCEChannelMgr(IP2PCEConnectionCB* listener)
    : listener_(listener), netManager_(std::make_unique<P2PCENetManager>(1)) {}

// Does not call release() on the channels. That step belongs to close(), so an owner that wants it
// runs close() first.
P2PCEChannelMgr::~P2PCEChannelMgr() {
    // The thread ends first; the channels go while the manager they were
    // registered with still exists (they disarm their timers on it).
    netManager_->shutdown();
    {
        std::lock_guard<std::mutex> lock(channelsLock_);
        channels_.clear();
    }
    netManager_.reset();
}

const char* P2PCEChannelMgr::contentText() const {
    return P2PCEContentTypeText(contentType_);
}

// A plain atomic store. Each callback loads the pointer once into a local and tests it, so null is
// accepted and silences the callbacks.
void P2PCEChannelMgr::setListener(IP2PCEConnectionCB* listener) {
    listener_ = listener;
}

// The two locks are taken one after the other, not nested. Channels already built get the type
// here; detectNew sets it on those it builds. The field is atomic as well because contentText()
// reads it from several threads without requestLock_.
void P2PCEChannelMgr::setContentType(int const& contentType) {
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        contentType_ = contentType;
    }
    std::lock_guard<std::mutex> lock(channelsLock_);
    for (Built& b : channels_) {
        b.entry.channel->setContentType(contentType);
    }
}

void P2PCEChannelMgr::setChannelInfo(const P2PCEChannelList* list) {
    if (list == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(requestLock_);
    // The list is appended to and never shortened or reordered. detectNew depends on that, since
    // it remembers by count alone which descriptors already have channels.
    descriptors_.insert(descriptors_.end(), list->begin(), list->end());
}

void P2PCEChannelMgr::startLocalConnectInfo(unsigned int timeout) {
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        zlog_debug(kModule, __func__, "%s - timeout=%u", contentText(), timeout);
        timeout_ = timeout;
        startRequested_ = true;
    }
    // The flag is stored before the timer is armed: a turn that came first would find no request
    // and leave this one waiting. requestLock_ is dropped too, as a firing timer takes it under
    // the manager's lock.
    netManager_->startTimer(kRequestDelayMs, this);
}

// Has no effect by itself; takeDescriptors copies the flag to awaitingMore_ on the turn that
// starts detection.
void P2PCEChannelMgr::expectMoreChannels() {
    std::lock_guard<std::mutex> lock(requestLock_);
    moreExpected_ = true;
}

void P2PCEChannelMgr::addChannelInfo(const P2PCEChannelList* list) {
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        if (list != nullptr) {
            descriptors_.insert(descriptors_.end(), list->begin(), list->end());
        }
        zlog_debug(kModule, __func__, "%s - %zu more", contentText(),
                   list != nullptr ? list->size() : 0);
        // Cleared for a null or empty list as well: the report is being held back for this call,
        // so the call must end the wait even when it brings no channel.
        moreExpected_ = false;
        addRequested_ = true;
    }
    netManager_->startTimer(kRequestDelayMs, this);
}

void P2PCEChannelMgr::connect(const P2PCEConnectInfoList* remote, unsigned int timeout, bool useIce,
                              P2PCEIceVersion_ version) {
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        zlog_debug(kModule, __func__, "%s - candidates=%zu timeout=%u ice=%d version=%d",
                   contentText(), remote != nullptr ? remote->size() : 0, timeout, useIce ? 1 : 0,
                   static_cast<int>(version));
        // A copy, because the network thread reads it after this call has returned. Null becomes
        // an empty list, and the request goes ahead all the same.
        peerCandidates_ = remote != nullptr ? *remote : P2PCEConnectInfoList();
        useIce_ = useIce;
        timeout_ = timeout;
        iceVersion_ = version;
        connectRequested_ = true;
    }
    netManager_->startTimer(kRequestDelayMs, this);
}

int P2PCEChannelMgr::sendData(char const* data, int length) {
    // The count goes up before closed_ is read, while close() sets closed_ before it reads the
    // count, so at least one side sees the other. With the check first, a sender could read false
    // and pause, close() could see zero and close the channel, and the send would then reach it.
    ++sendsInFlight_;
    // The raw pointer stays valid without a lock: entries leave channels_ in the destructor alone,
    // and growth of the vector moves the shared_ptr, not the channel it points to.
    P2PCEChannelBase* active = closed_ ? nullptr : activeChannel_.load();
    int result = 0;
    if (active != nullptr) {
        result = active->sendData(data, length);
    } else {
        zlog_error(kModule, __func__, "%s - **** Error ***** m_ActiveChannelID=%d", contentText(),
                   activeIndex_.load());
    }
    --sendsInFlight_;
    return result;
}

int P2PCEChannelMgr::readData(char* /*buffer*/, int /*length*/) {
    return 0;
}

// Goes to channels that found a candidate, connected or not, so idle ones are kept alive beside
// the active one. The list is copied so that no send runs under channelsLock_, which the channel
// callbacks also take. A failing send does not stop the rest, as the results are ignored.
void P2PCEChannelMgr::sendKeepAlive(char const* data, int length) {
    std::vector<std::shared_ptr<P2PCEChannelBase>> available;
    {
        std::lock_guard<std::mutex> lock(channelsLock_);
        for (const Built& b : channels_) {
            if (b.entry.status == ChannelConnection_::AVAILABLE) {
                available.push_back(b.entry.channel);
            }
        }
    }
    // Counted like a send in sendData, so close() waits for the whole round before it closes the
    // channels.
    ++sendsInFlight_;
    if (!closed_) {
        for (const auto& channel : available) {
            (void)channel->sendData(data, length);
            zlog_debug(kModule, __func__, "%s - %s Sent keep alive packet", contentText(),
                       P2PCEChannelTypeText(channel->getLocalConnectInfo().channelType));
        }
    }
    --sendsInFlight_;
}

void P2PCEChannelMgr::close() {
    // The exchange lets one caller alone run the release step. A repeated call still goes through
    // the shutdown and the closing of the channels.
    const bool first = !closed_.exchange(true);
    activeChannel_ = nullptr;
    // Sends that start from here on see closed_ and touch no channel, so the count can only run
    // out. close() must not be reached from inside a send on the same thread: that send's own
    // count would keep this loop going.
    while (sendsInFlight_.load() != 0) {
        std::this_thread::yield();
    }
    std::vector<std::shared_ptr<P2PCEChannelBase>> all;
    {
        // The channels are copied out so that the lock is free during the wait below. The network
        // thread may need it in onInfoDetected or onConnected before it gets to the release task.
        std::lock_guard<std::mutex> lock(channelsLock_);
        for (const Built& b : channels_) {
            all.push_back(b.entry.channel);
        }
    }
    if (first) {
        releaseChannels(all);
    }
    // After a release through the task the thread is still running and ends here; after the
    // fallback in releaseChannels this is a repeat. It precedes the closing so that, off the
    // network thread, no channel is closed while that thread uses it.
    netManager_->shutdown();
    for (const auto& channel : all) {
        channel->close();
    }
}

void P2PCEChannelMgr::releaseChannels(const std::vector<std::shared_ptr<P2PCEChannelBase>>& all) {
    // Capturing by reference is enough: the release runs either directly or through runOn, which
    // does not return while the task could still fire, so it cannot outlive the caller's list.
    const auto release = [&all] {
        for (const auto& channel : all) {
            channel->release();
        }
    };
    // A relay session is released on its own socket, which the network
    // thread closes as it ends: the thread sends the releases first. On
    // that thread they go out now (a task handed to it would wait for the
    // caller's own work to return).
    if (netManager_->onThread()) {
        release();
        return;
    }
    // Asking first avoids waiting the full limit for a thread that has already stopped and would
    // not take the task.
    if (netManager_->running()) {
        NetworkTask task(release);
        if (task.runOn(*netManager_, kReleaseLimit)) {
            return;
        }
        zlog_error(kModule, __func__, "%s", "the network thread did not release the channels");
    }
    // The thread takes no work any more: once it has ended (joined here, so
    // that nothing else uses the channels), they release on this thread; a
    // socket the thread closed as it ended sends nothing.
    netManager_->shutdown();
    release();
}

void P2PCEChannelMgr::on_timer_event() {
    bool start = false;
    bool added = false;
    bool connecting = false;
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        // Reading and clearing in one locked step carries each request out once. A request made
        // during this turn sets its flag again and arms the timer for another.
        start = std::exchange(startRequested_, false);
        added = std::exchange(addRequested_, false);
        connecting = std::exchange(connectRequested_, false);
    }
    // One timer carries the owner's requests, so several can be due at one
    // firing: detection first (the whole list given so far), then
    // connecting.
    if (start) {
        // When an added part is due in the same turn it needs no step of its own: startDetection
        // reads the full list, with moreExpected_ already cleared.
        startDetection();
    } else if (added) {
        detectRest();
    }
    if (connecting) {
        startConnecting();
    }
    // The order of the tests matters. reportTimedOut() may arm the timer again or use up the
    // deadline, so it is called only on a turn that carried no request.
    if (start || added || connecting || !reportTimedOut()) {
        return;
    }
    // Both reports share one deadline. If both are pending when it expires, it counts for the
    // connect report and the local one stays pending.
    if (connectReportPending_) {
        connectReportPending_ = false;
        zlog_debug(kModule, __func__, "%s - calling onConnect TIMEOUT", contentText());
        if (IP2PCEConnectionCB* l = listener()) {
            l->onConnect(P2PCEErrors::Timeout);
        }
        return;
    }
    // Cleared before the listener is called. A channel that answers later still enters the
    // candidate list and can be used for connecting, but causes no second report.
    localReportPending_ = false;
    zlog_debug(kModule, __func__,
               "%s - Calling onLocalConnectInfo with available interfaces count=%zu", contentText(),
               localCandidates_.size());
    if (IP2PCEConnectionCB* l = listener()) {
        // A time-out reports 1 with whatever has been gathered, even an empty list, unlike
        // reportIfGathered, which gives 0 when no channel is available. The listener receives a
        // pointer to the live list, which late answers still change, so its contents are steady
        // only during the callback.
        const int result = 1;
        l->onLocalConnectInfo(result, &localCandidates_);
    }
}

// Appends one channel in the DETECTING state; detection itself is started later by detectNew. The
// descriptor is copied because one relay descriptor can yield two channels that differ in type.
void P2PCEChannelMgr::buildChannel(const P2PCEChannel_& descriptor, P2PCEConnectInfo_ candidate,
                                   int kind, int transport) {
    P2PCEChannel_ d = descriptor;
    d.channelType = static_cast<P2PCEChannelType_>(kind);
    candidate.channelType = d.channelType;
    // The channel reports back under this number, so it must equal the position the entry gets
    // below. Nothing may be appended in between, and entries must keep their places. Reading the
    // size without the lock is enough, as this thread alone appends.
    const int index = static_cast<int>(channels_.size());
    P2PCENetManager* nm = netManager_.get();
    std::shared_ptr<P2PCEChannelBase> channel;
    switch (kind) {
        case PCT_localUdp:
            channel = std::make_shared<P2PCELocalUdpChannel>(&d, &candidate, index, this, nm);
            break;
        case PCT_Stun:
            channel = std::make_shared<P2PCEStunChannel>(&d, &candidate, index, this, nm);
            break;
        // Both relay kinds come here; the transport argument tells them apart.
        default:
            channel = std::make_shared<P2PCERelayChannel>(
                &d, &candidate, index, this, nm,
                static_cast<P2PCERelayChannel::TransportType>(transport));
            break;
    }
    Built b;
    b.entry.channel = channel;
    b.entry.info = candidate;
    b.entry.status = ChannelConnection_::DETECTING;
    std::lock_guard<std::mutex> lock(channelsLock_);
    channels_.push_back(std::move(b));
}

// The list, the awaiting flag and the time-out are read under one lock, so a turn cannot see the
// added descriptors while still believing that more are to come.
unsigned int P2PCEChannelMgr::takeDescriptors(P2PCEChannelList& descriptors) {
    std::lock_guard<std::mutex> lock(requestLock_);
    descriptors = descriptors_;
    awaitingMore_ = moreExpected_;
    return timeout_;
}

void P2PCEChannelMgr::startDetection() {
    P2PCEChannelList descriptors;
    const unsigned int timeout = takeDescriptors(descriptors);
    zlog_debug(kModule, __func__, "%s - Enter", contentText());
    // The empty test is needed because all_of is true for an empty list, which would mark a
    // connection without descriptors as an allocation. The choice is made from the first part of
    // the list and is not revised by detectRest.
    allocatingOnly_ =
        !descriptors.empty() &&
        std::all_of(descriptors.begin(), descriptors.end(), [](const P2PCEChannel_& d) {
            return d.channelType == PCT_RelayTcp && d.relayInfo == RRT_Allocate;
        });
    zcl::call_trace::step(allocatingOnly_ ? "relay-session-asked" : "detection-started", this);
    // Set before any channel detects: an answer that arrives from within detectConnectionInfo
    // would otherwise find no report pending and be passed over by reportIfGathered.
    localReportPending_ = true;
    if (!awaitingMore_) {
        armReportTimeout(timeout);
    }
    detectNew(descriptors);
}

void P2PCEChannelMgr::detectRest() {
    P2PCEChannelList descriptors;
    const unsigned int timeout = takeDescriptors(descriptors);
    // Before detection has started (it then takes the whole list), or once
    // it has reported, there is nothing to add to.
    if (!localReportPending_) {
        return;
    }
    if (!awaitingMore_) {
        armReportTimeout(timeout);
    }
    detectNew(descriptors);
    // Needed when no further answer will come. If both channels of the first part have answered
    // while the rest was awaited and the rest is empty, no callback is left to trigger the report,
    // so it is made here.
    reportIfGathered();
}

void P2PCEChannelMgr::detectNew(const P2PCEChannelList& descriptors) {
    const int contentType = contentType_;
    const std::shared_ptr<P2PCEConfig> config = P2PCEConfig::instance();
    P2PString localIp;
    config->getLocalIp(localIp);
    zlog_debug(kModule, __func__, "Enter %s - Detected local ip", localIp.c_str());

    // Marks where this batch begins, so that channels from an earlier part are not told to detect
    // again.
    size_t first;
    {
        std::lock_guard<std::mutex> lock(channelsLock_);
        first = channels_.size();
    }
    // The list is always the full one, so entries that already have channels are skipped. With two
    // built earlier and a list of three, the loop handles i = 2 alone.
    for (size_t i = builtDescriptors_; i < descriptors.size(); ++i) {
        const P2PCEChannel_& d = descriptors[i];
        P2PCEConnectInfo_ c;
        c.channelType = d.channelType;
        c.state = NOT_READY;
        // A host or port given in the descriptor wins; an empty host falls back to the detected
        // local address and port 0 to the configured current port.
        c.host = d.localHost.empty() ? localIp : d.localHost;
        c.port = d.localPort != 0 ? d.localPort : config->getCurrentPort();
        c.relayInfo = d.relayInfo;
        switch (d.channelType) {
            case PCT_localUdp:
                zlog_debug(kModule, __func__, "%s - PCT_localUdp, Host=<%s>, Port =<%d>\n",
                           contentText(), c.host.c_str(), c.port);
                buildChannel(d, c, PCT_localUdp, 0);
                break;
            case PCT_Stun:
                zlog_debug(kModule, __func__, "%s - PCT_Stun, Host=<%s>, Port =<%d>\n",
                           contentText(), c.host.c_str(), c.port);
                buildChannel(d, c, PCT_Stun, 0);
                break;
            case PCT_RelayTcp:
                // An ordinary relay descriptor with proxy type 0 becomes two channels, UDP first
                // so that it gets the lower, preferred index. A local, a STUN and such a relay
                // descriptor give indexes 0, 1, 2 (relay UDP) and 3 (relay TCP), so channel and
                // descriptor indexes differ. With another proxy type, or for an allocation, the
                // TCP channel is built alone.
                if (d.relayInfo != RRT_Allocate) {
                    if (d.proxy.type == 0) {
                        zlog_debug(kModule, __func__, "%s - PCT_RelayUdp, Host=<%s>, Port =<%d>\n",
                                   contentText(), c.host.c_str(), c.port);
                        buildChannel(d, c, PCT_RelayUdp, P2PCERelayChannel::UDP);
                    }
                    zlog_debug(kModule, __func__, "%s - PCT_RelayTcp, Host=<%s>, Port =<%d>\n",
                               contentText(), c.host.c_str(), c.port);
                } else {
                    zlog_debug(kModule, __func__, "%s - PCT_RelayTcpTcp, Host=<%s>, Port =<%d>\n",
                               contentText(), c.host.c_str(), c.port);
                }
                buildChannel(d, c, PCT_RelayTcp, P2PCERelayChannel::RTSP);
                break;
            // Other kinds get no channel but still count as handled in builtDescriptors_.
            default:
                break;
        }
    }
    builtDescriptors_ = std::max(builtDescriptors_, descriptors.size());

    std::vector<std::shared_ptr<P2PCEChannelBase>> built;
    {
        std::lock_guard<std::mutex> lock(channelsLock_);
        for (size_t i = first; i < channels_.size(); ++i) {
            built.push_back(channels_[i].entry.channel);
        }
    }
    // Detection starts once the whole batch is in channels_ as DETECTING. A channel that answers
    // at once therefore cannot complete the report while its siblings have not begun. The lock is
    // free here because onInfoDetected takes it.
    for (const auto& channel : built) {
        channel->setContentType(contentType);
        channel->detectConnectionInfo();
    }
}

// Runs after each outcome. AVAILABLE with DETECTING keeps waiting, NOT_AVAILABLE with AVAILABLE
// reports 1, and NOT_AVAILABLE throughout, or no channel, reports 0.
void P2PCEChannelMgr::reportIfGathered() {
    if (awaitingMore_ || !localReportPending_) {
        return;
    }
    bool detecting = false;
    bool available = false;
    {
        std::lock_guard<std::mutex> lock(channelsLock_);
        for (const Built& b : channels_) {
            detecting = detecting || b.entry.status == ChannelConnection_::DETECTING;
            available = available || b.entry.status == ChannelConnection_::AVAILABLE;
        }
    }
    if (!detecting) {
        reportLocal(available ? 1 : 0);
    }
}

void P2PCEChannelMgr::armReportTimeout(unsigned int seconds) {
    // Zero also switches off a deadline left by an earlier request, so it cannot expire the new
    // report.
    reportTimed_ = seconds != 0;
    if (reportTimed_) {
        const int ms = static_cast<int>(seconds * 1000);
        reportDeadline_ = P2PCENetManager::nowMs() + static_cast<uint32_t>(ms);
        netManager_->startTimer(ms, this);
    }
}

bool P2PCEChannelMgr::reportTimedOut() {
    if (!reportTimed_ || !(localReportPending_ || connectReportPending_)) {
        return false;
    }
    const int32_t left = P2PCENetManager::msUntil(reportDeadline_, P2PCENetManager::nowMs());
    // The timer can fire early because requests use it too. With a 5000 ms deadline and a firing
    // after 10 ms, 4990 ms are left and the timer is armed for those.
    if (left > 0) {
        netManager_->startTimer(left, this);
        return false;
    }
    // Uses the deadline up, so that one expiry ends one report.
    reportTimed_ = false;
    return true;
}

void P2PCEChannelMgr::reportLocal(int result) {
    if (!localReportPending_) {
        zlog_debug(kModule, __func__, "%s - onLocalConnectInfo already reported", contentText());
        return;
    }
    // Cleared before the callback, so the result goes out once. reportTimed_ may stay set;
    // reportTimedOut() ignores it while no report is pending.
    localReportPending_ = false;
    netManager_->stopTimer(this);
    zcl::call_trace::step(allocatingOnly_ ? "relay-session-answered" : "candidates-gathered", this);
    zlog_debug(kModule, __func__, "%s - Calling onLocalConnectInfo callback", contentText());
    if (IP2PCEConnectionCB* l = listener()) {
        l->onLocalConnectInfo(result, &localCandidates_);
    }
}

void P2PCEChannelMgr::onInfoDetected(int index, const P2PCEConnectInfo* info, const bool& ok) {
    const char* kind = info != nullptr ? P2PCEChannelTypeText(info->channelType) : "";
    zlog_debug(kModule, __func__,
               "result = %d, ChannelID = %d:%s:%s, Host=<%s>, Port =%d, Tid =<%s>, SessionID = "
               "<%s>\n",
               ok ? 1 : 0, index, contentText(), kind, info != nullptr ? info->host.c_str() : "",
               info != nullptr ? info->port : 0, info != nullptr ? info->tid.c_str() : "",
               info != nullptr ? info->sessionID.c_str() : "");
    {
        std::lock_guard<std::mutex> lock(channelsLock_);
        if (index < 0 || index >= static_cast<int>(channels_.size())) {
            return;
        }
        Built& b = channels_[static_cast<size_t>(index)];
        const char* text = P2PCEChannelTypeText(b.entry.info.channelType);
        // A success without info is handled as a failure, as there would be no candidate to store.
        if (!ok || info == nullptr) {
            zlog_debug(kModule, __func__, "%s - %s Setting NOT_AVAILABLE", contentText(), text);
            if (!allocatingOnly_) {
                zcl::call_trace::step(candidateStep(b.entry.info.channelType, false), this);
            }
            b.entry.status = ChannelConnection_::NOT_AVAILABLE;
        } else {
            zlog_debug(kModule, __func__, "%s - %s Setting AVAILABLE", contentText(), text);
            if (!allocatingOnly_) {
                zcl::call_trace::step(candidateStep(info->channelType, true), this);
            }
            const bool relay =
                info->channelType == PCT_RelayTcp || info->channelType == PCT_RelayUdp;
            // A relay candidate with RRT_None is kept out of the reported list, yet its channel
            // becomes AVAILABLE and can still be chosen for connecting.
            if (!relay || info->relayInfo != RRT_None) {
                size_t at = 0;
                // Finds the place by channel index, since answers come in any order. With indexes
                // 0 and 3 stored, an answer from 2 stops at position 1 and gives 0, 2, 3. Both
                // lists are inserted into at the same position and must stay parallel.
                while (at < candidateIndexes_.size() && candidateIndexes_[at] < index) {
                    ++at;
                }
                localCandidates_.insert(localCandidates_.begin() + static_cast<long>(at), *info);
                candidateIndexes_.insert(candidateIndexes_.begin() + static_cast<long>(at), index);
            }
            // The detected info replaces the one from building; startConnecting and onConnected
            // read the channel's kind from it.
            b.entry.info = *info;
            b.entry.status = ChannelConnection_::AVAILABLE;
        }
    }
    // Called after the lock is dropped: it takes channelsLock_ itself, which is not recursive, and
    // may call the listener.
    reportIfGathered();
}

void P2PCEChannelMgr::startConnecting() {
    P2PCEConnectInfoList peers;
    unsigned int timeout;
    bool useIce;
    P2PCEIceVersion_ version;
    {
        std::lock_guard<std::mutex> lock(requestLock_);
        peers = peerCandidates_;
        timeout = timeout_;
        useIce = useIce_;
        version = iceVersion_;
    }
    // Set before any channel is asked to connect, so that a result arriving during that call is
    // reported through onConnect.
    connectReportPending_ = true;
    armReportTimeout(timeout);
    zcl::call_trace::step("checks-started", this);
    for (size_t i = 0; i < peers.size(); ++i) {
        const P2PCEConnectInfo_& p = peers[i];
        zlog_debug(kModule, __func__,
                   "%s - %s remoteindex:%zu relayInfo=%d, remoteHost=%s:%d, tid=%s, sessionID=%s",
                   contentText(), P2PCEChannelTypeText(p.channelType), i,
                   static_cast<int>(p.relayInfo), p.host.c_str(), p.port, p.tid.c_str(),
                   p.sessionID.c_str());
    }
    std::vector<std::shared_ptr<P2PCEChannelBase>> chosen;
    {
        std::lock_guard<std::mutex> lock(channelsLock_);
        // Returns the lowest-indexed available channel of the kind, with a negative kind matching
        // any, or null. The caller must hold channelsLock_.
        auto firstOf = [this](int kind) -> std::shared_ptr<P2PCEChannelBase> {
            for (const Built& b : channels_) {
                if (b.entry.status == ChannelConnection_::AVAILABLE &&
                    (kind < 0 || b.entry.info.channelType == kind)) {
                    return b.entry.channel;
                }
            }
            return nullptr;
        };
        if (useIce) {
            for (const Built& b : channels_) {
                if (b.entry.status == ChannelConnection_::AVAILABLE) {
                    chosen.push_back(b.entry.channel);
                }
            }
        } else {
            // Tried from the top, stopping at the first match. If local UDP, STUN and relay TCP
            // are available but relay UDP is not, the second row matches and relay TCP is used
            // alone.
            static constexpr struct {
                int kind;
                const char* line;
            } kOrder[] = {
                {PCT_RelayUdp, "%s - ICE disabled searching for RELAY UDP channel"},
                {PCT_RelayTcp, "%s - ICE disabled searching for RELAY TCP channel"},
                {PCT_Stun, "%s - ICE disabled searching for STUN channel"},
                {-1, "%s - ICE disabled searching for ANY channel"},
            };
            for (const auto& step : kOrder) {
                zlog_debug(kModule, __func__, step.line, contentText());
                if (auto c = firstOf(step.kind)) {
                    chosen.push_back(c);
                    break;
                }
            }
        }
    }
    // Runs without the lock because onConnected takes it. If no channel was chosen, none is asked
    // and the report is left to the time-out, where one is set.
    for (const auto& channel : chosen) {
        const P2PCEConnectInfo_& own = channel->getLocalConnectInfo();
        zlog_debug(kModule, __func__, "%s - Attempting Connect %s, Host=<%s>, Port =<%d>",
                   contentText(), P2PCEChannelTypeText(own.channelType), own.host.c_str(),
                   own.port);
        channel->connect(&peers, useIce, version, timeout);
    }
}

// The index must be negative or that of a built channel. A connect result that arrives after
// close() does not publish a channel again, because closed_ is tested here.
void P2PCEChannelMgr::makeActive(int index) {
    std::lock_guard<std::mutex> lock(channelsLock_);
    activeIndex_ = index;
    activeChannel_ =
        index < 0 || closed_ ? nullptr : channels_[static_cast<size_t>(index)].entry.channel.get();
}

void P2PCEChannelMgr::onConnected(int index, const bool& ok) {
    P2PCEChannelType_ kind;
    int fallback = -1;
    {
        std::lock_guard<std::mutex> lock(channelsLock_);
        if (index < 0 || index >= static_cast<int>(channels_.size())) {
            return;
        }
        // Recorded for channels that are not active as well; this is what makes them candidates
        // for a later takeover.
        channels_[static_cast<size_t>(index)].connected = ok;
        kind = channels_[static_cast<size_t>(index)].entry.info.channelType;
        // Searches only after a failure, in rising order, so the best remaining channel is found.
        // The failed one is already marked unconnected and cannot be picked: if 1 fails while 2
        // and 3 are connected, fallback is 2.
        for (size_t i = 0; !ok && i < channels_.size(); ++i) {
            if (channels_[i].connected) {
                fallback = static_cast<int>(i);
                break;
            }
        }
    }
    const char* text = P2PCEChannelTypeText(kind);
    IP2PCEConnectionCB* l = listener();
    // Taken before makeActive changes it. The tests below, such as index != active, mean the
    // channel that was active when this result came in.
    const int active = activeIndex_.load();
    if (!ok) {
        zlog_debug(kModule, __func__, "%s - %s Connect failed", contentText(), text);
        // The failure is reported before the switch, with its last argument saying whether the
        // failed channel was the active one.
        if (l != nullptr) {
            l->channelStatus(index, kind, false, index == active);
        }
        if (index != active) {
            return;
        }
        // The failed channel carried the media: the best other connected
        // channel takes over, or none is active until one connects.
        makeActive(fallback);
        if (fallback < 0) {
            zlog_error(kModule, __func__, "%s - %s failed: no channel left", contentText(), text);
            return;
        }
        P2PCEChannelType_ to;
        {
            std::lock_guard<std::mutex> lock(channelsLock_);
            to = channels_[static_cast<size_t>(fallback)].entry.info.channelType;
        }
        zlog_debug(kModule, __func__, "%s - %s - switch to %s", contentText(), text,
                   P2PCEChannelTypeText(to));
        if (l != nullptr) {
            l->channelStatus(fallback, to, true, true);
        }
        return;
    }
    // Covers the first channel to connect, one that connects after all had failed, and a repeated
    // success of the active one.
    if (active < 0 || index == active) {
        zlog_debug(kModule, __func__, "%s - %s - Success", contentText(), text);
        zcl::call_trace::step("checks-connected", this);
        makeActive(index);
        if (!connectReportPending_) {
            zlog_debug(kModule, __func__, "%s - %s - Result already reported", contentText(), text);
            // Here index != active means that no channel was active before. A repeat from the
            // active channel is not reported again, nor is a first success after the connect
            // request had timed out, as connectedReported_ is then still false.
            if (index != active && connectedReported_ && l != nullptr) {
                // A channel again after every channel had failed.
                l->channelStatus(index, kind, true, true);
            }
            return;
        }
        // The pending flag is cleared and the time-out stopped before the listener hears of it, so
        // success and time-out cannot both be reported. onConnect comes before the first
        // successful channelStatus.
        connectReportPending_ = false;
        connectedReported_ = true;
        netManager_->stopTimer(this);
        if (l != nullptr) {
            const int connected = 1;
            l->onConnect(connected);
            l->channelStatus(index, kind, true, true);
        }
        return;
    }
    // With relay TCP active at index 3, STUN connecting at 1 takes over. The other way round, 3 is
    // reported as connected but not active and stays in reserve.
    if (index < active) {
        P2PCEChannelType_ from;
        {
            std::lock_guard<std::mutex> lock(channelsLock_);
            from = channels_[static_cast<size_t>(active)].entry.info.channelType;
        }
        zlog_debug(kModule, __func__, "%s - %s - switch to %s", contentText(),
                   P2PCEChannelTypeText(from), text);
        makeActive(index);
        if (l != nullptr) {
            l->channelStatus(index, kind, true, true);
        }
        return;
    }
    zlog_debug(kModule, __func__, "%s - %s not the active connection", contentText(), text);
    if (l != nullptr) {
        l->channelStatus(index, kind, true, false);
    }
}

void P2PCEChannelMgr::onRecvReady(int /*index*/) {}

// The index is not checked against the active channel, so data still arriving on the previous
// channel after a switch is passed up too.
void P2PCEChannelMgr::onDataRcvd(int /*index*/, char const* data, int length) {
    if (IP2PCEConnectionCB* l = listener()) {
        l->onDataRcvd(data, length);
    }
}

// Returns a copy made under the lock; position i is the channel with index i.
std::vector<int> P2PCEChannelMgr::channelStatuses() {
    std::lock_guard<std::mutex> lock(channelsLock_);
    std::vector<int> out;
    for (const Built& b : channels_) {
        out.push_back(b.entry.status);
    }
    return out;
}

// One relay descriptor may appear here as two entries, relay UDP followed by relay TCP.
std::vector<P2PCEChannelType_> P2PCEChannelMgr::channelKinds() {
    std::lock_guard<std::mutex> lock(channelsLock_);
    std::vector<P2PCEChannelType_> out;
    for (const Built& b : channels_) {
        out.push_back(b.entry.info.channelType);
    }
    return out;
}

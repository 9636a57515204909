#pragma once
// The work of one peer-to-peer connection: from the connection's channel
// list it builds the channels (local UDP, STUN, relay over UDP and over
// TCP), has each find its local candidate and reports the candidates once
// (onLocalConnectInfo); it then asks the channels to connect to the peer's
// candidates, makes the best channel that connected the active one (a
// lower index is better: a better channel that connects later takes
// over), reports the outcome (onConnect once, channelStatus for every
// result), sends data and keep-alives and passes received data up.
//
// The candidates are reported in the order of their channels.
//
// A list may come in two parts, so that the channels known first find
// their candidates while the rest is still being worked out (a stream's
// local and STUN channels while its relay session is asked): after
// expectMoreChannels, detection starts on the channels given so far and
// its report, and its time-out, wait for addChannelInfo, whose channels
// come after them, in the order they would have had in one list.
//
// Call trace: "detection-started", a "candidate-<kind>" step per candidate
// found, a "candidate-<kind>-none" step per channel that found none (a
// STUN answer that repeats the host's address among them) and
// "candidates-gathered"; a connection whose channels only
// allocate a relay session (a stream's relay allocation) marks
// "relay-session-asked" and "relay-session-answered" instead, so that the
// trace tells it apart from the stream's own gathering.
//
// When the active channel fails, the best other channel that is connected
// takes over (channelStatus reports the failure, then the new active
// channel); when there is none, no channel is active until one connects
// (reported by channelStatus when the connection had connected before).
//
// Threads: it owns one network manager, whose thread builds the channels,
// runs detection, connecting, every channel callback and every listener
// callback. The owner's requests (startLocalConnectInfo, connect) only
// store their arguments and arm the timer, due at once, that has the
// thread carry them out on its next turn. A request with a time-out
// (seconds; 0: none) rearms that timer for its deadline, and a turn that
// carries no request reports the time-out of the report still pending,
// but only once that deadline has come: a request's arming can land after
// an earlier turn already carried the request out. sendData runs on the
// sender's thread: it reads the active channel, published atomically, and
// close() waits for a send in progress before it closes the channels, so
// a send never reaches a closed channel. The listener may be replaced at
// any time (a callback already under way may still reach the old one);
// it must not call close() from inside a callback. close() may run on the
// network thread (work handed to it) or after that thread stopped: the
// releases then go out at once on the caller's thread, as the thread can
// take no work; close() never waits with a lock held.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/p2p/P2PCETypes.h"

class P2PCENetManager;

class P2PCEChannelMgr : public virtual IP2PCEChannelCBBase, public virtual P2PCETimer {
  public:
    // Starts the network thread (priority 1). Throws zcl::exception when the
    // network manager cannot be made.
    explicit P2PCEChannelMgr(IP2PCEConnectionCB* listener);
    // Ends the network thread, then releases the channels and deletes the
    // network manager.
    ~P2PCEChannelMgr() override;
    P2PCEChannelMgr(const P2PCEChannelMgr&) = delete;
    P2PCEChannelMgr& operator=(const P2PCEChannelMgr&) = delete;

    // Owner's thread.
    void setListener(IP2PCEConnectionCB* listener);
    void setContentType(int const& contentType);
    // Appends copies of the descriptors.
    void setChannelInfo(const P2PCEChannelList* list);
    // Detection with a time-out in seconds (0: none).
    void startLocalConnectInfo(unsigned int timeout);
    // The channels given so far are the first part of the list: the
    // report waits for addChannelInfo. Before startLocalConnectInfo.
    void expectMoreChannels();
    // The rest of the list (may be empty): appends copies of the
    // descriptors; once detection has started, the network thread builds
    // and detects them, and the report comes once every channel has its
    // outcome, its time-out counted from now.
    void addChannelInfo(const P2PCEChannelList* list);
    // Connecting to the peer's candidates with a time-out in seconds (0:
    // none): checks on every available channel with `useIce`, else on one
    // chosen channel (relay over UDP, relay over TCP, STUN, any).
    virtual void connect(const P2PCEConnectInfoList* remote, unsigned int timeout, bool useIce,
                         P2PCEIceVersion_ version);
    // Through the active channel: its result, or 0 without one.
    [[nodiscard]] virtual int sendData(char const* data, int length);
    // 0: data is pushed through onDataRcvd.
    [[nodiscard]] virtual int readData(char* buffer, int length);
    // The payload on every available channel.
    virtual void sendKeepAlive(char const* data, int length);
    // Has every channel release what it holds on a server (on the network
    // thread, waited for; at once where the caller is that thread, or the
    // thread has stopped), ends the network thread (joined, unless the
    // caller is that thread: it ends once the caller's work returns), then
    // closes every channel.
    void close();

    // Channels (network thread).
    void onConnected(int index, const bool& ok) override;
    void onRecvReady(int index) override;
    void onDataRcvd(int index, char const* data, int length) override;
    void onInfoDetected(int index, const P2PCEConnectInfo* info, const bool& ok) override;
    void on_timer_event() override;

    // The index of the active channel, -1 without one.
    int activeChannel() const { return activeIndex_.load(); }
    // The channels' statuses in index order (ChannelConnection_::Status).
    std::vector<int> channelStatuses();
    // The kinds of the channels built, in index order.
    std::vector<P2PCEChannelType_> channelKinds();
    // The thread of this connection.
    P2PCENetManager* networkManager() const { return netManager_.get(); }

  private:
    struct Built {
        ChannelConnection_ entry;
        bool connected = false;
    };

    // close()'s first step: every channel releases what it holds on a
    // server, on the network thread while it runs.
    void releaseChannels(const std::vector<std::shared_ptr<P2PCEChannelBase>>& all);
    // The descriptors given so far, whether more are awaited
    // (awaitingMore_), and the detection's time-out.
    unsigned int takeDescriptors(P2PCEChannelList& descriptors);
    void startDetection();
    // The rest of the list came after detection started (network thread).
    void detectRest();
    // Builds the descriptors not yet built and has each new channel detect.
    void detectNew(const P2PCEChannelList& descriptors);
    // Reports the candidates once no channel is detecting and no part of
    // the list is awaited.
    void reportIfGathered();
    void startConnecting();
    void buildChannel(const P2PCEChannel_& descriptor, P2PCEConnectInfo_ candidate, int kind,
                      int transport);
    void reportLocal(int result);
    // Arms the timer for the time-out of the report now pending (none for 0).
    void armReportTimeout(unsigned int seconds);
    // Whether the deadline of the pending report has come; before it, the
    // timer is armed again for the rest.
    bool reportTimedOut();
    void makeActive(int index);
    const char* contentText() const;
    IP2PCEConnectionCB* listener() const { return listener_.load(); }

    std::atomic<IP2PCEConnectionCB*> listener_;
    std::atomic<int> activeIndex_{-1};
    std::atomic<P2PCEChannelBase*> activeChannel_{nullptr};
    std::atomic<int> sendsInFlight_{0};
    std::atomic<bool> closed_{false};

    // Built on the network thread; read by keep-alives on the owner's.
    std::mutex channelsLock_;
    std::vector<Built> channels_;

    // In the order of their channels (so the first relay candidate is the
    // best relay channel's, whatever channel answered first), with the
    // index of each.
    P2PCEConnectInfoList localCandidates_;
    std::vector<int> candidateIndexes_;
    bool localReportPending_ = false;
    bool awaitingMore_ = false;    // the rest of the list is still to come
    size_t builtDescriptors_ = 0;  // descriptors that have their channels
    bool allocatingOnly_ = false;  // every channel allocates a relay session
    bool connectReportPending_ = false;
    bool connectedReported_ = false;  // onConnect(1) was given
    bool reportTimed_ = false;        // the pending report has a deadline
    uint32_t reportDeadline_ = 0;     // P2PCENetManager::nowMs()

    // The owner's requests, taken on the network thread.
    std::mutex requestLock_;
    P2PCEChannelList descriptors_;
    std::atomic<int> contentType_{0};
    unsigned int timeout_ = 0;
    bool startRequested_ = false;
    bool connectRequested_ = false;
    bool moreExpected_ = false;
    bool addRequested_ = false;
    P2PCEConnectInfoList peerCandidates_;
    P2PCEIceVersion_ iceVersion_ = ICE_VERSION_1;
    bool useIce_ = false;

    std::unique_ptr<P2PCENetManager> netManager_;
};

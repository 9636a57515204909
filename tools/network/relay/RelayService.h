#pragma once
// The media relay and the bandwidth-test server of the network stand-in,
// on 127.0.0.1:
//
// - Relay (UDP): OpenSession opens a session and answers its SESSION-ID;
//   Associate joins a session by its id; SendRequest names a peer address
//   for the sender's session (its re-connect form 0xFFFF does the same and
//   is not answered); ReleaseSession, from a member of the session its
//   SESSION-ID names and with the very token that member opened or joined
//   it with, ends that session when the member opened it and otherwise
//   takes the member out of it (not answered; any other release is refused,
//   counted and changes nothing: a datagram's source address alone proves
//   nothing). Every request must carry one of the configured relay
//   tokens or a user's token made with one and not expired
//   (NetworkRelayToken.h); a request without one is refused with
//   ERROR-CODE 4/01. A
//   datagram that is not a request is media: from a member of a session it
//   goes to the other members and to the session's peer address; from a
//   peer address, to the first member of the session that named it last.
//   Anything else is dropped. Answers have the request's type with 0x0100
//   set (errors 0x0110) and its transaction id.
// - Members are the addresses (or TCP connections) that opened or joined a
//   session with a valid token; each belongs to one session at a time (a
//   member that opens or joins another leaves the one before), and a
//   session has at most RelaySettings::membersPerSession of them, so one
//   datagram is never sent to an address more than once. A session idle for
//   sessionIdleLimit (no request and no media) ends. At most
//   sessionsPerToken sessions are open at a time with one configured token
//   (with its users' tokens included), at most sessionsPerUser opened with
//   one user's tokens, and at most sessionsPerAddress opened from one IP
//   address (the opener's, of a datagram or of a TCP connection); more are
//   refused 4/86. The token's bound is checked first and refuses outright;
//   only when the user's or the address's bound alone stands in the way,
//   one session that is the user's and the address's (as many of the two
//   as are at their bound) and has carried nothing for sessionReclaimIdle
//   ends, the quietest, and the new one is opened (a session its clients
//   left without releasing it outlives their call): at most one session
//   ends for one request, and none for a request that is refused.
// - Relay (TCP): the same requests and sessions on a TCP port, plus
//   Allocate, answered with MAPPED-ADDRESS 127.0.0.1 and the relay's UDP
//   port. Requests and answers travel bare; after a successful OpenSession,
//   Associate or SendRequest the connection carries frames of a 4-byte
//   big-endian length and a payload (media, or the re-connect request). A
//   session's members may be datagram senders and TCP connections at once;
//   media goes to each in its own form. A connection that sends a frame of
//   length 0 or over 5,116 bytes, or anything but a request before it is
//   framed, is closed. Nothing waits on a connection: what it does not take
//   waits in its own queue of at most streamQueueLimit bytes, and media past
//   that is dropped for that connection alone. A connection that was never
//   in a session is closed streamSetupLimit after it was accepted; one that
//   was in a session and is in none any more (it released it, or its
//   session ended) has left and is closed at once. At most
//   streamConnections are open, and no more than
//   the relay's share of the process's descriptors (NetworkDescriptors.h):
//   past that, or when accepting fails for want of a descriptor, the relay
//   stops accepting until a connection closes (or a moment later), and
//   newcomers wait in the backlog.
// - Bandwidth test (TCP): reads one 0x900C upload of N units of 1,024
//   bytes, timing it (the process clock) from its header to its last byte,
//   and answers with the two timestamps (TIMESTAMP-A, TIMESTAMP-B) and
//   N × 1,024 − 24 bytes of filler. With a rate, neither direction is
//   faster than it: the upload counts as over no earlier than its time at
//   the rate, and the answer's last unit leaves no earlier than that. Up to
//   bandwidthConnections tests run at once, each on a thread of its own; a
//   connection that sends or takes nothing for bandwidthIdleLimit is closed.
//
// It misbehaves on request (setFault): silence (requests and uploads go
// unanswered), truncated answers (half of each answer; the bandwidth
// answer then ends the connection) or refused tokens (every request is
// refused). Tokens are never logged, and session ids only masked.
//
// Threads: start() and stop() on the caller's thread; the UDP relay, the
// TCP relay and the bandwidth test's listener each have a thread, and each
// bandwidth test one more; the fault and the counters may be used from any
// thread. Session expiry follows os::Clock::shared().
//
// Options: --relay-port N, --relay-tcp-port N, --bandwidth-port N (0: any
// free port),
// --relay-token-file PATH (the tokens it accepts, one a line, in a file
// that only its owner may read or write), --bandwidth-rate KBPS.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "tools/network/common/NetworkRelayToken.h"
#include "tools/network/common/NetworkService.h"

namespace network {

struct RelayRequest;

enum class RelayFault { None, Silent, Truncated, RefuseTokens };

struct RelaySettings {
    int relayPort = 0;
    int relayTcpPort = 0;
    int bandwidthPort = 0;
    std::vector<std::string> tokens;
    // Kilobits per second of the bandwidth test's two directions; 0 for
    // as fast as the connection goes.
    unsigned int bandwidthRateKbps = 0;
    // Lets time pass at the rate (default: waits on the process clock).
    std::function<void(os::Duration)> pace;
    // The bounds that keep one client from taking the relay for itself.
    size_t sessionsPerToken = 1000;
    size_t sessionsPerUser = 16;
    size_t sessionsPerAddress = 32;
    size_t membersPerSession = 4;
    os::Duration sessionIdleLimit = std::chrono::minutes(2);
    // At the bound of a user's or an address's sessions, the quietest of
    // them that has carried nothing for this long ends to make room.
    os::Duration sessionReclaimIdle = std::chrono::seconds(2);
    size_t streamQueueLimit = 256 * 1024;
    size_t streamConnections = 1024;
    os::Duration streamSetupLimit = std::chrono::seconds(10);
    size_t bandwidthConnections = 8;
    std::chrono::milliseconds bandwidthIdleLimit = std::chrono::seconds(10);
};

class RelayService : public NetworkService {
  public:
    static NetworkServiceEntry entry();

    RelayService(NetworkLog* log, RelaySettings settings);
    ~RelayService() override;

    [[nodiscard]] bool start(std::string* error) override;
    void stop() override;
    std::vector<std::string> endpoints() const override;

    int relayPort() const { return relayPort_; }
    int relayTcpPort() const { return relayTcpPort_; }
    // Closes every TCP relay connection now (their members leave their
    // sessions): a relay path that dies.
    void closeStreams();
    int bandwidthPort() const { return bandwidthPort_; }
    void setFault(RelayFault fault) { fault_ = fault; }
    // Set-up requests of `type` received (answered or not).
    int requestCount(uint16_t type) const;
    // ReleaseSession requests refused (bad token, no such session, not
    // from a member, or not with the member's own token).
    long refusedReleases() const { return refusedReleases_.load(); }
    // Sessions open now, TCP relay connections open now, and media frames a
    // slow TCP member missed.
    size_t sessionCount() const;
    size_t streamCount() const;
    long droppedFrames() const { return droppedFrames_.load(); }
    // Media datagrams and frames the relay has passed on, counted once per
    // receiver; logged when the relay stops.
    long relayedPackets() const { return relayedPackets_.load(); }
    // Uploads of the bandwidth test received whole, and the last one's
    // byte count (header included).
    int uploads() const { return uploads_.load(); }
    long lastUploadBytes() const { return lastUploadBytes_.load(); }

    // How long the TCP relay's thread blocks in poll(), in milliseconds (-1:
    // until a descriptor wakes it): until the next connection in no session
    // comes due, and while accepting is paused for want of a descriptor,
    // until the pause ends. An idle relay never wakes on a tick.
    static int streamPollMillis(const os::Clock& clock, os::MonoTime nextSweep,
                                os::MonoTime acceptAgainAt, bool acceptPaused);

  private:
    struct Session {
        std::string id;
        // The configured token it was opened with, and the user of the
        // opener's token ("" for a configured token itself).
        std::string token;
        std::string user;
        // The opener's IP address (host order), and the opener.
        uint32_t address = 0;
        uint64_t opener = 0;
        std::vector<uint64_t> members;
        // The token each member opened or joined it with (a secret: never
        // logged); its release is taken with that token alone.
        std::map<uint64_t, std::string> memberTokens;
        uint64_t peer = 0;
        os::MonoTime lastActive;
    };
    // One TCP relay connection; its member key has kStreamBit set. Its
    // socket never blocks: what it does not take waits in `outbound`.
    struct Stream {
        int fd = -1;
        uint64_t key = 0;
        // The peer's IP address (host order).
        uint32_t address = 0;
        // When it was accepted (the serving thread's own), and whether it
        // has been in a session since (set under mutex_ as it joins one).
        os::MonoTime acceptedAt;
        std::atomic<bool> joined{false};
        std::string inbound;
        bool framed = false;
        std::mutex writeLock;
        std::string outbound;
    };
    struct BandwidthRun {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void serveRelay();
    void serveBandwidth();
    void relayDatagram(const std::string& bytes, uint64_t from);
    // A set-up request with a valid token of `holder`, under mutex_.
    void serveRequest(const RelayRequest& request, const RelayTokenHolder& holder,
                      const std::string& transaction, uint64_t from);
    // Opens a session for `from` with `token` (of `holder`) when the token,
    // its user and the address have room; the error number of the refusal
    // otherwise. Under mutex_.
    int openSession(const RelayTokenHolder& holder, const std::string& token, uint64_t from,
                    std::string* id);
    // A ReleaseSession of `session` from `from` with `token`; under mutex_.
    void releaseSession(Session& session, uint64_t from, const std::string& token);
    // A release that changes nothing: logged (why) and counted.
    void refuseRelease(const char* why);
    // The IP address of a member: a datagram sender's or a stream's peer.
    uint32_t ipOf(uint64_t member);
    void answer(uint64_t to, uint16_t type, const std::string& transaction,
                const std::string& sessionId, int errorClass, int errorNumber);
    void forward(const std::string& bytes, uint64_t from);
    // Session bookkeeping, under mutex_.
    void join(Session& session, uint64_t member, const std::string& token);
    void leave(uint64_t member);
    void endSession(const std::string& id);
    // Ends the session `mine` takes that has been quiet longest, if quiet
    // for sessionReclaimIdle; false when there is none. Under mutex_.
    template <class Mine>
    bool reclaimIdleSession(Mine&& mine);
    void expireIdleSessions();
    // A datagram, or bytes on a stream (framed once the stream is).
    void sendTo(uint64_t to, const char* data, size_t length);
    void serveStreams();
    // Accepts a TCP relay connection; false when out of descriptors.
    bool acceptStream();
    // Closes the connections never in a session past streamSetupLimit, when
    // one is due, and those that left their session, when one has; sets
    // nextStreamSweep_.
    void closeUnjoinedStreams();
    // Wakes the TCP relay's thread when `member`, a connection, has left its
    // session, so that it is closed; under mutex_.
    void noteStreamLeft(uint64_t member);
    // Marks `member`, a connection, as having been in a session; under mutex_.
    void noteStreamJoined(uint64_t member);
    // Takes a connection on after poll() reported `events` for it.
    void serveStream(const std::shared_ptr<Stream>& stream, short events,
                     std::vector<char>& buffer);
    // Takes the whole messages or frames off a stream's inbound bytes;
    // false when the stream is to be closed.
    bool streamBytes(const std::shared_ptr<Stream>& stream);
    void dropStream(uint64_t key);
    static bool isStream(uint64_t key);
    std::shared_ptr<Stream> findStream(uint64_t key);
    void sendOnStream(uint64_t key, const char* data, size_t length);
    // A bare answer on a stream; with `framed` later bytes go in frames
    // (set under the stream's write lock, so no media slips in between).
    void sendSetupOnStream(uint64_t key, const char* data, size_t length, bool framed);
    // Sends what the stream can take now and queues the rest (media only
    // while the queue has room); under the stream's write lock.
    void queueOnStream(Stream& stream, std::string bytes, bool isMedia);
    // Sends what waits for a stream; false when the connection failed.
    bool flushStream(Stream& stream);
    void answerAllocate(uint64_t to, const std::string& transaction);
    void bandwidthTest(int connection);
    // Whose the token is, when the relay takes it now.
    std::optional<RelayTokenHolder> holderOf(const std::string& token) const;
    void note(const std::string& text);

    NetworkLog* log_;
    RelaySettings settings_;
    int relayPort_ = 0;
    int relayTcpPort_ = 0;
    int bandwidthPort_ = 0;
    int udp_ = -1;
    int tcp_ = -1;
    int streamListener_ = -1;
    int wake_[2] = {-1, -1};
    // Wakes the TCP relay's thread when a queue has bytes to send.
    int flush_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::atomic<RelayFault> fault_{RelayFault::None};
    std::thread relayThread_;
    std::thread bandwidthThread_;
    std::thread streamThread_;

    mutable std::mutex mutex_;
    std::map<std::string, Session> sessions_;
    // Which session each member is in, and the session each peer address
    // was named by last.
    std::map<uint64_t, std::string> memberOf_;
    std::map<uint64_t, std::string> peerOf_;
    std::map<std::string, size_t> sessionsOfToken_;
    std::map<std::string, size_t> sessionsOfUser_;
    std::map<uint32_t, size_t> sessionsOfAddress_;
    os::MonoTime lastSweep_;
    std::map<uint16_t, int> requests_;
    std::atomic<long> droppedFrames_{0};
    std::atomic<long> relayedPackets_{0};
    std::atomic<long> refusedReleases_{0};
    std::mutex bandwidthLock_;
    std::vector<std::unique_ptr<BandwidthRun>> bandwidthRuns_;
    // The streams, under their own lock (taken after mutex_ when both are).
    mutable std::mutex streamsLock_;
    std::map<uint64_t, std::shared_ptr<Stream>> streams_;
    uint64_t nextStream_ = 1;
    // The serving thread's: the bound of connections, and when accepting
    // may be tried again after it failed for want of a descriptor.
    size_t streamBound_ = 0;
    os::MonoTime acceptAgainAt_;
    // When the next connection in no session comes due (max: none is).
    os::MonoTime nextStreamSweep_ = os::MonoTime::max();
    std::atomic<bool> streamLeftSession_{false};
    std::atomic<int> uploads_{0};
    std::atomic<long> lastUploadBytes_{0};
};

}  // namespace network

// The TCP side of the media relay: connections, their bare set-up requests
// and their frames.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/p2p/ZTurn.h"
#include "tools/network/common/NetworkDescriptors.h"
#include "tools/network/relay/RelayService.h"
#include "tools/network/relay/RelayServiceRequest.h"

namespace network {

namespace {

// Set in the key of each TCP connection, so that isStream can tell it from a datagram member by
// the key alone.
constexpr uint64_t kStreamBit = 1ull << 63;
constexpr size_t kFrameHeader = 4;
// Applies to frames in both directions; with its header the largest frame takes 5120 bytes.
constexpr size_t kMaxPayload = 5116;
constexpr size_t kReadSize = 8192;
// How long accepting waits after it failed for want of a descriptor.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Stands for no sweep being due; streamPollMillis turns it into a wait without a timeout.
constexpr os::MonoTime kNever = os::MonoTime::max();

// Sends what the socket takes now; the count sent, or -1 when the
// connection failed.
ssize_t sendSome(int fd, const char* data, size_t length) {
    // A full socket counts as 0 bytes sent, so callers treat it like any partial send.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    for (;;) {
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

}  // namespace

bool RelayService::isStream(uint64_t key) {
    return (key & kStreamBit) != 0;
}

// The returned pointer keeps the Stream alive after dropStream erases it. The lock is released on
// return, so callers take writeLock without holding streamsLock_; serveStreams nests them the
// other way round, streamsLock_ first.
std::shared_ptr<RelayService::Stream> RelayService::findStream(uint64_t key) {
    std::lock_guard<std::mutex> lock(streamsLock_);
    const auto found = streams_.find(key);
    return found == streams_.end() ? nullptr : found->second;
}

// The answer itself goes out bare, and framing starts with whatever follows it. Both happen under
// one hold of writeLock, so no other send can slip between them. Framing is never turned off again
// here.
void RelayService::sendSetupOnStream(uint64_t key, const char* data, size_t length, bool framed) {
    if (const std::shared_ptr<Stream> stream = findStream(key)) {
        std::lock_guard<std::mutex> lock(stream->writeLock);
        queueOnStream(*stream, std::string(data, length), false);
        stream->framed = stream->framed || framed;
    }
}

void RelayService::sendOnStream(uint64_t key, const char* data, size_t length) {
    const std::shared_ptr<Stream> stream = findStream(key);
    if (!stream) {
        return;
    }
    std::lock_guard<std::mutex> lock(stream->writeLock);
    if (!stream->framed) {
        queueOnStream(*stream, std::string(data, length), false);
        return;
    }
    // An empty or oversized payload is dropped silently; streamBytes holds inbound frames to the
    // same bounds.
    if (length == 0 || length > kMaxPayload) {
        return;
    }
    char header[kFrameHeader];
    ZTurn::Instance().Encode32(header, static_cast<unsigned int>(length));
    std::string frame(header, kFrameHeader);
    frame.append(data, length);
    queueOnStream(*stream, std::move(frame), true);
}

// The caller holds writeLock. A negative fd means dropStream has already closed the connection.
// Media is dropped only as whole frames, so the peer's framing stays intact: with a limit of 10000
// and 8000 bytes waiting, 2000 more are kept and 3000 are dropped. Set-up bytes ignore the limit.
void RelayService::queueOnStream(Stream& stream, std::string bytes, bool isMedia) {
    if (stream.fd < 0) {
        return;
    }
    // Sending directly while bytes wait would put new data in the middle of an unfinished frame.
    if (!stream.outbound.empty()) {
        // Behind what waits already: media only while there is room.
        if (isMedia && stream.outbound.size() + bytes.size() > settings_.streamQueueLimit) {
            ++droppedFrames_;
            return;
        }
        stream.outbound += bytes;
        return;
    }
    const ssize_t sent = sendSome(stream.fd, bytes.data(), bytes.size());
    if (sent < 0 || static_cast<size_t>(sent) == bytes.size()) {
        return;  // a failed connection is dropped by the reading side
    }
    // The rest of a partly sent message must follow whatever the limit, as the peer already has
    // its start: 1000 sent of 3000 leaves 2000 waiting.
    stream.outbound.assign(bytes, static_cast<size_t>(sent), std::string::npos);
    // The TCP relay's thread now watches the connection for room.
    const char byte = 1;
    (void)!write(flush_[1], &byte, 1);
}

// False means the connection failed and the caller must drop it. After a partial send the
// remainder stays queued, and serveStreams keeps asking for POLLOUT until it is gone.
bool RelayService::flushStream(Stream& stream) {
    std::lock_guard<std::mutex> lock(stream.writeLock);
    if (stream.outbound.empty()) {
        return true;
    }
    const ssize_t sent = sendSome(stream.fd, stream.outbound.data(), stream.outbound.size());
    if (sent < 0) {
        return false;
    }
    stream.outbound.erase(0, static_cast<size_t>(sent));
    return true;
}

void RelayService::answerAllocate(uint64_t to, const std::string& transaction) {
    ZTurnMessage m;
    m.clear();
    m.type = static_cast<uint16_t>(zturn::AllocateMsg | 0x0100);
    // The transaction must hold at least as many bytes as the message's id field, since the copy
    // does not check.
    std::memcpy(m.transactionId, transaction.data(), sizeof m.transactionId);
    m.hasMappedAddress = true;
    m.mappedAddress.family = 1;
    m.mappedAddress.address = INADDR_LOOPBACK;
    m.mappedAddress.port = static_cast<uint16_t>(relayPort_);
    char buffer[zturn::RequestBufferSize];
    unsigned int n = ZTurn::Instance().EncodeZTurnMessage(m, buffer, sizeof buffer);
    // The fault sends only the first half of the encoded answer, 20 bytes of 40 for example.
    if (fault_ == RelayFault::Truncated) {
        n /= 2;
    }
    sendTo(to, buffer, n);
}

// Takes complete messages off the front of inbound until the rest is too short, then returns true
// to wait for more; false tells the caller to drop the connection. No lock covers inbound here, so
// it must stay with the serving thread.
bool RelayService::streamBytes(const std::shared_ptr<Stream>& stream) {
    for (;;) {
        std::string& in = stream->inbound;
        bool framed;
        {
            // Read afresh for each message, because sendSetupOnStream can switch to frames between
            // two messages of one read. The lock is let go before relayDatagram, since a send on
            // this stream takes it too.
            std::lock_guard<std::mutex> lock(stream->writeLock);
            framed = stream->framed;
        }
        std::string message;
        if (framed) {
            if (in.size() < kFrameHeader) {
                return true;
            }
            const size_t length = zturnRead32(in.data());
            // Judged as soon as the header is in: a length of 5116 waits for 5120 bytes in all,
            // while 5117 closes the connection at once.
            if (length == 0 || length > kMaxPayload) {
                note("closed a relay connection: bad frame length " + std::to_string(length));
                return false;
            }
            if (in.size() < kFrameHeader + length) {
                return true;
            }
            message = in.substr(kFrameHeader, length);
            in.erase(0, kFrameHeader + length);
        } else {
            if (in.size() < zturn::HeaderSize) {
                return true;
            }
            const size_t length = zturn::HeaderSize + zturnRead16(in.data() + 2);
            if (in.size() < length) {
                return true;
            }
            message = in.substr(0, length);
            in.erase(0, length);
            // The parse is only a gate here; its result is discarded and the raw message is passed
            // on.
            if (!readRelayRequest(message)) {
                note("closed a relay connection: not a request before set-up");
                return false;
            }
        }
        relayDatagram(message, stream->key);
    }
}

// The key leaves its session first, then the map, and only then is the descriptor closed. The
// three locks are taken one after another, never nested. A second call for the same key finds
// nothing in the map and returns before the close.
void RelayService::dropStream(uint64_t key) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        leave(key);
    }
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard<std::mutex> lock(streamsLock_);
        const auto found = streams_.find(key);
        if (found == streams_.end()) {
            return;
        }
        stream = found->second;
        streams_.erase(found);
    }
    // Clearing fd under writeLock keeps a sender that still holds the Stream from writing to a
    // descriptor number that has since been reused.
    std::lock_guard<std::mutex> lock(stream->writeLock);
    close(stream->fd);
    stream->fd = -1;
    // A descriptor is free again.
    acceptAgainAt_ = os::MonoTime{};
}

// Shuts down without closing, which leaves the descriptors to dropStream. Those found in the map
// are still open, because dropStream erases under this lock before it closes.
void RelayService::closeStreams() {
    std::lock_guard<std::mutex> lock(streamsLock_);
    for (const auto& entry : streams_) {
        // The serving thread sees the end and drops the connection.
        ::shutdown(entry.second->fd, SHUT_RDWR);
    }
}

size_t RelayService::streamCount() const {
    std::lock_guard<std::mutex> lock(streamsLock_);
    return streams_.size();
}

// False means only that descriptors ran out, which makes serveStreams pause. Any other failure
// returns true, and the next poll simply tries again.
bool RelayService::acceptStream() {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const int fd =
        accept4(streamListener_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
    if (fd < 0) {
        return !outOfDescriptors(errno);
    }
    const int on = 1;
    // Small frames go out at once instead of waiting to be merged with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto stream = std::make_shared<Stream>();
    stream->fd = fd;
    stream->address = ntohl(from.sin_addr.s_addr);
    stream->acceptedAt = os::Clock::shared().now();
    // Without this a sweep time of kNever would stay in place, and nothing would wake the loop
    // when the set-up time runs out.
    nextStreamSweep_ = std::min(nextStreamSweep_, stream->acceptedAt + settings_.streamSetupLimit);
    std::lock_guard<std::mutex> lock(streamsLock_);
    stream->key = kStreamBit | nextStream_++;
    streams_[stream->key] = stream;
    return true;
}

// Runs at the start of each pass of serveStreams and returns early unless a deadline has passed or
// a connection has left its session. With a set-up limit of 10 s, a connection accepted at 100 s
// and never joined sets the next sweep to 110 s and is closed then.
void RelayService::closeUnjoinedStreams() {
    const os::MonoTime now = os::Clock::shared().now();
    // Cleared before the sessions are looked at, so a departure during the sweep raises it again
    // for the next pass.
    const bool left = streamLeftSession_.exchange(false);
    if (now < nextStreamSweep_ && !left) {
        return;
    }
    std::vector<std::shared_ptr<Stream>> open;
    {
        std::lock_guard<std::mutex> lock(streamsLock_);
        for (const auto& entry : streams_) {
            open.push_back(entry.second);
        }
    }
    // A connection that was in a session and is in none has left it (its
    // release, or its session's end): it is done, as a datagram member
    // that left is. One never in a session has its time to set one up.
    std::vector<uint64_t> late;
    std::vector<uint64_t> gone;
    os::MonoTime next = kNever;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& stream : open) {
            if (memberOf_.count(stream->key) != 0) {
                continue;
            }
            const os::MonoTime due = stream->acceptedAt + settings_.streamSetupLimit;
            // Tested before the age, so a connection that left its session goes at once, even
            // within its set-up time.
            if (stream->joined) {
                gone.push_back(stream->key);
            } else if (now >= due) {
                late.push_back(stream->key);
            } else {
                next = std::min(next, due);
            }
        }
    }
    nextStreamSweep_ = next;
    const auto drop = [this](const std::vector<uint64_t>& keys, const char* why) {
        for (uint64_t key : keys) {
            dropStream(key);
        }
        if (!keys.empty()) {
            note("closed " + std::to_string(keys.size()) + " relay connections " + why);
        }
    };
    // Dropping waits until mutex_ is released, because dropStream locks it itself.
    drop(late, "in no session");
    drop(gone, "that left their sessions");
}

int RelayService::streamPollMillis(const os::Clock& clock, os::MonoTime nextSweep,
                                   os::MonoTime acceptAgainAt, bool acceptPaused) {
    os::MonoTime due = nextSweep;
    // The accept time counts only during a pause; otherwise a time long past would make each wait
    // zero and the loop would spin.
    if (acceptPaused) {
        due = std::min(due, acceptAgainAt);
    }
    if (due == kNever) {
        return -1;
    }
    const os::Duration wait = clock.blockingWait(due - clock.now());
    // Rounded up so the wait does not end just short of the deadline: 0.4 ms becomes 1, not 0. The
    // clamp turns a passed deadline into 0 and keeps long waits within an int.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<int64_t>(ms, 0, 1000000000));
}

void RelayService::noteStreamJoined(uint64_t member) {
    if (const std::shared_ptr<Stream> stream = isStream(member) ? findStream(member) : nullptr) {
        stream->joined = true;
    }
}

// Only raises a flag and wakes the serving thread, which does the closing. The flag is set before
// the write, so the woken thread finds it.
void RelayService::noteStreamLeft(uint64_t member) {
    if (!isStream(member)) {
        return;
    }
    streamLeftSession_ = true;
    const char byte = 1;
    (void)!write(flush_[1], &byte, 1);
}

// Runs until running_ clears, wake_ becomes readable or poll fails for anything but an
// interruption. The connection bound is worked out once, at the start.
void RelayService::serveStreams() {
    std::vector<char> buffer(kReadSize);
    streamBound_ = std::min(settings_.streamConnections, descriptorShare(kRelayDescriptorShare));
    while (running_) {
        closeUnjoinedStreams();
        // Past its bound, or out of descriptors, the listener waits: for a
        // connection to close (this thread's own doing), or for the pause.
        const bool outOfDescriptors = os::Clock::shared().now() < acceptAgainAt_;
        const bool accepting = streamCount() < streamBound_ && !outOfDescriptors;
        std::vector<std::shared_ptr<Stream>> open;
        // The three fixed entries keep their places even when the listener is off, since poll
        // ignores a descriptor of -1. Leaving a waiting listener in would make poll return at
        // once, over and over.
        std::vector<pollfd> entries = {{wake_[0], POLLIN, 0},
                                       {accepting ? streamListener_ : -1, POLLIN, 0},
                                       {flush_[0], POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(streamsLock_);
            for (const auto& entry : streams_) {
                open.push_back(entry.second);
                std::lock_guard<std::mutex> writing(entry.second->writeLock);
                // POLLOUT is asked for only while bytes wait, as an idle socket is nearly always
                // writable and would end each wait.
                const short events = entry.second->outbound.empty() ? POLLIN : POLLIN | POLLOUT;
                entries.push_back({entry.second->fd, events, 0});
            }
        }
        // Nothing is looked at on a tick: the wait ends on a descriptor, on
        // the next connection in no session coming due, or on the pause.
        const int waitMs = streamPollMillis(os::Clock::shared(), nextStreamSweep_, acceptAgainAt_,
                                            outOfDescriptors);
        if (poll(entries.data(), entries.size(), waitMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((entries[0].revents & POLLIN) != 0 || !running_) {
            return;
        }
        // Many wake-ups can be emptied together, because the next pass looks at the leave flag and
        // every queue afresh.
        if ((entries[2].revents & POLLIN) != 0) {
            char drained[64];
            while (read(flush_[0], drained, sizeof drained) > 0) {
            }
        }
        // Takes one connection a pass; poll reports the others again. A drop further down resets
        // acceptAgainAt_ and so cuts the pause short.
        if ((entries[1].revents & POLLIN) != 0 && !acceptStream()) {
            acceptAgainAt_ = os::Clock::shared().now() + kAcceptPause;
        }
        // Connection i sits at entry i + 3, as both lists were filled in the same loop; one
        // accepted just now waits for the next pass.
        for (size_t i = 0; i < open.size(); ++i) {
            serveStream(open[i], entries[i + 3].revents, buffer);
        }
    }
}

void RelayService::serveStream(const std::shared_ptr<Stream>& stream, short events,
                               std::vector<char>& buffer) {
    if (events == 0) {
        return;
    }
    if ((events & POLLOUT) != 0 && !flushStream(*stream)) {
        dropStream(stream->key);
        return;
    }
    // A hang-up or error also goes on to recv, which hands over data still unread before it
    // reports the end.
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return;
    }
    // One read of at most 8192 bytes a pass keeps a busy connection from holding up the others;
    // poll reports what remains.
    const ssize_t n = recv(stream->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        dropStream(stream->key);
        return;
    }
    stream->inbound.append(buffer.data(), static_cast<size_t>(n));
    if (!streamBytes(stream)) {
        dropStream(stream->key);
    }
}

}  // namespace network

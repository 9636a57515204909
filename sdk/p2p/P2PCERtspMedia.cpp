/*
 * Carries a relay session over one TCP stream: the set-up request goes out once the socket reports
 * that it is connected, and received media bytes gather in ring_ until they can be cut into frames
 * for the owner. allocate() or connect() starts the connection, and openSessionMode_ decides which
 * request EV_CONNECTED sends. Outgoing bytes share one pending tail under sendLock_, emptied by
 * the next send or by EV_WRITABLE, so that frames stay whole and in order. Connection and framing
 * failures meet in processConnectFailure(), which reports once.
 */
#include "sdk/p2p/P2PCERtspMedia.h"

#include <cstdlib>
#include <cstring>

#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/P2PCEProxySocket.h"
#include "sdk/p2p/ZTurn.h"
#include "sdk/zcl/log/zlog.h"

using namespace znet::socket;

// pending_ points into the buffer that pendingHolder_ owns. Members are initialised in the order
// the class declares them, so pendingHolder_ has to stay declared ahead of pending_.
P2PCERtspMedia::P2PCERtspMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase* channelCallback,
                               const P2PCEConnectInfo_& session, P2PString token,
                               const unsigned short& serverPort, const unsigned int& contentType,
                               P2PCENetManager* netManager, const P2PCEChannel_& channel)
    : P2PCERelayMedia(owner, session, std::move(token), channelCallback, contentType, netManager,
                      channel),
      serverPort_(serverPort),
      pendingHolder_(std::calloc(1, kMaxFrame)),
      pending_(static_cast<char*>(pendingHolder_.get())),
      frames_(kMaxFrame, 0) {
    // Has to come first, since the socket is created with serviceName_.
    buildServiceName();
    socket_ = P2PCEProxySocket(channel_.proxy, this, netManager_, serviceName_.c_str());
}

P2PCERtspMedia::~P2PCERtspMedia() = default;

void P2PCERtspMedia::connectToRelay(const char* what) {
    P2PCESocketImp_NSPR::createNetAddr(session_.host, serverPort_, relayAddress_);
    zlog_debug(serviceName_.c_str(), what, "Connecting to %s:%d", session_.host.c_str(),
               serverPort_);
    // An address of 0 counts as unresolved. ok then enters the socket's connect() already false,
    // and the one test below covers both this case and a connect that could not start.
    bool ok = relayAddress_.ip != 0;
    socket_->connect(relayAddress_, true, ok, INTERVAL_NO_TIMEOUT);
    if (!ok) {
        zlog_error(serviceName_.c_str(), what, " failed to %s:%d", session_.host.c_str(),
                   serverPort_);
        processConnectFailure();
        return;
    }
    // The notice is armed before the manager starts on the socket, so that it is in place for the
    // first event.
    socket_->armConnectedNotice();
    if (netManager_ != nullptr) {
        netManager_->startProcessing(socket_.get());
    }
}

void P2PCERtspMedia::allocate() {
    state_ = ALLOCATING;
    // Set before connecting: EV_CONNECTED reads it to choose openSession() over assocSession(),
    // and a later connect() reads it to know that the socket is already in use.
    openSessionMode_ = true;
    connectToRelay(__func__);
}

// Without an earlier allocate() this opens the connection, and the Associate follows on
// EV_CONNECTED. After allocate(), a candidate marked RRT_RemoteAssociate is sent at once, provided
// remoteGiven() accepts it; otherwise nothing is sent and the session just counts as established.
// A null remote keeps the remoteAssociate_ stored earlier.
void P2PCERtspMedia::connect(P2PCEConnectInfo_* remote) {
    // Set ahead of the connection attempt, so that a failure inside connectToRelay() is already
    // raised as REMOTE_ASSOCIATE_FAILURE.
    connectRequested_ = true;
    if (remote != nullptr) {
        remoteAssociate_ = *remote;
    }
    if (!openSessionMode_) {
        connectToRelay(__func__);
        return;
    }
    if (remoteAssociate_.relayInfo == RRT_RemoteAssociate) {
        if (!remoteGiven(remote)) {
            return;
        }
        zlog_debug(serviceName_.c_str(), __func__, "Sending remoteAssociate message");
        remoteAssocSession();
        return;
    }
    zlog_debug(serviceName_.c_str(), __func__, "Relay already connected");
    established_ = true;
}

void P2PCERtspMedia::close() {
    zlog_debug(serviceName_.c_str(), __func__, "%s", "");
    if (netManager_ != nullptr && socket_ && !netManager_->stopProcessing(socket_.get())) {
        socket_->shutdown();
    }
}

void P2PCERtspMedia::processConnectFailure() {
    if (failed_) {
        return;
    }
    // Latched before stopProcessing(): the socket leaving the manager can bring an EV_CLOSED,
    // which leads back here while socketConnected_ is false and must not raise a second event.
    failed_ = true;
    zlog_error(serviceName_.c_str(), __func__, "*** connection to relay failed, err=%d",
               GetError());
    if (netManager_ != nullptr && socket_) {
        (void)netManager_->stopProcessing(socket_.get());
    }
    raise(connectRequested_ ? REMOTE_ASSOCIATE_FAILURE : ALLOCATE_FAILURE);
}

void P2PCERtspMedia::processEvent(void* /*socket*/, int event) {
    switch (event) {
        case P2PCESocketImp_NSPR::EV_CONNECTED: {
            socketConnected_ = true;
            bool ok = true;
            // Turns off Nagle's algorithm, which would hold back small frames while earlier data
            // is unacknowledged.
            socket_->setNoDelay(true, ok);
            zlog_debug(serviceName_.c_str(), __func__, " connected to relay");
            if (openSessionMode_) {
                openSession();
            } else {
                assocSession();
            }
            return;
        }
        case P2PCESocketImp_NSPR::EV_READ: {
            const int n = socket_->read(receiveBuffer_.data(), kReceiveBufferSize);
            if (n > 0) {
                processData(receiveBuffer_.data(), static_cast<unsigned int>(n));
                return;
            }
            // Only would-block leaves the session alone. A read of 0 is the end of the stream and
            // ends the session as an error does.
            if (n < 0 && GetError() == WOULD_BLOCK_ERROR) {
                return;
            }
            zlog_error(serviceName_.c_str(), __func__, "Error reading from connection nBytes=%d",
                       n);
            processConnectFailure();
            return;
        }
        case P2PCESocketImp_NSPR::EV_WRITABLE: {
            int left;
            {
                std::lock_guard<std::mutex> lock(sendLock_);
                flushPendingLocked();
                left = pendingLength_;
            }
            // With bytes left over the interest stays on, and the next EV_WRITABLE carries on from
            // there.
            if (left == 0) {
                setWriteInterest(false);
            }
            return;
        }
        case P2PCESocketImp_NSPR::EV_CLOSED:
            // Before the connection was up this is a proxy that did not open
            // the tunnel; afterwards the socket leaving the manager.
            if (!socketConnected_) {
                processConnectFailure();
            }
            return;
        case P2PCESocketImp_NSPR::EV_CONNECT_ERROR:
        case P2PCESocketImp_NSPR::EV_ERROR:
            (void)socket_->takePendingError();
            processConnectFailure();
            return;
        default:
            return;
    }
}

void P2PCERtspMedia::processMediaData(char* data, unsigned int length) {
    if (ring_.put(data, static_cast<int>(length)) != 0) {
        zlog_error(serviceName_.c_str(), __func__, "Error in wrting to circular buffer");
    }
    processPackets();
}

// Only stores the bytes: unlike processMediaData() it hands no frame to the owner, so a complete
// frame stored here waits for the next processPackets().
void P2PCERtspMedia::processPiggybackedData(char* data, unsigned int length) {
    if (ring_.put(data, static_cast<int>(length)) != 0) {
        zlog_error(serviceName_.c_str(), __func__, "Error in wrting to circular buffer");
    }
}

// Drains every complete frame, as one read may bring several or only part of one. frames_ is
// reused for each, so the pointer given to the owner holds that frame only until the next get().
void P2PCERtspMedia::processPackets() {
    for (;;) {
        uint64_t length = 0;
        const int r = ring_.get(frames_.data(), frames_.size(), length);
        // The ring holds no complete frame yet; what is there stays for the next bytes.
        if (r == 1) {
            return;
        }
        if (r != 0) {
            // Nothing after a frame that cannot be could ever be framed again.
            zlog_error(serviceName_.c_str(), __func__, "invalid frame on the stream: closing it");
            processConnectFailure();
            return;
        }
        if (length != 0 && owner_ != nullptr) {
            owner_->processData(frames_.data(), static_cast<unsigned int>(length));
        }
    }
}

// Wakes the manager only on a real change, so that a wait already under way takes up the new
// interest.
void P2PCERtspMedia::setWriteInterest(bool on) {
    if (socket_ && socket_->writeInterest() != on) {
        socket_->setWriteInterest(on);
        if (netManager_ != nullptr) {
            netManager_->wake();
        }
    }
}

int P2PCERtspMedia::pendingBytes() {
    std::lock_guard<std::mutex> lock(sendLock_);
    return pendingLength_;
}

int P2PCERtspMedia::flushPendingLocked() {
    const int n = socket_->write(pending_, pendingLength_);
    if (n <= 0) {
        return n;
    }
    // The ranges may overlap, hence memmove. With 1,000 bytes pending and 300 taken, the last 700
    // move to the front and are the next to go.
    std::memmove(pending_, pending_ + n, static_cast<size_t>(pendingLength_ - n));
    pendingLength_ -= n;
    return n;
}

// pending_ must be empty on entry, because the tail is copied to its front. If the socket takes
// 500 bytes of a 1,204-byte frame, 704 become pending; if it takes none, nothing is kept and the
// caller sees the failure.
int P2PCERtspMedia::writeKeepingTail(const char* data, int length) {
    const int n = socket_->write(data, length);
    if (n > 0 && n < length) {
        std::memcpy(pending_, data + n, static_cast<size_t>(length - n));
        pendingLength_ = length - n;
    }
    return n;
}

int P2PCERtspMedia::write(const char* data, int length) {
    if (!socket_) {
        return -1;
    }
    int result;
    bool tail;
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        if (pendingLength_ > 0) {
            zlog_debug(serviceName_.c_str(), __func__, "partial data from previous call len=%d",
                       pendingLength_);
            const int n = flushPendingLocked();
            // The old tail has to be gone before a new frame may start. A failed flush returns the
            // socket's result, a partial one returns 0, and in both cases the new packet is
            // dropped.
            if (n <= 0 || pendingLength_ > 0) {
                return n <= 0 ? n : 0;
            }
        }
        if (length < 1 || length + kHeader > kMaxFrame) {
            zlog_error(serviceName_.c_str(), __func__, "invalid data length=%d", length);
            return -1;
        }
        char frame[kMaxFrame];
        ZTurn::Instance().Encode32(frame, static_cast<unsigned int>(length));
        std::memcpy(frame + kHeader, data, static_cast<size_t>(length));
        const int n = writeKeepingTail(frame, length + kHeader);
        if (n <= 0) {
            zlog_error(serviceName_.c_str(), __func__,
                       "***** ERROR *****tcp connection write returned %d", n);
            return n;
        }
        // Counts payload only: for 1,000 bytes the frame is 1,004, so a full write gives 1,000 and
        // a write of 600 gives 596, the other 404 staying pending.
        result = n - kHeader;
        tail = pendingLength_ > 0;
    }
    if (tail) {
        // Outside the send lock: the manager's lock is taken while its
        // timers (which may send requests) hold it.
        setWriteInterest(true);
    }
    return result;
}

bool P2PCERtspMedia::sendRequest(const char* what, const char* data, unsigned int length) {
    bool sent;
    bool tail;
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        // The second pendingLength_ test runs after the flush and sees what it left, so a request
        // goes out only behind a fully sent tail.
        if (pendingLength_ > 0 && (flushPendingLocked() <= 0 || pendingLength_ > 0)) {
            zlog_error(serviceName_.c_str(), what,
                       "**** a frame is still being sent: %u bytes dropped", length);
            return false;
        }
        const int n = writeKeepingTail(data, static_cast<int>(length));
        // A partial write counts as sent, since its tail follows through the write interest set
        // below.
        sent = n > 0;
        tail = pendingLength_ > 0;
        if (!sent) {
            zlog_error(serviceName_.c_str(), what,
                       "**** failed to send message actual-len=%u sent-len=%d", length, n);
        } else {
            // Once established a request travels in a frame: the dump starts
            // behind its length, so that the token is found and masked.
            const int skip = established_ && n > kHeader ? kHeader : 0;
            zlog_debug(serviceName_.c_str(), what, "%s sent %d of %u bytes \n %s", type(), n,
                       length, P2PRelayMessageToHex(data + skip, n - skip).c_str());
        }
    }
    if (tail) {
        setWriteInterest(true);
    }
    return sent;
}

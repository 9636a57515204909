#include "sdk/p2p/P2PCEProxyTunnel.h"

#include <algorithm>
#include <cstring>

#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/names.h"
#include "sdk/zcl/log/zlog.h"

using namespace znet::socket;

namespace {

using p2p::kModule;

}  // namespace

P2PCEProxyTunnel::P2PCEProxyTunnel(const std::string& proxyHost, const unsigned short& proxyPort,
                                   IP2PCEGenericCB* receiver, P2PCENetManager* manager,
                                   int openState)
    : proxyHost_(proxyHost), proxyPort_(proxyPort), manager_(manager), openState_(openState) {
    registerCallback(receiver);
}

P2PCEProxyTunnel::~P2PCEProxyTunnel() = default;

void P2PCEProxyTunnel::connectToProxy(const NetAddr& destination, bool asynchronous, bool& ok) {
    if (!ok) {
        return;
    }
    extractInfoFromNetAddr(destination, destinationHost_, destinationPort_);
    reply_.clear();
    leftover_.clear();
    NetAddr proxy;
    createNetAddr(proxyHost_, proxyPort_, proxy);
    initialize(ST_TCP, asynchronous, ok);
    if (ok && proxy.ip == 0) {
        ok = false;
    }
    if (ok) {
        P2PCESocketImp_NSPR::connect(proxy, asynchronous, ok, INTERVAL_NO_TIMEOUT);
    }
    if (!ok) {
        shutdown();
        zlog_error(kModule, __func__, "FAILED TO CONNECT TO PROXY");
        return;
    }
    tunnelState_ = TS_CONNECTING;
    closeReported_ = false;
    if (asynchronous) {
        // A connect that completed at once is reported by the first write
        // readiness, as a pending one is.
        state_ = SS_CONNECTING;
        if (manager_ != nullptr) {
            manager_->startProcessing(this);
        }
    }
}

void P2PCEProxyTunnel::sendAll(const char* data, int length, const char* failure, bool& ok) {
    if (!ok) {
        return;
    }
    if (P2PCESocketImp_NSPR::write(data, length) < length) {
        zlog_error(kModule, __func__, "%s", failure);
        ok = false;
    }
}

bool P2PCEProxyTunnel::readReply(int timeout, const char* failure, bool& ok) {
    if (!ok) {
        return false;
    }
    const int room = replyRoom();
    if (room <= 0) {
        zlog_error(kModule, __func__, "%s", failure);
        ok = false;
        return false;
    }
    const size_t held = reply_.size();
    reply_.resize(held + static_cast<size_t>(room));
    int n;
    if (timeout == 0) {
        n = P2PCESocketImp_NSPR::read(reply_.data() + held, room);
        if (n < 0 && GetError() == WOULD_BLOCK_ERROR) {
            reply_.resize(held);
            return false;  // the rest has not arrived yet
        }
    } else {
        n = P2PCESocketImp_NSPR::read(reply_.data() + held, room, static_cast<unsigned>(timeout),
                                      0);
        if (n == 0) {
            reply_.resize(held);
            zlog_error(kModule, __func__, "TIMEOUT");
            ok = false;
            return false;
        }
    }
    if (n < 1) {
        reply_.resize(held);
        zlog_error(kModule, __func__, "%s %d", failure, n);
        ok = false;
        return false;
    }
    reply_.resize(held + static_cast<size_t>(n));
    return true;
}

void P2PCEProxyTunnel::connectThroughProxy(const NetAddr& destination, bool asynchronous, bool& ok,
                                           IntervalTime timeout, int doneState) {
    if (!ok) {
        return;
    }
    synchronous_ = !asynchronous;
    connectToProxy(destination, asynchronous, ok);
    if (!ok || asynchronous) {
        return;
    }
    runSynchronously(static_cast<int>(timeout == INTERVAL_NO_TIMEOUT ? 0 : timeout), ok);
    if (!ok || tunnelState_ != doneState) {
        shutdown();
        zlog_error(kModule, __func__, "FAILED TO CONNECT TO PROXY");
        ok = false;
    }
}

void P2PCEProxyTunnel::runSynchronously(int timeout, bool& ok) {
    onProxyConnected(ok);
    while (ok && replyRoom() > 0) {
        if (readReply(timeout, "FAILED TO PARSE PROXY RESPONSE", ok)) {
            onReplyBytes(ok);
        } else if (ok) {
            // A blocking read that gave nothing: the proxy is gone.
            ok = false;
        }
    }
}

void P2PCEProxyTunnel::keepForOwner(const char* data, size_t length) {
    leftover_.insert(leftover_.end(), data, data + length);
}

void P2PCEProxyTunnel::openTunnel() {
    tunnelState_ = openState_;
    reply_.clear();
    if (callback_ != nullptr) {
        callback_->processEvent(static_cast<P2PCESocketImp_NSPR*>(this), EV_CONNECTED);
    }
    if (!leftover_.empty() && callback_ != nullptr) {
        callback_->processEvent(static_cast<P2PCESocketImp_NSPR*>(this), EV_READ);
    }
}

void P2PCEProxyTunnel::failTunnel() {
    if (callback_ != nullptr) {
        callback_->processEvent(static_cast<P2PCESocketImp_NSPR*>(this), EV_CLOSED);
    }
    // The manager drops the socket at its next cycle; its close notification
    // would tell the receiver the same again.
    closeReported_ = true;
    if (manager_ == nullptr || !manager_->stopProcessing(this)) {
        shutdown();
    }
}

void P2PCEProxyTunnel::triggerEvent(void* socket, int event) {
    processEvent(socket, event);
}

void P2PCEProxyTunnel::processEvent(void* socket, int event) {
    if (tunnelState_ == TS_IDLE || tunnelState_ == openState_) {
        if (event == EV_CLOSED && closeReported_) {
            closeReported_ = false;
            return;
        }
        if (callback_ != nullptr) {
            callback_->processEvent(socket, event);
        }
        return;
    }
    bool ok = true;
    switch (event) {
        case EV_CONNECTED:
            if (tunnelState_ == TS_CONNECTING) {
                onProxyConnected(ok);
            }
            break;
        case EV_READ:
            if (tunnelState_ != TS_CONNECTING &&
                readReply(0, "FAILED TO PARSE PROXY RESPONSE", ok)) {
                onReplyBytes(ok);
            }
            break;
        case EV_CONNECT_ERROR:
        case EV_ERROR:
        case EV_CLOSED:
            ok = false;
            break;
        default:
            break;
    }
    if (!ok) {
        failTunnel();
    }
}

int P2PCEProxyTunnel::takeLeftover(char* buffer, int length) {
    const int n = std::min(length, static_cast<int>(leftover_.size()));
    std::memcpy(buffer, leftover_.data(), static_cast<size_t>(n));
    leftover_.erase(leftover_.begin(), leftover_.begin() + n);
    return n;
}

int P2PCEProxyTunnel::read(char* buffer, int length) {
    if (!leftover_.empty() && length > 0) {
        return takeLeftover(buffer, length);
    }
    return P2PCESocketImp_NSPR::read(buffer, length);
}

int P2PCEProxyTunnel::read(char* buffer, int length, unsigned int timeout, int flags) {
    if (!leftover_.empty() && length > 0) {
        return takeLeftover(buffer, length);
    }
    return P2PCESocketImp_NSPR::read(buffer, length, timeout, flags);
}

void P2PCEProxyTunnel::setReuseAddr(bool on, bool& ok) {
    if (ok) {
        P2PCESocketImp_NSPR::setReuseAddr(on, ok);
    }
}

void P2PCEProxyTunnel::shutdown() {
    tunnelState_ = TS_IDLE;
    P2PCESocketImp_NSPR::shutdown();
}

std::string P2PCEProxyTunnel::localConnectionString() const {
    if (!isConnected()) {
        return std::string();
    }
    P2PString ip;
    unsigned short port = 0;
    getLocalInfo(ip, port);
    return ip + ":" + std::to_string(port);
}

std::string P2PCEProxyTunnel::remoteConnectionString() const {
    if (!isConnected()) {
        return std::string();
    }
    return destinationHost_ + ":" + std::to_string(destinationPort_);
}

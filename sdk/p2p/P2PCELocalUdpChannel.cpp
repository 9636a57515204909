#include "sdk/p2p/P2PCELocalUdpChannel.h"

#include <cstdlib>

#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/zcl/log/zlog.h"

using namespace znet::socket;

namespace {

constexpr int kBindAttempts = 5;

}  // namespace

P2PCELocalUdpChannel::P2PCELocalUdpChannel(P2PCEChannel_* channel, P2PCEConnectInfo_* localInfo,
                                           int channelId, IP2PCEChannelCBBase* callback,
                                           P2PCENetManager* netManager)
    : P2PCEChannelBase(channel, localInfo, channelId, callback, netManager),
      recvBufferHolder_(std::calloc(1, kReceiveBufferSize)),
      recvBuffer_(static_cast<char*>(recvBufferHolder_.get())) {
    bool ok = true;
    initialize(ST_UDP, true, ok);
    if (!ok) {
        zlog_error(serviceName_.c_str(), __func__, "Failed to initialize P2PCESocketImp_NSPR");
    }
}

P2PCELocalUdpChannel::~P2PCELocalUdpChannel() = default;

void P2PCELocalUdpChannel::connect() {}

void P2PCELocalUdpChannel::close() {
    zlog_debug(serviceName_.c_str(), __func__, "%s", "");
    P2PCEChannelBase::close();
}

int P2PCELocalUdpChannel::readData(char* /*buffer*/, int /*length*/) {
    return 0;
}

void P2PCELocalUdpChannel::applyBufferSizes() {
    struct Buffer {
        const char* name;
        unsigned int (P2PCESocketImp_NSPR::*get)(bool&);
        void (P2PCESocketImp_NSPR::*set)(unsigned int, bool&);
        unsigned int wanted;
    };
    const Buffer buffers[] = {
        {"recv", &P2PCESocketImp_NSPR::recvBufferSize, &P2PCESocketImp_NSPR::setRecvBufferSize,
         channel_.recvBufferSize},
        {"send", &P2PCESocketImp_NSPR::sendBufferSize, &P2PCESocketImp_NSPR::setSendBufferSize,
         channel_.sendBufferSize},
    };
    for (const Buffer& b : buffers) {
        bool ok = true;
        unsigned int size = (this->*b.get)(ok);
        zlog_debug(serviceName_.c_str(), __func__, "getsockopt current status=%d, %s-size=%u",
                   ok ? 1 : 0, b.name, size);
        // Only ever grown: the system counts each datagram's bookkeeping
        // against the buffer (a few hundred bytes on top of a small
        // packet), so the descriptor's 4096 bytes would hold a dozen
        // packets and drop the rest of any burst.
        if (ok && size >= b.wanted) {
            continue;
        }
        (this->*b.set)(b.wanted, ok);
        size = (this->*b.get)(ok);
        zlog_debug(serviceName_.c_str(), __func__, "getsockopt new status=%d, %s-size=%u",
                   ok ? 1 : 0, b.name, size);
    }
}

bool P2PCELocalUdpChannel::bindLocal() {
    for (int attempt = 1; attempt <= kBindAttempts; ++attempt) {
        bool ok = true;
        if (attempt < kBindAttempts) {
            bind(localInfo_.host, localInfo_.port, ok);
            // Port 0 lets the system choose: report the port it chose.
            if (ok && localInfo_.port == 0) {
                getLocalInfo(localInfo_.host, localInfo_.port);
            }
        } else {
            zlog_status(serviceName_.c_str(), __func__, "Binding to default port");
            bind(localInfo_.host, 0, ok);
            if (ok) {
                getLocalInfo(localInfo_.host, localInfo_.port);
            }
        }
        if (ok) {
            return true;
        }
        // The next port of the allocator with the same parity: an RTP
        // channel keeps an even port, an RTCP channel an odd one.
        const std::shared_ptr<P2PCEConfig> config = P2PCEConfig::instance();
        unsigned short port;
        do {
            port = config->getCurrentPort();
        } while ((port & 1) != (localInfo_.port & 1));
        localInfo_.port = port;
    }
    return false;
}

void P2PCELocalUdpChannel::detectConnectionInfo() {
    if (owner_ == nullptr) {
        return;
    }
    if (!bindLocal()) {
        zlog_debug(serviceName_.c_str(), __func__, "Failed!!!");
        owner_->onInfoDetected(channelId_, &localInfo_, false);
        return;
    }
    zlog_debug(serviceName_.c_str(), __func__, "Success");
    applyBufferSizes();
    setLocalTID();
    if (netManager_ != nullptr) {
        netManager_->startProcessing(this);
    }
    owner_->onInfoDetected(channelId_, &localInfo_, true);
}

void P2PCELocalUdpChannel::connect(P2PCEConnectInfoList* remoteList, bool useIce,
                                   P2PCEIceVersion_ version, unsigned int timeout) {
    if (timeout != 0 && retryInterval_ != 0) {
        retryCount_ = static_cast<uint16_t>(timeout * 1000 / retryInterval_);
    }
    useIce_ = useIce;
    iceVersion_ = version;
    setRemoteCandidates(remoteList);

    if (useIce) {
        zlog_debug(serviceName_.c_str(), __func__, "Starting IceDetection");
        startIceDetection();
        return;
    }

    populateRemoteAddressList();
    const P2PCEConnectInfo_* chosen = nullptr;
    for (const P2PCEConnectInfo_& remote : remoteList_) {
        zlog_debug(serviceName_.c_str(), __func__,
                   "RemoteConn: ChannelType=%d, RemoteHost=%s, RemotePort=%d",
                   static_cast<int>(remote.channelType), remote.host.c_str(), remote.port);
    }
    for (const P2PCEConnectInfo_& remote : remoteList_) {
        if (remote.channelType == PCT_localUdp || remote.channelType == PCT_Stun) {
            zlog_debug(serviceName_.c_str(), __func__, "LocalTCP or STUN");
            chosen = &remote;
            break;
        }
    }
    if (chosen == nullptr) {
        for (const P2PCEConnectInfo_& remote : remoteList_) {
            if (remote.channelType == PCT_RelayTcp) {
                zlog_debug(serviceName_.c_str(), __func__, "RelayTcp");
                chosen = &remote;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        if (owner_ != nullptr) {
            owner_->onConnected(channelId_, false);
        }
        return;
    }
    setChosenRemote(*chosen);

    bool ok = true;
    P2PCESocketImp_NSPR::connect(getRemoteAddr(), false, ok, 0);
    if (ok) {
        connected_ = true;
    }
    if (owner_ != nullptr) {
        owner_->onConnected(channelId_, ok);
    }
}

int P2PCELocalUdpChannel::sendData(char const* data, int length) {
    if (!connected_) {
        return -1;
    }
    return writeTo(data, length, getRemoteAddr());
}

void P2PCELocalUdpChannel::processEvent(void* socket, int event) {
    if (event == EV_READ) {
        readDatagram();
        return;
    }
    if (event == EV_ERROR || event == EV_CONNECT_ERROR) {
        readError();
        return;
    }
    P2PCEChannelBase::processEvent(socket, event);
}

void P2PCELocalUdpChannel::readError() {
    // Reading the pending error clears it; left unread, the socket would be
    // reported again on every poll. The channel stays open, as after a
    // failed read.
    const int error = takePendingError();
    zlog_error(serviceName_.c_str(), __func__, "*********ERROR*********socket error=%d %s", error,
               errorMeaning(error));
}

void P2PCELocalUdpChannel::readDatagram() {
    NetAddr from;
    const int n = readFrom(recvBuffer_, kReceiveBufferSize, from);
    if (n < 1) {
        zlog_error(serviceName_.c_str(), __func__, "*********ERROR*********nBytes=%d err=%d", n,
                   GetError());
        return;
    }
    heardFrom(from);
    if (iceInProgress_) {
        int remaining = 0;
        if (processMessage(recvBuffer_, n, from, this, remaining)) {
            return;
        }
    }
    // An address that answered a probe takes over once the old one is
    // silent; its data is then the candidate's.
    if (!checkRemoteAddress(from) && !(moveVerifiedPaths() && checkRemoteAddress(from))) {
        P2PString host;
        unsigned short port = 0;
        extractInfoFromNetAddr(from, host, port);
        zlog_debug(serviceName_.c_str(), __func__,
                   "*********ERROR*********recd packet from unknown destination %s:%d",
                   host.c_str(), port);
        return;
    }
    if (owner_ != nullptr) {
        owner_->onDataRcvd(channelId_, recvBuffer_, n);
    }
}

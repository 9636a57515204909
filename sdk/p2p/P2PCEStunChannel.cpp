/*
 * Joins a local UDP channel to a STUN client that borrows its socket for one exchange.
 * detectConnectionInfo binds and hands the socket over, onNatDetected takes it back and fills in
 * reflexive_, and the owner hears the outcome through onInfoDetected.
 */
#include "sdk/p2p/P2PCEStunChannel.h"

#include <cstdlib>

#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/zcl/log/zlog.h"

P2PCEStunChannel::P2PCEStunChannel(P2PCEChannel_* channel, P2PCEConnectInfo_* localInfo,
                                   int channelId, IP2PCEChannelCBBase* callback,
                                   P2PCENetManager* netManager,
                                   P2PCEStunClient::Settings stunSettings)
    : P2PCEChannelBase(channel, localInfo, channelId, callback, netManager),
      P2PCELocalUdpChannel(channel, localInfo, channelId, callback, netManager),
      stunClient_(std::make_unique<P2PCEStunClient>(std::move(stunSettings))) {
    // The client takes its server as one text, host and port joined by a colon. reflexive_ starts
    // as a copy of the host candidate, and a successful answer replaces only its host and port.
    server_ = channel_.host + ":" + std::to_string(channel_.port);
    reflexive_ = localInfo_;
}

P2PCEStunChannel::~P2PCEStunChannel() = default;

void P2PCEStunChannel::detectConnectionInfo() {
    if (!bindLocal()) {
        if (owner_ != nullptr) {
            owner_->onInfoDetected(channelId_, &localInfo_, false);
        }
        return;
    }
    zlog_debug(serviceName_.c_str(), __func__, "Bind Success");
    applyBufferSizes();
    setLocalTID();
    // Copied after setLocalTID, so that both candidates carry the same credentials.
    reflexive_.tid = localInfo_.tid;
    reflexive_.password = localInfo_.password;
    if (netManager_ != nullptr) {
        netManager_->startProcessing(this);
    }
    bool ok = true;
    stunClient_->initialize(this, netManager_, this, ok);
    stunClient_->detectNATType(server_, ok);
}

void P2PCEStunChannel::onNatDetected(const P2PCENatType_& /*type*/, P2PString address,
                                     const bool& ok) {
    // Done before the owner is told, so that a datagram arriving from now on reaches the channel
    // and not the finished client.
    registerCallback(this);
    if (owner_ == nullptr) {
        return;
    }
    if (!ok) {
        owner_->onInfoDetected(channelId_, &reflexive_, false);
        return;
    }
    const P2PString local = localInfo_.host + ":" + std::to_string(localInfo_.port);
    if (address == local) {
        // A public address: the reflexive candidate would repeat the host one.
        owner_->onInfoDetected(channelId_, &reflexive_, false);
        return;
    }
    const size_t colon = address.find(':');
    // For text ending in ":40000" the host is what precedes the colon and the port is 40000.
    // Without a colon, the whole text is the host and the port is 0.
    reflexive_.host = address.substr(0, colon);
    reflexive_.port =
        colon == P2PString::npos
            ? 0
            : static_cast<uint16_t>(std::strtoul(address.c_str() + colon + 1, nullptr, 10));
    owner_->onInfoDetected(channelId_, &reflexive_, true);
}

void P2PCEStunChannel::close() {
    zlog_debug(serviceName_.c_str(), __func__, "%s", "");
    registerCallback(this);
    // The client is closed while the socket still exists, because it stops its timer and changes
    // an option on that socket.
    stunClient_->close();
    P2PCELocalUdpChannel::close();
}

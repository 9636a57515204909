#pragma once
// The candidate channel of kind STUN: a local UDP channel whose candidate
// is the server-reflexive address a STUN server sees for the channel's
// socket. After binding, the socket is lent to a STUN client in shared
// mode, which sends test I to the descriptor's server and reports the
// mapped address; the channel then takes its socket's notifications back
// and reports that address as its candidate. Connecting, sending and
// receiving are the local UDP channel's: the peer reaches the socket
// through the mapping the STUN exchange opened.
//
// Threads: detectConnectionInfo on the owner's (channel manager's) thread;
// the exchange, onNatDetected and every socket notification on the
// network manager's thread. Until onNatDetected, datagrams on the socket
// go to the STUN client, not to the channel.

#include <memory>

#include "sdk/p2p/P2PCELocalUdpChannel.h"
#include "sdk/p2p/P2PCEStunClient.h"

class P2PCEStunChannel : public virtual IP2PCEStunClientCB, public P2PCELocalUdpChannel {
  public:
    P2PCEStunChannel(P2PCEChannel_* channel, P2PCEConnectInfo_* localInfo, int channelId,
                     IP2PCEChannelCBBase* callback, P2PCENetManager* netManager,
                     P2PCEStunClient::Settings stunSettings = {});
    ~P2PCEStunChannel() override;

    // Binds as the local UDP channel does and starts the STUN exchange; the
    // result comes through onInfoDetected.
    void detectConnectionInfo() override;
    // The STUN client's result (network thread).
    void onNatDetected(const P2PCENatType_& type, P2PString address, const bool& ok) override;
    // Takes the socket back, closes the STUN client and the channel.
    void close() override;

    // The candidate reported (or to be reported).
    const P2PCEConnectInfo_& reflexiveCandidate() const { return reflexive_; }

  private:
    std::unique_ptr<P2PCEStunClient> stunClient_;
    P2PString server_;
    P2PCEConnectInfo_ reflexive_;
};

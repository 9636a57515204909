#pragma once
// The host-candidate channel: one non-blocking UDP socket bound to an
// address of the device, offered to the peer as the host candidate,
// verified with the connectivity checks of P2PCEChannelBase and, once
// chosen, carrying media datagrams to and from the peer. Incoming datagrams
// arrive as processEvent calls on the network thread (the channel is its
// own socket and receives its own notifications); each is read into a
// fixed 2,048-byte buffer and handed out in place.
//
// A class derived from this one constructs the virtual base
// P2PCEChannelBase itself, with the same arguments.

#include "sdk/p2p/P2PCEChannelBase.h"

class P2PCELocalUdpChannel : public virtual P2PCEChannelBase {
  public:
    static constexpr int kReceiveBufferSize = 2048;

    // The socket is made at once; when that fails an error is logged and
    // the failure shows later as a bind failure.
    P2PCELocalUdpChannel(P2PCEChannel_* channel, P2PCEConnectInfo_* localInfo, int channelId,
                         IP2PCEChannelCBBase* callback, P2PCENetManager* netManager);
    ~P2PCELocalUdpChannel() override;

    using P2PCEChannelBase::connect;

    // Reads one datagram on EV_READ, the pending error on EV_ERROR and
    // EV_CONNECT_ERROR; other notifications go to the base.
    void processEvent(void* socket, int event) override;
    // Does nothing.
    void connect() override;
    // With checks: starts them. Without: connects the socket to the first
    // UDP or STUN candidate, else the first relay-over-TCP candidate.
    // A non-zero time-out (seconds) sets the number of check passes.
    void connect(P2PCEConnectInfoList* remoteList, bool useIce, P2PCEIceVersion_ version,
                 unsigned int timeout) override;
    void close() override;
    // Binds (up to five attempts, keeping the port's parity; the last one on
    // a port the system picks), sets the buffer sizes, registers with the
    // network manager and reports the candidate. Nothing happens without a
    // callback.
    void detectConnectionInfo() override;
    // One datagram to the chosen remote; -1 before the channel is connected.
    [[nodiscard]] int sendData(char const* data, int length) override;
    // 0: data is pushed through onDataRcvd.
    [[nodiscard]] int readData(char* buffer, int length) override;

  protected:
    // The bind sequence of detectConnectionInfo: the local candidate's host
    // and port, then further ports of the same parity, the last attempt on
    // a port the system picks; the candidate gets the bound port.
    [[nodiscard]] bool bindLocal();
    // Sets the socket's buffer sizes from the descriptor, logging them; a
    // buffer the system already gives more is left as it is.
    void applyBufferSizes();

  private:
    void readDatagram();
    // Reads (and so clears) the socket's pending error and logs it.
    void readError();

    P2PCEMemoryContainer recvBufferHolder_;
    char* recvBuffer_;
};

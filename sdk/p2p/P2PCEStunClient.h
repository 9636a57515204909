#pragma once
// The two measurements made against STUN servers: the NAT type (the tests
// of RFC 3489: test I, test I sent to the server's alternate address
// ("I2"), tests II and III with their change requests, and a loop-back
// test to the device's own mapped address), and the lifetime of an idle
// NAT pinhole (a Binding Request over TCP or UDP after idle waits that grow
// from a minimum to a maximum).
//
// Two ways of working. Stand-alone (the first initialize): the client has
// its own network manager thread and two UDP sockets. Shared (the second
// initialize): it borrows its owner's socket and manager, makes itself the
// socket's receiver and only finds that socket's mapped address with test
// I; the owner takes the socket's notifications back after the result.
//
// Threads: the public calls run on the owner's thread and only store
// values and arm the timer (detectNATType asked on the network thread
// starts the tests there and then); the tests, the socket notifications and the
// result calls run on the network manager's thread. Exactly one result
// (onNatDetected or onPinholeDetected) follows each start unless close()
// comes first. close() joins the own thread in stand-alone mode: never call
// it (or destroy the client) from inside a result call.
//
// Shared, a request the server's address refuses (nothing listens there,
// or it cannot be reached: the ICMP error the socket reports for it) ends
// the exchange with its failure at once, as the last repeat unanswered
// would later.
//
// Answers are trusted only as far as they prove themselves: a datagram
// counts only when it decodes as a Binding Response whose whole 16-byte
// transaction id (random for every request) is that of a request this
// client sent, and when it comes from an address that request was asked of
// (the server; its alternate address for tests II and III and test I2).
// The loop-back test counts when its own request comes back from the
// mapped address.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/p2p/p2p_stun.h"

class P2PCENetManager;
class P2PCESocketImp_NSPR;

class P2PCEStunClient : public virtual IP2PCEGenericCB, public virtual P2PCETimer {
  public:
    struct Settings {
        // Whether a host-order IPv4 address belongs to this device: by
        // default a temporary UDP socket is bound to it (port 0).
        std::function<bool(uint32_t)> isOwnAddress;
    };

    P2PCEStunClient();
    explicit P2PCEStunClient(Settings settings);
    // Stand-alone: shuts the own manager down and destroys the own sockets.
    // Shared: the borrowed socket and manager are left alone.
    ~P2PCEStunClient() override;
    P2PCEStunClient(const P2PCEStunClient&) = delete;
    P2PCEStunClient& operator=(const P2PCEStunClient&) = delete;

    // Stand-alone: a manager (priority 1) and two non-blocking UDP sockets
    // bound to `localAddress` (ADDR_ANY when empty or 127.0.0.1), both to
    // port 0, or to `port` and `port` + 1. `ok` is cleared by any failure;
    // the client counts as initialized all the same.
    void initialize(P2PString localAddress, const unsigned short& port,
                    IP2PCEStunClientCB* callback, bool& ok);
    // Shared: borrows `socket` and `manager` (not owned).
    void initialize(P2PCESocketImp_NSPR* socket, P2PCENetManager* manager,
                    IP2PCEStunClientCB* callback, bool& ok);
    // Starts the NAT-type tests against "host" or "host:port" (default
    // 3478) on the network thread's next pass (a timer of 0 ms), or, asked
    // on that thread itself, at once: the first request is sent before
    // this returns.
    void detectNATType(P2PString server, bool& ok);
    // Starts the pinhole measurement: idle waits from `initialWait` up to
    // `maximum` seconds in steps of `step`, towards host:port over UDP or
    // TCP, 10 ms from now on the network thread. Without a callback `ok`
    // is cleared.
    void detectPinholeDuration(const unsigned int& initialWait, const unsigned int& maximum,
                               const unsigned int& step, P2PString host, const unsigned short& port,
                               bool useUdp, bool& ok);
    // Disarms the timer; stand-alone, also shuts the own manager down (joins
    // its thread).
    void close();

    // Socket notifications (network thread).
    void processEvent(void* socket, int event) override;
    // The timer (network thread).
    void on_timer_event() override;

    // The manager the client runs on (its own, or the borrowed one).
    P2PCENetManager* networkManager() const { return netManager_; }

    // The NAT type for the tests' outcome (first matching row of the
    // decision table) and whether it is a result.
    static P2PCENatType_ decideNatType(bool respTestI, bool isNat, bool respTestII,
                                       bool respTestIII, bool mappedIpSame, bool& ok);
    // A host-order address as dotted text, with ":port" for the first.
    static P2PString convertAddressToString(const p2p_stun::StunAddress4& address);
    static P2PString convertIPToString(uint32_t address);

    // Test numbers (byte 0 of each request's transaction id).
    enum Test : short { TEST_I = 1, TEST_II = 2, TEST_III = 3, TEST_I2 = 10, TEST_LOOPBACK = 11 };

  private:
    using TransactionId = std::array<uint8_t, 16>;

    struct TestState {
        int retryCount = 0;
        bool respTestI = false;
        bool isNat = true;
        p2p_stun::StunAddress4 changedAddress{};
        p2p_stun::StunAddress4 mappedAddress{};
        bool respTestI2 = false;
        bool mappedIpSame = true;
        p2p_stun::StunAddress4 testI2MappedAddress{};
        p2p_stun::StunAddress4 testI2Destination{};
        bool respTestII = false;
        bool respTestIII = false;
        bool loopBackAnswered = false;
        p2p_stun::StunAddress4 serverAddress{};
        // The requests sent: transaction id and test number.
        std::vector<std::pair<TransactionId, short>> sent;
    };

    void detectNATType();
    void run();
    int stunSendTest(bool primary, short test);
    void handleDatagram(P2PCESocketImp_NSPR* socket);
    // The test a received message answers, or 0 when it answers none.
    short matchAnswer(const p2p_stun::StunMessage& message, const p2p_stun::StunAddress4& from);
    void testMappedAddress();
    // Reads every error waiting on the shared socket: whether one is the
    // server's refusal of a request still unanswered.
    bool serverRefused();
    void report(P2PCENatType_ type, const P2PString& address, bool ok);

    int startPinholeDetection();
    void processPinholeEvent(void* socket, int event);
    int sendPinholeMessage();
    void pinholeTimerExpired();
    void pinholeConnectionFailure();
    void reportPinhole(unsigned int duration, bool ok);
    void closePinholeSocket();

    Settings settings_;
    IP2PCEStunClientCB* callback_ = nullptr;
    bool initialized_ = false;
    bool sharedMode_ = false;
    unsigned short localPort_ = 0;
    P2PString server_;
    P2PCESocketImp_NSPR* primary_ = nullptr;
    std::unique_ptr<P2PCESocketImp_NSPR> ownPrimary_;
    std::unique_ptr<P2PCESocketImp_NSPR> secondary_;
    std::unique_ptr<TestState> state_;
    std::unique_ptr<P2PCESocketImp_NSPR> pinholeSocket_;
    P2PString localAddress_;
    bool pinholeMode_ = false;
    unsigned int currentWait_ = 0;
    unsigned int maximumWait_ = 0;
    unsigned int step_ = 0;
    P2PString pinholeHost_;
    unsigned short pinholePort_ = 0;
    bool useUdp_ = false;
    std::vector<char> request_;
    bool responseReceived_ = false;
    bool firstPinholeSend_ = true;
    P2PCENetManager* netManager_ = nullptr;
    std::unique_ptr<P2PCENetManager> ownManager_;
    bool startPending_ = false;
};

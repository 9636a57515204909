#pragma once
// Helpers of the media transport's tests: create records, peer records
// built from an rm_network_cb_local_info report, and a recorder of client
// callbacks.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sdk/include/rm_network/rm_network.h"
#include "sdk/zcl/zelvo_extension_helper.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace rmnettest {

// What one component reported.
class reports {
  public:
    static void callback(int code, void* data, void* context);

    struct local {
        int result;
        std::string error;
        std::string address;
        int port;
        zelvo_extension_helper attributes;
    };
    struct connection {
        int context;
        std::string reason;
        int code;
    };
    struct status {
        int channel;
        bool active;
        bool connected;
    };
    std::vector<local> locals();
    std::vector<connection> connections();
    std::vector<status> statuses();
    std::vector<std::string> data();

  private:
    std::mutex mutex_;
    std::vector<local> locals_;
    std::vector<connection> connections_;
    std::vector<status> statuses_;
    std::vector<std::string> data_;
};

// A create record: a callee or caller with the given ICE versions, NAT
// type and servers. Texts point into the strings given.
struct profile_texts {
    std::string token = "relay-token-of-the-stream";
    std::string relay = "127.0.0.1";
    std::string stun = "127.0.0.1";
    std::string local = "127.0.0.1";
};
tag_rm_network_create_info create_info(const profile_texts& t, bool callee, int local_ice,
                                       int remote_ice, int nat, int choice, int priority);

// The channel types (1 local UDP, 2 STUN, 3 relay) of a report's candidates.
std::set<int> channelTypes(const reports::local& l);

// The peer record that carries an rm_network_cb_local_info report to the
// other end.
struct peer_record {
    explicit peer_record(const reports::local& l, int context = 1);
    peer_record(const peer_record&) = delete;
    tag_rm_network_remote_dest_info info{};
    std::string address;
    zelvo_extension_helper attributes;
};

// One end of a call: a stream's two components and what each reported.
struct end {
    tag_service_handle* rtp = nullptr;
    tag_service_handle* rtcp = nullptr;
    reports rtp_seen;
    reports rtcp_seen;
};

// Two ends of a call on the loopback network, driven through the function
// interface with threads of their own; the peer-to-peer configuration is
// pinned to 127.0.0.1 and the relay ports come from `relay_ports`.
class StreamFixture : public zcltest::ZclFixture {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Sets the relay ports to try (the preference) and forgets the rotation.
    void relay_ports(const std::string& text);

    // A stream's components; `early_allocation` goes to the create record.
    // `relay_later`: made without a relay address or token, which
    // giveRelay hands over afterwards.
    void create(end& e, bool callee_end, int choice, uint16_t stun_port, uint16_t relay_port,
                uint32_t early_allocation = 0, bool relay_later = false);
    // Gives a stream made with relay_later its relay (127.0.0.1, the port,
    // the texts' token); rm_network_set_relay's result.
    int giveRelay(end& e, uint16_t relay_port);
    // Starts both components and asks each for its candidates.
    void askCandidates(end& e);
    // Stops and releases both components (TearDown does it for both ends).
    static void release(end& e);
    // Moves the clock on in steps (the main loop performs what is due)
    // until `done` holds; other threads get a bounded real-time wait per step.
    bool drive(const std::function<bool()>& done, int step_ms = 10, int steps = 400);
    // Both ends' components report their candidates (rm_network_cb_local_info with 0).
    void detectBoth();
    // Each end gets the other's candidates; all four connect
    // (rm_network_cb_connection with 0).
    void connectBoth();
    // Packets both ways on both components.
    void exchange(const std::string& tag);
    static bool has(reports& r, const std::string& packet);
    int send(tag_service_handle* h, const std::string& packet);
    // Keep-alives put on a channel, by either end.
    int keepAlivesSent() const { return count("Sent keep alive packet"); }
    // Whether the component reported an active, connected channel of one of `channels`.
    static bool activeOn(reports& r, std::vector<int> channels);

    profile_texts texts;
    end caller;
    end callee;

  private:
    int threads_before_ = 0;
};

}  // namespace rmnettest

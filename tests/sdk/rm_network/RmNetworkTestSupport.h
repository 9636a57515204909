#pragma once
// Helpers of the media transport's tests: create records, peer records
// built from a code 0 report, and a recorder of client callbacks.

#include <mutex>
#include <string>
#include <vector>

#include "sdk/include/rm_network/rm_network.h"
#include "sdk/zcl/zelvo_extension_helper.h"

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

// The peer record that carries a code 0 report to the other end.
struct peer_record {
    explicit peer_record(const reports::local& l, int context = 1);
    peer_record(const peer_record&) = delete;
    tag_rm_network_remote_dest_info info{};
    std::string address;
    zelvo_extension_helper attributes;
};

}  // namespace rmnettest

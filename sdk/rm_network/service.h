#pragma once
// The object behind a component's handle: the service with its system (the
// machine's context) and its machine.
//
// Threads. With a non-zero priority the machine has a thread of its own.
// With priority 0 it runs only when pumped (pump_messages); the waiting
// requests of the function interface then pump it themselves. send_data
// runs on the caller's thread straight into the connection handler.
// The constructor and the destructor run on the client's thread, never on
// the machine's own.
//
// Life: created by rm_network_create_rtp (machine in start), given the
// stream's builder, driven by the client's events, stopped (final), then
// destroyed: the machine ends (requests still queued are released with a
// failure), then the system, which closes the builder and the handler.

#include <memory>
#include <string>

#include "sdk/include/rm_network/rm_network.h"
#include "sdk/rm_network/fsm.h"
#include "sdk/rm_network/rtp_helper.h"
#include "sdk/rm_network/system.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace rm_network {

class service : public zcl::sf::service, public channel_list_listener {
  public:
    using machine_type =
        zcl::smx::state_machine_th<system, fsm::start, zcl::smx::propagate_exception_proc,
                                   zcl::smx::ignore_unexpected_events>;

    static constexpr int major_version = 1;
    static constexpr int minor_version = 0;

    explicit service(const tag_rm_network_create_info& info);
    ~service() override;

    // Runs the machine on the calling thread; false once it has ended.
    bool pump_messages() override;
    // Whether the machine runs only when pumped.
    bool pumped() const { return !has_thread_; }
    // A request posted to a service without a thread is run at once on the
    // caller's (the function interface's waits would never end otherwise).
    bool pump_on_post() const { return pumped(); }
    // Whether the calling thread runs this service's machine.
    bool on_machine_thread() const { return machine_.in_transit_here(); }

    void set_relay_options(std::shared_ptr<rtp_helper> builder, int component_type);
    // Posts build_channel (remote ICE: no peer, or a peer with attributes).
    int start_detection(const tag_rm_network_remote_dest_info* peer, unsigned timeout);
    int set_remote_dest(const tag_rm_network_remote_dest_info& peer, unsigned timeout);
    // The handler's send result; -1 while there is no handler.
    int send_data(const tag_rm_network_raw_data& packet);

    void on_build_channel_early(const P2PCEChannelList& list) override;
    void on_build_channel_success(const P2PCEChannelList& list, size_t early) override;
    void on_build_channel_fail(unsigned code, const std::string& reason) override;

    system& get_system() { return *system_; }

  private:
    std::unique_ptr<system> system_;
    bool has_thread_;
    machine_type machine_;  // last: ended first
};

}  // namespace rm_network

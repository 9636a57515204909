/*
 * Turns the client's calls and the channel builder's results into events on the machine's queue,
 * so the states change only where the machine runs. send_data and set_relay_options go round the
 * queue and reach the system directly. On destruction the machine is shut down before the system
 * goes, because it works through a raw pointer to it.
 */
#include "sdk/rm_network/service.h"

#include <exception>

#include "sdk/rm_network/connection_handler.h"
#include "sdk/rm_network/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/pump.h"
#include "sdk/zcl/smx/event_queue.h"

namespace rm_network {

namespace ev = fsm::event;

service::service(const tag_rm_network_create_info& info)
    : zcl::sf::service(info.thread_priority),
      system_(std::make_unique<system>(get_queue(), info)),
      has_thread_(info.thread_priority != 0),
      machine_(get_queue(), system_.get()) {
    if (has_thread_) {
        machine_.start(info.thread_priority);
    }
}

service::~service() {
    machine_.shutdown();
    if (pumped()) {
        // The last state's exit action, on the owner's thread.
        machine_.delete_current_node();
    }
    system_.reset();
}

bool service::pump_messages() {
    return zcl::sf::pump_machine(machine_, kModule, kContext, "pump failed");
}

// Writes the fields directly, without an event or a lock, so it belongs before the events that
// make the machine use them.
void service::set_relay_options(std::shared_ptr<rtp_helper> builder, int component_type) {
    system_->builder = std::move(builder);
    system_->component_type = component_type;
}

int service::start_detection(const tag_rm_network_remote_dest_info* peer, unsigned timeout) {
    const bool remote_ice = peer == nullptr || peer->attributes.count > 0;
    get_queue().post(ev::build_channel(timeout, remote_ice));
    // 1 only means that the event was queued; the outcome arrives later through the
    // on_build_channel callbacks.
    return 1;
}

int service::set_remote_dest(const tag_rm_network_remote_dest_info& peer, unsigned timeout) {
    comp_info remote;
    remote.default_address = text_of(peer.default_address);
    remote.default_port = peer.default_port;
    remote.attributes = zelvo_extension_helper(peer.attributes);
    get_queue().post(ev::connect(timeout, peer.remote_context, std::move(remote)));
    return 1;
}

int service::send_data(const tag_rm_network_raw_data& packet) {
    // The shared copy keeps the handler alive for this send, even if set_handler replaces it
    // meanwhile.
    const std::shared_ptr<connection_handler> h = system_->handler();
    return h ? h->send(packet) : -1;
}

void service::on_build_channel_early(const P2PCEChannelList& list) {
    get_queue().post(ev::build_channel_early(list));
}

void service::on_build_channel_success(const P2PCEChannelList& list, size_t early) {
    get_queue().post(ev::build_channel_ok(list, early));
}

void service::on_build_channel_fail(unsigned code, const std::string& reason) {
    get_queue().post(ev::build_channel_fail(code, reason));
}

}  // namespace rm_network

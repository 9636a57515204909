// The function interface of the media transport: thin posters over the
// components' machines (see rm_network.h). Nothing is thrown out of these
// functions: every entry catches, logs and answers with its failure value.

#include "sdk/include/rm_network/rm_network.h"

#include <cstdlib>
#include <memory>

#include "sdk/rm_network/names.h"
#include "sdk/rm_network/rtp_helper.h"
#include "sdk/rm_network/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/events.h"
#include "sdk/zcl/sf/flat_interface.h"

namespace {

using rm_network::kContext;
using rm_network::kModule;
using rm_network::service;
namespace ev = rm_network::fsm::event;

using api = zcl::sf::flat_interface<service, ev::names>;

}  // namespace

extern "C" {

// Answers 1 whatever get_version returns.
int rm_network_get_version(tag_rm_network_version* version) {
    (void)api::get_version(version);
    return 1;
}

// Builds both components from one record, sharing one builder that holds plain pointers to the two
// services. Gives null for a null record, a failed allocation or a caught exception.
tag_rm_network_handle_list* rm_network_create_rtp(const tag_rm_network_create_info* info) {
    return api::guarded(__func__, static_cast<tag_rm_network_handle_list*>(nullptr),
                        [&]() -> tag_rm_network_handle_list* {
                            if (info == nullptr) {
                                return nullptr;
                            }
                            auto rtp = std::make_unique<service>(*info);
                            auto rtcp = std::make_unique<service>(*info);
                            auto builder = std::make_shared<rm_network::rtp_helper>(
                                rtp.get(), rtcp.get(),
                                rm_network::stream_profile(info->stream_profile),
                                info->relay_later != 0);
                            rtp->set_relay_options(builder, st_media_component_rtp);
                            rtcp->set_relay_options(builder, st_media_component_rtcp);
                            // Allocated before anything is published: if it fails, both services
                            // are still owned here and are freed on return.
                            auto* list = static_cast<tag_rm_network_handle_list*>(
                                std::malloc(sizeof(tag_rm_network_handle_list)));
                            if (list == nullptr) {
                                return nullptr;
                            }
                            // From here the services are reached through their handles, and
                            // release, not this function, ends their lives.
                            list->rtp = service::publish(rtp.release());
                            list->rtcp = service::publish(rtcp.release());
                            list->count = 2;
                            // Starts the relay work ahead of any build request, once both handles
                            // exist; 0 leaves it to the request.
                            if (info->early_allocation_timeout != 0) {
                                builder->allocate_ahead(info->early_allocation_timeout);
                            }
                            return list;
                        });
}

tag_service_callback_handle* rm_network_register_callback(tag_service_handle* h,
                                                          tag_service_callback callback,
                                                          void* context) {
    // Not waited: the handle is known at once, and the registration is
    // entered before every request posted after it (unregister included).
    return api::register_callback_ahead(h, callback, context, __func__);
}

int rm_network_unregister_callback(tag_service_handle* h, tag_service_callback_handle* callback) {
    return api::unregister_callback_in_order(h, callback, __func__) ? 1 : 0;
}

// The result of posting is dropped; a caller cannot tell from here whether the event was entered.
void rm_network_start(tag_service_handle* h) {
    api::guarded(__func__, 0, [&] { return api::post(h, [] { return ev::start(); }) ? 1 : 0; });
}

// A result of 1 means only that the request was posted. The outcome comes later through the
// callback, as code 0.
int rm_network_get_local_connection_info(tag_service_handle* h,
                                         const tag_rm_network_remote_dest_info* peer,
                                         uint32_t timeout) {
    return api::guarded(__func__, 0, [&] {
        // An unknown peer (null) is taken to support ICE; a known peer with no attributes is taken
        // not to.
        const bool remote_ice = peer == nullptr || peer->attributes.count > 0;
        return api::post(h, [&] { return ev::build_channel(timeout, remote_ice); }) ? 1 : 0;
    });
}

int rm_network_set_relay(tag_service_handle* h, const tag_rm_network_relay_info* relay) {
    return api::guarded(__func__, 0, [&] {
        if (relay == nullptr) {
            return 0;
        }
        std::shared_ptr<rm_network::rtp_helper> builder;
        // Only the shared pointer is copied inside the registry call. It keeps the builder alive
        // while set_relay runs outside, even if the service is released meanwhile.
        service::use_as<service>(h, [&](service& s) { builder = s.get_system().builder; });
        // Gives 1 only when the handle led to a builder and the builder accepted the relay.
        return builder && builder->set_relay(rm_network::text_of(relay->relay_address),
                                             relay->relay_port,
                                             rm_network::text_of(relay->relay_token))
                   ? 1
                   : 0;
    });
}

// A null peer is refused here, unlike in rm_network_get_local_connection_info. The result of the
// attempt arrives later as code 1.
int rm_network_set_remote_dest(tag_service_handle* h, const tag_rm_network_remote_dest_info* peer,
                               uint32_t timeout) {
    return api::guarded(__func__, 0, [&] {
        if (peer == nullptr) {
            return 0;
        }
        // The address text is copied, since the event is handled after the caller may have freed
        // its record.
        rm_network::comp_info remote;
        remote.default_address = rm_network::text_of(peer->default_address);
        remote.default_port = peer->default_port;
        remote.attributes = zelvo_extension_helper(peer->attributes);
        return api::post(h, [&] { return ev::connect(timeout, peer->remote_context, remote); }) ? 1
                                                                                                : 0;
    });
}

int rm_network_set_connection_mode(tag_service_handle* h, int32_t mode) {
    return api::guarded(__func__, 0, [&] {
        return api::post(h, [&] { return ev::change_conn_mode(mode); }) ? 1 : 0;
    });
}

// Mode 3 is one of the two modes in which a keep-alive is sent at once when its timer fires, which
// suits a stream with no packets to carry it.
int rm_network_hold(tag_service_handle* h) {
    return rm_network_set_connection_mode(h, 3);
}

// In mode 2 the keep-alive waits for the next media packet again.
int rm_network_resume(tag_service_handle* h) {
    return rm_network_set_connection_mode(h, 2);
}

// Calls the service directly instead of posting an event, so the result is known on return. It is
// -1 for a null packet, and stays -1 when the handle leads to no service.
int rm_network_send_data(tag_service_handle* h, const tag_rm_network_raw_data* packet) {
    if (packet == nullptr) {
        return -1;
    }
    int result = -1;
    service::use_as<service>(h, [&](service& s) { result = s.send_data(*packet); });
    return result;
}

void rm_network_stop(tag_service_handle* h) {
    api::guarded(__func__, 0, [&] {
        // The wait runs outside the registry's lock; the caller does not
        // release the service meanwhile.
        service* s = nullptr;
        service::use_as<service>(h, [&](service& found) {
            // On the machine's own thread `s` stays null and the call returns without posting:
            // waiting there would block the very thread that has to reach final.
            if (!found.on_machine_thread()) {
                s = &found;
            }
        });
        // Posted at the front, so that stop overtakes requests still queued instead of waiting for
        // them.
        if (s == nullptr || !api::post(
                                h, [] { return ev::stop(); }, zcl::smx::priority::front)) {
            return 0;
        }
        // A machine that has ended (its queue exiting) signals nothing more.
        if (!s->pumped() && !s->get_queue().is_exiting()) {
            // Blocks until the machine signals final, so builder and handler are closed when the
            // caller goes on.
            s->wait_final(&s->get_system(), -1);
        }
        return 1;
    });
}

// Answers 1 in every case, a null handle or a caught exception included.
int rm_network_release(tag_service_handle* h) {
    zlog_status(kModule, kContext, "%s", "releasing service");
    api::guarded(__func__, 0, [&] {
        if (h != nullptr) {
            // Retiring the handle comes first, so that the service is no longer found through it
            // while its machine ends.
            if (service* s = service::retire_as<service>(h)) {
                // The delete is handed over instead of done here, because the machine still uses
                // the service until it has ended.
                s->end_machine_then([s] { delete s; });
            }
        }
        return 0;
    });
    zlog_status(kModule, kContext, "%s", "service released");
    return 1;
}

}  // extern "C"

#pragma once
/* The media network transport: one service per media component (the RTP
   and the RTCP component of a stream), each finding, keeping and carrying a
   peer-to-peer path for its component.

   Calling order (per stream): rm_network_create_rtp (which may already ask
   for the relay allocation, see early_allocation_timeout; made with
   relay_later, rm_network_set_relay gives the relay at any time after it);
   on each handle rm_network_register_callback, rm_network_start,
   rm_network_get_local_connection_info (code 0 answers), then
   rm_network_set_remote_dest with the peer's attributes (code 1 answers);
   rm_network_send_data while connected (code 3 brings the peer's packets);
   rm_network_hold and rm_network_resume; rm_network_stop, then
   rm_network_release.

   Threads. Codes 0 and 1 arrive on the service's own thread, codes 2 and 3
   on the network thread of the component's connection. Register does not
   wait: it gives the registration's handle at once, and the machine enters
   the registration before anything asked after it. Unregister,
   set_connection_mode, hold, resume and stop wait for the service's
   machine, without a time-out; made on that machine's own thread (from
   inside a code 0 or 1 callback) they are refused at once instead.
   rm_network_send_data runs on the caller's thread, without a queue, and
   rm_network_set_relay on the caller's thread too (the relay allocation it
   may start runs on a network thread of its own).

   Results. Functions return 1 (or a handle); a handle that names no live
   service is refused (0 or null) and logged "the service is corrupted".
   Failures of the transport come as callback codes. */

#include <stdbool.h>
#include <stdint.h>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_rm_network_version {
    int32_t major;
    int32_t minor;
} tag_rm_network_version;

/* One end of the stream. The relay token is never written to a log. */
typedef struct tag_rm_network_peer_profile {
    int32_t ice_version; /* 3: the end takes no part in ICE */
    bool is_callee;
    tag_pod_string relay_token;
    int32_t nat_type; /* P2PCENatType_ numbering; 7 not yet known */
} tag_rm_network_peer_profile;

typedef struct tag_rm_network_host_profile {
    tag_pod_string relay_address;
    uint16_t relay_port;
    tag_pod_string stun_address;
    uint16_t stun_port;
    tag_pod_string local_address;
    int32_t network_choice; /* 0 relay only, 1 local UDP and STUN, 2 both and relay */
} tag_rm_network_host_profile;

/* The password is never written to a log. */
typedef struct tag_rm_network_proxy_profile {
    int32_t type; /* 0 none, 1 SOCKS4, 2 SOCKS5, 3 HTTPS */
    tag_pod_string address;
    uint16_t port;
    tag_pod_string user;
    tag_pod_string password;
} tag_rm_network_proxy_profile;

typedef struct tag_rm_network_stream_profile {
    tag_rm_network_peer_profile local_peer;
    tag_rm_network_peer_profile remote_peer;
    tag_rm_network_host_profile host;
    tag_rm_network_proxy_profile proxy;
} tag_rm_network_stream_profile;

typedef struct tag_rm_network_create_info {
    tag_pod_thread_priority thread_priority; /* 0: pumped by the owner */
    tag_rm_network_stream_profile stream_profile;
    uint32_t keep_alive_length;          /* 0: no payload */
    const uint8_t* keep_alive_payload;   /* the exact bytes of a keep-alive */
    int32_t keep_alive_period;           /* milliseconds while connected; 0: no timer */
    int32_t media_kind;                  /* 0 audio, 1 video, other: the content type itself */
    tag_service_handle* callstat_handle; /* the call's statistics record, or null */
    /* Not 0: an end that allocates the stream's relay session whatever the
       peer (a caller) asks for it at once, with this time-out in
       milliseconds, so that it runs beside the rest of the stream's set-up;
       the first rm_network_get_local_connection_info takes its result.
       0: the allocation waits for that request. */
    uint32_t early_allocation_timeout;
    /* Not 0: the relay's address and port and this end's relay token are
       not known yet (those of the profile are not used): no relay session
       is asked, and the first request for the candidates waits, at most its
       own time-out, until rm_network_set_relay gives them; the allocation
       asked early (early_allocation_timeout) starts then. A wait that runs
       out goes on as a failed allocation does (local UDP and STUN, or,
       relay only, code 0 with 1). */
    uint8_t relay_later;
} tag_rm_network_create_info;

/* The relay of a stream made with relay_later. The token is never written
   to a log. */
typedef struct tag_rm_network_relay_info {
    tag_pod_string relay_address;
    uint16_t relay_port;
    tag_pod_string relay_token;
} tag_rm_network_relay_info;

typedef struct tag_rm_network_remote_dest_info {
    int32_t remote_context; /* handed back in every code 1 */
    tag_pod_string default_address;
    uint16_t default_port; /* the RTP port; RTCP uses it plus 1 without candidates */
    tag_zelvo_extension_data_list attributes;
} tag_rm_network_remote_dest_info;

typedef struct tag_rm_network_raw_data {
    int32_t length;
    const char* data;
} tag_rm_network_raw_data;

/* Allocated with malloc; the caller frees it. */
typedef struct tag_rm_network_handle_list {
    tag_service_handle* rtp;
    tag_service_handle* rtcp;
    int32_t count; /* 2 */
} tag_rm_network_handle_list;

/* 0 send only, 1 receive only, 2 send and receive, 3 inactive. */
typedef struct rm_network_conn_mode {
    int32_t mode;
} rm_network_conn_mode;

typedef enum tag_st_media_component_type {
    st_media_component_rtp = 1,
    st_media_component_rtcp = 2
} tag_st_media_component_type;

/* 1 local UDP, 2 STUN, 3 relay over UDP, 4 relay over TCP, -1 other. */
typedef int32_t tag_rm_network_channel_type;

typedef enum tag_rm_network_cb_code {
    rm_network_cb_local_info = 0,     /* tag_rm_network_local_info */
    rm_network_cb_connection = 1,     /* tag_rm_network_connection_info */
    rm_network_cb_channel_status = 2, /* tag_rm_network_channel_status */
    rm_network_cb_data = 3            /* tag_rm_network_raw_data */
} tag_rm_network_cb_code;

/* Code 0. On failure the address, port and attributes are empty. */
typedef struct tag_rm_network_local_info {
    int32_t result; /* 0 success, 1 failure */
    tag_pod_string error;
    tag_pod_string default_address;
    uint16_t default_port;
    tag_zelvo_extension_data_list attributes;
} tag_rm_network_local_info;

/* Code 1: reason code 0 connected; otherwise the failure. */
typedef struct tag_rm_network_connection_info {
    int32_t remote_context;
    tag_pod_string reason;
    int32_t reason_code;
} tag_rm_network_connection_info;

/* Code 2. */
typedef struct tag_rm_network_channel_status {
    int32_t component;
    tag_rm_network_channel_type channel;
    tag_pod_string local_address;
    uint16_t local_port;
    tag_pod_string dest_address;
    uint16_t dest_port;
    uint8_t active;
    uint8_t connected;
} tag_rm_network_channel_status;

/* Writes 1.0; 1. */
int rm_network_get_version(tag_rm_network_version* version);
/* The stream's pair (RTP first), or null when it could not be made. */
tag_rm_network_handle_list* rm_network_create_rtp(const tag_rm_network_create_info* info);
tag_service_callback_handle* rm_network_register_callback(tag_service_handle* handle,
                                                          tag_service_callback callback,
                                                          void* context);
int rm_network_unregister_callback(tag_service_handle* handle,
                                   tag_service_callback_handle* callback);
void rm_network_start(tag_service_handle* handle);
/* Builds the channel list and detects the local candidates (code 0). The
   peer may be null (not known yet). Time-out in milliseconds. */
int rm_network_get_local_connection_info(tag_service_handle* handle,
                                         const tag_rm_network_remote_dest_info* peer,
                                         uint32_t timeout);
/* Gives the relay to both components of a stream made with relay_later
   (either handle names the stream); the first call counts. 1; 0 for a null
   record, or a stream that waits for no relay (made without relay_later,
   given one already, stopped, or its wait run out). */
int rm_network_set_relay(tag_service_handle* handle, const tag_rm_network_relay_info* relay);
/* Connects to the peer's candidates (code 1). Time-out in milliseconds. */
int rm_network_set_remote_dest(tag_service_handle* handle,
                               const tag_rm_network_remote_dest_info* peer, uint32_t timeout);
int rm_network_set_connection_mode(tag_service_handle* handle, int32_t mode);
int rm_network_hold(tag_service_handle* handle);
int rm_network_resume(tag_service_handle* handle);
/* The connection's write result; -1 before the component has a connection. */
int rm_network_send_data(tag_service_handle* handle, const tag_rm_network_raw_data* packet);
void rm_network_stop(tag_service_handle* handle);
/* Destroys the service (its thread is joined); no callback of it runs
   afterwards. A null handle only logs. 1. */
int rm_network_release(tag_service_handle* handle);

#ifdef __cplusplus
}
#endif

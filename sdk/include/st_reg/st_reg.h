#pragma once
/* The registration service: signs the user in to the SIP servers through
   the protocol service, hands the server's challenge to its client and
   sends the client's answer, retries over its configured server ports,
   keeps the registration alive (refresh and NAT keep-alive), reports
   incoming sessions and signs out.

   Calling order: st_reg_create (the protocol service started),
   st_reg_register_callback, st_reg_start; then st_reg_login,
   st_reg_challenge_response (after code 3) and st_reg_logout as the
   sign-in proceeds; at the end st_reg_stop, st_reg_unregister_callback,
   st_reg_release.

   Threads. The posting functions (start, login, challenge_response,
   logout) copy their records, queue an event and return: the caller may
   free its records at once. st_reg_stop, st_reg_register_callback,
   st_reg_unregister_callback and st_reg_release wait for the service's
   machine (and, release, for the protocol service's thread), so they must
   not be called from a callback of this service. Callbacks run on the
   machine's thread; their records live only during the call.

   A null or unknown handle, or a null record, is refused: the function
   logs, does nothing and returns 0 (null for the handles). */

#include <stdint.h>

#include "sdk/include/st_protocol/st_media_records.h"
#include "sdk/include/zcl/extension_data.h"
#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_st_reg_version {
    int32_t version_major;
    int32_t version_minor;
} tag_st_reg_version;

typedef struct tag_st_reg_create_info {
    tag_pod_thread_priority thread_priority; /* 0: no thread of its own */
    int32_t version_major;                   /* above 1: creation fails */
    int32_t version_minor;                   /* copied, not compared */
    tag_service_handle* protocol_handle;     /* the SIP protocol service */
    uint8_t reserved;                        /* copied, not read */
    tag_service_handle* callstat_handle;     /* registration statistics go here */
} tag_st_reg_create_info;

typedef struct tag_st_reg_login_info {
    tag_pod_string user_name;
    tag_pod_string second_user_name;
    tag_pod_string password; /* empty when the client answers challenges itself */
    tag_zelvo_custom_data custom_data;
} tag_st_reg_login_info;

/* The callback codes and their records. */
typedef enum tag_st_reg_callback_code {
    st_reg_cb_registered = 1,      /* tag_st_reg_registered_info */
    st_reg_cb_register_failed = 2, /* tag_st_reg_register_fail_info */
    st_reg_cb_auth_challenge = 3,  /* tag_pod_string: the nonce in double quotes */
    st_reg_cb_network_failed = 4,  /* int32_t: the network-failure reason */
    st_reg_cb_logged_out = 5,      /* null */
    st_reg_cb_logout_failed = 6,   /* null */
    st_reg_cb_incoming_session = 7 /* tag_st_reg_incoming_session */
} tag_st_reg_callback_code;

typedef struct tag_st_reg_registered_info {
    tag_pod_string local_address;
    uint16_t server_port;
    tag_zelvo_custom_data custom; /* of the 200 */
} tag_st_reg_registered_info;

/* Why a registration failed. */
typedef enum tag_st_reg_register_fail_reason {
    st_reg_register_fail_connection = 0,   /* the connection failed */
    st_reg_register_fail_unavailable = 1,  /* server busy or unavailable */
    st_reg_register_fail_unauthorised = 2, /* a 401 without a challenge */
    st_reg_register_fail_timeout = 3,      /* 408 */
    st_reg_register_fail_forbidden = 4,    /* 403 */
    st_reg_register_fail_no_answer = 5,    /* no answer in time */
    st_reg_register_fail_no_address = 6,   /* no usable server address */
    st_reg_register_fail_other = 7
} tag_st_reg_register_fail_reason;

typedef struct tag_st_reg_register_fail_info {
    int32_t reason;      /* tag_st_reg_register_fail_reason */
    int32_t retry_after; /* seconds, 0 when none */
} tag_st_reg_register_fail_info;

/* Why a registration was lost: 0 to 3 the protocol service's connection
   failure as it stands, then these. */
typedef enum tag_st_reg_network_fail_reason {
    st_reg_network_fail_last_connection_reason = 3,
    st_reg_network_fail_refused = 4, /* a REGISTER refused while registered */
    st_reg_network_fail_other = 5
} tag_st_reg_network_fail_reason;

typedef struct tag_st_reg_incoming_session {
    tag_service_handle* service; /* this registration service */
    void* session;               /* the protocol service's session handle */
    tag_st_session_params params;
    uint8_t session_timer;        /* the INVITE asked for a session timer */
    uint32_t session_timer_value; /* seconds */
} tag_st_reg_incoming_session;

/* Fills {1, 0}; 1, or 0 for a null record. */
int st_reg_get_version(tag_st_reg_version* version);
/* Null when the service cannot be made (no record, a required major
   version above 1, no usable protocol service). */
tag_service_handle* st_reg_create(const tag_st_reg_create_info* info);
int st_reg_start(tag_service_handle* handle);
int st_reg_login(tag_service_handle* handle, const tag_st_reg_login_info* info);
int st_reg_challenge_response(tag_service_handle* handle, const tag_zelvo_custom_data* answer);
int st_reg_logout(tag_service_handle* handle);
/* Waits until the machine is back in its idle state (a registered binding
   is removed from the server first, within a few seconds). */
int st_reg_stop(tag_service_handle* handle);
/* 1, also for a null handle. Once it has returned no callback of the
   service runs. */
int st_reg_release(tag_service_handle* handle);
tag_service_callback_handle* st_reg_register_callback(tag_service_handle* handle,
                                                      tag_service_callback callback, void* context);
int st_reg_unregister_callback(tag_service_handle* handle, tag_service_callback_handle* callback);

#ifdef __cplusplus
}
#endif

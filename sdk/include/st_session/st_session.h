#pragma once
/* The call session service: one SIP call session over the protocol
   service, from the relay allocation request and the outgoing or incoming
   INVITE through media updates, session refreshes and in-dialog custom
   messages to every kind of release, each step reported to the owner
   through its callback.

   Calling order: st_session_create (the protocol service started; an
   incoming session with the protocol session of the incoming INVITE),
   st_session_register_callback, st_session_start; the call functions as
   the call proceeds; st_session_stop, st_session_unregister_callback,
   st_session_release.

   Threads. The call functions copy their records into an event, queue it
   and return: the caller may free its records at once. So does
   st_session_register_callback: the handle is known at once, and the
   machine enters the registration before anything posted after it (the
   start included), so no report is lost to a request made later.
   st_session_stop, st_session_unregister_callback and st_session_release
   wait for the session's machine (release also for the protocol service's
   thread), so they must not be called from a callback of this session;
   the unregistration is queued in order behind what is queued already
   (a registration not yet entered included) and, once it has returned,
   the callback is not called again. Callbacks run on the machine's
   thread; their records live only during the call.

   Refusals. A null, forged or released handle, or a null record, is
   refused: the function logs, queues nothing and returns false (null for
   the handles). The direction-bound functions also refuse a session of the
   other direction. */

#include <stdbool.h>
#include <stdint.h>

#include "sdk/include/st_protocol/st_media_records.h"
#include "sdk/include/zcl/extension_data.h"
#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_st_session_version {
    int32_t version_major;
    int32_t version_minor;
} tag_st_session_version;

typedef enum tag_st_session_session_dir {
    st_session_dir_incoming = 0,
    st_session_dir_outgoing = 1
} tag_st_session_session_dir;

typedef struct tag_st_session_create_info {
    tag_pod_thread_priority thread_priority; /* 0: no thread of its own */
    int32_t version_major;                   /* above 1: creation fails */
    int32_t version_minor;                   /* copied, not compared */
    tag_service_handle* protocol;            /* the SIP protocol service */
    int32_t session_dir;                     /* tag_st_session_session_dir */
    tag_pod_string local_number;
    tag_pod_string local_display_name;
    tag_pod_string remote_number;
    tag_pod_string remote_display_name;
    void* protocol_session;       /* incoming: the session of the incoming INVITE */
    uint8_t session_refresher;    /* incoming: this end refreshes the session */
    uint32_t session_expires;     /* incoming: the refresh interval in seconds */
    tag_service_handle* callstat; /* the call's statistics record */
} tag_st_session_create_info;

/* The media of a call operation, and of the callbacks that report media. */
typedef struct st_session_media_params {
    tag_st_media_data media;
    tag_zelvo_custom_data custom;
} st_session_media_params;
typedef st_session_media_params tag_st_session_event_mid_session;

/* Reject causes and the SIP status each refusal sends: 0 486, 1 480,
   2 415, 3 488, 4 600, 5 603; any other value 480. */
typedef enum tag_st_session_reject_cause {
    st_session_reject_busy = 0,
    st_session_reject_unavailable = 1,
    st_session_reject_unsupported_media = 2,
    st_session_reject_not_acceptable = 3,
    st_session_reject_busy_everywhere = 4,
    st_session_reject_decline = 5
} tag_st_session_reject_cause;
typedef int32_t st_session_reject_cause;

/* Why a session was released, or why an update failed. */
typedef enum tag_st_session_released_reason {
    st_session_reason_not_sent = 0,         /* a request could not be handed to the SIP layer */
    st_session_reason_remote = 1,           /* the peer ended the session */
    st_session_reason_local = 2,            /* the owner ended or declined it */
    st_session_reason_cancelled = 3,        /* the caller cancelled it */
    st_session_reason_error_response = 4,   /* an error final response (status given) */
    st_session_reason_timeout = 5,          /* no answer or acknowledgement in time */
    st_session_reason_refresh_failed = 6,   /* a session refresh failed */
    st_session_reason_not_acknowledged = 7, /* the accepted session got no ACK */
    st_session_reason_update_crossed = 8,   /* a remote update is in progress */
    st_session_reason_other = 9             /* the service stopped; any other failure */
} tag_st_session_released_reason;

typedef struct tag_st_session_event_fail {
    int32_t reason; /* tag_st_session_released_reason */
    int32_t status_code;
    tag_zelvo_custom_data custom;
} tag_st_session_event_fail;

typedef struct tag_st_session_allocation_fail {
    int32_t permanent; /* 0 for 408 and 504, else 1 */
    int32_t status_code;
} tag_st_session_allocation_fail;

/* The callback codes and their records. */
typedef enum tag_st_session_callback_code {
    st_session_cb_allocation_ok = 0,       /* tag_zelvo_custom_data */
    st_session_cb_allocation_fail = 1,     /* tag_st_session_allocation_fail */
    st_session_cb_trying = 2,              /* null */
    st_session_cb_ringing = 3,             /* tag_st_session_event_mid_session */
    st_session_cb_progress = 4,            /* tag_st_session_event_mid_session */
    st_session_cb_auth_challenge = 5,      /* tag_zelvo_custom_data */
    st_session_cb_connected = 6,           /* tag_st_session_event_mid_session */
    st_session_cb_acknowledged = 7,        /* null */
    st_session_cb_released = 8,            /* tag_st_session_event_fail */
    st_session_cb_connected_trying = 15,   /* null */
    st_session_cb_connected_ringing = 16,  /* tag_st_session_event_mid_session */
    st_session_cb_connected_progress = 17, /* tag_st_session_event_mid_session */
    st_session_cb_update_ok = 18,          /* tag_st_session_event_mid_session */
    st_session_cb_update_fail = 19,        /* tag_st_session_event_fail */
    st_session_cb_remote_update = 20,      /* tag_st_session_event_mid_session */
    st_session_cb_remote_update_ok = 21,   /* null */
    st_session_cb_remote_update_fail = 22, /* tag_st_session_event_fail */
    st_session_cb_custom_msg_ok = 23,      /* void**: the message's context */
    st_session_cb_custom_msg_fail = 24,    /* void**: the message's context */
    st_session_cb_custom_msg = 25          /* tag_zelvo_custom_data */
} tag_st_session_callback_code;

bool st_session_get_version(tag_st_session_version* version); /* {1, 0} */
tag_service_handle* st_session_create(const tag_st_session_create_info* info);
/* True, also for a null handle. */
bool st_session_release(tag_service_handle* handle);
bool st_session_start(tag_service_handle* handle);
/* Returns once the session has reached its final state (a release under
   way is ended first; no release report follows a stop). */
bool st_session_stop(tag_service_handle* handle);
tag_service_callback_handle* st_session_register_callback(tag_service_handle* handle,
                                                          tag_service_callback callback,
                                                          void* context);
bool st_session_unregister_callback(tag_service_handle* handle,
                                    tag_service_callback_handle* callback);

/* Outgoing sessions only. */
bool st_session_make_outgoing(tag_service_handle* handle, const st_session_media_params* params);
/* Incoming sessions only. */
bool st_session_ring_incoming(tag_service_handle* handle, const st_session_media_params* params);
bool st_session_accept_incoming(tag_service_handle* handle, const st_session_media_params* params);
bool st_session_reject_incoming(tag_service_handle* handle, st_session_reject_cause cause);
/* Both directions. terminate also ends an incoming session that was not
   answered yet (as a refusal). */
bool st_session_terminate(tag_service_handle* handle);
/* Refreshes an established session now (an UPDATE), to learn whether the
   peer is still there: no answer, 408 or 481 release it as a failed
   session refresh (code 8, reason 6, the status); a 200 or another
   refusal leave it. During a media update it is sent once the update has
   ended; outside an established dialog it is dropped. */
bool st_session_refresh(tag_service_handle* handle);
bool st_session_update_media(tag_service_handle* handle, const st_session_media_params* params);
bool st_session_accept_update(tag_service_handle* handle, const st_session_media_params* params);
bool st_session_reject_update(tag_service_handle* handle, st_session_reject_cause cause);
/* The context comes back with code 23 or 24; outside an established
   dialog the message is refused at once with code 24. */
bool st_session_send_custom_msg(tag_service_handle* handle, const tag_zelvo_custom_data* custom,
                                void* context);
bool st_session_get_allocation_info(tag_service_handle* handle,
                                    const tag_zelvo_custom_data* custom);

#ifdef __cplusplus
}
#endif

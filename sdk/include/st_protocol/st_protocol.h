#pragma once
/* The function interface of the SIP protocol service.

   Calling order: st_protocol_create, st_protocol_start, then each client
   registers its callback (st_protocol_register_callback; the registration
   service also sets the notification callback), then the posting
   functions, and at the end st_protocol_unregister_callback,
   st_protocol_stop and st_protocol_release.

   Threads. Every function runs on the caller's thread. A posting function
   copies its records into an event, posts it to the service's queue and
   returns (the caller may free its records at once); the operation runs
   later on the service's thread. The waiting functions
   (st_protocol_register_callback, st_protocol_unregister_callback,
   st_protocol_destroy_register, st_protocol_create_subscription,
   st_protocol_stop) block until the service's thread has answered, or the
   event was dropped (service not started, or stopped): they must not be
   called from a callback of the service. A service created with priority 0
   has no thread: its waiting functions run the queue on the caller's
   thread.

   Notifications. Every code but st_protocol_register_incoming_session
   goes to every registered callback, under the service's callback lock,
   on the thread that raises it (the service's thread; the connection's
   network thread for a broken connection). The incoming session goes to
   the notification callback only. A record lives only during the
   callback; its texts and lists point into the service and must be
   copied to be kept.

   A handle is refused (the function logs "***error**** service handle
   cast failed" and returns false, null or nothing) when it is null, and
   refused too when no live protocol service owns it; a null record
   pointer is refused the same way. */

#include <stdbool.h>
#include <stdint.h>

#include "sdk/include/st_protocol/st_media_records.h"
#include "sdk/include/st_protocol/st_protocol_records.h"
#include "sdk/include/zcl/extension_data.h"
#include "sdk/include/zcl/service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_st_protocol_version {
    int32_t major;
    int32_t minor;
} tag_st_protocol_version;

/* Custom contents (application/<key> body parts) and custom headers
   (extension headers, token names, values on one line). */
typedef tag_zelvo_custom_data st_custom_params;

/* The notification codes and the record each comes with. */
typedef enum tag_st_protocol_event_code {
    st_protocol_register_ok = 0,               /* tag_st_protocol_register_ok_info */
    st_protocol_register_fail = 1,             /* tag_st_protocol_register_fail_info */
    st_protocol_register_authenticating = 2,   /* tag_pod_string: the nonce in double quotes */
    st_protocol_register_connection_fail = 3,  /* tag_st_protocol_connection_fail_reason: 0 */
    st_protocol_network_connected = 4,         /* reserved: never raised */
    st_protocol_unregister_ok = 5,             /* null */
    st_protocol_unregister_fail = 6,           /* null */
    st_protocol_register_incoming_session = 7, /* tag_st_protocol_incoming_session_info */
    st_protocol_subscribe_ok = 8,              /* void**: the subscription handle */
    st_protocol_subscribe_fail = 9,            /* void**: the subscription handle */
    st_protocol_subscribe_notification = 10,   /* tag_st_protocol_notify_info */
    st_protocol_unsubscribe_ok = 11,           /* void**: the subscription handle */
    /* Codes of the call dialogs; each record begins with the session handle. */
    st_protocol_allocation_ok = 12,              /* terminate info: the 401's relay data */
    st_protocol_allocation_fail = 13,            /* tag_st_protocol_allocation_fail_info */
    st_protocol_session_trying = 14,             /* event info */
    st_protocol_session_ringing = 15,            /* mid-session info */
    st_protocol_session_progress = 16,           /* mid-session info */
    st_protocol_session_authenticating = 17,     /* tag_st_protocol_session_authenticating_info */
    st_protocol_session_connected = 18,          /* mid-session info */
    st_protocol_session_connect_fail = 19,       /* mid-session fail info */
    st_protocol_session_acknowledge = 20,        /* event info */
    st_protocol_session_cancel = 21,             /* event info */
    st_protocol_session_terminate = 22,          /* terminate info */
    st_protocol_session_terminate_ok = 23,       /* event info */
    st_protocol_session_update = 24,             /* mid-session info */
    st_protocol_session_update_acknowledge = 25, /* event info */
    st_protocol_session_update_ok = 26,          /* mid-session info */
    st_protocol_session_update_fail = 27,        /* mid-session fail info */
    st_protocol_session_timer = 28,              /* event info */
    st_protocol_session_timer_ok = 29,           /* event info */
    st_protocol_session_timer_fail = 30,         /* mid-session fail info */
    st_protocol_session_custom_msg_ok = 31,      /* event info with the context */
    st_protocol_session_custom_msg_fail = 32,    /* tag_st_protocol_custom_msg_fail_info */
    st_protocol_session_custom_msg = 33          /* terminate info: the MESSAGE's custom data */
} tag_st_protocol_event_code;

/* A 2xx to the registration REGISTER. */
typedef struct tag_st_protocol_register_ok_info {
    uint8_t registered;           /* always 1 */
    tag_pod_string local_address; /* of the connection */
    uint16_t port;                /* the login's server port */
    tag_zelvo_custom_data custom; /* read from the answer */
} tag_st_protocol_register_ok_info;

/* Why a REGISTER failed. */
typedef enum tag_st_protocol_register_fail_reason {
    st_register_fail_unauthorised = 0, /* a 401 without a challenge */
    st_register_fail_timeout = 1,      /* 408 */
    st_register_fail_unavailable = 2,  /* 480, 486, 503, 504 */
    st_register_fail_forbidden = 3,    /* 403 */
    st_register_fail_other = 4
} tag_st_protocol_register_fail_reason;

typedef struct tag_st_protocol_register_fail_info {
    int32_t reason;               /* tag_st_protocol_register_fail_reason */
    uint32_t retry_after;         /* seconds; 0 when the answer gave none */
    tag_zelvo_custom_data custom; /* read from the answer */
} tag_st_protocol_register_fail_info;

typedef int32_t tag_st_protocol_connection_fail_reason;

/* A NOTIFY of a subscription. */
typedef struct tag_st_protocol_notify_info {
    void* subscription;
    tag_zelvo_custom_data custom; /* read from the NOTIFY */
} tag_st_protocol_notify_info;

/* The records of the session codes. Each begins with the session handle. */

/* Code 7: a new call. The four texts are the To user and display name, the
   From user and display name of the INVITE, unescaped. */
typedef struct tag_st_protocol_incoming_session_info {
    void* session;
    tag_st_session_params params;
    uint8_t local_refresher; /* always 0 */
    int32_t session_timer;   /* seconds: half the Session-Expires, 0 without */
} tag_st_protocol_incoming_session_info;

/* Codes 15, 16, 18, 24, 26. */
typedef struct tag_st_protocol_mid_session_info {
    void* session;
    tag_st_media_data media;
    tag_zelvo_custom_data custom;
    uint8_t local_refresher; /* code 18: whether we send the refreshes */
    int32_t session_timer;   /* code 18: seconds, half the Session-Expires */
} tag_st_protocol_mid_session_info;

/* Code 22; codes 12 (the relay data of the 401), 17 and 33 share the layout. */
typedef struct tag_st_protocol_session_terminate_info {
    void* session;
    tag_zelvo_custom_data custom;
} tag_st_protocol_session_terminate_info;

/* Codes 14, 20, 21, 23, 25, 28, 29, 31 (the context: code 31 only). */
typedef struct tag_st_protocol_session_event_info {
    void* session;
    void* context;
} tag_st_protocol_session_event_info;

/* Code 17: the 401 to our INVITE. */
typedef struct tag_st_protocol_session_authenticating_info {
    void* session;
    tag_zelvo_custom_data custom;
} tag_st_protocol_session_authenticating_info;

/* Codes 19 (reason 4), 27 (reason 5), 30 (reason 3). */
typedef struct tag_st_protocol_mid_session_fail_info {
    void* session;
    int32_t reason;
    int32_t status; /* the SIP status of the answer */
    tag_zelvo_custom_data custom;
} tag_st_protocol_mid_session_fail_info;

/* Code 32. */
typedef struct tag_st_protocol_custom_msg_fail_info {
    void* session;
    int32_t reason; /* 4 */
    int32_t status;
    tag_zelvo_custom_data custom; /* empty */
    void* context;                /* the sender's */
} tag_st_protocol_custom_msg_fail_info;

/* Code 13. */
typedef struct tag_st_protocol_allocation_fail_info {
    void* session;
    int32_t status;
} tag_st_protocol_allocation_fail_info;

/* Lifecycle and information. */
bool st_protocol_get_version(tag_st_protocol_version* version); /* {1, 0}, true */
/* Null when the service cannot be made (no record, a required major
   version above 1). */
tag_service_handle* st_protocol_create(const tag_st_protocol_create_info* info);
void st_protocol_start(tag_service_handle* handle);
/* Blocks until the service's machine is final. */
void st_protocol_stop(tag_service_handle* handle);
/* True, also for a null handle; once it has returned no callback of the
   service runs. */
bool st_protocol_release(tag_service_handle* handle);
/* Copies the SIP domain of the create record with its terminator when
   length + 1 < size; otherwise the buffer gets an empty string. */
void st_protocol_retrieve_server_domains(tag_service_handle* handle, char* buffer, int size);

/* Callbacks. The notification callback is set once: a second call is
   refused with false and the first stays. */
bool st_protocol_register_notification_callback(tag_service_handle* handle,
                                                tag_service_callback callback, void* context);
/* Withdraws the notification callback set with that function and context
   (false, nothing changed, for another one). Waits for the service's
   thread: once it has returned the callback does not run. */
bool st_protocol_unregister_notification_callback(tag_service_handle* handle,
                                                  tag_service_callback callback, void* context);
tag_service_callback_handle* st_protocol_register_callback(tag_service_handle* handle,
                                                           tag_service_callback callback,
                                                           void* context);
bool st_protocol_unregister_callback(tag_service_handle* handle,
                                     tag_service_callback_handle* callback);
/* The registration queued ahead of everything queued, without waiting for
   the service's thread (a service without a thread registers at once): the
   thread writes the handle to *slot before it handles anything posted after
   this call, so every request posted later meets the callback registered.
   *slot is the service thread's to write until
   st_protocol_unregister_queued_callback, which waits for the registration
   to have been handled, then withdraws it as st_protocol_unregister_callback
   does (nothing when it never was) and clears *slot. False when nothing
   could be queued. */
bool st_protocol_register_callback_queued(tag_service_handle* handle, tag_service_callback callback,
                                          void* context, tag_service_callback_handle** slot);
bool st_protocol_unregister_queued_callback(tag_service_handle* handle,
                                            tag_service_callback_handle** slot);

/* Registration (codes 0, 1, 2, 3, 5, 6). */
void st_protocol_create_register(tag_service_handle* handle, const st_login_info* login,
                                 const st_custom_params* custom);
bool st_protocol_register(tag_service_handle* handle, const st_login_info* login,
                          const st_custom_params* custom);
bool st_protocol_register_auth_response(tag_service_handle* handle,
                                        const st_auth_response* response);
bool st_protocol_register_refresh(tag_service_handle* handle);
bool st_protocol_register_keepalive(tag_service_handle* handle);
bool st_protocol_unregister(tag_service_handle* handle);
void st_protocol_destroy_register(tag_service_handle* handle);

/* Subscriptions (codes 8 to 11). create gives null when refused (an empty
   package); the handle is freed by destroy. */
void* st_protocol_create_subscription(tag_service_handle* handle,
                                      const st_subscribe_params* params);
bool st_protocol_subscribe(tag_service_handle* handle, void* subscription);
bool st_protocol_unsubscribe(tag_service_handle* handle, void* subscription);
void st_protocol_destroy_subscription(tag_service_handle* handle, void* subscription);

/* Call sessions (codes 7, 12 to 33). create waits and gives the new
   session handle (null when refused); an incoming call brings its handle
   with code 7. destroy frees the handle once the upper layer is done with
   it. Every other function posts and gives true (false for a refused
   service handle or record); what the dialog makes of it comes back as
   notifications. */
void* st_protocol_create_session_handle(tag_service_handle* handle);
void st_protocol_destroy_session_handle(tag_service_handle* handle, void* session);
void st_protocol_set_callstat_handle(tag_service_handle* handle, void* session,
                                     tag_service_handle* callstat);
bool st_protocol_get_allocation_info(tag_service_handle* handle, void* session,
                                     const st_session_params* params);
bool st_protocol_create_outgoing_session(tag_service_handle* handle, void* session,
                                         const st_session_params* params);
bool st_protocol_session_auth_response(tag_service_handle* handle, void* session,
                                       const st_session_params* params);
bool st_protocol_acknowledge_outgoing_session(tag_service_handle* handle, void* session);
/* 180, or 183 when early. */
bool st_protocol_alert_incoming_session(tag_service_handle* handle, void* session,
                                        const st_session_params* params, bool early);
bool st_protocol_accept_incoming_session(tag_service_handle* handle, void* session,
                                         const st_session_params* params);
bool st_protocol_reject_incoming_session(tag_service_handle* handle, void* session, short status);
/* CANCEL, 486 or BYE as the call stands; code 23 follows at once. */
bool st_protocol_terminate_session(tag_service_handle* handle, void* session, bool flag);
bool st_protocol_update_session_media(tag_service_handle* handle, void* session,
                                      const st_session_params* params);
bool st_protocol_accept_session_update(tag_service_handle* handle, void* session,
                                       const st_session_params* params);
bool st_protocol_reject_session_update(tag_service_handle* handle, void* session, short status);
bool st_protocol_acknowledge_session_update(tag_service_handle* handle, void* session);
bool st_protocol_send_session_timer(tag_service_handle* handle, void* session);
/* The context comes back with the answer (codes 31 and 32). */
bool st_protocol_send_session_custom_msg(tag_service_handle* handle, void* session,
                                         const st_custom_params* custom, void* context);

#ifdef __cplusplus
}
#endif

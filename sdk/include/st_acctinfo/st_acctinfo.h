#pragma once
/* The account-information service: while the user is signed in it holds a
   subscription to the SIP event package "billing" on the protocol service
   and hands every notification the server sends on it to its client.

   Calling order: st_acctinfo_create (the protocol service started and
   running), st_acctinfo_register_callback, st_acctinfo_start; at the end
   st_acctinfo_stop, st_acctinfo_unregister_callback, st_acctinfo_release.

   Threads. st_acctinfo_start posts and returns. st_acctinfo_create and
   st_acctinfo_release wait for the protocol service's thread;
   st_acctinfo_stop, st_acctinfo_register_callback and
   st_acctinfo_unregister_callback wait for the service's own machine, so
   none of them may be called from a callback of this service (nor of the
   protocol service). Callbacks run on the machine's thread; their records
   live only during the call.

   A handle that no live account service owns is refused: the function
   does nothing and returns null or 0. */

#include <stdint.h>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_st_acctinfo_version {
    int32_t major;
    int32_t minor;
} tag_st_acctinfo_version;

typedef struct tag_st_acctinfo_create_info {
    tag_pod_thread_priority priority; /* 0: no thread of its own */
    int32_t required_major;           /* above 1: creation fails */
    int32_t required_minor;           /* kept, not compared */
    tag_service_handle* protocol;     /* the SIP protocol service */
} tag_st_acctinfo_create_info;

typedef enum tag_st_acctinfo_callback_code {
    /* data: tag_zelvo_custom_data: the NOTIFY's body parts (key: the MIME
       subtype, such as "billing+xml"; value: the body text), then its
       extension headers (name, value). */
    st_acctinfo_cb_notification = 0,
    /* data: tag_st_acctinfo_end_info */
    st_acctinfo_cb_subscription_ended = 1
} tag_st_acctinfo_callback_code;

typedef enum tag_st_acctinfo_end_reason {
    st_acctinfo_end_notification_timeout = 3, /* reserved: never reported */
    st_acctinfo_end_subscription_failed = 4   /* not sent, or refused by the server */
} tag_st_acctinfo_end_reason;

typedef struct tag_st_acctinfo_end_info {
    int32_t reason;    /* tag_st_acctinfo_end_reason */
    uint16_t reserved; /* always 0 */
} tag_st_acctinfo_end_info;

/* Fills major 1, minor 0; returns 1. */
int st_acctinfo_get_version(tag_st_acctinfo_version* version);
/* Makes the service and its "billing" subscription (expiry: the setting
   LoginKeepAlive, 3600 s when absent). Null when it cannot be made: no
   record, a required major version above 1, no protocol service, or the
   subscription or its callback refused. */
tag_service_handle* st_acctinfo_create(const tag_st_acctinfo_create_info* info);
/* Sends the SUBSCRIBE. */
void st_acctinfo_start(tag_service_handle* handle);
/* Ends the subscription and waits until the machine is final. */
void st_acctinfo_stop(tag_service_handle* handle);
/* Destroys the subscription and the service; 1, also for a null handle.
   Once it has returned no callback of the service runs. */
int st_acctinfo_release(tag_service_handle* handle);
tag_service_callback_handle* st_acctinfo_register_callback(tag_service_handle* handle,
                                                           tag_service_callback callback,
                                                           void* context);
/* 1 once the callback is removed, 0 for a refused handle. */
int st_acctinfo_unregister_callback(tag_service_handle* handle,
                                    tag_service_callback_handle* callback);

#ifdef __cplusplus
}
#endif

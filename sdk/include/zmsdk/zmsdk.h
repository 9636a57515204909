#pragma once
/* The calling SDK's function interface: the client creates the SDK from a
   creation record, registers its callback, starts it, answers the login
   challenge, describes its calls' media and devices, and stops and
   destroys it at the end.

     zmsdk_create_info info = {...};
     tag_service_handle* sdk = zmsdk_create(&info);
     zmsdk_register_cb(sdk, on_sdk_event, self);
     zmsdk_start(sdk);
     ...                          (callback code 2: zmsdk_authenticate)
     zmsdk_stop(sdk);
     zmsdk_destroy(sdk);

   Every function but zmsdk_get_version, zmsdk_create and zmsdk_destroy
   builds one request and queues it for the SDK's own thread (the system
   thread), which does the work later and reports through the client
   callback; the functions return as soon as the request is queued, except
   the four that wait for the system thread (zmsdk_register_cb,
   zmsdk_unregister_cb, zmsdk_stop, zmsdk_destroy). Those four must not be
   called from inside the client callback, which runs on the system thread:
   there they refuse at once (result 0) instead of waiting for themselves.
   Their waits are bounded; a wait that runs out is logged and gives 0.

   Handles. The SDK handle is opaque: every function looks it up among the
   live SDKs before it touches anything, so a handle that was destroyed or
   never given out is refused (logged "the service is corrupted") and
   nothing is queued. A session handle (void*) names a call; the SDK looks
   it up among its calls before it follows it, and drops a request for a
   call it does not know.

   Records are read only during the call that receives them: the SDK keeps
   converted copies, so the client may reuse its records at once. A counted
   text (tag_pod_string) is read up to its length or its first zero byte,
   whichever comes first; a null pointer or length 0 is the empty text. No
   function lets an exception out. Any thread may call any function. */

#include <stdint.h>

#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service_handle.h"
#include "sdk/include/zmsdk/zmsdk_callback.h"
#include "sdk/include/zmsdk/zmsdk_codes.h"
#include "sdk/include/zmsdk/zmsdk_media.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The SDK's interface version: 1.0. */
typedef struct tag_zmsdk_version {
    int32_t major;
    int32_t minor;
} tag_zmsdk_version;

typedef enum zmsdk_proxy_type {
    zmsdk_proxy_none = 0,
    zmsdk_proxy_socks4 = 1,
    zmsdk_proxy_socks5 = 2,
    zmsdk_proxy_https = 3
} zmsdk_proxy_type;

/* The proxy of the SDK's connections. With type 0 (or a type the SDK does
   not know) no proxy is used and the other fields are not read. */
typedef struct tag_zmsdk_proxy_info {
    int32_t proxy_type; /* zmsdk_proxy_type */
    tag_pod_string host;
    uint16_t port;
    tag_pod_string user;
    tag_pod_string password; /* never written to a log */
} tag_zmsdk_proxy_info;

/* The creation record. In the three folders every backslash becomes a
   forward slash. */
typedef struct tag_zmsdk_create_info {
    tag_pod_string settings_user; /* handed to the log configuration */
    tag_pod_string login_name;    /* the account's user name */
    tag_pod_string login_alias;   /* second user name of the login; empty: login_name */
    tag_pod_string work_folder;
    tag_pod_string sound_folder; /* the ring, ring-back and disconnect sounds */
    tag_pod_string cache_folder;
    tag_pod_string client_version; /* the client's application identifier */
    tag_pod_string extra_text;
    int32_t connection_type; /* zmsdk_connection_type; other values: "unknown" */
    /* 0: the SDK gets no thread of its own and runs only when its owner
       pumps it; any other value: a thread of its own */
    tag_pod_thread_priority thread_priority;
    int32_t version_major; /* creation fails when it exceeds the SDK's major version */
    int32_t version_minor; /* carried, not compared */
    tag_zmsdk_proxy_info proxy;
} tag_zmsdk_create_info;
typedef tag_zmsdk_create_info zmsdk_create_info;

/* The client callback: the call's session handle (null for events of the
   whole SDK), the code, the code's record (valid only during the call) and
   the registration's context. Called on the system thread, for every
   registration in registration order. */
typedef void (*zmsdk_callback)(void* session, int32_t code, void* data, void* context);

/* The kind of a new call. */
typedef enum zmsdk_call_type {
    zmsdk_call_type_computer = 1,  /* computer to computer */
    zmsdk_call_type_telephone = 2, /* a telephone number */
    zmsdk_call_type_conference = 3
} zmsdk_call_type;

/* The record of a new call. */
typedef struct tag_zmsdk_call_create_info {
    int32_t call_type;               /* zmsdk_call_type; other values: computer to computer */
    tag_pod_string local_identity;   /* empty: the SDK's own user */
    tag_pod_string caller_id_number; /* the number shown to the called party */
    tag_pod_string remote_identity;  /* the called user or number */
    tag_pod_string remote_alias;     /* empty: remote_identity */
    tag_pod_string custom_text;
} tag_zmsdk_call_create_info;

/* Writes 1.0; a null record is ignored. */
void zmsdk_get_version(tag_zmsdk_version* version);

/* A new SDK, or null (logged "service create failed") for a null record, a
   required major version above the SDK's, or any failure while building. */
tag_service_handle* zmsdk_create(const zmsdk_create_info* info);

/* Starts the SDK: it signs in and reports through the callback. */
void zmsdk_start(tag_service_handle* sdk);

/* Stops the SDK ahead of every queued request and returns once it has
   stopped: 1; 0 when refused or when the wait ran out. A second call after
   a stop that completed returns 1 at once. The SDK must still be
   destroyed. */
int zmsdk_stop(tag_service_handle* sdk);

/* Destroys the SDK, stopped or not, and returns once its thread has ended:
   1; 0 when refused (unknown handle, called on the system thread). A null
   handle is accepted (1) and does nothing. */
int zmsdk_destroy(tag_service_handle* sdk);

/* Adds the registration (callback, context) ahead of every queued request
   and returns once the system thread has added it: 1 when added. A pair
   registered twice is called twice. A null callback is refused. */
int zmsdk_register_cb(tag_service_handle* sdk, zmsdk_callback callback, void* context);

/* Removes the first registration of the pair after the requests queued
   before it (whose reports may still reach the callback meanwhile); once
   it has returned the pair is never called again. 1 when the system thread
   handled the request, whether or not the pair was registered. */
int zmsdk_unregister_cb(tag_service_handle* sdk, zmsdk_callback callback, void* context);

/* Answers the login challenge (callback code 2) with the two cookie
   values, the crumb, the whole cookie text and a number. None of them is
   logged. A null text is the empty text. */
void zmsdk_authenticate(tag_service_handle* sdk, const tag_pod_string* z_cookie,
                        const tag_pod_string* t_cookie, const tag_pod_string* crumb,
                        const tag_pod_string* cookie_text, int32_t number);

/* Sets the SDK's log threshold (0 everything ... 7 nothing). */
void zmsdk_set_log_level(tag_service_handle* sdk, int32_t level);

/* Sets or clears a call's audio (video) medium. With `enable` 0 the record
   is not read and the medium is cleared; otherwise a null record is
   refused. The change applies with the call's next media update. */
void zmsdk_set_audio_media(tag_service_handle* sdk, void* session, uint8_t enable,
                           const tag_zmsdk_audio_media_info* media);
void zmsdk_set_video_media(tag_service_handle* sdk, void* session, uint8_t enable,
                           const tag_zmsdk_video_media_info* media);

/* Sets a call's ringing: for each entry the output device, the tone file
   and the loop flag (its low byte). A null list, and a list that counts
   entries but has none, are refused; at most 10 entries are read. */
void zmsdk_set_session_ringing_params(tag_service_handle* sdk, void* session,
                                      const zmsdk_ringing_info_list* ringing);

/* Sets the default capture and render devices of a media type
   (zmsdk_media_type) for new calls and the calls under way. A null list is
   an empty one. */
void zmsdk_set_default_devices(tag_service_handle* sdk, int32_t media_type,
                               const zmsdk_media_device_info_list* capture,
                               const zmsdk_media_device_info_list* render);

/* Starts (stops) the preview of the local camera on a render target;
   reported with callback code 22. Null records are refused. */
void zmsdk_start_local_video(tag_service_handle* sdk, const tag_zmsdk_media_device_info* device,
                             const tag_zmsdk_video_render* render);
void zmsdk_stop_local_video(tag_service_handle* sdk);

/* Calls. A session handle names a call: the handle zmsdk_create_call gave
   out, or the one that came with an incoming call (callback code 7). The
   SDK looks every session handle up among its calls before it follows it,
   and drops (with a log line) a request for a call it does not know, never
   given out or already destroyed. Each function queues one request and
   returns; the outcome reaches the client through the callback (call
   status, code 5; call information, code 6).

     outgoing: zmsdk_create_call, zmsdk_set_audio_media (and video),
               zmsdk_update_media, zmsdk_make_call; on status 5
               zmsdk_connect_ack(.., 1); on status 9
               zmsdk_accept_media_update; zmsdk_release_call to hang up;
               on status 11 zmsdk_destroy_call.
     incoming: on code 7 zmsdk_process_incoming_call (the call alerts),
               then zmsdk_accept_in_call or zmsdk_decline_in_call; then as
               above from the connect acknowledgement on. */

/* A new call from the record, set up by the SDK behind it: returns its
   session handle as soon as the set-up is queued, before the SDK's thread
   has run it; every request for the handle made after the return is
   queued behind the set-up, so it is valid for every zmsdk_ function at
   once (a call whose set-up fails is then an unknown handle). Call type 2
   calls a telephone number; 3, a conference, is not available (null);
   every other type calls a user. A null record, or an SDK handle of no
   live SDK, gives null. */
void* zmsdk_create_call(tag_service_handle* sdk, const tag_zmsdk_call_create_info* info);
/* Places the call set up by zmsdk_create_call. */
void zmsdk_make_call(tag_service_handle* sdk, void* session);
/* Lets an incoming call alert. */
void zmsdk_process_incoming_call(tag_service_handle* sdk, void* session);
void zmsdk_accept_in_call(tag_service_handle* sdk, void* session);
/* Declines an incoming call (release reason 5). */
void zmsdk_decline_in_call(tag_service_handle* sdk, void* session);
void zmsdk_hold_call(tag_service_handle* sdk, void* session);
void zmsdk_resume_call(tag_service_handle* sdk, void* session);
void zmsdk_mute_mic(tag_service_handle* sdk, void* session);
void zmsdk_unmute_mic(tag_service_handle* sdk, void* session);
/* Sends a DTMF key to the peer, unchanged. */
void zmsdk_send_dtmf(tag_service_handle* sdk, void* session, zmsdk_dtmf_key key);
/* Hangs the call up. */
void zmsdk_release_call(tag_service_handle* sdk, void* session);
/* Lets go of a finished call (status 11); an unknown handle is reported
   with code 6, information 43, for that handle. */
void zmsdk_destroy_call(tag_service_handle* sdk, void* session);
/* Answers status 5. With `wait` 1 the SDK first holds or hangs up the
   other calls, so that one call only is active. */
void zmsdk_connect_ack(tag_service_handle* sdk, void* session, uint8_t wait);
/* Accepts the peer's media update (status 9) with `media`, usually the
   list that came with that status (it may be passed from inside the
   callback). A null list is refused; at most 10 custom media and 10
   devices a medium are read. */
void zmsdk_accept_media_update(tag_service_handle* sdk, void* session,
                               const tag_zmsdk_media_info_list* media);
/* Sends the media set with zmsdk_set_audio_media and
   zmsdk_set_video_media to the peer. */
void zmsdk_update_media(tag_service_handle* sdk, void* session);

#ifdef __cplusplus
}
#endif

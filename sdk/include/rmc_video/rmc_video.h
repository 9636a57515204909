#pragma once
/* The video media control: one video channel per handle, each with a state
   machine of its own over the shared core video engine: camera capture,
   local preview, remote video, recording, RTP/RTCP in and out, codec
   queries, display notifications, snapshots and lip sync.

   Threads. Every function may be called from any thread except the one
   that runs the channel's machine (its own thread, or the run loop it is
   attached to: the main run loop when the preferences
   "ForceRmcVideoMainRunLoop" and "UseMainRunLoop" are set), and so never
   from inside one of the channel's callbacks: a waited call made there is
   refused at once (null, 0 or false) instead of waiting for itself. Calls
   that only post return at once; waited calls block, without a time-out,
   until the machine has handled or refused the request.

   Results. A handle that names no live channel gives null, 0 or false and
   posts nothing. Before rmc_video_start and after rmc_video_stop the
   machine refuses every waited request (null, 0, false). A request whose
   handling fails completes with the same failure values. A pin handle is
   looked up among the channel's own pins; one that names no pin of the
   channel makes the request fail and changes nothing. Of the preview, the
   camera recording and the RTP output pin a channel has one at a time: a
   second is refused (null) while the first lives, as is a second channel
   recording. Releasing a pin stops it first and withdraws it from the
   engine (transport, capture and render filters).

   Service callbacks receive the codes of rmc_video_event_code (0 to 2 are
   those of rmc_event_code) with the records listed there; a record lives
   only during the call. Pin callbacks (rmc_video_pin_register_cb) receive
   codes 7 and 8 (rmc_ed_write_data) from the RTP output pin on the engine's
   send thread, and code 12 (rmc_video_frame_data) from the capture and
   remote rendering pins on the engine's threads.

   Life of a channel: rmc_video_init once per process; rmc_video_create;
   rmc_video_register_callback; rmc_video_start; pins, codecs and
   rmc_video_set_audio_info; rmc_video_start_graph; rmc_video_pin_start per
   pin; for each pin rmc_video_pin_stop and rmc_video_release_pin;
   rmc_video_stop (returns once the machine is final; a second stop returns
   at once); rmc_video_unregister_callback; rmc_video_release. */

#include <stdbool.h>
#include <stdint.h>

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/include/rmc_audio/rmc_types.h"
#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- creation ---------------------------------------------------------- */

typedef struct rmc_video_version {
    int32_t major;
    int32_t minor;
} rmc_video_version;

enum { rmc_video_capture_device_zmdm = 3 };

typedef struct tag_rmc_video_create_info {
    tag_pod_thread_priority priority; /* 0: no thread of its own */
    int32_t version_major;            /* refused when above 1 */
    int32_t version_minor;            /* not compared */
    int32_t reserved;
    uint8_t flags[3];                   /* the third is handed to every pin */
    tag_service_handle* call_stats;     /* the call's statistics record, or null */
    int32_t capture_device_kind;        /* rmc_video_capture_device_zmdm, or 0 */
    tag_service_handle* capture_device; /* a zmdm video capture device, or null */
    int32_t reserved_words[5];
    int32_t audio_ch; /* voice engine channel for the engine channel, -1: none */
} tag_rmc_video_create_info;

/* ---- pin records ------------------------------------------------------- */

typedef struct rmc_video_capture_pin_info {
    tag_service_handle* capture_device; /* null: the first camera */
} rmc_video_capture_pin_info;

typedef int32_t rmc_video_pixel_format;

typedef void (*rmc_video_frame_size_callback)(int width, int height, int streams, void* context);
typedef void (*rmc_video_frame_callback)(unsigned char* frame, int length, void* context);

enum { rmc_video_renderer_window = 0, rmc_video_renderer_callbacks = 1 };

/* Kind 0 draws into a view; kind 1 hands every decoded frame over. */
typedef struct rmc_video_rendering_info {
    int32_t kind;
    union {
        struct {
            void* hWnd;
            int32_t zOrder;
            float left;
            float top;
            float right;
            float bottom;
        } window;
        struct {
            rmc_video_pixel_format format;
            rmc_video_frame_size_callback frame_size;
            rmc_video_frame_callback frame;
            void* context;
        } callbacks;
    } u;
} rmc_video_rendering_info;

enum { rmc_video_max_codecs = 32 };

typedef struct rmc_video_codec_info {
    int8_t pltype;
    char name[64];
    int32_t bitRate;
    int32_t maxBitRate;
    uint8_t frameRate;
    uint16_t height;
    uint16_t width;
    int8_t quality; /* 0 AUTO, 1 FRAME_RATE, 2 VIDEO, 3 TALKING_HEAD */
    int8_t codecSpecific;
    int8_t configParameterSize;
    uint8_t configParameters[64];
} rmc_video_codec_info;

/* A list with numCodecs outside 1..32 is refused. */
typedef struct rmc_video_codec_list {
    rmc_video_codec_info codecs[rmc_video_max_codecs];
    int32_t numCodecs;
} rmc_video_codec_list;

typedef struct rmc_video_codec_capability {
    rmc_video_codec_info codec;
} rmc_video_codec_capability;

/* The file name is copied when the pin is made; an empty name records
   nothing. */
typedef struct rmc_video_file_render_info {
    rmc_video_codec_info codec;
    tag_pod_string file_name;
} rmc_video_file_render_info;

typedef struct rmc_video_transport_input_pin_info {
    int32_t type; /* rmc_pin_rtp_input or rmc_pin_rtcp_input */
    int32_t reserved[4];
} rmc_video_transport_input_pin_info;

typedef struct rmc_video_transport_output_pin_info {
    int32_t type; /* rmc_pin_rtp_output */
    int32_t reserved[4];
    bool enable_rtcp;
} rmc_video_transport_output_pin_info;

/* ---- events ------------------------------------------------------------ */

typedef enum rmc_video_event_code {
    rmc_video_event_error = 0,              /* int32_t code */
    rmc_video_event_pin_error = 1,          /* rmc_video_pin_error */
    rmc_video_event_pin_started = 2,        /* rmc_video_pin_head */
    rmc_video_event_performance_alarm = 13, /* int32_t */
    rmc_video_event_brightness_alarm = 14,  /* int32_t */
    rmc_video_event_local_frame_rate = 15,  /* int32_t */
    rmc_video_event_local_frame_size = 16,  /* rmc_video_size */
    rmc_video_event_incoming_rate = 17,     /* rmc_video_rates */
    rmc_video_event_incoming_codec = 18,    /* rmc_video_incoming_codec */
    rmc_video_event_incoming_csrc = 19,     /* rmc_video_csrc */
    rmc_video_event_codec_config = 20,      /* rmc_video_codec_config */
    rmc_video_event_key_frame_request = 21, /* no record */
    rmc_video_event_snapshot = 25,          /* rmc_video_snapshot */
    rmc_video_event_snapshot_failed = 26    /* rmc_video_pin_error (engine error) */
} rmc_video_event_code;

/* Codes of rmc_video_event_error besides an engine's own. */
enum {
    rmc_video_error_run = 12105,          /* the engine could not run the channel */
    rmc_video_error_no_picture = 120103,  /* the camera gives no picture */
    rmc_video_error_picture_back = 120104 /* pictures again */
};

typedef struct rmc_video_pin_head {
    int32_t type;
    tag_pin_dummy* pin;
} rmc_video_pin_head;
typedef struct rmc_video_pin_error {
    rmc_video_pin_head head;
    int32_t error;
} rmc_video_pin_error;
typedef struct rmc_video_size {
    int32_t width;
    int32_t height;
} rmc_video_size;
typedef struct rmc_video_rates {
    int32_t frame_rate;
    int32_t bit_rate;
} rmc_video_rates;
typedef struct rmc_video_incoming_codec {
    int32_t codec;
    int32_t width;
    int32_t height;
} rmc_video_incoming_codec;
typedef struct rmc_video_csrc {
    uint32_t csrc;
    bool added;
} rmc_video_csrc;
typedef struct rmc_video_codec_config {
    int32_t size;
    uint8_t parameters[64];
} rmc_video_codec_config;
typedef struct rmc_video_picture {
    rmc_video_pixel_format format;
    int32_t width;
    int32_t height;
    uint8_t* data; /* the engine's: copy inside the callback */
    int32_t length;
} rmc_video_picture;
typedef struct rmc_video_snapshot {
    rmc_video_pin_head head;
    rmc_video_picture picture;
} rmc_video_snapshot;

/* Pin callback code 12: a frame seen by a filter (kind 3 camera, 1 received). */
enum { rmc_video_pin_event_frame = 12 };
typedef struct rmc_video_frame_data {
    int32_t type;
    tag_pin_dummy* pin;
    int32_t filter;
    unsigned char* data;
    int32_t size;
} rmc_video_frame_data;

/* ---- functions ---------------------------------------------------------
   "posts": returns true once posted (the outcome shows in callbacks);
   "handled": true when the machine completed the request. */

bool rmc_video_init(void);
void rmc_video_free(void);
bool rmc_video_get_version(rmc_video_version* version);
tag_service_handle* rmc_video_create(const tag_rmc_video_create_info* info);
bool rmc_video_release(tag_service_handle* h);     /* true; null is accepted */
bool rmc_video_start(tag_service_handle* h);       /* posts */
bool rmc_video_stop(tag_service_handle* h);        /* waits for the final state */
bool rmc_video_start_graph(tag_service_handle* h); /* posts */

tag_service_callback_handle* rmc_video_register_callback(tag_service_handle* h,
                                                         tag_service_callback function,
                                                         void* context);
bool rmc_video_unregister_callback(tag_service_handle* h, tag_service_callback_handle* callback);

int rmc_video_count_codecs(tag_service_handle* h); /* 0 when refused */
bool rmc_video_get_codec_info(tag_service_handle* h, int index, rmc_video_codec_info* info);
bool rmc_video_get_codec_capability(tag_service_handle* h, int index,
                                    rmc_video_codec_capability* capability);
/* The list goes to the channel's RTP output pin, whatever pin is given. */
bool rmc_video_update_send_codec(tag_service_handle* h, tag_pin_dummy* pin,
                                 const rmc_video_codec_list* list);
bool rmc_video_update_recv_codec(tag_service_handle* h, tag_pin_dummy* pin,
                                 const rmc_video_codec_list* list);

tag_pin_dummy* rmc_video_create_transport_input_pin(tag_service_handle* h,
                                                    const rmc_video_transport_input_pin_info* info);
tag_pin_dummy* rmc_video_create_capture_pin(tag_service_handle* h,
                                            const rmc_video_capture_pin_info* info);
tag_pin_dummy* rmc_video_create_transport_output_pin(
    tag_service_handle* h, const rmc_video_transport_output_pin_info* info);
tag_pin_dummy* rmc_video_create_rendering_device_pin(tag_service_handle* h,
                                                     const rmc_video_rendering_info* info);
tag_pin_dummy* rmc_video_create_file_rendering_pin(tag_service_handle* h,
                                                   const rmc_video_file_render_info* info);
tag_pin_dummy* rmc_video_create_local_rendering_pin(tag_service_handle* h,
                                                    const rmc_video_rendering_info* info);
tag_pin_dummy* rmc_video_create_local_file_rendering_pin(tag_service_handle* h,
                                                         const rmc_video_file_render_info* info);

bool rmc_video_pin_start(tag_service_handle* h, tag_pin_dummy* pin); /* posts */
bool rmc_video_pin_stop(tag_service_handle* h, tag_pin_dummy* pin);  /* true when it stopped */
void* rmc_video_pin_register_cb(tag_service_handle* h, tag_pin_dummy* pin,
                                tag_service_callback function, void* context);
bool rmc_video_release_pin(tag_service_handle* h, tag_pin_dummy* pin); /* handled */

bool rmc_video_on_paint(tag_service_handle* h, tag_pin_dummy* pin, void* context); /* handled */
bool rmc_video_on_size(tag_service_handle* h, tag_pin_dummy* pin);                 /* posts */
bool rmc_video_on_display_mode(tag_service_handle* h, tag_pin_dummy* pin);         /* posts */
/* The record is copied; its channel links the video to the call's voice. */
bool rmc_video_set_audio_info(tag_service_handle* h, const rmc_audio_eng_info* info); /* posts */
/* Capture, remote rendering or channel recording pin; the outcome arrives
   as rmc_video_event_snapshot or rmc_video_event_snapshot_failed. */
bool rmc_video_get_snapshot(tag_service_handle* h, tag_pin_dummy* pin,
                            rmc_video_pixel_format format); /* posts */

/* A packet received for an RTP or RTCP input pin, handed in on the
   receiving thread (no request, no thread switch). False when the pin is
   no live transport input pin. A release of the pin waits for a delivery
   under way. */
bool rmc_video_recieved_transport_data(tag_pin_dummy* pin, const rmc_data* packet);

#ifdef __cplusplus
}
#endif

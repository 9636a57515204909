#pragma once
/* The audio media control: one audio channel per handle, each with a state
   machine of its own over the shared voice engine.

   Threads. Every function may be called from any thread except the
   channel's own machine thread (and so never from inside one of the
   channel's callbacks): a waited call made there is refused at once
   (null, 0 or false) instead of waiting for itself. Calls that post only
   return at once; waited calls block, without a time-out, until the
   machine has handled or refused the request.

   Results. A handle that names no live channel gives null, 0 or false and
   posts nothing. Before rmc_audio_start and after rmc_audio_stop the
   machine refuses every waited request: pin, handle and count results are
   null or 0, boolean results false (except the "true whatever" functions
   listed below). A request whose handling fails also completes false, and
   the channel callbacks then receive rmc_event_channel_error with 0.
   A pin handle is looked up among the channel's own pins: one that names
   no live pin of the channel makes the request fail (null, false) and
   changes nothing. Of a rendering, an RTP output and an aux output pin a
   channel has one at a time: a second is refused (null) while the first
   lives. Releasing a pin stops it first.

   Life of a channel: rmc_audio_init once per process; rmc_audio_create;
   rmc_audio_register_callback; rmc_audio_start; settings and queries;
   rmc_audio_stop (returns once the machine is final; a second stop returns
   at once); rmc_audio_unregister_callback; rmc_audio_release. */

#include <stdbool.h>
#include <stdint.h>

#include "sdk/include/rmc_audio/rmc_types.h"
#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service.h"

#ifdef __cplusplus
class GIPSVoiceEngine;
typedef GIPSVoiceEngine rmc_audio_voice_engine;
extern "C" {
#else
typedef struct rmc_audio_voice_engine rmc_audio_voice_engine;
#endif

/* ---- creation ---------------------------------------------------------- */

typedef struct rmc_audio_version {
    int32_t major;
    int32_t minor;
} rmc_audio_version;

/* Device masks: 3 uses the device service given beside it, any other value
   the default device; a rendering mask of 0 means no rendering. */
typedef struct tag_rmc_audio_create_info {
    tag_pod_thread_priority priority; /* 0: no thread of its own */
    int32_t version_major;            /* refused when above 1 */
    int32_t version_minor;            /* not compared */
    const char* engine;               /* null or "GIPS" */
    bool real_time;
    bool spare;
    int32_t rendering_mask;
    tag_service_handle* rendering_device;
    int32_t capture_mask;
    tag_service_handle* capture_device;
    bool mic_boost;            /* logged only */
    bool stereo_playout;       /* logged only */
    int32_t recording_channel; /* logged only */
    bool pin_flag;
    tag_service_handle* call_stats; /* the call's statistics record, or null */
} tag_rmc_audio_create_info;

/* ---- pin records ------------------------------------------------------- */

typedef enum rmc_audio_pin_data_format {
    rmc_audio_format_pcm = 0,
    rmc_audio_format_mp3 = 1,
    rmc_audio_format_amr = 2,
    rmc_audio_format_ilbc = 3,
    rmc_audio_format_wav = 4,
    rmc_audio_format_zvm = 5
} rmc_audio_pin_data_format;

typedef struct rmc_audio_capture_pin_info {
    int32_t level_notification_freq;
} rmc_audio_capture_pin_info;

typedef struct rmc_audio_rendering_pin_info {
    int32_t level_notification_freq;
} rmc_audio_rendering_pin_info;

typedef struct rmc_audio_transport_input_pin_info {
    int32_t type; /* rmc_pin_rtp_input or rmc_pin_rtcp_input */
    int32_t reserved[4];
    int32_t packet_timeout; /* seconds */
} rmc_audio_transport_input_pin_info;

typedef struct rmc_audio_transport_output_pin_info {
    int32_t type; /* rmc_pin_rtp_output */
    int32_t reserved[4];
    bool enable_rtcp;
} rmc_audio_transport_output_pin_info;

typedef struct rmc_audio_input_pin_info {
    int32_t format;            /* rmc_audio_pin_data_format */
    int32_t size;              /* bytes of the encoded stream */
    int32_t offset;            /* ms */
    int32_t position_interval; /* ms between position reports, 0: none */
    float volume_scale;
    bool broadcast; /* true: into the call; false: to the speaker */
} rmc_audio_input_pin_info;
typedef rmc_audio_input_pin_info rmc_audio_local_play_pin_info;

/* The aux output of a channel that is not real time. */
typedef struct rmc_audio_output_pin_info {
    int32_t format; /* rmc_audio_pin_data_format: PCM, AMR or iLBC */
} rmc_audio_output_pin_info;

/* ---- settings ---------------------------------------------------------- */

typedef struct rmc_audio_vad_info {
    int32_t enabled_;
    int32_t mode_;
    bool disableDTX_;
} rmc_audio_vad_info;

typedef struct rmc_audio_noise_suppression_info {
    int32_t mode_; /* non-zero: on */
    int32_t suppression_policy_;
} rmc_audio_noise_suppression_info;

typedef struct rmc_audio_echo_info {
    int32_t mode_;
    int32_t suppression_;
} rmc_audio_echo_info;

typedef struct rmc_audio_agc_info {
    int32_t mode_; /* non-zero: on */
} rmc_audio_agc_info;

typedef struct rmc_audio_add_to_conference_info {
    bool enable;
    bool includeCSRCs;
    bool includeVoiceLevel;
} rmc_audio_add_to_conference_info;

typedef struct rmc_audio_dtmf_info {
    int32_t event; /* 0..15 */
    bool in_band;
    int32_t reserved;
} rmc_audio_dtmf_info;

/* ---- codecs ------------------------------------------------------------ */

enum { rmc_audio_max_codecs = 32 };

typedef struct rmc_audio_codec_info {
    int32_t pltype;
    char plname[64];
    int32_t plfreq;
    int32_t pacsize;
    int32_t channels;
    int32_t rate;
} rmc_audio_codec_info;

/* A list with numCodecs outside 1..32 is refused. */
typedef struct rmc_audio_codec_list {
    rmc_audio_codec_info codecs[rmc_audio_max_codecs];
    int32_t numCodecs;
} rmc_audio_codec_list;

/* One value, or every value from value to max when is_range. */
typedef struct rmc_audio_codec_value {
    bool is_range;
    int32_t value;
    int32_t max;
} rmc_audio_codec_value;

typedef struct rmc_audio_codec_capability {
    int32_t head_a;
    int32_t head_b;
    int32_t reserved[4];
    int32_t pacsize_count;
    rmc_audio_codec_value pacsizes[20];
    int32_t rate_count;
    rmc_audio_codec_value rates[10];
    rmc_audio_codec_info codec;
    int32_t codec_group;
    int32_t tail_value;
    int32_t reserved_tail;
} rmc_audio_codec_capability;

/* ---- quality statistics (one 32-bit slot per field) -------------------- */

typedef struct rmc_audio_local_rtcp {
    uint32_t fraction_lost_; /* 1/256 */
    uint32_t cum_lost_;
    uint32_t ext_max_;
    uint32_t jitter_;
    int32_t RTT_; /* ms */
    int32_t bytesSent_;
    int32_t packetsSent_;
    int32_t bytesReceived_;
    int32_t packetsReceived_;
    int32_t quality_;
} rmc_audio_local_rtcp;

typedef struct rmc_audio_remote_rtcp {
    int32_t reserved[4];
    uint32_t jitter_;
    uint32_t fraction_lost_;
    uint32_t cum_lost_;
    int32_t quality_;
} rmc_audio_remote_rtcp;

typedef struct rmc_audio_stats {
    rmc_audio_local_rtcp local;
    rmc_audio_remote_rtcp remote;
    rmc_audio_codec_info send_codec;
    rmc_audio_codec_info recv_codec;
    int32_t reserved;
    int32_t output_;
    int32_t input_;
} rmc_audio_stats;

/* The engine of a channel, for lip sync with its video
   (rmc::audio::eng_info in C++). */
typedef struct rmc_audio_eng_info {
    rmc_audio_voice_engine* engine;
    int32_t rendering_mask;
    tag_service_handle* rendering_device;
    int32_t capture_mask;
    tag_service_handle* capture_device;
    int32_t channel;
} rmc_audio_eng_info;

/* ---- functions ---------------------------------------------------------
   "true" below: the function returns true whatever the machine did (the
   outcome shows in the records it fills or in later callbacks); "handled":
   true when the machine handled the request. */

void rmc_audio_init(void);
void rmc_audio_free(void);
bool rmc_audio_get_version(rmc_audio_version* version);
tag_service_handle* rmc_audio_create(const tag_rmc_audio_create_info* info);
bool rmc_audio_release(tag_service_handle* h); /* true; null is accepted */
bool rmc_audio_start(tag_service_handle* h);   /* posts; true */
bool rmc_audio_stop(tag_service_handle* h);    /* waits for the final state */

/* Register does not wait: it gives the registration's handle at once (null
   for a null function or a dead handle), and the machine enters the
   registration before anything asked after it, so no callback of a request
   made after it is lost. Unregister waits, in the queue's order, so it
   cannot overtake the registration; true whatever. */
tag_service_callback_handle* rmc_audio_register_callback(tag_service_handle* h,
                                                         tag_service_callback function,
                                                         void* context);
bool rmc_audio_unregister_callback(tag_service_handle* h, tag_service_callback_handle* callback);

/* Pins: each posts its request and waits; null when none was made. */
tag_pin_dummy* rmc_audio_create_capture_pin(tag_service_handle* h,
                                            const rmc_audio_capture_pin_info* info);
tag_pin_dummy* rmc_audio_create_rendering_pin(tag_service_handle* h,
                                              const rmc_audio_rendering_pin_info* info);
tag_pin_dummy* rmc_audio_create_transport_input_pin(tag_service_handle* h,
                                                    const rmc_audio_transport_input_pin_info* info);
tag_pin_dummy* rmc_audio_create_transport_output_pin(
    tag_service_handle* h, const rmc_audio_transport_output_pin_info* info);
/* A broadcast pin when info->broadcast, else a local play pin. */
tag_pin_dummy* rmc_audio_create_local_play_pin(tag_service_handle* h,
                                               const rmc_audio_input_pin_info* info);
bool rmc_audio_pin_start(tag_service_handle* h, tag_pin_dummy* pin);   /* posts; true */
bool rmc_audio_pin_stop(tag_service_handle* h, tag_pin_dummy* pin);    /* true when it stopped */
bool rmc_audio_release_pin(tag_service_handle* h, tag_pin_dummy* pin); /* handled */
void* rmc_audio_pin_register_cb(tag_service_handle* h, tag_pin_dummy* pin,
                                tag_service_callback function, void* context);
bool rmc_audio_pin_set_mute(tag_service_handle* h, tag_pin_dummy* pin, bool mute);    /* posts */
bool rmc_audio_pin_set_volume(tag_service_handle* h, tag_pin_dummy* pin, int volume); /* posts */
/* Sets *volume to 0, then the machine writes it; handled. */
bool rmc_audio_pin_get_volume(tag_service_handle* h, tag_pin_dummy* pin, int* volume);
bool rmc_audio_pin_set_audio_volume_scale(tag_service_handle* h, tag_pin_dummy* pin,
                                          float scale); /* posts */

/* Engine settings: the record is copied and the request posted (true);
   the DTMF record is read before the call returns. A setting the engine
   refuses is logged by the channel. */
bool rmc_audio_add_to_conference(tag_service_handle* h,
                                 const rmc_audio_add_to_conference_info* info);     /* posts */
bool rmc_audio_set_vad_info(tag_service_handle* h, const rmc_audio_vad_info* info); /* posts */
bool rmc_audio_set_noise_suppression_info(tag_service_handle* h,
                                          const rmc_audio_noise_suppression_info* info); /* posts */
bool rmc_audio_set_echo_info(tag_service_handle* h, const rmc_audio_echo_info* info);    /* posts */
bool rmc_audio_send_dtmf(tag_service_handle* h, const rmc_audio_dtmf_info* info);

/* Queries. */
bool rmc_audio_get_audio_eng(tag_service_handle* h, rmc_audio_eng_info* info);
int rmc_audio_count_codecs(tag_service_handle* h); /* 0 when refused */
/* Handled: false when the index names no codec (the record is then left). */
bool rmc_audio_get_codec_info(tag_service_handle* h, int index, rmc_audio_codec_info* info);
bool rmc_audio_get_codec_capability(tag_service_handle* h, int index,
                                    rmc_audio_codec_capability* capability);
/* Every codec's capability in one request, in the engine's order: the
   first `capacity` are written; answers the engine's count of codecs
   (above `capacity` when some were left out), 0 when refused. */
int rmc_audio_get_codec_capabilities(tag_service_handle* h,
                                     rmc_audio_codec_capability* capabilities, int capacity);
bool rmc_audio_update_send_codec(tag_service_handle* h, tag_pin_dummy* pin,
                                 const rmc_audio_codec_list* list); /* handled */
bool rmc_audio_update_recv_codec(tag_service_handle* h, tag_pin_dummy* pin,
                                 const rmc_audio_codec_list* list); /* handled */

/* A packet received for an RTP or RTCP input pin, handed in on the
   receiving thread (no request, no thread switch); `extra` is the time
   given to the conversion of a channel that is not real time. False when
   the pin is no live transport input pin. A release of the pin waits for
   a delivery under way. */
bool rmc_audio_recieved_transport_data(tag_pin_dummy* pin, const rmc_data* packet,
                                       unsigned long extra);

#ifdef __cplusplus
}

namespace rmc {
namespace audio {
using eng_info = ::rmc_audio_eng_info;
}  // namespace audio
}  // namespace rmc
#endif

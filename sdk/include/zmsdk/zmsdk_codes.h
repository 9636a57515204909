#pragma once
/* The codes that the SDK reports to its client about a call (call status
   and call information), the connection kinds of its create record, the
   DTMF keys and the telephone-call billing record. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The network connection the SDK runs over; any other value is "unknown". */
typedef enum zmsdk_connection_type {
    zmsdk_connection_dialup = 1,
    zmsdk_connection_dsl = 2,
    zmsdk_connection_lan = 3
} zmsdk_connection_type;

/* The state of a call, carried by every call-status report. */
typedef enum zmsdk_call_status {
    zmsdk_call_none = 0,
    zmsdk_call_connecting = 1,     /* the call is being prepared */
    zmsdk_call_calling = 2,        /* the call is being placed */
    zmsdk_call_incoming = 3,       /* an incoming call rings */
    zmsdk_call_proceeding = 4,     /* the called party is being alerted */
    zmsdk_request_connect_ack = 5, /* the client answers with its connect acknowledgement */
    zmsdk_call_established = 6,
    zmsdk_call_held = 7,
    zmsdk_call_updating = 8,      /* a media update is in progress */
    zmsdk_call_remote_update = 9, /* the peer's media update waits for the client */
    zmsdk_call_ended = 10,        /* release information attached */
    zmsdk_call_finished = 11      /* the client may destroy the call */
} zmsdk_call_status;

/* Information about a call, reported beside its status. */
typedef enum zmsdk_call_info {
    zmsdk_call_info_none = 0,
    zmsdk_call_info_remote_hold = 1,
    zmsdk_call_info_remote_resume = 2,
    zmsdk_call_info_other_call_active = 3,
    zmsdk_call_info_no_audio_device = 4,
    zmsdk_call_info_audio_device_not_acquired = 5,
    zmsdk_call_info_no_voice_detected = 6,
    zmsdk_call_info_audio_error = 7,
    zmsdk_call_info_video_error = 8,
    zmsdk_call_info_custom_error = 9,
    zmsdk_call_info_no_audio_packets = 10,
    zmsdk_call_info_no_video_packets = 11,
    zmsdk_call_info_poor_audio_quality = 12,
    zmsdk_call_info_good_audio_quality = 13,
    zmsdk_call_info_poor_video_quality = 14,
    zmsdk_call_info_good_video_quality = 15,
    zmsdk_call_info_mic_mute_failed = 16,
    zmsdk_call_info_mic_unmute_failed = 17,
    zmsdk_call_info_speaker_mute_failed = 18,
    zmsdk_call_info_speaker_unmute_failed = 19,
    zmsdk_call_info_set_speaker_volume_failed = 20,
    zmsdk_call_info_get_speaker_volume_failed = 21,
    zmsdk_call_info_media_error = 22,
    zmsdk_call_info_no_media = 23,
    zmsdk_call_info_audio_connection_error = 24,
    zmsdk_call_info_video_connection_error = 25,
    zmsdk_call_info_custom_connection_error = 26,
    zmsdk_call_info_no_audio_receive_codec = 27,
    zmsdk_call_info_no_video_receive_codec = 28,
    zmsdk_call_info_audio_negotiation_failed = 29,
    zmsdk_call_info_video_negotiation_failed = 30,
    zmsdk_call_info_high_cpu_load = 31,
    zmsdk_call_info_streaming_started = 32,
    zmsdk_call_info_streaming_ended = 33,
    zmsdk_call_info_streaming_failed = 34,
    zmsdk_call_info_open_talk_answered = 35,
    zmsdk_call_info_hold_failed = 36,
    zmsdk_call_info_mic_muted = 37,
    zmsdk_call_info_mic_unmuted = 38,
    zmsdk_call_info_speaker_muted = 39,
    zmsdk_call_info_speaker_unmuted = 40,
    zmsdk_call_info_ringer_muted = 41,
    zmsdk_call_info_ringer_unmuted = 42,
    zmsdk_call_info_destroy_failed = 43,
    zmsdk_call_info_media_update_done = 44,
    zmsdk_call_info_media_update_failed = 45,
    zmsdk_call_info_media_update_rejected = 46,
    zmsdk_call_info_resume_failed = 47,
    zmsdk_call_info_incoming_frame_rate = 48, /* with the frame rate and bit rate */
    zmsdk_call_info_video_connected = 49,
    zmsdk_call_info_audio_connected = 50,
    zmsdk_call_info_no_video_device = 51,
    zmsdk_call_info_video_device_not_acquired = 52,
    zmsdk_call_info_incoming_frame_size = 55 /* with the two frame dimensions */
} zmsdk_call_info;

/* A DTMF key: 0 to 9 the digits, 10 "*", 11 "#"; a received key outside
   0 to 11 is reported as zmsdk_dtmf_unknown. */
typedef int32_t zmsdk_dtmf_key;
enum { zmsdk_dtmf_star = 10, zmsdk_dtmf_pound = 11, zmsdk_dtmf_unknown = 17 };

/* The billing of a telephone call, from its "Z-PSTN-Info" entry. */
typedef struct zmsdk_pstn_call_billing_info_data {
    int32_t remaining_minutes;
    int32_t charged; /* 1 when the charge rate is not 0 */
    int32_t session_limit;
    int32_t charge_rate;
} zmsdk_pstn_call_billing_info_data;

#ifdef __cplusplus
}
#endif

#pragma once
/* Types shared by the two media control components (audio and video): the
   pin kinds, the callback codes and their payloads, the start results and
   the packet records. Every payload that a pin raises begins with the pin's
   type and its handle; rmc_event_channel_error carries one int32_t only. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A pin of a channel: opaque, valid from its create function until its
   release, and only with the channel that made it. */
typedef struct tag_pin_dummy tag_pin_dummy;

typedef enum rmc_pin_type {
    rmc_pin_capture = 0,
    /* 1 (aux input) and 9 (local recording) are reserved. */
    rmc_pin_rtp_input = 2,
    rmc_pin_rtcp_input = 3,
    rmc_pin_broadcast = 4,
    rmc_pin_local_play = 5,
    rmc_pin_rendering = 6,
    rmc_pin_aux_output = 7,
    rmc_pin_rtp_output = 8,
    rmc_pin_local_rendering = 10,
    rmc_pin_file_rendering = 11,
    rmc_pin_local_file_rendering = 12
} rmc_pin_type;

typedef enum rmc_event_code {
    rmc_event_channel_error = 0,       /* int32_t error (0: a request failed) */
    rmc_pin_event_error = 1,           /* + rmc_error_code */
    rmc_pin_event_started = 2,         /* nothing more */
    rmc_pin_event_stream_position = 3, /* + position ms, total ms (0: unknown) */
    rmc_pin_event_end_of_stream = 4,   /* nothing more */
    rmc_pin_event_read_data = 5,       /* + wanted, buffer, delivered */
    rmc_pin_event_write_data = 6,      /* rmc_ed_write_data */
    rmc_pin_event_write_rtp = 7,       /* rmc_ed_write_data (pin callbacks) */
    rmc_pin_event_write_rtcp = 8,      /* rmc_ed_write_data (pin callbacks) */
    rmc_pin_event_audio_level = 11,    /* reserved: never raised */
    rmc_pin_event_dtmf = 12,           /* + int32_t event number */
    rmc_pin_event_local_rtcp = 14,     /* + the local RTCP block */
    rmc_pin_event_remote_rtcp = 15,    /* + the remote RTCP block */
    rmc_pin_event_codec = 16           /* reserved: never raised */
} rmc_event_code;

/* The result of starting a pin, and the payload of rmc_pin_event_error. */
typedef enum rmc_error_code {
    rmc_error_none = 0,
    rmc_error_file = 1,         /* the file could not be read or played */
    rmc_error_engine_setup = 2, /* setting up the codec or the send path failed */
    rmc_error_no_codec = 3,     /* no engine codec matches the file's */
    rmc_error_format = 4,       /* the data format is not supported */
    rmc_error_start = 5         /* the engine did not start the pin */
} rmc_error_code;

/* A received packet; the caller owns the bytes. */
typedef struct rmc_data {
    uint32_t length;
    const char* data;
} rmc_data;

/* Payload of codes 6, 7 and 8: the bytes belong to the pin and live only
   during the callback; the receiver writes how many it took. */
typedef struct rmc_ed_write_data {
    int32_t type;
    tag_pin_dummy* pin;
    int32_t length;
    const void* data;
    int32_t written;
} rmc_ed_write_data;

#ifdef __cplusplus
}
#endif

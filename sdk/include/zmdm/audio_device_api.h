#pragma once
/* The audio device service of zmdm: the devices of the voice engine, in
   each direction (0 input, 1 output):
     index 0  "pulse"  the sound server's default device (the default device)
     index 1  "null"   silence in, output discarded
     index 2  "file"   a sound file; the user of the device names the file
                       ("file:<path>" to the voice engine)
   A device's name is its identifier for the voice engine
   (GIPSVEHardware::GIPSVE_SetSoundDevices).

   Every function runs on the caller's thread and returns at once; none
   throws. A handle stands for one device from create to release; handles
   are independent, and any thread may read one at a time as long as no
   release overlaps. */

#include <stdbool.h>
#include <stdint.h>

#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t zmdm_device_type; /* 0 input, 1 output */
typedef int32_t zmdm_audio_device_id;

typedef struct tag_zmdm_audio_device_create_info {
    tag_pod_thread_priority priority; /* kept; the service has no thread */
    int32_t required_major;           /* must not exceed 1 */
    int32_t required_minor;           /* not looked at */
    zmdm_device_type type_;           /* 0 input, anything else output */
    int32_t device_index_;            /* an index at or beyond the count gives device 0 */
} tag_zmdm_audio_device_create_info;
typedef tag_zmdm_audio_device_create_info zmdm_audio_device_create_info;

typedef struct tag_zmdm_version {
    int32_t major;
    int32_t minor;
} tag_zmdm_version;

enum { zmdm_audio_device_text_size = 516 };
enum { zmdm_audio_device_flag_default = 1, zmdm_audio_device_flag_mapper = 2 };

typedef struct zmdm_audio_device_info {
    int32_t id;
    int32_t type;
    char name[zmdm_audio_device_text_size];
    int32_t flag;
    char pname[zmdm_audio_device_text_size];
    int32_t sysid;
} zmdm_audio_device_info;

/* 1; writes 1.0. */
int zmdm_audio_device_get_version(tag_zmdm_version* version);
/* A handle, or null (version refused, or a failure). */
tag_service_handle* zmdm_audio_device_create(const tag_zmdm_audio_device_create_info* info);
/* 1 (also for null); 0 for a handle that is not alive. */
int zmdm_audio_device_release(tag_service_handle* handle);
/* 1, 0 on failure; they change nothing. */
int zmdm_audio_device_start(tag_service_handle* handle);
int zmdm_audio_device_stop(tag_service_handle* handle);
/* Muting is not supported: always 0. */
int zmdm_audio_device_mute(tag_service_handle* handle, bool mute);
/* 1 and false in *muted; 0 on failure. */
int zmdm_audio_device_is_muted(tag_service_handle* handle, bool* muted);
/* The number of devices of the direction: 3 for 0 and 1, 0 otherwise. */
unsigned int zmdm_audio_device_count_devices(zmdm_device_type type);
/* Copies at most `size` bytes of the display name, zero-filled, the last
   byte zero (so a long name is cut to size - 1); size 0 leaves the buffer.
   1, 0 on failure. */
int zmdm_audio_device_display_name(tag_service_handle* handle, char* buffer, unsigned int size);
/* 1, 0 on failure. */
int zmdm_audio_device_get_info(tag_service_handle* handle, zmdm_audio_device_info* info);

#ifdef __cplusplus
}
#endif

#pragma once
/* The video capture device service of zmdm: the cameras of the shared core
   video engine, and three hints for it (the application went to the
   background, came to the foreground, the device turned).

   Functions run on the caller's thread. A handle stands for one camera's
   description, fetched when it is created; with a non-zero thread priority
   it owns an idle machine thread until it is released. Only create catches
   the core video engine's exceptions; the other functions let them out
   after giving back the engine reference they took. */

#include <stdint.h>

#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service_handle.h"
#include "sdk/include/zmdm/audio_device_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_zmdm_video_capt_device_create_info {
    tag_pod_thread_priority priority; /* non-zero: a machine thread of its own */
    int32_t required_major;           /* must not exceed 1 */
    int32_t required_minor;           /* not looked at */
    int32_t device_index;             /* 0 .. count - 1 */
} tag_zmdm_video_capt_device_create_info;
typedef tag_zmdm_video_capt_device_create_info zmdm_video_capt_device_create_info;

enum { zmdm_video_capt_device_text_size = 516 };

typedef struct tag_zmdm_video_capt_device_info {
    int32_t id;                                          /* the index */
    char name[zmdm_video_capt_device_text_size];         /* unique identifier */
    char display_name[zmdm_video_capt_device_text_size]; /* for display */
    bool is_default;                                     /* true for every camera */
} tag_zmdm_video_capt_device_info;
typedef tag_zmdm_video_capt_device_info zmdm_video_capt_device_info;

int zmdm_video_capt_device_get_version(tag_zmdm_version* version);
/* The number of cameras (0 to 100). */
unsigned int zmdm_video_capt_device_count(void);
tag_service_handle* zmdm_video_capt_device_create(
    const tag_zmdm_video_capt_device_create_info* info);
int zmdm_video_capt_device_get_info(tag_service_handle* handle,
                                    tag_zmdm_video_capt_device_info* info);
int zmdm_video_capt_device_release(tag_service_handle* handle);
/* Run and Stop the shared engine, and pass the rotation (0..3) on. */
void zmdm_set_device_foreground(void);
void zmdm_set_device_background(void);
void zmdm_set_video_rotation(int rotation);

#ifdef __cplusplus
}
#endif

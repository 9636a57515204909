#pragma once
// A fake of the calling SDK's function interface, for the tests of its
// clients (the calling front end): the library zelvo_test_fake_sdk defines
// every function of sdk/include/zmsdk/zmsdk.h, so a client links it in
// place of the SDK and calls the same header.
//
// What the fake does, as the SDK does it:
//   - each handle has a system thread of its own that calls the client's
//     registrations in registration order; a record is valid only during
//     the callback (it is freed as soon as the last one returns);
//   - zmsdk_register_cb and zmsdk_stop go ahead of queued work and wait;
//     zmsdk_unregister_cb waits behind it; the waiting functions refuse on
//     the system thread (inside a callback) and return 0;
//   - handles of no live fake are refused; requests for a call the fake did
//     not hand out (or has destroyed) are dropped; zmsdk_destroy_call of
//     one reports zmsdk_cb_call_info {43, 0, 0} for it;
//   - zmsdk_start reports zmsdk_cb_sdk_status {1}; nothing signs in unless
//     scripted; zmsdk_stop reports zmsdk_cb_sdk_stats (an empty statistics
//     text).
//
// What the SDK does not do: every call is recorded, with its records
// decoded into text (calls(); a new call as "zmsdk_create_call(call 1,
// type 1, bob, bob, from alice, caller 15551234)", the last two only when
// given; a medium as "on, mode 4, flag 1, capture
// [pulse], render [view]", a render target written "view"), and the test
// scripts what the SDK reports
// (the functions below), fired on the handle's system thread in the order
// scripted, behind the client's queued requests.
//
//   tag_service_handle* sdk = zmsdk_create(&info);
//   zmsdk_register_cb(sdk, on_event, self);
//   void* call = zmsdk_create_call(sdk, &record);   // a fresh handle
//   fakesdk::report_status(sdk, call, zmsdk_call_calling);
//   fakesdk::caught_up(sdk);                         // every report delivered
//   EXPECT_EQ(fakesdk::calls(sdk).back(), "zmsdk_make_call(call 1)");
//
// Threads: any thread may call anything; calls() and the scripting
// functions are locked.

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/include/zmsdk/zmsdk.h"

namespace fakesdk {

// The calls made on `sdk`, oldest first: the function's name, then its
// arguments decoded ("zmsdk_hold_call(call 1)", a call named by the
// number the fake gave it, an unknown handle as "unknown").
std::vector<std::string> calls(tag_service_handle* sdk);
// Returns once every request and report queued on `sdk` before it has been
// handled and delivered; false when `sdk` is not a live fake or its
// thread does not answer within 10 s.
bool caught_up(tag_service_handle* sdk);

// Reports, delivered on the system thread in the order they are scripted,
// each under the code it is reported with.
// zmsdk_cb_sdk_status.
void report_sdk_status(tag_service_handle* sdk, int32_t status);
// zmsdk_cb_login_challenge.
void report_challenge(tag_service_handle* sdk, const std::string& text);
// zmsdk_cb_authentication.
void report_authentication(tag_service_handle* sdk, int32_t result);
// zmsdk_cb_call_status without media.
void report_status(tag_service_handle* sdk, void* call, int32_t status);
// zmsdk_cb_call_status with the call's media (statuses 5, 6 and 9): an
// audio medium that sends and receives and, unless `video_mode` is 0, a
// video medium of that mode.
void report_status_with_media(tag_service_handle* sdk, void* call, int32_t status,
                              int32_t video_mode);
// zmsdk_cb_call_status, status 10, with the release record.
void report_release(tag_service_handle* sdk, void* call, int32_t reason,
                    const std::string& feedback = std::string(), int32_t seconds = 0);
// zmsdk_cb_call_info.
void report_call_info(tag_service_handle* sdk, void* call, int32_t info, int32_t first = 0,
                      int32_t second = 0);
// zmsdk_cb_audio_event.
void report_audio_event(tag_service_handle* sdk, void* call, int32_t kind, int32_t value);
// zmsdk_cb_pstn_billing.
void report_billing(tag_service_handle* sdk, void* call,
                    const zmsdk_pstn_call_billing_info_data& billing);
// zmsdk_cb_local_video.
void report_local_video(tag_service_handle* sdk, int32_t kind);
// Any code with a record of 64 zero bytes (codes a client should drop).
void report_code(tag_service_handle* sdk, void* call, int32_t code);
// zmsdk_cb_incoming_call: a new incoming call, whose fresh handle is
// returned (and given as the record's session). With `video` the media
// list holds a video medium as well as the audio one; `call_type` 2 is a
// telephone caller.
void* report_incoming_call(tag_service_handle* sdk, const std::string& from_number,
                           const std::string& from_display_name, const std::string& to_number,
                           bool video, int32_t call_type = 1);

}  // namespace fakesdk

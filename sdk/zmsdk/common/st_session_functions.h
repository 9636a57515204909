#pragma once
// The call session service's flat interface as a table of functions: the
// SDK's glue (st_session.h) creates and releases the call's session service
// through it, and the session core and the call machines issue every SIP
// request of the call through the same table. st_session_flat_functions()
// is the service itself; a test puts a double of it in its place.

#include "sdk/include/st_session/st_session.h"
#include "sdk/zmsdk/common/generic_service.h"

namespace zmsdk {

struct st_session_functions {
    service_functions<tag_st_session_create_info> service;
    bool (*start)(tag_service_handle* handle) = nullptr;
    bool (*stop)(tag_service_handle* handle) = nullptr;
    bool (*make_outgoing)(tag_service_handle* handle,
                          const st_session_media_params* params) = nullptr;
    bool (*ring_incoming)(tag_service_handle* handle,
                          const st_session_media_params* params) = nullptr;
    bool (*accept_incoming)(tag_service_handle* handle,
                            const st_session_media_params* params) = nullptr;
    bool (*reject_incoming)(tag_service_handle* handle, st_session_reject_cause cause) = nullptr;
    bool (*terminate)(tag_service_handle* handle) = nullptr;
    bool (*refresh)(tag_service_handle* handle) = nullptr;
    bool (*update_media)(tag_service_handle* handle,
                         const st_session_media_params* params) = nullptr;
    bool (*accept_update)(tag_service_handle* handle,
                          const st_session_media_params* params) = nullptr;
    bool (*reject_update)(tag_service_handle* handle, st_session_reject_cause cause) = nullptr;
    bool (*send_custom_msg)(tag_service_handle* handle, const tag_zelvo_custom_data* custom,
                            void* context) = nullptr;
    bool (*get_allocation_info)(tag_service_handle* handle,
                                const tag_zelvo_custom_data* custom) = nullptr;
};

// The functions of the call session service (st_session_*).
const st_session_functions& st_session_flat_functions();

}  // namespace zmsdk

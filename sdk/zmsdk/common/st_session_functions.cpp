#include "sdk/zmsdk/common/st_session_functions.h"

namespace zmsdk {

const st_session_functions& st_session_flat_functions() {
    static const st_session_functions functions = [] {
        st_session_functions f;
        f.service.create = &st_session_create;
        f.service.register_callback = &st_session_register_callback;
        f.service.unregister_callback = &st_session_unregister_callback;
        f.service.release = &st_session_release;
        f.start = &st_session_start;
        f.stop = &st_session_stop;
        f.make_outgoing = &st_session_make_outgoing;
        f.ring_incoming = &st_session_ring_incoming;
        f.accept_incoming = &st_session_accept_incoming;
        f.reject_incoming = &st_session_reject_incoming;
        f.terminate = &st_session_terminate;
        f.refresh = &st_session_refresh;
        f.update_media = &st_session_update_media;
        f.accept_update = &st_session_accept_update;
        f.reject_update = &st_session_reject_update;
        f.send_custom_msg = &st_session_send_custom_msg;
        f.get_allocation_info = &st_session_get_allocation_info;
        return f;
    }();
    return functions;
}

}  // namespace zmsdk

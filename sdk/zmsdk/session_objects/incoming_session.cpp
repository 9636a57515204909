#include "sdk/zmsdk/session_objects/incoming_session.h"

#include "sdk/zmsdk/in/service.h"

namespace zmsdk {

namespace {

// The content type of the caller's custom data.
constexpr const char* kCustomMimeType = "z-custom-data";

}  // namespace

bool session_traits<in::service>::is_pstn(in::service& s) {
    return s.get_system().in_info().pstn;
}

void* session_traits<in::service>::system_pointer(in::service& s) {
    return &s.get_system();
}

void session_traits<in::service>::start(in::service& s) {
    (void)s.start();
}

tag_pod_thread_priority session_traits<in::service>::thread_priority(in::service& s) {
    return s.get_system().in_info().thread_priority;
}

void session_traits<in::service>::start_thread(in::service& s, tag_pod_thread_priority) {
    // The service runs its machine with the priority of the same record.
    (void)s.start_thread();
}

bool incoming_session::get_custom(std::string& value) const {
    const std::shared_ptr<in::service>& service = get_service();
    if (service == nullptr) {
        return false;
    }
    return service->get_system().in_info().custom.contents.get(value, kCustomMimeType);
}

}  // namespace zmsdk

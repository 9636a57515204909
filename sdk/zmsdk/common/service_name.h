#pragma once
// The log module and context under which the SDK's own layer logs (its
// events' "firing event: %s" lines among them).

namespace zmsdk {

inline const char* get_service_name() {
    return "zmsdk";
}
inline const char* get_log_context() {
    return "*";
}

}  // namespace zmsdk

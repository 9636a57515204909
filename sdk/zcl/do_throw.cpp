#include "sdk/zcl/do_throw.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sdk/zcl/log/zlog.h"

namespace zcl {
namespace detail {

namespace {

void locate_and_log(do_throw_record& r) {
    std::snprintf(r.location, sizeof r.location, "%s(%d)\r\n", r.file ? r.file : "", r.line);
    if (r.log) {
        zlog_error(r.module, r.context,
                   "\r\n\r\n~~~~~~~**####**####**####****####~~~~~~ exception: %s: %s\r\n\r\n",
                   r.location, r.message);
    }
}

}  // namespace

void do_throw_prepare(do_throw_record& r, const char* message) {
    std::snprintf(r.message, sizeof r.message, "%s", message ? message : "");
    locate_and_log(r);
}

void do_throw_prepare_format(do_throw_record& r, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (format) {
        std::vsnprintf(r.message, sizeof r.message, format, args);
    } else {
        r.message[0] = '\0';
    }
    va_end(args);
    locate_and_log(r);
}

}  // namespace detail
}  // namespace zcl

/*
 * Passes the SIP layer's log records on to the SDK log at the matching level, through a sink set
 * once per process.
 */
#include "sdk/st_protocol/RsipLogger.h"

#include <atomic>
#include <mutex>

#include "platform/sip/Log.h"
#include "sdk/st_protocol/names.h"
#include "sdk/zcl/log/zlog.h"

namespace st_protocol {

namespace {

std::once_flag gInstallOnce;
std::atomic<bool> gInstalled{false};

void forward(int level, const char*, const char* function, const std::string& text) {
    const char* fn = function ? function : "";
    switch (level) {
        case 1:
            zlog_detail_debug(kModule, fn, "message=%s", text.c_str());
            break;
        case 2:
            zlog_debug(kModule, fn, "message=%s", text.c_str());
            break;
        case 4:
            zlog_warning(kModule, fn, "message=%s", text.c_str());
            break;
        case 5:
            zlog_error(kModule, fn, "message=%s", text.c_str());
            break;
        // Level 3 lands here, and so does a number outside 1 to 5: a record with level 9 is
        // written as status, not lost.
        default:
            zlog_status(kModule, fn, "message=%s", text.c_str());
            break;
    }
}

}  // namespace

void RsipLogger::install() {
    std::call_once(gInstallOnce, [] {
        sip::setLogSink(forward, [](int level) { return zlog_writes(level); });
        // Set after the sink, so installed() does not report true too early.
        gInstalled = true;
    });
}

bool RsipLogger::installed() {
    return gInstalled;
}

}  // namespace st_protocol

#include "platform/sip/OsipSupport.h"

#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/sip/Log.h"

namespace sip::detail {

namespace {

void traceToLog(const char* file, int line, osip_trace_level_t level, const char* format,
                va_list ap) {
    const LogLevel to = level <= OSIP_ERROR ? LogLevel::Debug : LogLevel::DetailDebug;
    if (!logs(to)) {
        return;
    }
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    size_t n = std::strlen(buffer);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) {
        buffer[--n] = '\0';
    }
    const char* base = file != nullptr ? std::strrchr(file, '/') : nullptr;
    std::string text = "osip ";
    text += base != nullptr ? base + 1 : (file != nullptr ? file : "");
    text.append(":").append(std::to_string(line)).append(": ").append(buffer);
    log(to, "osip_trace", text);
}

}  // namespace

void ensureOsipInitialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The library sets its parser tables up in its first osip_init()
        // (unguarded); doing that once here keeps later inits, on any
        // thread, from setting them up again under a running parser.
        osip_t* first = nullptr;
        if (osip_init(&first) == 0) {
            osip_release(first);
        } else {
            parser_init();
        }
        // Errors and warnings of the library go to the layer's log, never
        // to standard output.
        osip_trace_initialize_func(OSIP_INFO1, &traceToLog);
    });
}

std::string takeOsipString(char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string out(text);
    osip_free(text);
    return out;
}

}  // namespace sip::detail

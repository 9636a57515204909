#include "sdk/zcl/log/call_trace.h"

#include <atomic>
#include <chrono>

#include "sdk/zcl/log/zlog.h"

namespace zcl::call_trace {

namespace {

constexpr char kModule[] = "call-trace";

std::atomic<const observer*> current{nullptr};

}  // namespace

void set_observer(const observer* to) {
    current.store(to, std::memory_order_release);
}

void step(const char* name, const void* call) {
    const observer* const seen = current.load(std::memory_order_acquire);
    const bool logged = zlog_writes(ZLOG_LEVEL_DEBUG);
    if (seen == nullptr && !logged) {
        return;
    }
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    if (logged) {
        zlog_debug(kModule, __func__, "call step %s %p at %lld us", name, call,
                   static_cast<long long>(us));
    }
    if (seen != nullptr) {
        seen->report(name, call, us, seen->context);
    }
}

}  // namespace zcl::call_trace

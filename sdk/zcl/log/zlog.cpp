#include "sdk/zcl/log/zlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>

#include "sdk/zcl/log/AppLog.h"

zlog::AppLog* g_app_log = nullptr;

namespace zlog {

int ref_cnt_ = 0;
constinit log_mutex log_mtx_;

namespace {

// The threshold of the configured log (off while none is), kept beside it
// for the lock-free zlog_writes.
std::atomic<int> threshold_now{ZLOG_LEVEL_OFF};

void note_threshold() {
    threshold_now.store(g_app_log ? g_app_log->threshold() : ZLOG_LEVEL_OFF,
                        std::memory_order_relaxed);
}

// Every entry point holds the global lock while it uses g_app_log, so a record
// never races the cleanup that destroys the log.
class Global {
  public:
    Global() { log_mtx_.acquire(-1); }
    ~Global() { log_mtx_.release(); }
    Global(const Global&) = delete;
    Global& operator=(const Global&) = delete;
};

// A record below the threshold costs one atomic load; one above it is
// formatted and masked before the lock is taken, which is then held only
// while the line is added.
void record(int level, const char* module, const char* function, const char* format, va_list args) {
    if (!zlog_writes(level)) {
        return;
    }
    const record_text message(format, args);
    Global hold;
    if (g_app_log) {
        g_app_log->WriteText(module, function, level, message.view());
    }
}

// Lines still gathered when the process exits are written then.
void flush_at_exit() {
    zlog_flush();
}

}  // namespace
}  // namespace zlog

#define ZLOG_LEVEL_FUNCTION(fn, level)                                           \
    void fn(const char* module, const char* function, const char* format, ...) { \
        va_list args;                                                            \
        va_start(args, format);                                                  \
        zlog::record(level, module, function, format, args);                     \
        va_end(args);                                                            \
    }

ZLOG_LEVEL_FUNCTION(zlog_detail_debug, ZLOG_LEVEL_DETAIL_DEBUG)
ZLOG_LEVEL_FUNCTION(zlog_debug, ZLOG_LEVEL_DEBUG)
ZLOG_LEVEL_FUNCTION(zlog_status, ZLOG_LEVEL_STATUS)
ZLOG_LEVEL_FUNCTION(zlog_warning, ZLOG_LEVEL_WARNING)
ZLOG_LEVEL_FUNCTION(zlog_error, ZLOG_LEVEL_ERROR)

#undef ZLOG_LEVEL_FUNCTION

void zlog_configure(const char* directory, const char* name, const char* extension, int level,
                    int file_count, int max_file_size) {
    zlog::Global hold;
    static const bool at_exit = std::atexit(zlog::flush_at_exit) == 0;
    (void)at_exit;
    if (!g_app_log) {
        g_app_log = new zlog::AppLog();
        g_app_log->Configure(directory, name, extension, level, file_count, max_file_size);
        zlog::note_threshold();
    }
    ++zlog::ref_cnt_;
}

void zlog_cleanup() {
    zlog::Global hold;
    if (zlog::ref_cnt_ <= 0) {
        return;  // an unmatched cleanup changes nothing
    }
    if (--zlog::ref_cnt_ == 0) {
        delete g_app_log;
        g_app_log = nullptr;
        zlog::note_threshold();
    }
}

void zlog_set_global_level(int level) {
    zlog::Global hold;
    if (g_app_log) {
        g_app_log->SetLevel(level);
        zlog::note_threshold();
    }
}

void zlog_flush() {
    zlog::Global hold;
    if (g_app_log) {
        g_app_log->Flush();
    }
}

bool zlog_writes(int level) {
    return level >= zlog::threshold_now.load(std::memory_order_relaxed);
}

void zlog_enable_thread_mapping(bool enable) {
    zlog::Global hold;
    if (g_app_log) {
        g_app_log->EnableThreadMapping(enable);
    }
}

void zlog_map_thread(const unsigned int& thread, unsigned int target) {
    zlog::Global hold;
    if (g_app_log) {
        g_app_log->MapThread(thread, target);
    }
}

void zlog_set_thread_context(const char* name) {
    zlog::Global hold;
    if (g_app_log) {
        g_app_log->SetThreadContext(name);
    }
}

void zlog_perf(const char* /*module*/, const char* /*function*/, int /*marker*/) {}

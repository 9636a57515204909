#pragma once
// The process's one log object behind the zlog functions.

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/zcl/log/log_mutex.h"

class ZLogAppender;

namespace zlog {

// The message of one record: `format` with its arguments, every secret in
// it masked (log_redaction.h). Made by the caller before any lock of the
// log is taken; a message that fits in the record's own room allocates
// nothing.
class record_text {
  public:
    record_text(const char* format, va_list args);
    record_text(const record_text&) = delete;
    record_text& operator=(const record_text&) = delete;
    std::string_view view() const { return text_; }

  private:
    char room_[1024];
    std::string spill_;
    std::string_view text_;
};

class AppLog {
  public:
    AppLog();
    ~AppLog();  // writes the end line, then closes the files
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    void Configure(const char* directory, const char* name, const char* extension, int level,
                   int file_count, int max_file_size);
    void SetLevel(int level);
    void EnableThreadMapping(bool enable);
    void SetThreadContext(const char* name);
    void MapThread(const unsigned int& thread, unsigned int target);
    // The calling thread's context text (called with the lock held; the
    // view lasts as long as that).
    std::string_view GetThreadContext();
    void WriteLine(const char* module, const char* function, int level, const char* format,
                   va_list args);
    // A record whose message is made (record_text).
    void WriteText(const char* module, const char* function, int level, std::string_view message);
    // Writes every line so far to the file.
    void Flush();
    // A record at level 6, module and function "System".
    void SystemMessageEx(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int threshold() const { return threshold_; }
    const ZLogAppender* appender() const { return appender_.get(); }

  private:
    int threshold_ = 7;
    std::unique_ptr<ZLogAppender> appender_;
    log_mutex lock_;
    bool mapping_ = false;
    std::map<uint32_t, uint32_t> map_;
    std::map<uint32_t, std::string> names_;
};

// zlog_configure calls not yet matched by zlog_cleanup; guarded by log_mtx_.
extern int ref_cnt_;
// Guards g_app_log, ref_cnt_ and every use of g_app_log by the zlog functions.
extern log_mutex log_mtx_;

}  // namespace zlog

// The configured log, null while logging is not configured.
extern zlog::AppLog* g_app_log;

#include "sdk/zcl/log/AppLog.h"

#include <cstdio>

#include "sdk/zcl/log/ZLogAppender.h"
#include "sdk/zcl/log/log_redaction.h"
#include "sdk/zcl/sys/system_info.h"

namespace zlog {

namespace {

class Hold {
  public:
    explicit Hold(log_mutex& m) : m_(m) { m_.acquire(-1); }
    ~Hold() { m_.release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    log_mutex& m_;
};

}  // namespace

record_text::record_text(const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(room_, sizeof room_, format, copy);
    va_end(copy);
    if (n < 0) {
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof room_) {
        text_ = std::string_view(room_, static_cast<std::size_t>(n));
    } else {
        spill_.resize(static_cast<std::size_t>(n) + 1);
        va_copy(copy, args);
        std::vsnprintf(spill_.data(), spill_.size(), format, copy);
        va_end(copy);
        spill_.resize(static_cast<std::size_t>(n));
        text_ = spill_;
    }
    if (may_hold_secrets(text_)) {
        spill_ = mask_secrets(std::string(text_));
        text_ = spill_;
    }
}

AppLog::AppLog() = default;

AppLog::~AppLog() {
    SystemMessageEx(
        "%s: %s", time_of_day().c_str(),
        "***************************End logging***************************************");
    Hold hold(lock_);
    appender_.reset();
    map_.clear();
    names_.clear();
}

void AppLog::Configure(const char* directory, const char* name, const char* extension, int level,
                       int file_count, int max_file_size) {
    {
        Hold hold(lock_);
        appender_.reset();
        threshold_ = level;
        appender_ = std::make_unique<ZLogAppender>(name, extension, directory ? directory : "",
                                                   file_count, max_file_size);
    }
    SystemMessageEx(
        "%s: %s", time_of_day().c_str(),
        "***************************Starting logging***************************************");
}

void AppLog::SetLevel(int level) {
    Hold hold(lock_);
    threshold_ = level;
}

void AppLog::EnableThreadMapping(bool enable) {
    Hold hold(lock_);
    mapping_ = enable;
}

void AppLog::SetThreadContext(const char* name) {
    Hold hold(lock_);
    const uint32_t self = zcl::sys::current_thread_id();
    if (auto it = map_.find(self); it != map_.end()) {
        it->second = self;
    }
    names_.emplace(self, name ? name : "");
}

void AppLog::MapThread(const unsigned int& thread, unsigned int target) {
    Hold hold(lock_);
    if (target == 0) {
        map_.erase(thread);
        names_.erase(thread);
        return;
    }
    if (auto it = map_.find(target); it != map_.end()) {
        target = it->second;
    }
    map_.emplace(thread, target);
}

std::string_view AppLog::GetThreadContext() {
    if (!mapping_) {
        return std::string_view();
    }
    const uint32_t self = zcl::sys::current_thread_id();
    const auto it = map_.find(self);
    if (it == map_.end()) {
        return std::string_view();
    }
    const uint32_t target = it->second;
    if (auto name = names_.find(target); name != names_.end()) {
        return name->second;
    }
    return names_[target] = std::to_string(self);
}

void AppLog::WriteLine(const char* module, const char* function, int level, const char* format,
                       va_list args) {
    const record_text message(format, args);
    WriteText(module, function, level, message.view());
}

void AppLog::WriteText(const char* module, const char* function, int level,
                       std::string_view message) {
    Hold hold(lock_);
    if (threshold_ > level || !appender_) {
        return;
    }
    const std::string_view context = GetThreadContext();
    // The names are kept nul-terminated in names_; an empty view has no data.
    appender_->append(module, function, context.empty() ? "" : context.data(), level, message);
}

void AppLog::Flush() {
    Hold hold(lock_);
    if (appender_) {
        appender_->flush();
    }
}

void AppLog::SystemMessageEx(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine("System", "System", 6, format, args);
    va_end(args);
}

}  // namespace zlog

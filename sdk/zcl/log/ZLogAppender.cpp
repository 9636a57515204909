#include "sdk/zcl/log/ZLogAppender.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "platform/os/Clock.h"
#include "sdk/zcl/log/zlog.h"

namespace zlog {

const char* const LogLevelStr[8] = {" [A] ", " [Z] ", " [D] ", " [I] ",
                                    " [W] ", " [E] ", " [F] ", " [O] "};

namespace {

// The wall clock now, as whole seconds and the microseconds after them.
struct wall_time {
    std::time_t secs;
    long rest;
};

wall_time wall_now() {
    const auto now = os::Clock::shared().wallNow();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    wall_time t{static_cast<std::time_t>(micros / 1000000), static_cast<long>(micros % 1000000)};
    if (t.rest < 0) {
        t.rest += 1000000;
        --t.secs;
    }
    return t;
}

}  // namespace

std::string time_of_day() {
    const auto [secs, rest] = wall_now();
    std::tm local{};
    ::localtime_r(&secs, &local);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(rest / 1000));
    return buffer;
}

std::string function_word(const char* function) {
    return std::string(function_word_view(function));
}

std::string_view function_word_view(const char* function) {
    if (function == nullptr) {
        return std::string_view();
    }
    const std::string_view text(function);
    const auto paren = text.find('(');
    if (paren == std::string_view::npos || paren + 1 == text.size()) {
        return text;
    }
    if (paren == 0) {
        return std::string_view();
    }
    const auto blank = text.rfind(' ', paren - 1);
    const std::size_t start = blank == std::string_view::npos ? 0 : blank + 1;
    return text.substr(start, paren - start);
}

}  // namespace zlog

namespace {

struct FileFacts {
    bool exists = false;
    unsigned long size = 0;
    struct timespec mtime {};
};

FileFacts factsOf(const std::string& path) {
    FileFacts f;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        f.exists = true;
        f.size = static_cast<unsigned long>(st.st_size);
        f.mtime = st.st_mtim;
    }
    return f;
}

bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

ZLogAppender::ZLogAppender(const char* name, const char* extension, const std::string& directory,
                           int file_count, int max_file_size) {
    count_ = file_count < 1 ? 1 : static_cast<unsigned long>(file_count);
    max_ = max_file_size < 10240 ? 10240 : static_cast<unsigned long>(max_file_size);
    const std::string base = directory + (name ? name : "");
    const std::string ext = extension ? extension : "";
    for (unsigned long i = 0; i < count_; ++i) {
        names_[i] = base + "_" + std::to_string(i) + ext;
    }

    // Resume in the newest file (equal times keep the lower index).
    index_ = 0;
    FileFacts newest;
    for (unsigned long i = 0; i < count_; ++i) {
        const FileFacts f = factsOf(names_[i]);
        if (f.exists && (!newest.exists || newer(f.mtime, newest.mtime))) {
            newest = f;
            index_ = i;
        }
    }
    size_ = newest.exists ? newest.size : 0;

    // A file at least 95 % full is left for the next one, started afresh.
    if (size_ > 0 && static_cast<double>(size_) + 0.05 * static_cast<double>(max_) >=
                         static_cast<double>(max_)) {
        index_ = (index_ + 1) % count_;
        size_ = 0;
        std::remove(names_[index_].c_str());
    }
    open_current();
    writer_ = std::thread([this] { writer_loop(); });
}

ZLogAppender::~ZLogAppender() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    write_pending();
    std::lock_guard<std::mutex> io(io_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void ZLogAppender::open_current() {
    file_ = std::fopen(names_[index_].c_str(), "a+b");
}

unsigned long ZLogAppender::current_index() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_;
}

unsigned long ZLogAppender::current_size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

bool ZLogAppender::writes_to_stdout() const {
    std::lock_guard<std::mutex> io(io_);
    return file_ == nullptr;
}

void ZLogAppender::add_time_of_day(std::string& out) {
    const auto [secs, rest] = zlog::wall_now();
    // The local time is worked out once a second: a line in the same
    // second only adds its milliseconds.
    if (secs != cached_second_) {
        std::tm local{};
        ::localtime_r(&secs, &local);
        std::snprintf(cached_hms_, sizeof cached_hms_, "%02d:%02d:%02d", local.tm_hour,
                      local.tm_min, local.tm_sec);
        cached_second_ = secs;
    }
    const int millis = static_cast<int>(rest / 1000);
    const char fraction[4] = {static_cast<char>('0' + millis / 100),
                              static_cast<char>('0' + millis / 10 % 10),
                              static_cast<char>('0' + millis % 10), '\0'};
    out += cached_hms_;
    out += '.';
    out += fraction;
}

void ZLogAppender::append(const char* module, const char* function, const char* context, int level,
                          std::string_view message) {
    if (level < 0) {
        level = 0;
    } else if (level > 7) {
        level = 7;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t before = pending_.size();
        if (before == 0) {
            first_pending_at_ = os::Clock::shared().now();
        }
        add_time_of_day(pending_);
        pending_ += zlog::LogLevelStr[level];
        pending_ += '[';
        pending_ += module ? module : "";
        pending_ += " - ";
        pending_ += context ? context : "";
        pending_ += " - ";
        pending_ += zlog::function_word_view(function);
        pending_ += "] ";
        pending_ += message;
        pending_ += '\n';
        size_ += pending_.size() - before;

        if (size_ >= max_) {
            std::lock_guard<std::mutex> io(io_);
            write_out(pending_);
            pending_.clear();
            move_to_next_file();
        } else if (level >= ZLOG_LEVEL_ERROR || pending_.size() >= kMaxPending) {
            write_pending();
        } else if (writer_idle_) {
            wake = before == 0;
        } else {
            wake = before < kFlushSize && pending_.size() >= kFlushSize;
        }
    }
    if (wake) {
        wake_.notify_one();
    }
}

void ZLogAppender::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    write_pending();
}

void ZLogAppender::write_pending() {
    std::lock_guard<std::mutex> io(io_);
    if (!pending_.empty()) {
        write_out(pending_);
        pending_.clear();
    }
}

void ZLogAppender::write_out(std::string_view text) {
    std::FILE* out = file_ ? file_ : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

void ZLogAppender::move_to_next_file() {
    size_ = 0;
    if (!file_) {
        return;  // standard output is never full
    }
    index_ = (index_ + 1) % count_;
    const std::string& next = names_[index_];
    std::fclose(file_);
    file_ = nullptr;
    if (factsOf(next).exists) {
        std::remove(next.c_str());
    }
    open_current();
}

bool ZLogAppender::delay_passed() const {
    const os::MonoTime now = os::Clock::shared().now();
    // A clock put back (another clock installed) counts as passed.
    return now < first_pending_at_ || now - first_pending_at_ >= kFlushDelay;
}

void ZLogAppender::writer_loop() {
    std::string out;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        writer_idle_ = true;
        wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
        writer_idle_ = false;
        // Lines gather for kFlushDelay of the process clock from the first
        // one, unless enough of them are waiting.
        while (!stop_ && !pending_.empty() && pending_.size() < kFlushSize && !delay_passed()) {
            os::Clock::shared().waitUntil(lock, wake_, first_pending_at_ + kFlushDelay);
        }
        if (stop_) {
            return;  // the destructor writes what is left
        }
        out.swap(pending_);
        // The file is taken before the lines are let go of, so that nothing
        // appended after them can be written first.
        std::unique_lock<std::mutex> io(io_);
        lock.unlock();
        if (!out.empty()) {
            write_out(out);
            out.clear();
        }
        io.unlock();
        lock.lock();
    }
}

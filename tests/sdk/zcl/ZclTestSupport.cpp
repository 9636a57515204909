#include "tests/sdk/zcl/ZclTestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/os/Files.h"
#include "sdk/zcl/log/AppLog.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/thread.h"
#include "sdk/zcl/sys/thread_reaper.h"

namespace zcltest {

void ZclFixture::SetUp() {
    testsupport::OsFixture::SetUp();
    if (const char* tz = std::getenv("TZ")) {
        hadTz_ = true;
        savedTz_ = tz;
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

void ZclFixture::TearDown() {
    while (g_app_log != nullptr) {
        zlog_cleanup();
    }
    if (hadTz_) {
        setenv("TZ", savedTz_.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    testsupport::OsFixture::TearDown();
}

void ZclFixture::configureLog(int level, int count, int maximum) {
    os::ensureDirectory(root + "/logs");
    zlog_configure((root + "/logs/").c_str(), "t", ".log", level, count, maximum);
}

std::string ZclFixture::logFile(int index) const {
    return root + "/logs/t_" + std::to_string(index) + ".log";
}

std::vector<std::string> ZclFixture::logLines(int index) const {
    zlog_flush();
    std::vector<std::string> lines;
    std::istringstream in(readAll(logFile(index)));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string ZclFixture::logText(int index) const {
    zlog_flush();
    return readAll(logFile(index));
}

int ZclFixture::count(const std::string& text, int index) const {
    int n = 0;
    for (const auto& line : logLines(index)) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

long fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void writeBytes(const std::string& path, std::size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(count, 'x');
}

void callback_log::add(std::string line, const void* record) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    records_.push_back(record);
}

std::vector<std::string> callback_log::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<const void*> callback_log::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::size_t callback_log::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

int live_threads_after_reaping() {
    run_with_watchdog([] { (void)zcl::sys::thread_reaper::shared().join_all(-1); });
    return zcl::sys::thread::live_count();
}

void run_with_watchdog(const std::function<void()>& f) {
    std::promise<void> returned;
    std::thread watchdog([done = returned.get_future()] {
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fprintf(stderr, "the call under the watchdog has not returned after 10 s\n");
            std::abort();
        }
    });
    f();
    returned.set_value();
    watchdog.join();
}

}  // namespace zcltest

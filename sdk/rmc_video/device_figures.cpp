/*
 * Reads the load, speed, core count and memory size from Linux system files and sysconf, and hands
 * out one shared object for them through a locked holder. The load is the difference between two
 * readings, so callers of the same object share the stored totals, and a call by one shortens the
 * interval measured by the next.
 */
#include "sdk/rmc_video/device_figures.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace rmc_video {

namespace {

struct holder {
    std::mutex mutex;
    std::shared_ptr<device_figures> figures;
};

holder& figures_holder() {
    // Never deleted, so code that runs during static destruction can still lock the mutex.
    static holder* h = new holder();  // lives as long as the process
    return *h;
}

}  // namespace

int system_figures::cpu_usage() {
    std::ifstream stat("/proc/stat");
    std::string label;
    stat >> label;
    if (label != "cpu") {
        return 0;
    }
    // user nice system idle iowait irq softirq steal
    uint64_t values[8] = {};
    for (uint64_t& v : values) {
        stat >> v;
    }
    // Time spent waiting for I/O counts as idle, not as load.
    const uint64_t idle = values[3] + values[4];
    uint64_t total = 0;
    for (uint64_t v : values) {
        total += v;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t busy = total - idle;
    const bool first = last_total_ == 0;
    const uint64_t d_total = total - last_total_;
    const uint64_t d_busy = busy - last_busy_;
    last_total_ = total;
    last_busy_ = busy;
    // With total going from 1000 to 1200 and busy from 300 to 450, the result is 150 * 100 / 200 =
    // 75. The differences are unsigned: if busy falls while total grows, d_busy wraps to a huge
    // value and the last test catches it.
    if (first || d_total == 0 || d_busy > d_total) {
        return 0;
    }
    return int(d_busy * 100 / d_total);
}

int system_figures::cpu_speed() {
    std::ifstream max("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    long khz = 0;
    if (max >> khz && khz > 0) {
        return int(khz / 1000);
    }
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        // rfind with position 0 tests for a prefix only; the first matching line with a colon
        // supplies the speed, its fraction dropped.
        if (line.rfind("cpu MHz", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                return int(std::stod(line.substr(colon + 1)));
            }
        }
    }
    return 0;
}

int system_figures::cpu_cores() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 0;
}

int system_figures::memory_size() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) {
        return 0;
    }
    // Multiplied in 64 bits because the byte count can exceed a 32-bit long: 2097152 pages of 4096
    // bytes give 8192 MB.
    return int(uint64_t(pages) * uint64_t(page_size) / (1024 * 1024));
}

std::shared_ptr<device_figures> current_figures() {
    holder& h = figures_holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Also reached after a null was installed; the new object has no earlier reading, so its first
    // load is 0.
    if (!h.figures) {
        h.figures = std::make_shared<system_figures>();
    }
    return h.figures;
}

void set_device_figures(std::shared_ptr<device_figures> figures) {
    holder& h = figures_holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.figures = std::move(figures);
}

}  // namespace rmc_video

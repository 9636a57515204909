/*
 * Turns load readings into requests for a smaller picture. Timer events lead to sample_cpu, which
 * calls sample: true means carry on, false means a window averaged too high and the pins are asked
 * to step down. The sum and count of the open window carry over between ticks, and destroying the
 * monitor ends sampling.
 */
#include "sdk/rmc_video/cpu_monitor.h"

#include "sdk/rmc_video/device_figures.h"
#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/rendering_pins.h"
#include "sdk/rmc_video/transport_pins.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_video {

system::cpu_monitor::cpu_monitor(system* graph)
    : figures_(current_figures()),
      sampling_(graph->queue(), sample_interval_ms, true),
      cutoff_(graph->queue(), cutoff_ms, false) {}

system::cpu_monitor::~cpu_monitor() {
    zlog_status(kModule, "~cpu_monitor", "%s", "enter");
}

bool system::cpu_monitor::sample() {
    try {
        const int usage = figures_->cpu_usage();
        if (count_ == 0) {
            if (usage > threshold) {
                sum_ = usage;
                count_ = 1;
            }
            return true;
        }
        ++count_;
        sum_ += usage;
        if (count_ < window_samples) {
            return true;
        }
        // Integer division sets the real limit: a sum of 2975 over 31 samples gives 95 and passes,
        // 2976 gives 96 and returns false.
        const int average = sum_ / count_;
        zlog_status(kModule, "sample", "cpu usage=[%d]", average);
        sum_ = 0;
        count_ = 0;
        return average <= threshold;
    } catch (const std::exception&) {
        // A failed reading throws away the open window and counts as acceptable load, so it cannot
        // cause a step down.
        sum_ = 0;
        count_ = 0;
        zlog_error(kModule, "sample", "%s", "cpu usage failed");
        return true;
    }
}

void system::sample_cpu() {
    if (!monitor_ || monitor_->sample()) {
        return;
    }
    // Each pin makes one step down; monitoring goes on while one could.
    bool stepped = false;
    if (rtp_output_ && rtp_output_->lower_resolution()) {
        stepped = true;
    }
    if (local_rendering_ && local_rendering_->lower_resolution()) {
        stepped = true;
    }
    // sample() has returned by now, so the monitor is not destroyed inside its own method.
    if (!stepped) {
        monitor_.reset();
    }
}

void system::stop_cpu_sample() {
    monitor_.reset();
}

}  // namespace rmc_video

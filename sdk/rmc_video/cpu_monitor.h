#pragma once
// The CPU monitor of a video graph (rmc_video::system::cpu_monitor): for
// the first two minutes of the graph it samples the processor load every
// 100 ms. A window opens with a sample above 95 percent and closes after
// 31 samples; when its average (fraction dropped) is above 95 the graph
// asks the RTP output pin and the preview to step their resolution down
// (system::sample_cpu). Monitoring ends when no pin could step down any
// more, at the cut-off 120 s after the monitor was made, or with the graph.
//
// Threads: the timers fire on the main run loop and only post their events
// to the graph's queue; sample() runs on the machine's thread. A tick
// already posted when the monitor goes finds no monitor.

#include <memory>

#include "sdk/rmc_video/fsm.h"
#include "sdk/rmc_video/system.h"
#include "sdk/zcl/sf/event_timer.h"

namespace rmc_video {

class device_figures;

class system::cpu_monitor {
  public:
    static constexpr int sample_interval_ms = 100;
    static constexpr int cutoff_ms = 120000;
    static constexpr int window_samples = 31;
    static constexpr int threshold = 95;

    explicit cpu_monitor(system* graph);
    ~cpu_monitor();

    // One load sample; false when a window just completed above the threshold.
    [[nodiscard]] bool sample();

  private:
    std::shared_ptr<device_figures> figures_;
    int sum_ = 0;
    int count_ = 0;
    zcl::sf::event_timer<fsm::event::cpu_monitor_timer> sampling_;
    zcl::sf::event_timer<fsm::event::cpu_monitor_cutoff_timer> cutoff_;
};

}  // namespace rmc_video

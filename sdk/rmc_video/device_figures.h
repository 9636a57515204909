#pragma once
// What the video media control knows of the machine it runs on: the
// processor load (for the CPU monitor), and the processor speed, core
// count and memory size (for the "RURI" rule). A figure of 0 means "not
// known". The figures in use are process-wide; a test installs its own.
//
// Threads: any; the real figures keep their last load sample under a lock.

#include <cstdint>
#include <memory>
#include <mutex>

namespace rmc_video {

class device_figures {
  public:
    virtual ~device_figures() = default;
    // The load of all processors since the previous call, in percent
    // (0 on the first call); may throw.
    virtual int cpu_usage() = 0;
    virtual int cpu_speed() = 0;    // MHz
    virtual int cpu_cores() = 0;    // processors online
    virtual int memory_size() = 0;  // MB of physical memory
};

// The figures of this machine: the load from /proc/stat, the speed from
// cpufreq (or /proc/cpuinfo), cores and memory from sysconf.
class system_figures final : public device_figures {
  public:
    int cpu_usage() override;
    int cpu_speed() override;
    int cpu_cores() override;
    int memory_size() override;

  private:
    std::mutex mutex_;
    uint64_t last_busy_ = 0;
    uint64_t last_total_ = 0;
};

// The figures in use (the machine's unless replaced).
std::shared_ptr<device_figures> current_figures();
// Replaces them; null restores the machine's.
void set_device_figures(std::shared_ptr<device_figures> figures);

}  // namespace rmc_video

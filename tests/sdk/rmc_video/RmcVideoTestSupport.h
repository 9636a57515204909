#pragma once
// Shared helpers of the video media control's tests: a fixture whose core
// video engine runs without threads (pictures move only with drive()),
// device figures the test sets, create records, a recorder of channel
// callbacks and a link that carries one channel's packets to another's
// input pins.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/video/engine/VideoEngineImpl.h"
#include "sdk/core_video/engine_impl.h"
#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/rmc_video/device_figures.h"
#include "sdk/rmc_video/service.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace rmcvtest {

// Figures the test sets; the load is taken from `usage` in order, the last
// value repeating.
class fake_figures final : public rmc_video::device_figures {
  public:
    int cpu_usage() override;
    int cpu_speed() override { return speed; }
    int cpu_cores() override { return cores; }
    int memory_size() override { return memory; }

    std::mutex mutex;
    std::deque<int> usage{0};
    bool fail = false;
    int speed = 0;
    int cores = 0;
    int memory = 0;
};

// What channel callbacks received: the code and the record's first two ints.
class recorder {
  public:
    struct entry {
        int code;
        int first;
        int second;
    };
    static void callback(int code, void* data, void* context);
    std::vector<entry> events();
    std::vector<int> codes();
    int count(int code);

  private:
    std::mutex mutex_;
    std::vector<entry> events_;
};

// Carries the packets that an RTP output pin hands to its callback to the
// peer's input pins, after each drive step.
class link {
  public:
    static void callback(int code, void* data, void* context);
    void deliver();

    tag_pin_dummy* rtp_in = nullptr;
    tag_pin_dummy* rtcp_in = nullptr;
    int rtp = 0;
    int rtcp = 0;

  private:
    std::mutex mutex_;
    std::deque<std::pair<int, std::vector<char>>> pending_;
};

// A callback renderer's counts.
struct frames {
    static void size(int width, int height, int streams, void* context);
    static void frame(unsigned char* data, int length, void* context);
    rmc_video_rendering_info info();

    std::mutex mutex;
    int count = 0;
    int width = 0;
    int height = 0;
    int last_length = 0;
};

class RmcVideoFixture : public zcltest::ZclFixture {
  public:
    static tag_rmc_video_create_info record(tag_pod_thread_priority priority = 1);

  protected:
    void SetUp() override;
    void TearDown() override;

    // A channel made, registered with `recorder_`, started and idle.
    tag_service_handle* started_channel(const tag_rmc_video_create_info& info = record());
    static rmc_video::service& service_of(tag_service_handle* h);
    static cv::ZCoreVideo::engine_impl& engine();
    // Moves the engine on by `count` pictures, delivering what the links
    // carry after each.
    void drive(int count);
    // The index of the engine's codec named `name`, -1 when none.
    static int codec_index(tag_service_handle* h, const char* name);
    static rmc_video_codec_list list_of(tag_service_handle* h, const char* name);
    // Waits until the machine has handled everything posted before.
    static void settle(tag_service_handle* h);

    std::shared_ptr<fake_figures> figures = std::make_shared<fake_figures>();
    recorder recorder_;
    std::vector<link*> links;
};

}  // namespace rmcvtest

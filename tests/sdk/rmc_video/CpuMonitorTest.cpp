// The CPU monitor's windows over injected load figures, the resolution
// steps it asks for under load, its end, and the "RURI" rule over the
// device's figures.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/rmc_video/cpu_monitor.h"
#include "sdk/rmc_video/util.h"
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"

namespace {

using rmc_video::system;

// Feeds scripted load figures to a monitor, either sampled directly or driven by the test clock
// through a whole channel.
class CpuMonitorTest : public rmcvtest::RmcVideoFixture {
  protected:
    // Samples `loads` on a monitor of a graph that is not connected; the
    // results, one per sample.
    std::vector<bool> samples(const std::vector<int>& loads) {
        {
            // The inner scope drops the lock before the monitor is built and starts to read the
            // figures.
            std::lock_guard<std::mutex> lock(figures->mutex);
            figures->usage.assign(loads.begin(), loads.end());
            // One figure more than the loop below takes, so the list still holds an entry after
            // the final sample.
            figures->usage.push_back(0);
        }
        zcl::smx::event_queue queue;
        // The order of these declarations matters: the monitor is destroyed before the graph it
        // points to, and the graph before its queue.
        system graph(queue, record());
        system::cpu_monitor monitor(&graph);
        std::vector<bool> out;
        for (std::size_t i = 0; i < loads.size(); ++i) {
            out.push_back(monitor.sample());
        }
        return out;
    }
    static std::vector<int> repeat(int value, int times) { return std::vector<int>(times, value); }
};

// A sample above 95 opens a window, and the 31st sample of that window closes it. The whole-number
// average then decides: above 95 the sample returns false, otherwise true.
TEST_F(CpuMonitorTest, AWindowOfThirtyOneSamplesAboveNinetyFiveAsksForRelief) {
    struct Case {
        const char* what;
        std::vector<int> loads;
        int reaction_at;  // 1-based sample that returns false, 0: none
    };
    // The leading 100 is needed to open the window, since 95 alone does not. The sum is 2945, and
    // 2945 / 31 is exactly 95, which is not above the limit.
    std::vector<int> exactly95 = {100};
    for (int i = 0; i < 30; ++i) {
        exactly95.push_back(i < 5 ? 94 : 95);  // (100 + 5 * 94 + 25 * 95) / 31 = 95
    }
    // The sum is 100 + 30 * 10 = 400, and 400 / 31 is cut to 12, the figure looked for in the log
    // below.
    std::vector<int> drop = {100};
    for (int i = 0; i < 30; ++i) {
        drop.push_back(10);
    }
    // The first 31 samples use up the opening window without a reaction. The 96s start at sample
    // 32, so their window closes at 32 + 30 = 62.
    std::vector<int> drop_then_high = drop;
    for (int i = 0; i < 31; ++i) {
        drop_then_high.push_back(96);
    }
    const Case cases[] = {
        {"31 x 96", repeat(96, 31), 31},
        {"average exactly 95", exactly95, 0},
        {"100 then 30 x 10 (average 12)", drop, 0},
        {"a new window only at the next sample above 95", drop_then_high, 62},
        {"never above 95", repeat(95, 70), 0},
        {"always 0", repeat(0, 40), 0},
    };
    for (const Case& c : cases) {
        const std::vector<bool> results = samples(c.loads);
        for (std::size_t i = 0; i < results.size(); ++i) {
            // A reaction_at of 0 matches no 1-based sample number, so in those cases every result
            // has to be true.
            EXPECT_EQ(results[i], int(i) + 1 != c.reaction_at) << c.what << " sample " << i + 1;
        }
    }
    // The log carries window averages: no single load in the cases is 12, so that figure can come
    // from the division alone.
    EXPECT_GE(count("cpu usage=[96]"), 1);
    EXPECT_GE(count("cpu usage=[12]"), 1);
    EXPECT_GE(count("cpu usage=[95]"), 1);
}

TEST_F(CpuMonitorTest, AFailingLoadQueryClosesTheWindowAndAsksForNothing) {
    zcl::smx::event_queue queue;
    system graph(queue, record());
    system::cpu_monitor monitor(&graph);
    // A single entry serves all the samples of this test, so each successful query reads 96.
    figures->usage.assign({96});
    EXPECT_TRUE(monitor.sample());
    figures->fail = true;
    EXPECT_TRUE(monitor.sample());
    EXPECT_EQ(count("cpu usage failed"), 1);
    figures->fail = false;
    // Had the sample before the failure still counted, the last of these 30 would be the 31st of
    // its window and return false. The false result comes one sample later, which shows that the
    // count began again.
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(monitor.sample());  // a new window from here: 31 samples again
    }
    EXPECT_FALSE(monitor.sample());
}

TEST_F(CpuMonitorTest, UnderLoadTheSendAndPreviewResolutionsStepDownUntilNothingIsLeft) {
    // A constant 99 keeps every window average above 95, so each full window asks the graph for
    // one more step down.
    figures->usage.assign({99});
    tag_service_handle* h = started_channel();
    rmc_video_transport_output_pin_info out_info{rmc_pin_rtp_output, {9, 1, 0, 0}, false};
    tag_pin_dummy* out = rmc_video_create_transport_output_pin(h, &out_info);
    rmcvtest::frames preview;
    rmc_video_rendering_info render = preview.info();
    tag_pin_dummy* local = rmc_video_create_local_rendering_pin(h, &render);
    const rmc_video_codec_list codecs = list_of(h, "RURI");  // 640x480 at 30
    ASSERT_TRUE(rmc_video_update_send_codec(h, out, &codecs));
    rmc_video_pin_start(h, local);
    settle(h);
    const int ch = service_of(h).get_system().channel();
    // Asks the engine itself for its codec, so the checks show that a step reached the engine and
    // was not just noted in the pin.
    auto send_codec = [&] {
        IZCoreVideo::CodecInst c{};
        EXPECT_EQ(engine().GetSendCodec(ch, &c), 0);
        return c;
    };
    // Moves the clock by 31 steps of 100 ms, one full window of samples. The settle afterwards
    // lets the graph finish its work before the codec is read.
    auto window = [&] {
        for (int i = 0; i < 31; ++i) {
            advance(std::chrono::milliseconds(100));
        }
        settle(h);
    };
    EXPECT_EQ(send_codec().width, 640);
    EXPECT_TRUE(service_of(h).get_system().monitoring());

    // 1st window: both pins step down to QVGA; the engine sends it.
    window();
    EXPECT_EQ(send_codec().width, 320);
    EXPECT_EQ(send_codec().height, 240);
    EXPECT_TRUE(service_of(h).get_system().monitoring());
    // 2nd: the RTP output pin has no lower size; the preview caps its rate.
    window();
    EXPECT_EQ(send_codec().frameRate, 15);
    EXPECT_TRUE(service_of(h).get_system().monitoring());
    // 3rd: nothing is left to lower, so monitoring ends.
    window();
    EXPECT_FALSE(service_of(h).get_system().monitoring());

    EXPECT_TRUE(rmc_video_release_pin(h, local));
    EXPECT_TRUE(rmc_video_release_pin(h, out));
    EXPECT_TRUE(rmc_video_stop(h));
    EXPECT_TRUE(rmc_video_release(h));
}

// The cut-off lies at 119900 + 100 = 120000 ms after the start. Checking one 100 ms step before it
// and again at it pins the limit from both sides.
TEST_F(CpuMonitorTest, MonitoringEndsAtTheCutOffOrIsSwitchedOff) {
    tag_service_handle* h = started_channel();
    EXPECT_TRUE(service_of(h).get_system().monitoring());
    advance(std::chrono::milliseconds(119900));
    settle(h);
    EXPECT_TRUE(service_of(h).get_system().monitoring());
    advance(std::chrono::milliseconds(100));
    settle(h);
    EXPECT_FALSE(service_of(h).get_system().monitoring());
    // The destructor's log line shows that the monitor object is gone, not merely idle.
    EXPECT_EQ(count("~cpu_monitor"), 1);
    EXPECT_TRUE(rmc_video_stop(h));
    EXPECT_TRUE(rmc_video_release(h));

    // Set before the second channel is started, which then comes up without a monitor at all.
    os::UserDefaults::standard().setInteger("RmcVideoDisableCpuLoadMonitor", 1);
    tag_service_handle* off = started_channel();
    EXPECT_FALSE(service_of(off).get_system().monitoring());
    EXPECT_TRUE(rmc_video_stop(off));
    EXPECT_TRUE(rmc_video_release(off));
}

TEST_F(CpuMonitorTest, TheRuriRuleCapsTheCodecOnALimitedDevice) {
    struct Case {
        const char* what;
        int speed, cores, memory;
        // With 0 the number of cores plays no part; with 4, a device with 2 cores counts as
        // limited.
        int core_limit;
        const char* name;
        bool capability;
        int width, height, rate;
    };
    // Each codec goes in as 704x576 at 25. On a limited device both kinds of request come out as
    // 352x288 at 15. Otherwise a capability keeps its size and rate, while information is set to
    // 640x480 at 30.
    const Case cases[] = {
        {"nothing known: information at VGA", 0, 0, 0, 0, "RURI", false, 640, 480, 30},
        {"fast: capability as the engine gives it", 3000, 8, 8000, 0, "RURI", true, 704, 576, 25},
        {"slow processor: capability at CIF", 466, 8, 8000, 0, "RURI", true, 352, 288, 15},
        {"slow processor: information at CIF", 466, 8, 8000, 0, "RURI", false, 352, 288, 15},
        {"little memory", 3000, 8, 256, 0, "RURI", false, 352, 288, 15},
        {"few cores under a core limit", 3000, 2, 8000, 4, "RURI", false, 352, 288, 15},
        {"another name is left", 466, 8, 8000, 0, "ruri", false, 704, 576, 25},
    };
    for (const Case& c : cases) {
        figures->speed = c.speed;
        figures->cores = c.cores;
        figures->memory = c.memory;
        rmc_video::util::limits limits;
        limits.cpu_cores = c.core_limit;
        rmc_video_codec_info codec{};
        std::strcpy(codec.name, c.name);
        codec.width = 704;
        codec.height = 576;
        codec.frameRate = 25;
        rmc_video::util::apply_ruri_rule(codec, c.capability, limits, *figures);
        EXPECT_EQ(codec.width, c.width) << c.what;
        EXPECT_EQ(codec.height, c.height) << c.what;
        EXPECT_EQ(codec.frameRate, c.rate) << c.what;
        // The name is compared with case, so "ruri" passes through untouched. For "RURI" the bit
        // rates, quality and specific value are set whether or not the device is limited.
        if (std::strcmp(c.name, "RURI") == 0) {
            EXPECT_EQ(codec.bitRate, 300) << c.what;
            EXPECT_EQ(codec.maxBitRate, 2000) << c.what;
            EXPECT_EQ(codec.quality, 2) << c.what;
            EXPECT_EQ(codec.codecSpecific, 1) << c.what;
        }
    }
    // The memory of 8000 in this line shows that the slow processor is enough by itself to force
    // the smaller size.
    EXPECT_GE(count("forcing to CIF, cpu=[466], memory=[8000]"), 1);
}

// The real figures differ from machine to machine, so the test first asks device_limited for its
// verdict and derives the expected sizes and rate from it.
TEST_F(CpuMonitorTest, TheRuriRuleOnThisMachinesFiguresThroughTheInterface) {
    // Has to come before the channel starts, so that its requests are answered from this machine's
    // figures and not from the fixture's injected ones.
    rmc_video::set_device_figures(nullptr);  // this machine's
    rmc_video::system_figures mine;
    EXPECT_GT(mine.cpu_cores(), 0);
    EXPECT_GT(mine.memory_size(), 0);
    const int load = mine.cpu_usage();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    const bool limited = rmc_video::util::device_limited(rmc_video::util::limits{}, mine);

    tag_service_handle* h = started_channel();
    rmc_video_codec_capability capability{};
    ASSERT_TRUE(rmc_video_get_codec_capability(h, codec_index(h, "RURI"), &capability));
    EXPECT_EQ(capability.codec.width, limited ? 352 : 640);
    EXPECT_EQ(capability.codec.height, limited ? 288 : 480);
    rmc_video_codec_info info{};
    ASSERT_TRUE(rmc_video_get_codec_info(h, codec_index(h, "RURI"), &info));
    EXPECT_EQ(info.frameRate, limited ? 15 : 30);
    // An index the engine has no codec at fails the request.
    EXPECT_FALSE(rmc_video_get_codec_info(h, 99, &info));
    EXPECT_FALSE(rmc_video_get_codec_capability(h, 99, &capability));
    EXPECT_TRUE(rmc_video_stop(h));
    EXPECT_TRUE(rmc_video_release(h));
}

}  // namespace

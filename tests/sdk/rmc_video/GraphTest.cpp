// The media graph: engine sharing, alarms and channel notifications as
// client events, the pin rules, snapshots and the channel's statistics.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/os/UserDefaults.h"

#include "sdk/rmc_video/engine_manager.h"
#include "sdk/rmc_video/stats.h"
#include "sdk/rmc_video/system.h"
#include "sdk/zcl/exception.h"
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"

namespace {

using rmcvtest::recorder;

// Exercises the graph both through the client interface and by calling the engine's notification
// methods directly, so that no real camera fault or remote sender is needed.
class GraphTest : public rmcvtest::RmcVideoFixture {
  protected:
    // The create and free calls bracket the access to the shared list. The reference is used after
    // the list has been given back, so it relies on the manager staying in the list, which it does
    // even when its count is 0.
    static rmc_video::gips_video_engine_manager& manager() {
        rmc_video::gips_video_eng_list* list = rmc_video::create_eng_list();
        rmc_video::gips_video_engine_manager* m = list->front();
        rmc_video::free_eng_list();
        EXPECT_NE(m, nullptr);
        return *m;
    }
};

TEST_F(GraphTest, ChannelsShareTheEngineAndTheLastReleaseKeepsItFree) {
    tag_service_handle* a = started_channel();
    tag_service_handle* b = started_channel();
    EXPECT_EQ(service_of(a).get_system().engine(), service_of(b).get_system().engine());
    EXPECT_EQ(manager().ref_cnt_, 2);
    for (tag_service_handle* h : {a, b}) {
        EXPECT_TRUE(rmc_video_stop(h));
        EXPECT_TRUE(rmc_video_release(h));
    }
    // At a count of 0 the manager is marked free but stays in the list together with its engine.
    EXPECT_EQ(manager().ref_cnt_, 0);
    EXPECT_TRUE(manager().free_);
    EXPECT_GE(count("instance being reused ref_cnt_=1"), 1);
    // An engine that no manager holds.
    rmc_video::gips_video_eng_list* list = rmc_video::create_eng_list();
    // This engine is built outside the list, with its own threads and camera access switched off,
    // so it exists just to be unknown to the managers.
    cv::ZCoreVideo::engine_impl other([] {
        media::video::EngineSettings settings;
        settings.ownThreads = false;
        settings.useV4l2 = false;
        return new GIPSVideoEngine(settings);
    });
    // EXPECT_THROW catches the exception, so the free_eng_list below still runs and balances the
    // create call above.
    EXPECT_THROW(list->release_engine(other), zcl::exception);
    rmc_video::free_eng_list();
}

TEST_F(GraphTest, EngineAlarmsBecomeClientEvents) {
    tag_service_handle* h = started_channel();
    struct Case {
        const char* what;
        std::function<void()> fire;
        int code;  // -1: no event
        int value;
    };
    const Case cases[] = {
        {"performance", [] { manager().PerformanceAlarm(7); }, rmc_video_event_performance_alarm,
         7},
        {"brightness", [] { manager().BrightnessAlarm(3); }, rmc_video_event_brightness_alarm, 3},
        {"no picture", [] { manager().NoPictureAlarm(true); }, rmc_video_event_error, 120103},
        {"pictures again", [] { manager().NoPictureAlarm(false); }, rmc_video_event_error, 120104},
        {"local rate without a started camera", [] { manager().LocalFrameRate(12); }, -1, 0},
    };
    // An alarm reaches the client through the graph's queue, so each case settles before it
    // compares the number of events with the one taken beforehand.
    for (const Case& c : cases) {
        const std::size_t before = recorder_.events().size();
        c.fire();
        settle(h);
        const auto events = recorder_.events();
        if (c.code < 0) {
            EXPECT_EQ(events.size(), before) << c.what;
            continue;
        }
        // Fatal on a mismatch, because back() below needs at least one event.
        ASSERT_EQ(events.size(), before + 1) << c.what;
        EXPECT_EQ(events.back().code, c.code) << c.what;
        EXPECT_EQ(events.back().first, c.value) << c.what;
    }
    // With a started camera a new local rate is reported once.
    rmc_video_capture_pin_info camera{nullptr};
    tag_pin_dummy* capture = rmc_video_create_capture_pin(h, &camera);
    rmc_video_pin_start(h, capture);
    // One event comes from three calls: 12 was already remembered from the last case above, 15 is
    // new, and the second 15 repeats it.
    for (int rate : {12, 15, 15}) {
        manager().LocalFrameRate(rate);
    }
    settle(h);
    EXPECT_EQ(recorder_.count(rmc_video_event_local_frame_rate), 1);
    EXPECT_TRUE(rmc_video_release_pin(h, capture));
    EXPECT_TRUE(rmc_video_stop(h));
    EXPECT_TRUE(rmc_video_release(h));
}

TEST_F(GraphTest, IncomingRatesAreReportedWhenTheyChangeWhileRtpIsReceived) {
    tag_service_handle* h = started_channel();
    rmc_video::system& graph = service_of(h).get_system();
    // Sets the remembered rate to 10 before the pin exists, which is why the first call after the
    // start finds nothing new.
    graph.IncomingRate(0, 10, 100);  // remembered, not reported: no RTP input runs
    settle(h);
    rmc_video_transport_input_pin_info rtp{rmc_pin_rtp_input, {9, 1, 0, 0}};
    tag_pin_dummy* in = rmc_video_create_transport_input_pin(h, &rtp);
    rmc_video_pin_start(h, in);
    graph.IncomingRate(0, 10, 200);  // the same rate stays silent
    // The change from 10 to 15 gives the one rate event. The third argument also went from 100 to
    // 200 in the call before, and that alone reported nothing.
    graph.IncomingRate(0, 15, 300);
    graph.IncomingCSRCChanged(0, 77, true);
    graph.RequestNewKeyFrame(0);
    settle(h);
    EXPECT_EQ(recorder_.count(rmc_video_event_incoming_rate), 1);
    EXPECT_EQ(recorder_.count(rmc_video_event_incoming_csrc), 1);
    EXPECT_EQ(recorder_.count(rmc_video_event_key_frame_request), 1);
    // Other transport kinds make no pin.
    rmc_video_transport_input_pin_info odd{4, {0, 0, 0, 0}};
    EXPECT_EQ(rmc_video_create_transport_input_pin(h, &odd), nullptr);
    // The pin is released while still started; no separate stop is needed first.
    EXPECT_TRUE(rmc_video_release_pin(h, in));
    EXPECT_TRUE(rmc_video_stop(h));
    EXPECT_TRUE(rmc_video_release(h));
}

// A graph takes one pin of a kind at a time: a second recording or RTP output is refused with a
// null pin, and releasing the first makes room again.
TEST_F(GraphTest, PinRulesRecordingsAndTheSendSizeStatistic) {
    tag_service_handle* h = started_channel();
    rmc_video_file_render_info file{};
    const std::string name = root + "/in.y4m";
    file.file_name = tag_pod_string{uint32_t(name.size()), name.c_str()};
    tag_pin_dummy* recording = rmc_video_create_file_rendering_pin(h, &file);
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(rmc_video_create_file_rendering_pin(h, &file), nullptr);
    // The refusal reaches the caller as the exception unwinds; the machine
    // logs the failure after that, before it takes the next request.
    settle(h);
    EXPECT_EQ(count("File render already exist."), 2);  // thrown, then logged as a failure
    EXPECT_TRUE(rmc_video_release_pin(h, recording));
    recording = rmc_video_create_file_rendering_pin(h, &file);
    EXPECT_NE(recording, nullptr);
    // A recording without a name starts and stops without the engine.
    rmc_video_file_render_info unnamed{};
    // Recording the camera uses a pin of its own, so the recording that still exists does not
    // block it.
    tag_pin_dummy* camera_file = rmc_video_create_local_file_rendering_pin(h, &unnamed);
    rmc_video_pin_start(h, camera_file);
    settle(h);
    EXPECT_TRUE(rmc_video_pin_stop(h, camera_file));
    // A renderer of an unknown kind makes no pin.
    rmc_video_rendering_info odd{};
    odd.kind = 2;
    EXPECT_EQ(rmc_video_create_rendering_device_pin(h, &odd), nullptr);

    rmc_video_transport_output_pin_info out_info{rmc_pin_rtp_output, {9, 1, 0, 0}, false};
    tag_pin_dummy* out = rmc_video_create_transport_output_pin(h, &out_info);
    EXPECT_EQ(rmc_video_create_transport_output_pin(h, &out_info), nullptr);
    // The preference must be in place before the send codec is set, since it brings the engine's
    // 640x480 down to 352x288. The remote width of 176 is then below 352, and the send size steps
    // down to 320x240, the size in the log line checked below.
    os::UserDefaults::standard().setString("RmcVideoResolution", "cif");
    const rmc_video_codec_list codecs = list_of(h, "RURI");
    ASSERT_TRUE(rmc_video_update_send_codec(h, out, &codecs));
    // A remote picture narrower than the one sent steps the send size down.
    service_of(h).get_system().IncomingCodecChanged(0, 123, 176, 144);
    settle(h);
    EXPECT_TRUE(rmc_video_release_pin(h, out));
    EXPECT_EQ(count("Ignoring stats 105 - width=320height=240"), 1);
    // Snapshots this engine cannot take end in a failure event.
    rmc_video_capture_pin_info camera{nullptr};
    tag_pin_dummy* capture = rmc_video_create_capture_pin(h, &camera);
    // The request itself reports nothing here; the outcome arrives later as an event, hence the
    // settle before counting.
    rmc_video_get_snapshot(h, capture, 1);
    settle(h);
    EXPECT_EQ(recorder_.count(rmc_video_event_snapshot_failed), 1);
    EXPECT_TRUE(rmc_video_stop(h));  // releases what is left
    EXPECT_TRUE(rmc_video_release(h));
}

// Works on a bare engine channel without a client service, so the test creates the channel and has
// to delete it itself.
TEST_F(GraphTest, StatisticsKeepTheLastFiguresTheEngineGave) {
    IZCoreVideo::Engine& e = engine();
    const int ch = e.CreateChannel(-1);
    ASSERT_GE(ch, 0);
    rmc_video::stats::gips stats(rmc_video::stats::config{&e, ch});
    // No receive codec yet: the record stays empty.
    EXPECT_TRUE(stats.update_recv_codec());
    EXPECT_EQ(count("GetReceiveCodec failed ch="), 1);
    EXPECT_STREQ(stats.snapshot().recv_codec.name, "");
    IZCoreVideo::CodecInst codec{};
    // Taking the engine's first codec, and building the expected report text from it, keeps the
    // test free of a fixed name or payload type.
    ASSERT_EQ(e.GetCodec(0, &codec), 0);
    ASSERT_EQ(e.SetSendCodec(ch, &codec, false), 0);
    EXPECT_TRUE(stats.update_send_codec());
    EXPECT_TRUE(stats.update_local_rtcp());
    EXPECT_TRUE(stats.update_frame_stats());
    EXPECT_STREQ(stats.snapshot().send_codec.name, codec.plname);
    codec.width = 176;
    codec.height = 144;
    ASSERT_EQ(e.SetSendCodec(ch, &codec, false), 0);
    // The snapshot is a record filled by the update calls, so the new size is fetched from the
    // engine before it is compared.
    EXPECT_TRUE(stats.update_send_codec());
    EXPECT_EQ(stats.snapshot().send_codec.width, 176);
    const std::string report = stats.report_stats();
    // No picture was sent and no packet received, so the counters in the report are still zero.
    EXPECT_NE(report.find("sentKeyFrames_=0 sentDeltaFrames_=0"), std::string::npos);
    EXPECT_NE(report.find("local rtcp  fraction_lost_=0 cum_lost_=0"), std::string::npos);
    EXPECT_NE(report.find("sendcodec  pltype=" + std::to_string(codec.pltype) +
                          " plname=" + codec.plname + " bitRate="),
              std::string::npos);
    EXPECT_NE(report.find(" width=176 "), std::string::npos);
    EXPECT_EQ(e.DeleteChannel(ch), 0);
}

}  // namespace

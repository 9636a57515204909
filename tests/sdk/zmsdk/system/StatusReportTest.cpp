// The SDK manager's report of a call's status to the client, through its
// machine (pumped, manual clock, doubles of its components):
// zmsdk_cb_call_status over a series of statuses with the sound board and
// track (zmsdk_cb_sound_board and zmsdk_cb_sound_track) told once as the call
// becomes established and once as it is held or ends; the media record's
// limits (10 custom media, then nothing; 10 devices) and its custom data; the
// release record of an ended call, its duration under key 52, and a reason
// the call's machine recorded itself.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zmsdk/session/release_reason.h"
#include "tests/sdk/zmsdk/system/MachineFixture.h"

namespace {

using namespace machinetest;
using Report = Client::Report;

// Drives the machine from "idle" with one tracked call: a test posts a state event for that call,
// and the client double collects the reports that come out. Reports are compared as whole lists,
// so a surplus report or a wrong order fails as surely as a missing one.
class StatusReportTest : public MachineFixture {
  public:
    void SetUp() override {
        MachineFixture::SetUp();
        go("idle");
        call = track();
        // Whatever the way to "idle" reported is dropped here, so a test sees only what its own
        // events cause.
        client.reports.clear();
    }
    // The event holds the call as a raw pointer, so it is the fixture's shared pointer that keeps
    // the call alive while the event is posted.
    ev::notify_session_state state(zmsdk_call_status status) {
        ev::notify_session_state e(status);
        e.session = call.get();
        return e;
    }
    std::shared_ptr<FakeSession> call;
};

TEST_F(StatusReportTest, EveryStatusIsReportedAndTheSoundBoardAndTrackOnlyAtTheirEdges) {
    struct Step {
        zmsdk_call_status status;
        std::vector<std::vector<int32_t>> reports;  // {code, values...} in order
    };
    // The rows build on one another, as the sound state carries over from row to row. The first
    // established row turns codes 14 and 13 on after the status; a repeated one does not. Held
    // turns them off before the status. Updating and remote update leave them on, which is why the
    // ended row still has to turn them off.
    const Step steps[] = {
        {zmsdk_call_connecting, {{5, 1, 0, 0}}},
        {zmsdk_call_calling, {{5, 2, 0, 0}}},
        {zmsdk_call_proceeding, {{5, 4, 0, 0}}},
        {zmsdk_request_connect_ack, {{5, 5, 1, 0}}},
        {zmsdk_call_established, {{5, 6, 1, 0}, {14, 1}, {13, 1}}},
        {zmsdk_call_established, {{5, 6, 1, 0}}},
        {zmsdk_call_held, {{14, 0}, {13, 0}, {5, 7, 0, 0}}},
        {zmsdk_call_held, {{5, 7, 0, 0}}},
        {zmsdk_call_established, {{5, 6, 1, 0}, {14, 1}, {13, 1}}},
        {zmsdk_call_updating, {{5, 8, 0, 0}}},
        {zmsdk_call_remote_update, {{5, 9, 1, 0}}},
        {zmsdk_call_ended, {{14, 0}, {13, 0}, {5, 10, 0, 1}}},
        {zmsdk_call_finished, {{5, 11, 0, 0}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status);
        client.reports.clear();
        post(state(step.status));
        std::vector<Report> expected;
        for (const auto& r : step.reports) {
            // The first number is the code and the rest are the values: {5, 6, 1, 0} becomes code
            // 5 with {6, 1, 0}, and {14, 1} becomes code 14 with {1}.
            expected.push_back(Report{call.get(), r[0], {r.begin() + 1, r.end()}, ""});
        }
        EXPECT_EQ(client.reports, expected);
        // The status has to reach the call object too, not the client alone.
        EXPECT_EQ(call->last_status, step.status);
    }
    EXPECT_TRUE(system->sessions().count(call.get())) << "an ended call stays until destroyed";
}

// This call goes from calling straight to ended, so no sound was turned on and there is none to
// turn off; a stray {14, 0} would break the comparison.
TEST_F(StatusReportTest, AnEndedCallThatNeverRangReportsNoSoundBoardOrTrack) {
    post(state(zmsdk_call_calling));
    client.reports.clear();
    post(state(zmsdk_call_ended));
    EXPECT_EQ(client.reports, (std::vector<Report>{{call.get(), 5, {10, 0, 1}, ""}}));
}

TEST_F(StatusReportTest, TheMediaRecordHoldsTenCustomMediaTenDevicesAndTheCustomData) {
    ev::notify_session_state e = state(zmsdk_call_remote_update);
    tag_zmsdk_video_media_info plain{};
    auto video = std::make_shared<zmsdk::video_media_info>(plain);
    // Fifteen devices are five more than the record takes. The numbered names show which were
    // kept: "camera 9" at index 9 means the first ten, in order.
    for (int i = 0; i < 15; ++i) {
        zmsdk::media_device_info device;
        device.selection_kind = zmsdk_device_by_name;
        device.name = "camera " + std::to_string(i);
        video->capture_devices.push_back(device);
    }
    e.media.push_back(video);
    // With the video first and the audio last the event has 1 + 12 + 1 = 14 media. Custom medium i
    // has payload 100 + i, so the last one kept, index 9, has 109.
    for (int i = 0; i < 12; ++i) {
        e.media.push_back(std::make_shared<zmsdk::custom_media_info>(
            zmsdk_media_sendrecv, true, "x-data-" + std::to_string(i), 100 + i));
    }
    tag_zmsdk_audio_media_info audio_plain{};
    e.media.push_back(std::make_shared<zmsdk::audio_media_info>(audio_plain));  // past the tenth
    e.custom.contents.add("z-custom-data", "room=7;topic=plans");

    // The checks below run inside the callback, so without this flag the test would pass if no
    // status report came.
    bool seen = false;
    client.on_report = [&](int code, void* data) {
        // The cast below is valid for code 5 alone, so reports with other codes are left before
        // it.
        if (code != 5) {
            return;
        }
        seen = true;
        const auto* status = static_cast<const tag_zmsdk_call_status_info*>(data);
        ASSERT_NE(status->media, nullptr);
        const tag_zmsdk_media_info_list& list = status->media->media;
        EXPECT_EQ(list.custom_count, 10);
        EXPECT_EQ(zcl::pod::copy(list.custom[9].name), "x-data-9");
        EXPECT_EQ(list.custom[9].payload, 109);
        EXPECT_EQ(list.audio, nullptr) << "nothing after the tenth custom medium is read";
        ASSERT_NE(list.video, nullptr);
        EXPECT_EQ(list.video->capture_devices.count, 10);
        EXPECT_EQ(zcl::pod::copy(list.video->capture_devices.devices[9].name), "camera 9");
        EXPECT_EQ(list.video->render_devices.count, 0);
        EXPECT_EQ(zcl::pod::copy(status->media->custom_data), "room=7;topic=plans");
    };
    post(e);
    EXPECT_TRUE(seen);
}

TEST_F(StatusReportTest, AnEndedCallReportsItsDurationAndReason) {
    struct Case {
        const char* name;
        int recorded;  // -1: none, the final state's reason
    };
    for (const Case& c : {Case{"mapped", -1}, Case{"recorded by the call", 17}}) {
        SCOPED_TRACE(c.name);
        call->recorded = c.recorded;
        ev::notify_session_state e = state(zmsdk_call_ended);
        e.release = zmsdk::release_session_released;
        e.status_code = 404;
        // 3725 s is 1 * 3600 + 2 * 60 + 5, reported as 1 hour, 2 minutes and 5 seconds.
        e.duration = zcl::sys::utc_time{3725};
        e.feedback = "";
        // A reason recorded by the call wins over the one mapped from the event. The mapped value
        // comes from the same function, so this checks which of the two is reported, not the
        // mapping itself.
        const int reason = c.recorded >= 0 ? c.recorded : zmsdk::map_release_reason(e, false);
        std::vector<int32_t> release;
        client.on_report = [&](int code, void* data) {
            if (code == 5) {
                const auto* r = static_cast<const tag_zmsdk_call_status_info*>(data)->release;
                ASSERT_NE(r, nullptr);
                release = {r->reason, r->hours, r->minutes, r->seconds,
                           static_cast<int32_t>(r->feedback.length)};
            }
        };
        post(e);
        EXPECT_EQ(release, (std::vector<int32_t>{reason, 1, 2, 5, 0}));
        std::string text;
        std::string full;
        callstat_getstats(system->callstat_handle(), text, full);
        EXPECT_NE(text.find("52=3725&"), std::string::npos) << text;
        // Both rounds end a call on the same manager, so in the second round an appended key would
        // show up twice. The search resumes one past the first hit; with no first hit, npos + 1
        // wraps to 0 and this check would pass, so it needs the one above it.
        EXPECT_EQ(text.find("52=3725&", text.find("52=3725&") + 1), std::string::npos)
            << "the key is replaced, not added again";
    }
}

}  // namespace

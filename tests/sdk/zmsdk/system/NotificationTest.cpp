// The manager's client notifications: each report of a call becomes its
// callback code with its record, for a call the manager tracks; for any other
// handle nothing is reported but zmsdk_cb_sound_board (the sound board). The
// snapshot store keeps the preview's pictures for the client, bounded.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/zcl/callstat.h"
#include "tests/sdk/zmsdk/system/MachineFixture.h"

namespace {

using namespace machinetest;
using Report = Client::Report;

// Posts the events a call sends to the manager and compares the reports the client recorded:
// session handle, code, values and text. Each case runs once for a call added with track() and
// once for a handle the manager does not know, so the check of the session is tested together with
// the mapping to codes. The machine is taken to idle first, as some of these events are served
// only there. The snapshot test works on the system object directly and posts nothing.
class NotificationTest : public MachineFixture {};

TEST_F(NotificationTest, EachReportOfACallReachesTheClientAsItsCodeOnlyWhileTracked) {
    go("idle");
    const auto call = track();
    // Owned by the test, which destroys it below: the events only carry the pointer, and post()
    // has handled each one before it returns.
    tag_service_handle* stats = callstat_create();
    callstat_addstats_int(stats, 7, 3);
    struct Case {
        const char* name;
        std::function<void(NotificationTest&, zmsdk::session_base*)> post;
        std::vector<Report> expected;  // for the tracked call (session filled in below)
        bool always = false;           // reported for an unknown handle as well
    };
    // The events are built without their session, so it is set here on a copy; the generic
    // parameter lets one helper serve the different event types.
    const auto with = [](auto e, zmsdk::session_base* s) {
        e.session = s;
        return e;
    };
    // An event gives one report or two, and their order counts. Codes can be shared: the audio
    // event and the digit both come as code 4, told apart by the first value, 1 or 4. Values
    // attached to an information count only where its kind uses them: the 1 and 2 sent with the
    // media error are left out and its report ends in 0, 0.
    const std::vector<Case> cases = {
        {"audio event",
         [&](NotificationTest& t, auto* s) {
             t.post(with(ev::notify_session_audio_event(1, 30), s));
         },
         {{nullptr, 4, {1, 30}, ""}}},
        {"dtmf",
         [&](NotificationTest& t, auto* s) {
             t.post(with(ev::notify_session_incoming_dtmf(5), s));
         },
         {{nullptr, 4, {4, 5}, ""}}},
        {"information without values",
         [&](NotificationTest& t, auto* s) {
             t.post(
                 with(ev::notify_session_info(zmsdk_call_info_media_error,
                                              std::make_shared<zmsdk::incoming_frame_size>(1, 2)),
                      s));
         },
         {{nullptr, 6, {22, 0, 0}, ""}}},
        {"frame rate",
         [&](NotificationTest& t, auto* s) {
             t.post(with(ev::notify_session_info(
                             zmsdk_call_info_incoming_frame_rate,
                             std::make_shared<zmsdk::incoming_frame_rate_data>(15, 300)),
                         s));
         },
         {{nullptr, 6, {48, 15, 300}, ""}}},
        {"frame size",
         [&](NotificationTest& t, auto* s) {
             t.post(with(
                 ev::notify_session_info(zmsdk_call_info_incoming_frame_size,
                                         std::make_shared<zmsdk::incoming_frame_size>(176, 144)),
                 s));
         },
         {{nullptr, 6, {55, 176, 144}, ""}}},
        {"billing",
         [&](NotificationTest& t, auto* s) {
             t.post(with(ev::notify_pstn_billing({1, 1, 30, 2}), s));
         },
         {{nullptr, 12, {1, 1, 30, 2}, ""}}},
        {"sound board",
         [&](NotificationTest& t, auto* s) {
             t.post(with(ev::notify_sound_board_status(true), s));
         },
         {{nullptr, 13, {1}, ""}},
         true},
        {"sound track",
         [&](NotificationTest& t, auto* s) {
             t.post(with(ev::notify_sound_track_status(false), s));
         },
         {{nullptr, 14, {0}, ""}}},
        {"streaming ended",
         [&](NotificationTest& t, auto* s) {
             t.post(with(ev::notify_sound_track_streaming_status(false), s));
         },
         {{nullptr, 6, {33, 0, 0}, ""}, {nullptr, 15, {0}, ""}}},
        {"streaming started",
         [&](NotificationTest& t, auto* s) {
             t.post(with(ev::notify_sound_track_streaming_status(true), s));
         },
         {{nullptr, 6, {32, 0, 0}, ""}, {nullptr, 15, {1}, ""}}},
        {"streaming position",
         [&](NotificationTest& t, auto* s) {
             t.post(with(ev::notify_sound_track_streaming_pos(7, 8), s));
         },
         {{nullptr, 16, {7}, ""}, {nullptr, 17, {8}, ""}}},
    };
    // Not the address of an object: the manager may compare it with its calls but must never read
    // through it.
    auto* stranger = reinterpret_cast<zmsdk::session_base*>(0x5e55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.reports.clear();
        c.post(*this, call.get());
        std::vector<Report> expected = c.expected;
        // The call's address is known only at run time, so it replaces the null handles of the
        // table here.
        for (Report& r : expected) {
            r.session = call.get();
        }
        EXPECT_EQ(client.reports, expected);
        client.reports.clear();
        c.post(*this, stranger);
        if (c.always) {
            // The report carries the unknown handle just as it came.
            for (Report& r : expected) {
                r.session = stranger;
            }
            EXPECT_EQ(client.reports, expected);
        } else {
            EXPECT_TRUE(client.reports.empty());
        }
    }
    // The call's statistics, the manager's own entries merged in.
    client.reports.clear();
    // Three posts give one report: the one for the unknown handle and the one without statistics
    // are both dropped.
    post(with(ev::notify_call_stats(stats), call.get()));
    post(with(ev::notify_call_stats(stats), stranger));
    post(with(ev::notify_call_stats(nullptr), call.get()));
    ASSERT_EQ(client.reports.size(), 1u);
    EXPECT_EQ(client.reports[0].code, 8);
    EXPECT_EQ(client.reports[0].session, call.get());
    // The first entry is the one added at the top of the test, the second comes from the manager.
    EXPECT_NE(client.reports[0].text.find("7=3&"), std::string::npos);
    EXPECT_NE(client.reports[0].text.find("10=lan&"), std::string::npos);
    callstat_destroy(stats);

    client.reports.clear();
    post(api::stop_local_video());  // no preview ran: it is reported stopped all the same
    EXPECT_EQ(client.reports, (std::vector<Report>{{nullptr, 22, {3, 0, 0, 0}, ""}}));

    client.reports.clear();
    post(ev::stacct::account_info("doc"));
    // An empty document is reported as well, with an empty text.
    post(ev::stacct::account_info(""));
    EXPECT_EQ(client.reports,
              (std::vector<Report>{{nullptr, 11, {}, "doc"}, {nullptr, 11, {}, ""}}));
}

// Stores one picture more than the limit, so the first one has to go, then frees the newest twice:
// only the first attempt finds it.
TEST_F(NotificationTest, TheSnapshotStoreKeepsTheNewestAndFreesEachOnce) {
    // A share of each picture stays here, so its memory remains in use and no later picture can
    // get the address of one already let go. The lookups by address therefore stay unambiguous.
    std::vector<std::shared_ptr<uint8_t[]>> pictures;
    for (size_t i = 0; i < zmsdk::system::snapshot_store_limit + 1; ++i) {
        pictures.emplace_back(new uint8_t[4]());
        system->save_snapshot(pictures.back());
    }
    EXPECT_EQ(system->stored_snapshots(), zmsdk::system::snapshot_store_limit);
    EXPECT_FALSE(system->free_snapshot(pictures.front().get())) << "the oldest was let go";
    // Only the test's share is left, so the store has released its own.
    EXPECT_EQ(pictures.front().use_count(), 1);
    EXPECT_TRUE(system->free_snapshot(pictures.back().get()));
    EXPECT_FALSE(system->free_snapshot(pictures.back().get()));
    // Of the limit + 1 pictures stored, one was pushed out and one freed; the two failed attempts
    // removed nothing.
    EXPECT_EQ(system->stored_snapshots(), zmsdk::system::snapshot_store_limit - 1);
}

}  // namespace

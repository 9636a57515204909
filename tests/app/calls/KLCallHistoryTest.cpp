// The call history: the folding of the call log into rows (order, missed
// rows apart, counts, video calls left out without video), the rows' text,
// calling back from a row, and pictures while the list is dragged.

#include <gtest/gtest.h>

#include "app/calls/KLCallHistoryController.h"
#include "app/calls/KLCallHistoryViewController.h"
#include "app/model/KLIdentity.h"
#include "platform/gfx/Image.h"
#include "platform/os/Locale.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "tests/app/calls/CallsFixture.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using callstest::CallsFixture;

// A record of the call log: kind "PC2PC", "PC2PSTN" or "AV" (video);
// event "INCOMING", "OUTGOING" or "MISSED".
ZMediaCallRecord record(const std::string& from, const std::string& to, const std::string& kind,
                        const std::string& event, int time) {
    // A video call is stored with the call type "PC2PC", like a voice call; the extra field added
    // below is what tells them apart.
    std::map<std::string, std::string> fields = {
        {ZMediaCallRecordFieldCaller, from},
        {ZMediaCallRecordFieldReceiver, to},
        {ZMediaCallRecordFieldTime, std::to_string(time)},
        {ZMediaCallRecordFieldEvent, event},
        {ZMediaCallRecordFieldCallType, kind == "AV" ? "PC2PC" : kind},
    };
    if (kind == "AV") {
        fields[ZMediaCallRecordFieldCallAV] = "AV";
    }
    // The time doubles as the record's ID, so records of one log need different times.
    return *ZMediaCallRecord::make(std::to_string(time), fields);
}

// Missed and answered calls from bob, interleaved with a call to carol, a
// video call with bob and a phone call.
std::vector<ZMediaCallRecord> callLog() {
    // The missed call at 125 stands after the one at 160, so the log is not in time order. The
    // last record has an unknown event and no receiver, and no expected row contains it.
    return {
        record("bob", "alice", "PC2PC", "MISSED", 100),
        record("bob", "alice", "PC2PC", "INCOMING", 110),
        record("alice", "carol", "PC2PC", "OUTGOING", 120),
        record("bob", "alice", "PC2PC", "MISSED", 130),
        record("alice", "bob", "AV", "OUTGOING", 140),
        record("alice", "bob", "PC2PC", "OUTGOING", 150),
        record("alice", "+14085551212", "PC2PSTN", "OUTGOING", 160),
        record("bob", "alice", "PC2PC", "MISSED", 125),
        record("carol", "", "PC2PC", "UNKNOWN", 170),
    };
}

class KLCallHistoryTest : public CallsFixture {
  protected:
    // The screen goes before the shared history controller it works with, and the pump between
    // them lets the main loop handle what is still waiting.
    void TearDown() override {
        screen.reset();
        pump();
        KLCallHistoryController::dispose();
        CallsFixture::TearDown();
    }
    void showScreen() {
        screen = std::make_shared<KLCallHistoryViewController>();
        services->window->addSubview(screen->view());
        // No parent controller presents the screen here, so its appearance is announced by hand
        // once its view is in the window.
        screen->viewWillAppear(false);
        host->update();
        pump();
    }

    std::shared_ptr<KLCallHistoryViewController> screen;
};

TEST_F(KLCallHistoryTest, TheLogFoldsIntoRowsInTheOrderOfTheirFirstCalls) {
    const struct {
        const char* name;
        int32_t features;
        // For example, bob's missed calls at 100, 130 and 125 give "bob missed 0 x3 @130": the
        // latest is the greatest time, not the last in the log. His answered call at 110 and the
        // call to him at 150 share a row, whichever side called. Kinds read 0 for voice, 1 for
        // phone and 2 for video.
        std::vector<std::string> rows;  // partner, missed or not, kind, count, latest
    } cases[] = {
        {"with video",
         1 | 2,
         {"bob missed 0 x3 @130", "bob other 0 x2 @150", "carol other 0 x1 @120",
          "bob other 2 x1 @140", "+14085551212 other 1 x1 @160"}},
        {"without video",
         1,
         {"bob missed 0 x3 @130", "bob other 0 x2 @150", "carol other 0 x1 @120",
          "+14085551212 other 1 x1 @160"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rows;
        for (const auto& row : KLCallHistoryController::foldCallRecords(callLog(), c.features)) {
            // alice is the local side whether she called or was called, so the partner is always
            // the other one.
            EXPECT_EQ(row->localIdentity->rawID(), "alice");
            rows.push_back(
                row->remoteIdentity->rawID() + " " +
                (row->callRecordType == KLCallHistoryRecord::kMissedCalls ? "missed" : "other") +
                " " + std::to_string(row->callType()) + " x" +
                std::to_string(row->callRecords.size()) + " @" +
                std::to_string(static_cast<int>(row->latestRecordDate)));
        }
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(KLCallHistoryTest, RowsShowTheCountInRedForMissedCallsAndCallBackTheSameWay) {
    showScreen();
    KLCallHistoryController::sharedController()->updateCallHistoryRecords(callLog());
    // The main loop must handle the new log and the host lay out the rows before cells can be
    // asked for.
    pump();
    host->update();
    ui::TableView& table = *screen->tableView();
    ASSERT_FALSE(table.isHidden());
    ASSERT_EQ(table.numberOfRowsInSection(0), 5);

    // The count appears in brackets from two calls up, so carol's single call has none. A missed
    // call is called back to its caller, a video row calls with video, and a phone row passes the
    // number without alice's own ID.
    const struct {
        int row;
        const char* name;
        bool red;
        const char* icon;
        const char* placed;
    } cases[] = {
        {0, "bob (3)", true, "swipe_menu_mic.png", "voice bob from alice"},
        {1, "bob (2)", false, "swipe_menu_mic.png", "voice bob from alice"},
        {2, "carol", false, "swipe_menu_mic.png", "voice carol from alice"},
        {3, "bob", false, "swipe_menu_camera.png", "video bob from alice"},
        {4, "+14085551212", false, "icn_list_phone.png", "pstn +14085551212"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* cell = dynamic_cast<KLCallHistoryTableViewCell*>(
            table.cellForRowAtIndexPath(ui::IndexPath::indexPathForRow(c.row, 0)));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->identityLabel().text(), c.name);
        EXPECT_EQ(cell->identityLabel().textColor() == ui::Color::redColor(), c.red);
        EXPECT_EQ(cell->callTypeImage().image(), ui::Image::imageNamed(c.icon));
        // Cleared before each tap, so the comparison sees this row's call alone.
        services->placed.clear();
        tap(*cell);
        EXPECT_EQ(services->placed, std::vector<std::string>{c.placed});
    }
    auto* phone = dynamic_cast<KLCallHistoryTableViewCell*>(
        table.cellForRowAtIndexPath(ui::IndexPath::indexPathForRow(4, 0)));
    EXPECT_EQ(phone->displayImage().image(), ui::Image::imageNamed("default_display_image.png"));

    // An empty log hides the list.
    KLCallHistoryController::sharedController()->updateCallHistoryRecords({});
    pump();
    // The reference taken above is still the screen's table: the empty log hides it and shows the
    // label in its place.
    EXPECT_TRUE(table.isHidden());
    EXPECT_EQ(screen->emptyLogLabel()->text(), "You have no log entries.");
    EXPECT_FALSE(screen->emptyLogLabel()->isHidden());
}

// A new region format from the locale service reloads the list: the rows'
// times are written in it.
TEST_F(KLCallHistoryTest, ANewRegionFormatWritesTheRowsTimesAgain) {
    // LC_ALL and LC_TIME take precedence over LANG, so both are given as null to let LANG decide
    // the format. UTC keeps the expected times the same on every machine.
    testsupport::ScopedEnvironment env{
        {"TZ", "UTC"}, {"LC_ALL", nullptr}, {"LC_TIME", nullptr}, {"LANG", "en_US.UTF-8"}};
    // A destructor does the reset, so it also runs when a failed ASSERT leaves the test early.
    struct BackToTheEnvironment {
        ~BackToTheEnvironment() { os::Locale::resetToEnvironment(); }
    } back;
    showScreen();
    KLCallHistoryController::sharedController()->updateCallHistoryRecords(callLog());
    pump();
    host->update();
    ui::TableView& table = *screen->tableView();
    // The cell is looked up on each call, since a reload may give the row another one. A missing
    // cell yields "no row", which fails the comparison instead of dereferencing null.
    const auto timeOfRow = [&](int row) {
        auto* cell = dynamic_cast<KLCallHistoryTableViewCell*>(
            table.cellForRowAtIndexPath(ui::IndexPath::indexPathForRow(row, 0)));
        return cell != nullptr ? cell->timeLabel().text() : std::string("no row");
    };
    // The latest calls of the first two rows: 00:02:10 and 00:02:30 on 1 January 1970.
    EXPECT_EQ(timeOfRow(0), "01/01/1970 12:02 AM");
    // The two times differ just in their seconds, which are not written, so both rows read the
    // same.
    EXPECT_EQ(timeOfRow(1), "01/01/1970 12:02 AM");
    // The log is not sent again, so a changed text can only come from writing the same records in
    // the new format.
    ASSERT_TRUE(os::Locale::systemLocaleChanged({"LANG=de_DE.UTF-8"}));
    pump();
    host->update();
    EXPECT_EQ(timeOfRow(0), "01.01.1970 00:02");
    EXPECT_EQ(timeOfRow(1), "01.01.1970 00:02");
}

TEST_F(KLCallHistoryTest, NoPictureIsLoadedWhileDraggingAndTheQueueIsDrainedWhenScrollingEnds) {
    // Thirty different callers, so nothing folds and the list gets thirty rows, enough for
    // dragging to bring new ones into view.
    std::vector<ZMediaCallRecord> log;
    for (int i = 0; i < 30; ++i) {
        log.push_back(record("user" + std::to_string(i), "alice", "PC2PC", "INCOMING", 100 + i));
    }
    // Set before the screen is shown, because the first rows load their pictures at once. It
    // differs from the default picture, so the last check can tell a loaded one.
    services->picture = ui::Image::imageNamed("swipe_menu_camera.png");
    showScreen();
    KLCallHistoryController::sharedController()->updateCallHistoryRecords(log);
    pump();
    host->update();
    ASSERT_FALSE(services->imageLoads.empty()) << "the first rows load their pictures";
    const size_t loadsBefore = services->imageLoads.size();

    const ui::Point top = host->screenPointOfView(*screen->tableView());
    host->touchDown(ui::Point(top.x, top.y + 120));
    // Ten moves of 30 carry the finger up by 300. The update after each lets the rows coming into
    // view be laid out and ask for their pictures.
    for (int step = 1; step <= 10; ++step) {
        host->touchMove(ui::Point(top.x, top.y + 120 - 30 * step));
        host->update();
    }
    // Without a drag in progress the next checks would prove nothing, so the test stops here if
    // there is none.
    ASSERT_TRUE(screen->tableView()->isDragging());
    EXPECT_EQ(services->imageLoads.size(), loadsBefore) << "nothing loaded while dragging";
    EXPECT_FALSE(services->memoryLookups.empty());
    // The fake has no picture in memory, so requests made during the drag must wait in the queue.
    EXPECT_FALSE(screen->imageRequestQueue().empty());

    // Lifted exactly where the last move ended, 120 - 300 = -180 from the point, so letting go
    // adds no movement.
    host->touchUp(ui::Point(top.x, top.y + 120 - 300));
    // The clock is manual, so any scrolling left after the touch needs it moved on, here 16 ms a
    // round, about one frame at 60 Hz.
    ASSERT_TRUE(pumpUntil([&] {
        advance(std::chrono::milliseconds(16));
        host->update();
        return screen->imageRequestQueue().empty();
    }));
    // An empty queue could also mean dropped requests; the higher count shows that pictures were
    // loaded.
    EXPECT_GT(services->imageLoads.size(), loadsBefore);
    // Rows scrolled out of view have no cell to check, so the visible ones stand for the list.
    for (ui::TableViewCell* visible : screen->tableView()->visibleCells()) {
        auto* cell = dynamic_cast<KLCallHistoryTableViewCell*>(visible);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->displayImage().image(), services->picture) << cell->identityLabel().text();
    }
}

}  // namespace

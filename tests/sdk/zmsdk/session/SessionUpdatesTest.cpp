// The session's media updates: how an update is classified (the peer's
// "Z-Invite-Type", or the modes for old peers), the lists each update type
// sends, the commit of new media, and the billing texts of a telephone
// call.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/zmsdk/session/billing_info.h"
#include "tests/sdk/zmsdk/session/SessionCoreSupport.h"

namespace {

using namespace sessiontest;
using zmsdk::session_system;

// The rate is a decimal text stored as thousandths in an int. A rate that cannot be read makes the
// whole parse fail, and then every output field is zero, even though the duration and limit items
// were good.
TEST(BillingInfoTest, TheRateIsReadExactlyAndABadOneCountsAsAbsent) {
    struct Row {
        const char* rate;  // null: no rate item
        bool ok;
        int charge_rate;
    };
    // 1.005 shows why the reading must be exact: as a double times 1000 it falls just below 1005,
    // and cutting it off would give 1004. Beyond three decimals it rounds half up: 1.0004 gives
    // 1000 and 1.0005 gives 1001. 2147483.647 lands exactly on the largest 32-bit int, and one
    // thousandth more is refused.
    const Row rows[] = {
        {"0.05", true, 50},        {"1.001", true, 1001},  {"1.005", true, 1005},
        {"1.0004", true, 1000},    {"1.0005", true, 1001}, {"0", true, 0},
        {"7", true, 7000},         {" 2.5 ", true, 2500},  {"2147483.647", true, 2147483647},
        {"2147483.648", false, 0}, {"NaN", false, 0},      {"1e30", false, 0},
        {"inf", false, 0},         {"-1", false, 0},       {"1.2.3", false, 0},
        {"0.05x", false, 0},       {"", false, 0},         {".", false, 0},
        {nullptr, false, 0},
    };
    for (const Row& r : rows) {
        rmp::custom_params custom;
        ASSERT_TRUE(custom.headers.set(125, ZEXT_PSTN_INFO, "duration"));
        ASSERT_TRUE(custom.headers.set(300, ZEXT_PSTN_INFO, "session-expires"));
        // A null and an empty rate both leave the item out, so these two rows test the same absent
        // item.
        if (r.rate != nullptr && *r.rate != 0) {
            ASSERT_TRUE(custom.headers.set(std::string(r.rate), ZEXT_PSTN_INFO, "rate"));
        }
        // Filled with nines so that the zeros expected after a failure show that the function
        // cleared the fields and did not just leave them alone.
        zmsdk_pstn_call_billing_info_data billing{9, 9, 9, 9};
        EXPECT_EQ(zmsdk::parse_billing_info(billing, custom), r.ok) << (r.rate ? r.rate : "none");
        EXPECT_EQ(billing.charge_rate, r.charge_rate) << (r.rate ? r.rate : "none");
        // The duration is in seconds and cut to whole minutes: 125 / 60 gives 2. The limit of 300
        // is passed on unchanged.
        EXPECT_EQ(billing.remaining_minutes, r.ok ? 2 : 0);
        EXPECT_EQ(billing.session_limit, r.ok ? 300 : 0);
        // A rate of "0" is valid but means a free call, so success alone does not set the charged
        // mark.
        EXPECT_EQ(billing.charged, r.ok && r.charge_rate != 0 ? 1 : 0);
    }
}

using Modes = std::vector<tag_st_media_sendrecv_type>;

// Modes are matched to types by position: audio, video, other. At most three may be given, as
// there is no type for a fourth. {so, so, so} thus describes a call with a third medium added.
zmsdk::media_connection_list list_of(const Modes& modes) {
    zmsdk::media_connection_list out;
    const tag_st_media_type types[] = {st_media_audio, st_media_video, st_media_other};
    for (size_t i = 0; i < modes.size(); ++i) {
        out.add(entry(types[i], modes[i]));
    }
    return out;
}

// Turns a list back into its modes. The types are dropped, but comparing the result still checks
// the number of entries and their order.
Modes modes_of(const zmsdk::media_connection_list& list) {
    Modes out;
    for (const auto& e : list.entries) {
        out.push_back(e->mode);
    }
    return out;
}

// Each test starts from a connected call with two sendrecv media, made by connect(). `peer` is the
// client text of the other end and has to be set before connect(), which hands it to the core.
class SessionUpdatesTest : public SessionCoreFixture {
  protected:
    // A connected call with audio and video (sendrecv both ways).
    void connect() {
        // Lets the streams be ready without local reports, which these tests never send.
        maker.script.needs_info = false;
        make();
        core->set_media(true, audio());
        core->set_media(true, video());
        core->commit_media();
        // The peer's version comes in here; begin_remote_update() later depends on it when an
        // offer has no mark.
        core->set_allocation_info({"t1", "t2"}, peer, false);
        core->discover_connection_info();
        zmsdk::session_update_info answer;
        answer.media = list_of({st_media_sendrecv, st_media_sendrecv});
        core->set_remote_description(answer);
        core->connect_streams();
    }
    // Builds the peer's side of an update. Without `invite` the mark is absent, which is what
    // makes the core look at the peer's version and the modes.
    zmsdk::session_update_info offer(const Modes& modes, const char* invite = nullptr) {
        zmsdk::session_update_info e;
        e.media = list_of(modes);
        if (invite != nullptr) {
            // An EXPECT, since a failing ASSERT returns without a value and cannot be used in a
            // function that returns one.
            EXPECT_TRUE(e.headers.set(std::string(invite), ZEXT_CALL_INVITE));
        }
        return e;
    }
    // The media of the last request `function` of the SIP session.
    Modes last_sent(const std::string& function) {
        Modes out;
        // Later matches overwrite earlier ones, so the last request counts. An empty result can
        // mean either that no such request was sent or that its list was empty.
        for (const auto& r : requests()) {
            if (r.function == function) {
                out = modes_of(r.media);
            }
        }
        return out;
    }
    std::string peer = "Zelvo Voice, 2.0";
};

// A mark decides whenever it is present, even an unknown one: "other" from an old peer gives a
// change although both modes are send-only. Without a mark, peers older than 1.9 are judged by
// modes: all send-only is a hold, all sendrecv a resume, mixed modes or an added medium a change.
// From 1.9 on, an unmarked update is a change.
TEST_F(SessionUpdatesTest, APeersUpdateIsClassifiedByItsMarkOrForOldPeersByItsModes) {
    struct Row {
        const char* peer;
        Modes modes;
        const char* invite;
        int expected;
    };
    const auto so = st_media_sendonly;
    const auto sr = st_media_sendrecv;
    // The version is compared major part first: 0.9 and 0.10 are both old, though their minor
    // parts are not below 9.
    const Row rows[] = {
        {"Zelvo Voice, 1.8", {so, so}, nullptr, session_system::update_remote_hold},
        {"Zelvo Voice, 0.9", {so, so}, nullptr, session_system::update_remote_hold},
        {"Zelvo Voice, 0.10", {so, so}, nullptr, session_system::update_remote_hold},
        {"Zelvo Voice, 1.9", {so, so}, nullptr, session_system::update_remote_change},
        {"Zelvo Voice, 2.0", {so, so}, nullptr, session_system::update_remote_change},
        {"Zelvo Voice, 1.8", {sr, sr}, nullptr, session_system::update_remote_resume},
        {"Zelvo Voice, 1.8", {so, sr}, nullptr, session_system::update_remote_change},
        {"Zelvo Voice, 1.8", {so, so, so}, nullptr, session_system::update_remote_change},
        {"Zelvo Voice, 2.0", {sr, sr}, "hold", session_system::update_remote_hold},
        {"Zelvo Voice, 2.0", {sr, sr}, "resume", session_system::update_remote_resume},
        {"Zelvo Voice, 1.8", {so, so}, "other", session_system::update_remote_change},
    };
    for (const Row& r : rows) {
        // Has to come before connect(), which builds a new core for the row and gives it this
        // text.
        peer = r.peer;
        connect();
        core->begin_remote_update(offer(r.modes, r.invite));
        EXPECT_EQ(core->get_media_update_type(), r.expected)
            << r.peer << " " << r.modes.size() << " " << (r.invite ? r.invite : "");
    }
}

// A local update without a mark is a change. The modes play no part, as no media are set here at
// all.
TEST_F(SessionUpdatesTest, ALocalUpdateIsHoldResumeOrChangeByItsMark) {
    connect();
    EXPECT_EQ(core->get_media_update_type(), session_system::update_none);
    const std::pair<const char*, int> rows[] = {{"hold", session_system::update_local_hold},
                                                {"resume", session_system::update_local_resume},
                                                {nullptr, session_system::update_local_change}};
    for (const auto& [invite, type] : rows) {
        rmp::custom_params custom;
        if (invite != nullptr) {
            ASSERT_TRUE(custom.headers.set(std::string(invite), ZEXT_CALL_INVITE));
        }
        // Each round begins a new update without ending the last one, and the new mark replaces
        // the old type.
        core->begin_local_update(custom);
        EXPECT_EQ(core->get_media_update_type(), type);
    }
    core->end_update();
    EXPECT_EQ(core->get_media_update_type(), session_system::update_none);
    // The number of new tokens has a meaning only inside an update, so asking for it outside one
    // throws and does not return 0.
    EXPECT_THROW(core->get_update_token_num(), std::exception);
}

// Every list goes out with the directions as this end sees them.
TEST_F(SessionUpdatesTest, EachUpdateTypeSendsItsListWithoutTurningADirectionRound) {
    // No update in this test is committed, so the call's own media remain the sendrecv pair from
    // connect() and each step can be read by itself.
    const auto so = st_media_sendonly;
    const auto ro = st_media_recvonly;
    const auto sr = st_media_sendrecv;
    const auto in = st_media_inactive;
    connect();
    rmp::custom_params hold;
    ASSERT_TRUE(hold.headers.set(std::string("hold"), ZEXT_CALL_INVITE));
    core->begin_local_update(hold);
    // A hold sends send-only for each medium without the client setting any media; the list is
    // derived from the update type.
    core->send_session_update();
    EXPECT_EQ(last_sent("update_media"), (Modes{so, so}));
    std::string sent_invite;
    // The mark has to travel with the request, because the peer classifies the update by it.
    ASSERT_TRUE(requests().back().custom.headers.get(sent_invite, ZEXT_CALL_INVITE));
    EXPECT_EQ(sent_invite, "hold");
    core->end_update();

    rmp::custom_params resume;
    ASSERT_TRUE(resume.headers.set(std::string("resume"), ZEXT_CALL_INVITE));
    // The resume list goes back to sendrecv, which shows that the hold changed what was sent and
    // not the call's media.
    core->begin_local_update(resume);
    core->send_session_update();
    EXPECT_EQ(last_sent("update_media"), (Modes{sr, sr}));
    core->end_update();

    // A change: video becomes receive only; it goes out so.
    core->begin_local_update(rmp::custom_params());
    // For a change the client's new list is sent as it stands. If the direction were turned round,
    // video would go out as send-only.
    core->set_media(true, video(zmsdk_media_recvonly));
    core->send_session_update();
    EXPECT_EQ(last_sent("update_media"), (Modes{sr, ro}));
    core->end_update();

    // The peer holds with send-only, and the answer is inactive for both media, so the answer is
    // not a mirror of the offer, which would be receive-only.
    core->begin_remote_update(offer({so, so}, "hold"));
    core->send_accept_update();
    EXPECT_EQ(last_sent("accept_update"), (Modes{in, in}));
    core->end_update();

    core->begin_remote_update(offer({sr, sr}, "resume"));
    core->send_accept_update();
    EXPECT_EQ(last_sent("accept_update"), (Modes{sr, sr}));
    core->end_update();

    // The peer drops video: the answer has audio only, as the client set it.
    core->begin_remote_update(offer({sr}));
    // The client still lists video, but the offer has audio alone. An answer may not hold a medium
    // that was not offered, so video is removed from the new list too, while audio keeps the
    // send-only mode the client chose.
    core->set_new_media(list({audio(zmsdk_media_sendonly), video()}));
    core->send_accept_update();
    EXPECT_EQ(last_sent("accept_update"), (Modes{so}));
    EXPECT_EQ(core->new_media().size(), 1u);
}

// A commit makes the new list the call's media, deletes streams whose medium is gone and stores
// the peer's answer. The order is begin, set, commit, end.
TEST_F(SessionUpdatesTest, CommitKeepsTheMatchingStreamsAndTakesThePeersAnswer) {
    connect();
    // Dropping video: the video stream goes, audio stays with its new description.
    core->begin_local_update(rmp::custom_params());
    core->set_media(false, video());
    // Removing a medium changes what the peer must know, so the update is not internal and has to
    // be negotiated before the commit.
    ASSERT_FALSE(core->is_internal_update());
    // The answer names just audio, and it replaces the two-entry description stored by connect(),
    // as the remote entry count below shows.
    core->commit_media(offer({st_media_sendrecv}));
    ASSERT_EQ(core->streams().size(), 1u);
    EXPECT_EQ(core->streams().front()->get_type(), zmsdk_media_audio);
    EXPECT_EQ(core->media().size(), 1u);
    EXPECT_EQ(core->remote_description()->media.entries.size(), 1u);
    EXPECT_TRUE(core->media_committed());
    // A second commit without new media in between is harmless: it logs a line and leaves the
    // media as they are.
    core->commit_media();
    EXPECT_EQ(count("media already commited"), 1);
    core->end_update();

    // During a remote update an answer commits nothing.
    core->begin_remote_update(offer({st_media_sendrecv}));
    // An empty new list would delete the last stream if it were committed, so the one medium left
    // at the end shows that the commit did not take place.
    core->set_new_media({});
    core->commit_media(offer({}));
    EXPECT_FALSE(core->media_committed());
    EXPECT_EQ(core->media().size(), 1u);
}

// Custom media are told apart by name without regard to case. An update is internal when the new
// list has the same media with the same modes as the current one, so the peer need not be asked.
TEST_F(SessionUpdatesTest, SetMediaMatchesCustomMediaWithoutCaseAndInternalMeansSameModes) {
    connect();
    core->set_media(true, custom("Board"));
    core->commit_media();
    EXPECT_EQ(core->media().size(), 3u);
    // Even a removal without a match opens a new list, which is why the media count as uncommitted
    // while the update is still internal.
    core->set_media(false, custom("nothing"));  // no match: nothing changes
    EXPECT_FALSE(core->media_committed());
    EXPECT_TRUE(core->is_internal_update());
    // "board" removes the medium that was added as "Board", leaving audio and video in the new
    // list.
    core->set_media(false, custom("board"));
    EXPECT_EQ(core->new_media().size(), 2u);
    EXPECT_FALSE(core->is_internal_update());
    // Adding it again in other letters restores the committed set, so the update is internal once
    // more. Names that differ only in case are no difference.
    core->set_media(true, custom("BOARD", zmsdk_media_sendrecv));
    EXPECT_TRUE(core->is_internal_update());
    // Audio is already there, so this replaces its entry, and the new mode alone is enough to end
    // the internal state.
    core->set_media(true, audio(zmsdk_media_recvonly));
    EXPECT_FALSE(core->is_internal_update());
}

// A call's "default" devices are the session's default devices (from the
// manager's zmsdk_set_default_devices), in the media set one by one and in
// a list alike; named devices stay, and without defaults the entry stays
// "default". Empty lists stay empty: a held call's audio has no devices.
TEST_F(SessionUpdatesTest, TheDefaultEntriesOfACallsMediaAreTheSessionsDefaultDevices) {
    // No commit or stream is needed: the defaults are filled in as the media are set, so the new
    // list shows the result at once.
    make();
    // A device list with a single entry, the shape both the session's defaults and a medium's
    // devices have here.
    const auto device = [](int kind, const std::string& name) {
        zmsdk::media_device_info d;
        d.selection_kind = kind;
        d.name = name;
        zmsdk::media_device_info_list one;
        one.push_back(d);
        return one;
    };
    core->default_audio_capture = {device(zmsdk_device_by_name, "file:/tmp/alice.wav")};
    core->default_audio_render = {device(zmsdk_device_by_name, "file:/tmp/heard.wav")};
    core->default_video_capture = {device(zmsdk_device_by_name, "pattern")};
    // Changes the medium it is given and returns the same pointer. The cast is unchecked, so it
    // may be given audio or video but not custom media.
    const auto described = [&](zmsdk::media_info_ptr medium, int kind) {
        auto& d = static_cast<zmsdk::device_media_info&>(*medium);
        d.capture_devices = {device(kind, kind == zmsdk_device_by_name ? "mine" : "")};
        d.render_devices = {device(kind, kind == zmsdk_device_by_name ? "mine" : "")};
        return medium;
    };
    // The pointer belongs to an entry of the core's new list. It is looked up afresh after every
    // set_media(), since that call can replace the entry.
    const auto devices_of = [&](int type) {
        for (const auto& m : core->new_media()) {
            if (m && m->media_type == type) {
                return static_cast<const zmsdk::device_media_info*>(m.get());
            }
        }
        // The null is cast because both returns of the lambda must have the same type for its
        // return type to be deduced.
        return static_cast<const zmsdk::device_media_info*>(nullptr);
    };
    struct Row {
        bool asList;
        int kind;
        const char* audioCapture;
        const char* audioRender;
        const char* videoCapture;
    };
    const Row rows[] = {
        {false, zmsdk_device_default, "file:/tmp/alice.wav", "file:/tmp/heard.wav", "pattern"},
        {true, zmsdk_device_default, "file:/tmp/alice.wav", "file:/tmp/heard.wav", "pattern"},
        {false, zmsdk_device_by_name, "mine", "mine", "mine"},
    };
    // All rows use one core, so each has to replace the audio and video entries the row before
    // left behind.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.asList ? "list, " : "one by one, ") + std::to_string(r.kind));
        if (r.asList) {
            core->set_new_media(list({described(audio(), r.kind), described(video(), r.kind)}));
        } else {
            core->set_media(true, described(audio(), r.kind));
            core->set_media(true, described(video(), r.kind));
        }
        const auto* a = devices_of(zmsdk_media_audio);
        const auto* v = devices_of(zmsdk_media_video);
        // These ASSERTs, like the size checks below, guard the reads that follow: a missing medium
        // or an empty list ends the test instead of being dereferenced.
        ASSERT_NE(a, nullptr);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(a->capture_devices.size(), 1u);
        EXPECT_EQ(a->capture_devices[0].name, r.audioCapture);
        ASSERT_EQ(a->render_devices.size(), 1u);
        EXPECT_EQ(a->render_devices[0].name, r.audioRender);
        ASSERT_EQ(v->capture_devices.size(), 1u);
        EXPECT_EQ(v->capture_devices[0].name, r.videoCapture);
    }
    // No default video renderer: the entry stays the default one.
    EXPECT_EQ(devices_of(zmsdk_media_video)->render_devices[0].selection_kind,
              zmsdk_device_by_name);
    // The session has no default video renderer set, so there is nothing to put in place of the
    // entry, and it must stay as it is and not vanish.
    core->set_media(true, described(video(), zmsdk_device_default));
    EXPECT_EQ(devices_of(zmsdk_media_video)->render_devices[0].selection_kind,
              zmsdk_device_default);
    // A held call's audio: no devices, none added.
    core->set_media(true, audio());
    // Filling in replaces entries marked default and never adds any. Defaults for capture and
    // render are set at this point, so an empty list would show at once if it were filled.
    EXPECT_TRUE(devices_of(zmsdk_media_audio)->capture_devices.empty());
    EXPECT_TRUE(devices_of(zmsdk_media_audio)->render_devices.empty());
}

}  // namespace

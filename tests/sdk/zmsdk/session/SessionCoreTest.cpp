// The session core under a test driver that plays the call machine: the
// relay tokens the streams get, streams that cannot be made or find no
// connection, connecting once, starting media, the errors the client is
// told of, the release reasons, and the order of the end of a session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/session/release_reason.h"
#include "tests/sdk/zmsdk/session/SessionCoreSupport.h"

namespace {

using namespace sessiontest;

// One case of the token test. `asked` and the length of `expected` may differ: the request counts
// media entries, while a stream is made once per media type. Two custom media therefore ask for
// two tokens but use one.
struct TokenRow {
    const char* name;
    std::vector<zmsdk::media_info_ptr> media;
    std::vector<std::string> tokens;
    int asked;                          // Z-Token-Num of the allocation request
    std::vector<std::string> expected;  // the token of each stream made, in order
};

class SessionTokensTest : public SessionCoreFixture,
                          public ::testing::WithParamInterface<TokenRow> {};

// The steps follow the order the call machine uses: media set and committed, tokens asked for,
// tokens handed over, discovery. The tokens the streams got are read back from the allocation each
// fake stream was made with.
TEST_P(SessionTokensTest, EachStreamTakesTheNextTokenInMediaOrder) {
    const TokenRow& row = GetParam();
    make();
    for (const auto& m : row.media) {
        core->set_media(true, m);
    }
    // set_media() builds the new list and commit_media() makes it the call's media. The request
    // below counts its tokens from that list.
    core->commit_media();
    // False means that a request went out and its answer must be awaited. True, as in the update
    // test below, means that nothing had to be asked for.
    EXPECT_FALSE(core->send_allocation_info_request());
    const auto sent = requests();
    // An ASSERT, because sent[0] is read next and an empty list would be indexed out of range.
    ASSERT_EQ(sent.size(), 1u);
    int asked = 0;
    ASSERT_TRUE(sent[0].custom.headers.get(asked, "Z-Token-Num"));
    EXPECT_EQ(asked, row.asked);

    // The tokens must be there before discovery, since a stream receives its token in the
    // allocation info passed at its making and keeps that copy.
    core->set_allocation_info(row.tokens, "Zelvo Voice, 2.0", false);
    core->discover_connection_info();
    std::vector<std::string> got;
    for (const auto& s : maker.made) {
        got.push_back(s->allocation().token);
    }
    // Comparing whole vectors checks the number of streams as well as their order, so a second
    // custom stream in RepeatedType would fail here even with the right tokens on the first two.
    EXPECT_EQ(got, row.expected);
    // Relay tokens are credentials and must stay out of the log. The row's own list is searched,
    // so t3, which no stream takes, must not appear there either.
    for (const auto& t : row.tokens) {
        EXPECT_EQ(count(t), 0) << "a relay token was logged";
    }
}

// TooFew: audio takes token-one and video is still made, with an empty token. RepeatedType: three
// entries ask for three tokens, but board and chat share one custom stream, so t1 goes to audio,
// t2 to custom, and t3 is left over. NoMedia: the request still asks for one token, never zero,
// and no stream is made.
INSTANTIATE_TEST_SUITE_P(
    Rows, SessionTokensTest,
    ::testing::Values(TokenRow{"TooFew", {audio(), video()}, {"token-one"}, 2, {"token-one", ""}},
                      TokenRow{"RepeatedType",
                               {audio(), custom("board"), custom("chat")},
                               {"t1", "t2", "t3"},
                               3,
                               {"t1", "t2"}},
                      TokenRow{"NoMedia", {}, {"t1"}, 1, {}},
                      TokenRow{"NoTokens", {audio(), video()}, {}, 2, {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Shared by the tests that need streams but not the allocation request: discover() plays the
// answer itself, so the SIP double records no request for it.
class SessionCoreTest : public SessionCoreFixture {
  protected:
    // An outgoing core with these media, allocated and discovering.
    void discover(std::vector<zmsdk::media_info_ptr> media) {
        // Builds a new core, so a second discover() in one test starts with fresh counters and
        // media. The maker is not cleared here, and its earlier streams keep their places in
        // `made`.
        make();
        for (const auto& m : media) {
            core->set_media(true, m);
        }
        core->commit_media();
        // Two tokens whatever the number of media. A third stream simply gets an empty token,
        // which these tests do not look at.
        core->set_allocation_info({"t1", "t2"}, "", false);
        core->discover_connection_info();
    }
    // The index is the order of making, so a medium whose making was refused takes no number. The
    // maker shares ownership of the streams, which keeps them readable after the core has deleted
    // them. at() throws for a stream that was not made.
    fake_stream& made(size_t i) { return *maker.made.at(i); }
};

// Within an update, tokens are needed just for media the call does not have yet. Changing audio to
// send-only adds none, so the count is 0 and the call may go on at once; adding video makes a
// request necessary.
TEST_F(SessionCoreTest, AnUpdateAddingNoMediumAsksForNoToken) {
    discover({audio()});
    core->begin_local_update(rmp::custom_params());
    core->set_media(true, audio(zmsdk_media_sendonly));
    EXPECT_TRUE(core->send_allocation_info_request());
    // Since discover() sends no allocation request, an empty list here shows that the update sent
    // none.
    EXPECT_EQ(request_names(), std::vector<std::string>{});
    EXPECT_EQ(core->get_update_token_num(), 0u);
    core->set_media(true, video());
    EXPECT_FALSE(core->send_allocation_info_request());
    EXPECT_EQ(request_names(), std::vector<std::string>{"get_allocation_info"});
}

// Two failures at different times: video fails while the streams are made, audio later when its
// discovery finds no candidate. Neither may end the call, because the custom stream is still
// usable.
TEST_F(SessionCoreTest, AStreamThatCannotBeMadeIsLeftOutAndOneWithoutCandidatesDeleted) {
    maker.refused = {zmsdk_media_video};
    // Video is refused, so made(0) is audio and made(1) is the custom stream, not video.
    discover({audio(), video(), custom("board")});
    ASSERT_EQ(maker.made.size(), 2u);  // audio and custom; video could not be made
    EXPECT_EQ(count("unable to create the stream: type=[2]"), 1);
    // No component has reported yet, and the scripted streams wait for both of theirs.
    EXPECT_FALSE(core->is_connection_info_ready());

    // The audio stream's discovery failed: the client hears of it, the
    // stream is deleted before the offer, the call goes on with the other.
    core->set_stream_connection_info(true, &made(0), local_info(false));
    // Both components of the audio stream fail, yet the client gets a single audio connection
    // error below: the second failure of a stream is not repeated to it.
    core->set_stream_connection_info(false, &made(0), local_info(false));
    core->set_stream_connection_info(true, &made(1), local_info());
    core->set_stream_connection_info(false, &made(1), local_info());
    EXPECT_EQ(seen->values(zmsdk::signal_session_info),
              std::vector<int>{zmsdk_call_info_audio_connection_error});
    // Ready means that every stream has finished reporting, not that each found a candidate.
    // Otherwise one failed stream would keep the offer back for good.
    ASSERT_TRUE(core->is_connection_info_ready());
    // Deletion waits for this call, which has to come before the media connection list is built,
    // or the offer would still name the failed audio.
    core->verify_stream_connection_info();
    EXPECT_EQ(core->streams().size(), 1u);
    EXPECT_EQ(made(0).destroyed, 1);
    // The order matters: the failure is queued when the reports come in, the destruction when the
    // stream is deleted. The call machine sees them in that order.
    EXPECT_EQ(drain(queue), (std::vector<int>{ev::media_error::id, ev::stream_destroyed::id}));
    EXPECT_EQ(core->get_media_connection_list().entries.size(), 1u);

    // A late report of the deleted stream changes nothing.
    seen->clear();
    // The pointer is still valid because the maker holds the stream, but the core no longer lists
    // it. The core has to look a reporting stream up among its own before acting; without that,
    // 8035 would reach the client as an audio error.
    core->set_stream_connection_info(true, &made(0), local_info(false));
    core->process_rmc_channel_error(&made(0), 8035);
    EXPECT_TRUE(seen->all.empty());
}

// Connecting does two things: it drops streams whose type the answer lacks, and it marks the
// session as connected so that later answers leave the streams alone.
TEST_F(SessionCoreTest, StreamsConnectOnceAndOneWithoutItsMediumInTheAnswerGoes) {
    discover({audio(), video()});
    zmsdk::session_update_info answer;
    answer.media = entries({{st_media_audio, st_media_sendrecv}});
    core->set_remote_description(answer);
    core->connect_streams();
    ASSERT_EQ(core->streams().size(), 1u);
    EXPECT_EQ(core->streams().front()->get_type(), zmsdk_media_audio);
    // An empty answer would remove the audio stream too if connect_streams() ran a second time.
    // That the stream survives shows that the second call does nothing.
    core->set_remote_description(zmsdk::session_update_info());
    core->connect_streams();
    EXPECT_EQ(core->streams().size(), 1u);
    EXPECT_EQ(made(0).destroyed, 0);
    EXPECT_EQ(made(1).destroyed, 1);
}

// Starting depends on three conditions: neither side holds, the stream is connected, and it has
// not been started before. The test changes them one at a time.
TEST_F(SessionCoreTest, MediaStartOnlyWhenNeitherSideHoldsAndOnlyOnce) {
    maker.script.needs_info = false;
    discover({audio(), video(), custom("board")});
    made(2).set_connected(false);
    made(0).set_connected(true);
    made(1).set_connected(true);
    // Either hold flag alone must block the start, so each is tried with the other one off.
    core->local_hold = true;
    core->start_media(false);
    core->local_hold = false;
    core->remote_hold = true;
    core->start_media(false);
    EXPECT_EQ(made(0).starts + made(1).starts, 0);
    core->remote_hold = false;
    core->start_media(false);
    // The repeated call must not start a stream again nor tell the client twice that it is
    // connected. Each count below stays at one over four calls.
    core->start_media(false);
    EXPECT_EQ(made(0).starts, 1);
    EXPECT_EQ(made(1).starts, 1);
    EXPECT_EQ(made(2).starts, 0);  // never connected
    EXPECT_EQ(seen->values(zmsdk::signal_session_info),
              (std::vector<int>{zmsdk_call_info_audio_connected, zmsdk_call_info_video_connected}));

    // With true, stopping puts the streams on hold, and start_media(true) below resumes them. This
    // pair leaves the streams in place, unlike stop(), which destroys them.
    core->stop_media(true);
    EXPECT_EQ(made(0).holds, 1);
    EXPECT_EQ(made(1).holds, 1);
    core->start_media(true);
    EXPECT_EQ(made(0).resumes, 1);
    EXPECT_EQ(made(1).resumes, 1);
}

TEST_F(SessionCoreTest, AStreamThatFailsToStartIsReportedAndTheOthersStillStart) {
    // The first value lets streams be ready without reports, the second makes each start throw. It
    // must be set before discover(), as a stream copies the script when it is made.
    maker.script = {false, true};
    discover({video(), audio()});
    for (const auto& s : maker.made) {
        s->set_connected(true);
    }
    // The exception of the video stream must not leave this call, or audio would never be tried.
    // Both starts are counted and the errors come in media order, video first.
    core->start_media(false);
    EXPECT_EQ(made(0).starts, 1);
    EXPECT_EQ(made(1).starts, 1);
    EXPECT_EQ(seen->values(zmsdk::signal_session_info),
              (std::vector<int>{zmsdk_call_info_video_error, zmsdk_call_info_audio_error}));
}

// The expected values are plain numbers, so the table pins what the client receives. The medium
// matters for 8035 and for 1: 8035 gives 10 for audio, 11 for video and 9 for custom. The other
// errors give the same value for all three media.
TEST(ChannelErrorTest, EachMediaControlErrorHasItsCallInformation) {
    struct Row {
        int error;
        int audio, video, other;
    };
    const Row rows[] = {
        {8035, 10, 11, 9},   {9003, 20, 20, 20},   {9004, 5, 5, 5},      {9005, 5, 5, 5},
        {12105, 52, 52, 52}, {120103, 53, 53, 53}, {120104, 54, 54, 54}, {1, 7, 8, 9},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(zmsdk::channel_error_info(r.error, zmsdk_media_audio), r.audio) << r.error;
        EXPECT_EQ(zmsdk::channel_error_info(r.error, zmsdk_media_video), r.video) << r.error;
        EXPECT_EQ(zmsdk::channel_error_info(r.error, zmsdk_media_custom), r.other) << r.error;
    }
}

// The last argument tells whether the report is of the RTP component. A failed RTCP component is
// reported for video but passed over for audio, so four reports lead to two signals, the video one
// first.
TEST_F(SessionCoreTest, ConnectionFailuresAreReportedByComponentAndMedium) {
    maker.script.needs_info = false;
    discover({audio(), video()});
    const zmsdk::remote_status failed{0, "timeout", 1};
    core->process_connection_status(&made(0), failed, false);  // audio RTCP: nothing
    core->process_connection_status(&made(1), failed, false);  // video RTCP: 25
    core->process_connection_status(&made(0), failed, true);   // audio RTP: 24
    // The good RTP report connects the video stream although its RTCP component failed earlier.
    core->process_connection_status(&made(1), zmsdk::remote_status{0, "", 0}, true);
    EXPECT_EQ(seen->values(zmsdk::signal_session_info),
              (std::vector<int>{zmsdk_call_info_video_connection_error,
                                zmsdk_call_info_audio_connection_error}));
    EXPECT_TRUE(made(1).is_connected());
    core->process_comp_status(&made(1), 2);
    EXPECT_EQ(made(1).transport_type(), 2);
}

// The RTCP component may connect well before the RTP one (a first check
// lost, its retry due later): media, and the client's "audio connected",
// wait for the RTP component, so nothing sent at once is dropped.
TEST_F(SessionCoreTest, MediaWaitForTheRtpComponentWhicheverComponentConnectsFirst) {
    maker.script.needs_info = false;
    discover({audio()});
    const zmsdk::remote_status up{0, "", 0};
    // Only RTCP is up here, so the stream stays unconnected and the start that follows must pass
    // it by without a signal.
    core->process_connection_status(&made(0), up, false);
    core->start_media(false);
    EXPECT_FALSE(made(0).is_connected());
    EXPECT_EQ(made(0).starts, 0);
    EXPECT_TRUE(seen->values(zmsdk::signal_session_info).empty());

    core->process_connection_status(&made(0), up, true);
    // The early call leaves nothing behind that could double the start: after RTP connects, one
    // start and one signal are counted.
    core->start_media(false);
    EXPECT_EQ(made(0).starts, 1);
    EXPECT_EQ(seen->values(zmsdk::signal_session_info),
              (std::vector<int>{zmsdk_call_info_audio_connected}));
}

// The release value picks which other field counts: the network error for 1, the detail for 4, the
// action error for 5. Within release 4, detail 4 hands the decision to the SIP status code.
TEST(ReleaseReasonTest, TheFinalStateGivesTheClientsReason) {
    struct Row {
        int release, detail, status, action, network;
        const char* reason;
        bool pstn;
        int expected;
    };
    // For a 403 on a telephone call the reason text decides, quotes and letter case included:
    // "Account Blocked" gives 20, while "account blocked" falls to 22 like a missing text. A 404
    // depends on the kind of call: 16 on a telephone call, 6 otherwise. Releases 0 and 11 give 0.
    const Row rows[] = {
        {1, 0, 0, 0, 1, "", false, 1},
        {1, 0, 0, 0, 4, "", false, 7},
        {2, 0, 0, 0, 0, "", false, 2},
        {3, 0, 0, 0, 0, "", false, 22},
        {4, 1, 0, 0, 0, "", false, 4},
        {4, 3, 0, 0, 0, "", false, 4},
        {4, 2, 0, 0, 0, "", false, 3},
        {4, 5, 0, 0, 0, "", false, 1},
        {4, 9, 0, 0, 0, "", false, 23},
        {4, 7, 0, 0, 0, "", false, 22},
        {4, 4, 401, 0, 0, "", false, 24},
        {4, 4, 402, 0, 0, "", false, 12},
        {4, 4, 403, 0, 0, "\"Payment Required\"", true, 12},
        {4, 4, 403, 0, 0, "\"Restricted Number\"", true, 14},
        {4, 4, 403, 0, 0, "\"Rejected Number\"", true, 13},
        {4, 4, 403, 0, 0, "\"Service Unauthorized\"", true, 18},
        {4, 4, 403, 0, 0, "\"Subscription Required\"", true, 19},
        {4, 4, 403, 0, 0, "\"Account Blocked\"", true, 20},
        {4, 4, 403, 0, 0, "\"account blocked\"", true, 22},
        {4, 4, 403, 0, 0, "", true, 22},
        {4, 4, 404, 0, 0, "", true, 16},
        {4, 4, 404, 0, 0, "", false, 6},
        {4, 4, 408, 0, 0, "", false, 1},
        {4, 4, 410, 0, 0, "", false, 15},
        {4, 4, 415, 0, 0, "", false, 9},
        {4, 4, 488, 0, 0, "", false, 9},
        {4, 4, 480, 0, 0, "", false, 17},
        {4, 4, 486, 0, 0, "", false, 17},
        {4, 4, 481, 0, 0, "", false, 4},
        {4, 4, 487, 0, 0, "", false, 4},
        {4, 4, 484, 0, 0, "", false, 16},
        {4, 4, 603, 0, 0, "", false, 5},
        {4, 4, 500, 0, 0, "", false, 22},
        {5, 0, 0, 2, 0, "", false, 7},
        {5, 0, 0, 3, 0, "", false, 9},
        {5, 0, 0, 8, 0, "", false, 22},
        {6, 0, 0, 0, 0, "", false, 3},
        {0, 0, 0, 0, 0, "", false, 0},
        {11, 0, 0, 0, 0, "", false, 0},
    };
    for (const Row& r : rows) {
        ev::notify_session_state state(zmsdk_call_ended);
        state.release = r.release;
        state.release_kind = r.detail;
        state.status_code = r.status;
        state.action_error = r.action;
        state.network_error = r.network;
        // An empty reason leaves the header out altogether, so the 403 row without a text tests an
        // absent item, not an empty one.
        if (*r.reason != 0) {
            ASSERT_TRUE(state.custom.headers.set(r.reason, ZEXT_PSTN_INFO, "reason"));
        }
        EXPECT_EQ(zmsdk::map_release_reason(state, r.pstn), r.expected)
            << r.release << "/" << r.detail << "/" << r.status << " " << r.reason;
    }
}

// The finished state must be the owner's last signal, with the statistics before it, since an
// owner may let go of the session once it is told that the call is finished.
TEST_F(SessionCoreTest, StopReportsStatisticsThenFinishedAfterTheStreamsWent) {
    maker.script.needs_info = false;
    discover({audio(), video()});
    core->stop();
    EXPECT_TRUE(core->streams().empty());
    EXPECT_EQ(made(0).destroyed + made(1).destroyed, 2);
    EXPECT_EQ(seen->codes(),
              (std::vector<int>{zmsdk::signal_call_stats, zmsdk::signal_session_state}));
    EXPECT_EQ(seen->values(zmsdk::signal_session_state), std::vector<int>{zmsdk_call_finished});
    std::string rate;
    // The statistics remain readable after stop(), which writes the frame rate as it ends the
    // session.
    callstat_getstats_by_name(core->callstat(), 104, rate);
    EXPECT_EQ(rate, "0");  // a video stream without a frame-rate sample
    // One event for each deleted stream and nothing else, so stop() queues no error.
    EXPECT_EQ(drain(queue), (std::vector<int>{ev::stream_destroyed::id, ev::stream_destroyed::id}));
}

// The average has two conditions: a video stream must exist, and just the first 501 samples count.
// The first half removes the video stream, the second has it.
TEST_F(SessionCoreTest, WithoutVideoStopStoresNoFrameRateAndAverageCountsTheFirst501) {
    maker.script.needs_info = false;
    discover({audio()});
    for (int i = 0; i < 501; ++i) {
        core->update_incoming_frame_rate(10);
    }
    core->update_incoming_frame_rate(1000);                 // the 502nd sample is not counted
    EXPECT_EQ(core->get_average_incoming_frame_rate(), 0);  // no video stream
    core->stop();
    // The text is a marker: it stays unchanged if no value was stored under 104, which an empty
    // string would not tell apart from an empty value.
    std::string rate = "none";
    callstat_getstats_by_name(core->callstat(), 104, rate);
    EXPECT_EQ(rate, "none");

    // A new core, so the sample count begins again at zero.
    discover({video()});
    for (int i = 0; i < 501; ++i) {
        core->update_incoming_frame_rate(10);
    }
    // If this sample counted, the average would be (501 * 10 + 1000) / 502, or about 11.9, instead
    // of 10.
    core->update_incoming_frame_rate(1000);
    EXPECT_EQ(core->get_average_incoming_frame_rate(), 10);
}

// A port is split off when the text after the colon is a number that fits a port. Otherwise the
// whole text, colon included, stays the host with 3478 as port: 70000 is above 65535, "x1" is no
// number, and the text after a bare colon is empty.
TEST_F(SessionCoreTest, TheStreamsTakeTheStunPortTheServerSettingNames) {
    const struct {
        const char* server;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"stun.example.test", "stun.example.test", 3478},
        {"127.0.0.1:40000", "127.0.0.1", 40000},
        {"127.0.0.1:", "127.0.0.1:", 3478},
        {"127.0.0.1:70000", "127.0.0.1:70000", 3478},
        {"127.0.0.1:x1", "127.0.0.1:x1", 3478},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // Without this, made(0) would still be the stream of the first case.
        maker.made.clear();
        make();
        // Set after the core was made and still effective: the core reads the server from its
        // create record later, not in its constructor.
        info->settings.CsStunServer = c.server;
        core->set_media(true, audio());
        core->commit_media();
        core->set_allocation_info({"t"}, "", false);
        core->discover_connection_info();
        ASSERT_EQ(maker.made.size(), 1u);
        EXPECT_EQ(made(0).allocation().stun, c.host);
        EXPECT_EQ(made(0).allocation().stun_port, c.port);
    }
}

// An incoming core has the peer's offer from the start, so its streams get their remote
// description without set_remote_description() being called.
TEST_F(SessionCoreTest, TheIncomingCoreHandsEachStreamTheOfferOfItsType) {
    const auto offer = entries({{st_media_audio, st_media_sendonly}});
    make(st_session_dir_incoming, offer, "Zelvo Voice, 1.2");
    EXPECT_TRUE(core->old_peer());
    core->set_media(true, audio());
    core->commit_media();
    core->set_allocation_info({"t"}, "", true);
    core->discover_connection_info();
    ASSERT_EQ(maker.made.size(), 1u);
    EXPECT_EQ(made(0).allocation().end_point_type, 0);
    EXPECT_FALSE(made(0).allocation().caller);
    EXPECT_TRUE(made(0).allocation().old_peer);
    // The mode arrives as the peer wrote it. Send-only is the peer's view and is not turned into
    // receive-only here.
    EXPECT_EQ(made(0).remote_description().mode, st_media_sendonly);

    tag_st_session_create_info record;
    // The record is told from this end's side. The call goes from alice to bob, so on an incoming
    // call bob is local and alice remote.
    core->init_st_session_create_info(record);
    // Text and length are separate fields, so the string is built from both and does not count on
    // a closing zero.
    EXPECT_EQ(std::string(record.local_number.data, record.local_number.length), "bob");
    EXPECT_EQ(std::string(record.remote_number.data, record.remote_number.length), "alice");
    EXPECT_EQ(record.local_display_name.data, nullptr);  // an empty text
    EXPECT_EQ(record.callstat, core->callstat());
}

}  // namespace

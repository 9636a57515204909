// How a video stream chooses its codecs and when it keeps its render pins:
// the priority rows by engine, end point and connection, the order of a
// channel's codecs before and after an offer, the send codec matched by
// payload type or name, the peer's format text lowering (and not
// corrupting) the codec's values, the recording codec, the SDK's render
// kinds against the rendering pins' numbering, and the equality rules of
// a description update.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/zmsdk/zmsdk_codes.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/streams/video_negotiation.h"
#include "sdk/zmsdk/streams/video_targets.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using namespace zmsdk;

// The defaults of 10 frames at 176 by 144 are the baseline that the format text and recording
// tests compare against. Payload types go through int8_t, so 127, the highest used here, still
// fits.
rmc_video_codec_capability capability(const char* name, int pltype, int frame_rate = 10,
                                      int width = 176, int height = 144) {
    rmc_video_codec_capability c{};
    c.codec.pltype = static_cast<int8_t>(pltype);
    std::strncpy(c.codec.name, name, sizeof c.codec.name - 1);
    c.codec.frameRate = static_cast<uint8_t>(frame_rate);
    c.codec.width = static_cast<uint16_t>(width);
    c.codec.height = static_cast<uint16_t>(height);
    c.codec.bitRate = 256;
    return c;
}

struct engine_codec {
    const char* name;
    int pltype;
    int id;
};
// H263 has the only number below 97, so it is matched by payload type, while the other four are
// matched by name. The numbers also serve as the local payload types that the tests expect to stay
// unchanged.
constexpr engine_codec kH263{"H263", 34, kVideoH263};
constexpr engine_codec kRuri{"RURI", 123, kVideoRuri};
constexpr engine_codec kI420{"I420", 124, kVideoI420};
constexpr engine_codec kH264{"H264", 126, kVideoH264};
constexpr engine_codec kVp71{"VP71", 127, kVideoVp71};

// Keeps the order of the argument, which matters because sorting and matching both depend on the
// order of the channel's codecs.
codec_list channel_codecs(const std::vector<engine_codec>& codecs) {
    codec_list list(st_media_video);
    for (const engine_codec& c : codecs) {
        list.codecs.push_back(make_video_codec(capability(c.name, c.pltype), c.id));
    }
    return list;
}

// Builds codecs as read from the other side: a name, a number and format text, with id 0 instead
// of an engine id. All entries share the same format text.
codec_list peer_codecs(const std::vector<std::pair<std::string, int>>& codecs,
                       const std::string& fmtp = "") {
    codec_list list(st_media_video);
    for (const auto& [name, pltype] : codecs) {
        auto c = std::make_shared<video_codec>(name, 0);
        c->set_pltype(pltype);
        c->fmtp = fmtp;
        list.codecs.push_back(c);
    }
    return list;
}

std::vector<std::string> names(const codec_list& list) {
    std::vector<std::string> out;
    for (const auto& c : list.codecs) {
        out.push_back(c->get_plname());
    }
    return out;
}

class VideoNegotiationTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        // Set after the base fixture's setup, at status level, because the priority test counts a
        // line that the map builder logs.
        configureLog(ZLOG_LEVEL_STATUS);
    }
};

TEST_F(VideoNegotiationTest, PriorityRowsByEngineEndPointAndConnection) {
    struct row {
        int engine;
        int end_point;
        int connection;
        std::vector<int> ranked;
        // In these rows it follows the end point and connection, not the engine: end point 1 on a
        // LAN gives 0 for engines 0 and 1, and dial-up gives 2 for engines 0 and 2.
        int logged_row;
    };
    const std::vector<int> end_point = {kVideoRuri, kVideoH263, kVideoH264};
    const std::vector<int> phone = {kVideoRuri, kVideoVp71, kVideoH264, kVideoH263, kVideoI420};
    const std::vector<int> other = {kVideoH264, kVideoH263, kVideoI420};
    const row rows[] = {
        {0, 1, zmsdk_connection_lan, end_point, 0}, {0, 0, zmsdk_connection_dialup, phone, 2},
        {0, 0, zmsdk_connection_lan, phone, 4},     {1, 1, zmsdk_connection_lan, other, 0},
        {2, 0, zmsdk_connection_dialup, other, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.engine << "/" << r.end_point << "/" << r.connection);
        const codec_priority_map map = video_priority_map(r.engine, r.end_point, r.connection);
        // Equal sizes rule out extra codecs, and at() throws on a missing one, so together with
        // the loop this checks the whole map. A codec's rank is its position, 0 being the best.
        ASSERT_EQ(map.size(), r.ranked.size());
        for (size_t i = 0; i < r.ranked.size(); ++i) {
            EXPECT_EQ(map.at(r.ranked[i]), int(i));
        }
        // Asks for at least one line rather than exactly one, since log rows 0 and 2 each appear
        // twice in the table.
        EXPECT_GE(count("rcv codec map used = [" + std::to_string(r.logged_row) + "]"), 1);
    }
}

TEST_F(VideoNegotiationTest, ReceiveOrderBeforeAndAfterAnOffer) {
    const codec_list none(st_media_video);
    codec_list list = channel_codecs({kH263, kRuri, kI420});
    // For engine 0 the ranks are RURI 0, H263 3 and I420 4, so H263 moves from first place to
    // second. An empty offer leaves the ranking alone to decide.
    sort_by_priority(list, video_priority_map(0, 0, zmsdk_connection_lan), none);
    EXPECT_EQ(names(list), (std::vector<std::string>{"RURI", "H263", "I420"}));

    // An end point ranks neither VP71 nor I420: they follow.
    list = channel_codecs({kVp71, kI420, kH264, kH263, kRuri});
    sort_by_priority(list, video_priority_map(0, 1, zmsdk_connection_lan), none);
    const std::vector<std::string> ranked = names(list);
    // Only the three ranked codecs are compared, which leaves the order of the two unranked ones
    // open.
    EXPECT_EQ(std::vector<std::string>(ranked.begin(), ranked.begin() + 3),
              (std::vector<std::string>{"RURI", "H263", "H264"}));

    // What the peer offers comes first.
    list = channel_codecs({kH263, kRuri, kI420});
    const codec_list offer = peer_codecs({{"H263", 34}});
    // H263 has rank 3 against RURI's 0, so it can come first here only because the offer outweighs
    // the ranking.
    sort_by_priority(list, video_priority_map(0, 0, zmsdk_connection_lan), offer);
    EXPECT_EQ(names(list).front(), "H263");
    const codec_list send = match_send_codec(list, offer);
    EXPECT_EQ(names(send), std::vector<std::string>{"H263"});
    EXPECT_EQ(send.codecs.front()->get_pltype(), 34);
}

TEST_F(VideoNegotiationTest, TheSendCodecIsMatchedByNumberBelow97AndByNameAbove) {
    struct row {
        const char* name;
        codec_list peer;
        const char* sent;  // "" none
        int pltype;
    };
    const codec_list local = channel_codecs({kRuri, kH263, kI420});
    // Number 96 still counts as static, so H263 under 96 finds nothing, as the local number is 34.
    // I420 under 123 shares the local number of RURI, yet the name decides and I420 is sent with
    // the peer's 123. In the last row the peer lists I420 first, but RURI is first locally and
    // wins, taking the peer's 101.
    const row rows[] = {
        {"a peer name in lower case", peer_codecs({{"ruri", 100}}), "RURI", 100},
        {"a static type by number only", peer_codecs({{"other", 34}}), "H263", 34},
        {"a static name under another number", peer_codecs({{"H263", 96}}), "", 0},
        {"a dynamic type by name only", peer_codecs({{"I420", 123}}), "I420", 123},
        {"nothing usable", peer_codecs({{"VP71", 127}}), "", 0},
        {"the first local codec wins", peer_codecs({{"I420", 124}, {"RURI", 101}}), "RURI", 101},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const codec_list send = match_send_codec(local, r.peer);
        // An empty expected name means no codec may be chosen; the loop must move on here because
        // front() below needs an entry.
        if (*r.sent == '\0') {
            EXPECT_TRUE(send.codecs.empty());
            continue;
        }
        ASSERT_EQ(send.codecs.size(), 1u);
        EXPECT_EQ(send.codecs.front()->get_plname(), r.sent);
        EXPECT_EQ(send.codecs.front()->get_pltype(), r.pltype);
    }
    // The local codec the choice was made from keeps its own payload type.
    EXPECT_EQ(local.codecs.front()->get_pltype(), 123);
}

TEST_F(VideoNegotiationTest, ThePeersFormatTextOnlyLowersTheCodecWithinTheEnginesFields) {
    struct row {
        const char* fmtp;
        int frame_rate;
        int width;
        int height;
    };
    // A value is taken only if it is above zero and below the codec's own: 15 frames leaves 10, 5
    // lowers it to 5, and zero or negative values are ignored. The width 4294967297 is 2^32 + 1
    // and would wrap to 1 in 32 bits, so it must leave 176. Keys may come in any order, after a
    // space or without a final semicolon, but must match whole: "framerate" and "widths" change
    // nothing.
    const row rows[] = {
        {"frame_rate=15;width=352;height=288;", 10, 176, 144},
        {"frame_rate=5;width=128;height=96;", 5, 128, 96},
        {"frame_rate=0;width=0;height=0;", 10, 176, 144},
        {"frame_rate=-5;width=-1;height=-2147483648;", 10, 176, 144},
        {"frame_rate=99999999999;width=4294967297;height=2147483647;", 10, 176, 144},
        {"width=100", 10, 100, 144},
        {"height=72; frame_rate=7", 7, 176, 72},
        {"framerate=5;widths=1", 10, 176, 144},
        {"frame_rate=;width=abc;height", 10, 176, 144},
        {"", 10, 176, 144},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fmtp);
        auto codec = make_video_codec(capability("RURI", 123, 10, 176, 144), kVideoRuri);
        // The list is built anew for each row, so a value lowered by one text can't carry over
        // into the next. The same text is also applied directly to the separate codec above, and
        // both routes must agree on the frame rate.
        const codec_list send = match_send_codec(codec_list(channel_codecs({kRuri})),
                                                 peer_codecs({{"RURI", 123}}, r.fmtp));
        ASSERT_EQ(send.codecs.size(), 1u);
        const auto& sent = static_cast<const video_codec&>(*send.codecs.front());
        EXPECT_EQ(sent.description.frame_rate, r.frame_rate);
        EXPECT_EQ(sent.description.width, r.width);
        EXPECT_EQ(sent.description.height, r.height);
        lower_to_peer(*codec, r.fmtp);
        EXPECT_EQ(codec->description.frame_rate, r.frame_rate);
    }
    const auto receive = make_video_codec(capability("RURI", 123, 10, 176, 144), kVideoRuri);
    EXPECT_EQ(receive_fmtp(*receive), "frame_rate=10;width=176;height=144;");
    // H.264 says first that its engine sends FU-A fragments, and a peer's
    // such text still lowers the codec.
    const auto h264 = make_video_codec(capability("H264", 126, 10, 176, 144), kVideoH264);
    EXPECT_EQ(receive_fmtp(*h264), "packetization-mode=1;frame_rate=10;width=176;height=144;");
    // The leading packetization key is passed over, and the values after it still apply, lowering
    // 10 frames to 5 and the width from 176 to 128.
    lower_to_peer(*h264, "packetization-mode=1;frame_rate=5;width=128;height=96;");
    EXPECT_EQ(h264->description.frame_rate, 5);
    EXPECT_EQ(h264->description.width, 128);
}

TEST_F(VideoNegotiationTest, TheRecordingCodecByPreference) {
    struct row {
        const char* preference;
        std::vector<engine_codec> receive;
        const char* expected;  // a codec name or the failure text
    };
    // A preference for H263 yields RURI even though H263 is in the list, and lower case "ruri"
    // also finds RURI. A preferred I420 or RURI that isn't received is an error, with no fallback
    // to another codec. An empty list has its own failure text.
    const row rows[] = {
        {"RURI", {kH263, kRuri, kI420}, "RURI"},
        {"I420", {kRuri, kI420}, "I420"},
        {"I420", {kRuri, kH263}, "could not find recording codec format"},
        {"H263", {kH263, kRuri}, "RURI"},
        {"ruri", {kRuri}, "RURI"},
        {"RURI", {kH263}, "could not find recording codec format"},
        {"RURI", {}, "there no receive video codec in the list"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.preference);
        std::string got;
        try {
            codec_list receive = channel_codecs(r.receive);
            // The last row has an empty list, on which back() would be invalid.
            if (!receive.codecs.empty()) {
                auto& config = static_cast<video_codec&>(*receive.codecs.back()).description.config;
                std::memcpy(config.data(), "ab\0cd", 5);
            }
            // Either returns a description or throws, so the result holds a codec name or an
            // exception text, and one comparison after the block serves both outcomes.
            const rmc_video_codec_info info = recording_codec(receive, r.preference);
            got = info.name;
            EXPECT_EQ(info.frameRate, 10);
            EXPECT_EQ(info.width, 176);
        } catch (const std::exception& e) {
            got = e.what();
        }
        // Searches for a substring, so the exception may carry more text around the expected
        // words.
        EXPECT_NE(got.find(r.expected), std::string::npos) << got;
    }
    // The configuration is copied as text, up to its first zero byte.
    codec_list receive = channel_codecs({kRuri});
    auto& config = static_cast<video_codec&>(*receive.codecs.front()).description.config;
    // The five bytes include a zero in the middle; memcpy writes them all, where a string copy
    // would stop after "ab".
    std::memcpy(config.data(), "ab\0cd", 5);
    const rmc_video_codec_info info = recording_codec(receive, "RURI");
    // Both strings are built with an explicit length of 5, so the zero bytes are compared too:
    // "ab" must arrive, and the c and d behind the zero must not.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.configParameters), 5),
              std::string("ab\0\0\0", 5));
}

TEST_F(VideoNegotiationTest, TheSdksRenderKindsAgainstTheRenderingPinsNumbering) {
    // Only the external and window kinds have a counterpart among the rendering pins. File, flash
    // and values outside the enumeration, such as -1 and 7, all give -1.
    const std::pair<int, int> rows[] = {
        {zmsdk_video_render_external, rmc_video_renderer_callbacks},
        {zmsdk_video_render_window, rmc_video_renderer_window},
        {zmsdk_video_render_file, -1},
        {zmsdk_video_render_flash, -1},
        {-1, -1},
        {7, -1},
    };
    for (const auto& [sdk, rendering] : rows) {
        EXPECT_EQ(rendering_kind_of(sdk), rendering) << sdk;
    }
}

// Makes a render target entry in which only the part belonging to its kind is filled. The update
// test relies on this when it writes through the window of entry 0 and the flash part of entry 1.
media_device_info target_entry(int kind, const std::string& id = "") {
    media_device_info d;
    d.selection_kind = zmsdk_device_render_target;
    d.id = id;
    auto r = std::make_shared<video_render>();
    r->kind = kind;
    if (kind == zmsdk_video_render_window) {
        r->window = deep_pointer<video_render_window>(std::make_shared<video_render_window>());
        r->window->right = r->window->bottom = 1;
    } else if (kind == zmsdk_video_render_flash) {
        auto f = std::make_shared<video_render_flash>();
        f->port = 8000;
        f->request = "secret";
        r->flash = deep_pointer<video_render_flash>(f);
    } else if (kind == zmsdk_video_render_external) {
        r->external =
            deep_pointer<video_render_external>(std::make_shared<video_render_external>());
    } else if (kind == zmsdk_video_render_file) {
        r->file = deep_pointer<video_render_file>(std::make_shared<video_render_file>());
    }
    d.render = deep_pointer<video_render>(r);
    return d;
}

TEST_F(VideoNegotiationTest, WhichDescriptionUpdatesKeepTheRenderPins) {
    struct row {
        const char* name;
        std::function<void(media_device_info_list&)> change;
        bool same;
    };
    // Entry 0 is the window and entry 1 the flash target, so each change must reach the part that
    // its entry has. The address of the list serves merely as a view pointer that differs from the
    // one in the base.
    const row rows[] = {
        {"nothing changed", [](media_device_info_list&) {}, true},
        {"only the id", [](media_device_info_list& l) { l[0].id = "other"; }, true},
        {"the window moved", [](media_device_info_list& l) { l[0].render->window->left = 0.5f; },
         false},
        {"another view", [](media_device_info_list& l) { l[0].render->window->view = &l; }, false},
        {"the flash port", [](media_device_info_list& l) { l[1].render->flash->port = 8001; },
         false},
        {"the flash cookie", [](media_device_info_list& l) { l[1].render->flash->request = "x"; },
         false},
        {"an entry more", [](media_device_info_list& l) { l.push_back(l[0]); }, false},
        {"the name", [](media_device_info_list& l) { l[1].name = "n"; }, false},
    };
    media_device_info_list base;
    base.push_back(target_entry(zmsdk_video_render_window));
    base.push_back(target_entry(zmsdk_video_render_flash));
    for (const row& r : rows) {
        // The rows write through the nested render pointers, so this copy must duplicate what they
        // point to. If the targets were shared, the base would change as well and the moved window
        // would compare as equal.
        media_device_info_list changed = base;
        r.change(changed);
        EXPECT_EQ(same_device_lists(base, changed), r.same) << r.name;
    }
    // External and file targets always count as changed, even unchanged.
    for (int kind : {zmsdk_video_render_external, zmsdk_video_render_file}) {
        media_device_info_list list;
        list.push_back(target_entry(kind));
        // Passing the same list on both sides leaves no difference to find, so the false result
        // can come only from the kind of target.
        EXPECT_FALSE(same_device_lists(list, list)) << kind;
    }
    media_device_info_list plain;
    plain.push_back(media_device_info{});
    EXPECT_TRUE(same_device_lists(plain, plain));
    // A device entry (a camera, a microphone: no target) is told by its id too.
    media_device_info_list other = plain;
    // The same edit on a render target entry counted as no change in the table above; here the
    // entry has no target, and the id alone makes the lists differ.
    other[0].id = "other";
    EXPECT_FALSE(same_device_lists(plain, other));
}

}  // namespace

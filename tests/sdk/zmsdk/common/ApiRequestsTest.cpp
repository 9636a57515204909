// The API event family: every event's id and "api::" name with its one
// "firing event" line, and the events built from the client's records.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

namespace ev = zmsdk::fsm::event;
namespace api = ev::api;
using ev::family;

tag_pod_string pod(const char* s) {
    return tag_pod_string{static_cast<uint32_t>(std::char_traits<char>::length(s)), s};
}

class ApiRequestsTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog();
    }
};

struct Built {
    int id;
    std::string name;
};

template <class E, class... A>
std::function<Built()> build(A... args) {
    return [=] {
        const E e(args...);
        return Built{E::id, e.name()};
    };
}

TEST_F(ApiRequestsTest, EveryEventHasItsIdItsNameAndOneLogLine) {
    const tag_zmsdk_call_create_info call{};
    struct Case {
        int id;
        const char* name;
        std::function<Built()> make;
    };
    const std::vector<Case> cases = {
        {1002, "start", build<api::start>()},
        {1003, "register_callback", build<api::register_callback>(nullptr, nullptr)},
        {1004, "unregister_callback", build<api::unregister_callback>(nullptr, nullptr)},
        {1005, "challenge_reply", build<api::challenge_reply>("z", "t", "c", "zt", 2)},
        {1006, "create_outgoing_session",
         [&] {
             const api::create_outgoing_session e(nullptr, call);
             return Built{api::create_outgoing_session::id, e.name()};
         }},
        {1008, "initiate_outgoing_session",
         build<api::initiate_outgoing_session>(static_cast<zmsdk::session_base*>(nullptr))},
        {1009, "connect_ack", build<api::connect_ack>(static_cast<zmsdk::session_base*>(nullptr))},
        {1010, "incoming_ack", build<api::incoming_ack>()},
        {1011, "accept_incoming", build<api::accept_incoming>()},
        {1012, "decline_incoming", build<api::decline_incoming>(5)},
        {1013, "set_default_devices",
         build<api::set_default_devices>(1, zmsdk::media_device_info_list(),
                                         zmsdk::media_device_info_list())},
        {1014, "set_default_ringtone", build<api::set_default_ringtone>(std::string("a.wav"))},
        {1015, "set_session_ringtone", build<api::set_session_ringtone>(std::string("a.wav"))},
        {1016, "set_default_ringing_info",
         build<api::set_default_ringing_info>(zmsdk::ringing_info_list())},
        {1017, "set_ringing_info", build<api::set_ringing_info>(zmsdk::ringing_info_list())},
        {1018, "set_media",
         build<api::set_media>(static_cast<zmsdk::session_base*>(nullptr), false,
                               zmsdk::media_info_ptr())},
        {1019, "update_media",
         build<api::update_media>(static_cast<zmsdk::session_base*>(nullptr), 2)},
        {1020, "accept_update", build<api::accept_update>(zmsdk::media_info_list())},
        {1021, "reject_update", build<api::reject_update>()},
        {1022, "destroy_session",
         build<api::destroy_session>(static_cast<zmsdk::session_base*>(nullptr))},
        {1023, "hold", build<api::hold>()},
        {1024, "resume", build<api::resume>()},
        {1025, "hangup", build<api::hangup>(static_cast<zmsdk::session_base*>(nullptr))},
        {1026, "send_sound_board", build<api::send_sound_board>(std::string("s"))},
        {1027, "start_sound_track", build<api::start_sound_track>(std::string("f"), 0.5f, 0)},
        {1028, "stop_sound_track", build<api::stop_sound_track>()},
        {1029, "set_sound_track_vol", build<api::set_sound_track_vol>(0.5f)},
        {1030, "apply_preferences", build<api::apply_preferences>(std::string("p"))},
        {1031, "detect_bw", build<api::detect_bw>()},
        {1032, "detect_bw_result", build<api::detect_bw_result>(1u, 2u, true)},
        {1033, "stop", build<api::stop>()},
        {1034, "audio_cmd", build<api::audio_cmd>(0, 0)},
        {1035, "ringer_cmd", build<api::ringer_cmd>(1)},
        {1036, "get_call_stats",
         build<api::get_call_stats>(0, static_cast<char*>(nullptr), 0, static_cast<int*>(nullptr))},
        {1037, "get_session_stat",
         build<api::get_session_stat>(0, static_cast<char*>(nullptr), 0,
                                      static_cast<int*>(nullptr))},
        {1038, "send_dtmf", build<api::send_dtmf>(1)},
        {1039, "send_text_message",
         build<api::send_text_message>(std::string("hi"), static_cast<void*>(nullptr))},
        {1040, "video_render",
         build<api::video_render>(api::video_render::paint, static_cast<void*>(nullptr))},
        {1041, "start_local_video",
         build<api::start_local_video>(zmsdk::media_device_info(), zmsdk::video_render())},
        {1042, "stop_local_video", build<api::stop_local_video>()},
        {1043, "remote_video_snapshot", build<api::remote_video_snapshot>(0)},
        {1044, "local_video_snapshot", build<api::local_video_snapshot>(0)},
        {1045, "keep_snapshot", build<api::keep_snapshot>(false, 0)},
        {1046, "free_snapshot", build<api::free_snapshot>(static_cast<uint8_t*>(nullptr))},
        {1047, "log_level", build<api::log_level>(3)},
        {1048, "get_st_protocol",
         build<api::get_st_protocol>(static_cast<tag_service_handle**>(nullptr))},
        {1049, "network_changed_force_relogin", build<api::network_changed_force_relogin>()},
        {1050, "network_changed", build<api::network_changed>()},
    };
    std::set<int> ids;
    for (const Case& c : cases) {
        const std::string name = std::string("api::") + c.name;
        const int before = count("firing event: ");
        const Built built = c.make();
        EXPECT_EQ(built.id, c.id) << name;
        EXPECT_EQ(built.name, name);
        EXPECT_EQ(ev::catalogue::name_of(family::api, c.id), name);
        EXPECT_EQ(count("firing event: ") - before, 1) << name;
        ids.insert(c.id);
    }
    // The whole family but the conference's creation, which the session
    // set-up builds.
    for (int id = 1002; id <= 1050; ++id) {
        EXPECT_EQ(ids.count(id), id == 1007 ? 0u : 1u) << id;
    }
}

TEST_F(ApiRequestsTest, OutgoingCallTakesItsKindAndTextsFromTheRecord) {
    struct Case {
        int call_type;
        int kind;
    };
    for (const Case& c :
         {Case{1, 1}, Case{2, 0}, Case{3, 2}, Case{0, 1}, Case{-4, 1}, Case{99, 1}}) {
        EXPECT_EQ(api::call_kind_of(c.call_type), c.kind) << c.call_type;
    }
    char remote[] = {'b', 'o', 'b', '\0', 'x'};
    tag_zmsdk_call_create_info record{};
    record.call_type = zmsdk_call_type_telephone;
    record.local_identity = pod("alice");
    record.caller_id_number = pod("+15550100");
    record.remote_identity = tag_pod_string{sizeof remote, remote};
    record.custom_text = pod("note");
    const api::create_outgoing_session e(nullptr, record);
    EXPECT_EQ(e.call_kind, 0);
    EXPECT_EQ(e.local_identity, "alice");
    EXPECT_EQ(e.caller_id_number, "+15550100");
    EXPECT_EQ(e.remote_identity, "bob");
    EXPECT_EQ(e.remote_alias, "bob");
    EXPECT_EQ(e.custom_text, "note");
    record.remote_alias = pod("bobby");
    EXPECT_EQ(api::create_outgoing_session(nullptr, record).remote_alias, "bobby");
}

TEST_F(ApiRequestsTest, RingingAndDefaultDevicesLogTheirFirstEntryOnly) {
    tag_zmsdk_media_device_info speaker{};
    speaker.device_type = zmsdk_device_by_name;
    speaker.name = pod("speaker");
    const tag_zmsdk_ringing_info entries[3] = {
        {&speaker, pod("one.wav"), 1}, {&speaker, pod("two.wav"), 0}, {nullptr, pod("x"), 0}};
    const zmsdk_ringing_info_list list{3, entries};
    const api::set_ringing_info three(*zmsdk::convert_ringing_list(&list));
    const api::set_ringing_info none{zmsdk::ringing_info_list()};
    EXPECT_EQ(three.ringing.size(), 3u);
    EXPECT_EQ(count("device=["), 1);
    EXPECT_EQ(count("device=[speaker], path=[one.wav]"), 1);

    zmsdk_media_device_info_list capture{};
    capture.count = 2;
    capture.devices[0] = speaker;
    const api::set_default_devices with_capture =
        api::make_set_default_devices(zmsdk_media_audio, &capture, nullptr);
    EXPECT_EQ(with_capture.capture.size(), 2u);
    EXPECT_TRUE(with_capture.render.empty());
    EXPECT_EQ(count("catp device=[speaker]"), 1);
    EXPECT_EQ(count("rndr device="), 0);
    const api::set_default_devices neither =
        api::make_set_default_devices(zmsdk_media_video, nullptr, nullptr);
    EXPECT_TRUE(neither.capture.empty() && neither.render.empty());
    EXPECT_EQ(neither.media_type, zmsdk_media_video);
    EXPECT_EQ(count("catp device="), 1);
}

TEST_F(ApiRequestsTest, ACopiedRingingRequestHoldsRenderTargetsOfItsOwn) {
    tag_zmsdk_media_device_info target{};
    target.device_type = zmsdk_device_render_target;
    target.render.kind = zmsdk_video_render_file;
    target.render.info.file.path = pod("out.raw");
    const tag_zmsdk_ringing_info entries[2] = {{&target, pod("a.wav"), 1},
                                               {&target, pod("b.wav"), 0}};
    const zmsdk_ringing_info_list list{2, entries};
    const api::set_ringing_info original(*zmsdk::convert_ringing_list(&list));
    api::set_ringing_info copy = original;
    ASSERT_EQ(copy.ringing.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(copy.ringing[i].device.render && original.ringing[i].device.render);
        EXPECT_NE(copy.ringing[i].device.render.get(), original.ringing[i].device.render.get());
        EXPECT_NE(copy.ringing[i].device.render->file.get(),
                  original.ringing[i].device.render->file.get());
        copy.ringing[i].device.render->file->path = "changed";
        EXPECT_EQ(original.ringing[i].device.render->file->path, "out.raw");
    }
    EXPECT_EQ(copy.ringing[1].path, "b.wav");
    EXPECT_FALSE(copy.ringing[1].loop);
}

}  // namespace

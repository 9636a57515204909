// The client's media and device records turned into the SDK's descriptions.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "sdk/zmsdk/common/media_records.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using zmsdk::custom_media_info;
using zmsdk::media_info_list;

// The result points at s and holds its length without the closing null. Nothing is copied, so s
// must outlive every record built from it; the string literals used in these tests do.
tag_pod_string media_pod(const char* s) {
    return tag_pod_string{static_cast<uint32_t>(std::strlen(s)), s};
}

// The braces zero the fields not set here, and each entry is enabled. By default an entry sends
// and receives with payload 100.
tag_zmsdk_custom_media_entry custom(const char* name, int mode = zmsdk_media_sendrecv,
                                    int payload = 100) {
    tag_zmsdk_custom_media_entry e{};
    e.media_mode = mode;
    e.enabled = true;
    e.name = media_pod(name);
    e.payload = payload;
    return e;
}

// An empty string comes back for a null pointer as well as for audio or video, since dynamic_cast
// gives null in both cases. A comparison with an expected name then fails instead of crashing.
std::string name_of(const zmsdk::media_info_ptr& info) {
    const auto* c = dynamic_cast<const custom_media_info*>(info.get());
    return c != nullptr ? c->name : std::string();
}

class MediaRecordsTest : public zcltest::ZclFixture {};

TEST_F(MediaRecordsTest, MediaListKeepsAudioVideoThenCustomMediaByName) {
    // The record holds pointers to audio and video, so both have to live until the list has been
    // built from it.
    tag_zmsdk_audio_media_info audio{};
    audio.media_mode = zmsdk_media_sendrecv;
    audio.enabled = true;
    tag_zmsdk_video_media_info video{};
    video.media_mode = zmsdk_media_recvonly;
    tag_zmsdk_media_info_list record{};
    record.audio = &audio;
    record.video = &video;
    // Three custom entries give two: "Chat" and "chat" count as one name whatever their case, and
    // the later entry wins with its mode and payload 101. With audio and video the list has 2 + 2
    // = 4 entries.
    record.custom_count = 3;
    record.custom[0] = custom("Chat", zmsdk_media_sendonly, 100);
    record.custom[1] = custom("chat", zmsdk_media_recvonly, 101);
    record.custom[2] = custom("data");

    const media_info_list list(record);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->media_type, zmsdk_media_audio);
    EXPECT_TRUE(list[0]->enabled);
    EXPECT_EQ(list[1]->media_type, zmsdk_media_video);
    EXPECT_EQ(list[1]->mode, zmsdk_media_recvonly);
    EXPECT_EQ(name_of(list[2]), "chat");
    EXPECT_EQ(list[2]->mode, zmsdk_media_recvonly);
    EXPECT_EQ(dynamic_cast<const custom_media_info&>(*list[2]).payload, 101);
    EXPECT_EQ(name_of(list[3]), "data");
    EXPECT_EQ(list[3]->get_rmc_channel(), nullptr);
}

TEST_F(MediaRecordsTest, MediaListReadsAtMostTenCustomEntries) {
    // Each pair is a custom_count and the list size it must give: -3 is held to 0, and 12 to 10.
    const std::vector<std::pair<int, size_t>> cases = {{0, 0}, {-3, 0}, {10, 10}, {12, 10}};
    static const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    for (const auto& [count, expected] : cases) {
        tag_zmsdk_media_info_list record{};
        // All ten slots are filled whatever the count, so the size depends on custom_count alone.
        // The names differ because entries of one name would merge, and audio and video stay null,
        // adding nothing to the size.
        for (int i = 0; i < zmsdk_max_custom_media; ++i) {
            record.custom[i] = custom(names[i]);
        }
        record.custom_count = count;
        EXPECT_EQ(media_info_list(record).size(), expected) << count;
    }
}

// A device count outside 0 to 10 reads no entry past the record's tenth
// (the records sit alone on the heap, so AddressSanitizer sees a read past
// their end).
TEST_F(MediaRecordsTest, DeviceCountsAreHeldToTheRecord) {
    configureLog();
    const std::vector<std::pair<int, size_t>> cases = {{11, 10}, {1000, 10}, {-1, 0}, {3, 3}};
    // Inside the loop, count is the value of the case and hides the fixture's count(), which
    // searches the log. The log is therefore checked after the loop.
    for (const auto& [count, expected] : cases) {
        auto list = std::make_unique<tag_zmsdk_media_device_info_list>();
        list->count = count;
        EXPECT_EQ(zmsdk::media_device_info_list(*list).size(), expected) << count;

        // The device lists inside a video record are held to the same limits as the list read on
        // its own, for render and capture alike.
        auto medium = std::make_unique<tag_zmsdk_video_media_info>();
        medium->render_devices.count = count;
        medium->capture_devices.count = count;
        const zmsdk::video_media_info info(*medium);
        EXPECT_EQ(info.render_devices.size(), expected) << count;
        EXPECT_EQ(info.capture_devices.size(), expected) << count;
    }
    // The count 11 is read three times, once as a plain list and once each for render and capture,
    // so the check asks for at least one such line and not an exact number.
    EXPECT_GT(count("device count 11 is outside 0 to 10: 10 entries read"), 0);
}

TEST_F(MediaRecordsTest, OnlyRenderTargetEntriesReadTheirRenderRecord) {
    int view = 0;
    tag_zmsdk_media_device_info entry{};
    entry.name = media_pod("Camera");
    entry.id = media_pod("rotation:90");
    // The render record is filled in before the first read, although that entry is found by name.
    // If it were read regardless of the type, named.render would be set.
    entry.render.kind = zmsdk_video_render_window;
    entry.render.info.window = {&view, 2, 0.0f, 0.25f, 1.0f, 0.75f};

    entry.device_type = zmsdk_device_by_name;
    const zmsdk::media_device_info named(entry);
    EXPECT_EQ(named.name, "Camera");
    EXPECT_EQ(named.id, "rotation:90");
    EXPECT_FALSE(named.render);

    // Nothing but the type changes between the two reads, so the render target that now appears
    // comes from the type alone.
    entry.device_type = zmsdk_device_render_target;
    const zmsdk::media_device_info target(entry);
    ASSERT_TRUE(target.render);
    EXPECT_EQ(target.render->kind, zmsdk_video_render_window);
    ASSERT_TRUE(target.render->window);
    EXPECT_EQ(target.render->window->view, &view);
    EXPECT_EQ(target.render->window->order, 2);
    EXPECT_FLOAT_EQ(target.render->window->top, 0.25f);
    EXPECT_FLOAT_EQ(target.render->window->bottom, 0.75f);
    EXPECT_FALSE(target.render->external || target.render->file || target.render->flash);
}

TEST_F(MediaRecordsTest, RenderRecordsOfEachKind) {
    tag_zmsdk_video_render unknown{};
    // A kind without a record of its own is kept as the number 7, and none of the four parts is
    // created.
    unknown.kind = 7;
    const zmsdk::video_render none(unknown);
    EXPECT_EQ(none.kind, 7);
    EXPECT_FALSE(none.external || none.window || none.file || none.flash);

    tag_zmsdk_video_render flash{};
    flash.kind = zmsdk_video_render_flash;
    // The braces fill the record by position. Port 65535 is the largest 16-bit value, and would
    // turn negative if it passed through a signed 16-bit field.
    flash.info.flash = {3, 65535, media_pod("player.swf"), media_pod("policy.xml"),
                        media_pod("let me in")};
    const zmsdk::video_render f(flash);
    ASSERT_TRUE(f.flash);
    EXPECT_EQ(f.flash->port, 65535);
    EXPECT_EQ(f.flash->request, "let me in");
    EXPECT_EQ(f.flash->policy_path, "policy.xml");

    tag_zmsdk_video_render file{};
    file.kind = zmsdk_video_render_file;
    // A length of 5 with a null pointer must not be read. The file part is still created, with an
    // empty path.
    file.info.file.path = tag_pod_string{5, nullptr};
    const zmsdk::video_render r(file);
    ASSERT_TRUE(r.file);
    EXPECT_EQ(r.file->path, "");
}

TEST_F(MediaRecordsTest, TextsWithoutLengthOrPointerAreEmpty) {
    tag_zmsdk_media_device_info entry{};
    entry.name = tag_pod_string{5, nullptr};
    // The length decides, not the characters: "abc" with length 0 gives an empty id.
    entry.id = tag_pod_string{0, "abc"};
    const zmsdk::media_device_info d(entry);
    EXPECT_EQ(d.name, "");
    EXPECT_EQ(d.id, "");
}

TEST_F(MediaRecordsTest, CopiedRenderTargetsAreTheirOwn) {
    tag_zmsdk_media_device_info entry{};
    entry.device_type = zmsdk_device_render_target;
    entry.render.kind = zmsdk_video_render_file;
    entry.render.info.file.path = media_pod("/tmp/a.avi");
    const zmsdk::media_device_info source(entry);
    // Copying an entry clones its render target. If both shared one, the new path set through copy
    // would show up in source.
    zmsdk::media_device_info copy(source);
    copy.render->file->path = "/tmp/b.avi";
    EXPECT_EQ(source.render->file->path, "/tmp/a.avi");

    zmsdk::video_render* before = copy.render.get();
    // self is another name for copy.render, so the next line assigns the target to itself. The
    // same address and path afterwards show that it was neither freed nor replaced.
    auto& self = copy.render;
    copy.render = self;
    EXPECT_EQ(copy.render.get(), before);
    EXPECT_EQ(copy.render->file->path, "/tmp/b.avi");
}

TEST_F(MediaRecordsTest, SetReplacesTheSameMediumOrAppends) {
    media_info_list list;
    list.push_back(std::make_shared<custom_media_info>(zmsdk_media_sendrecv, true, "chat", 100));
    tag_zmsdk_audio_media_info audio{};
    list.push_back(std::make_shared<zmsdk::audio_media_info>(audio));

    // "Chat" matches the held "chat" without regard to case and takes its slot, so the size stays
    // 2. "chat2" matches nothing and is appended as the third entry.
    list.set(std::make_shared<custom_media_info>(zmsdk_media_inactive, true, "Chat", 100));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(name_of(list[0]), "Chat");
    list.set(std::make_shared<custom_media_info>(zmsdk_media_inactive, true, "chat2", 101));
    EXPECT_EQ(list.size(), 3u);

    audio.media_mode = zmsdk_media_sendonly;
    // Audio is matched by its medium and replaced in place at index 1, so the order of the list
    // does not change.
    list.set(std::make_shared<zmsdk::audio_media_info>(audio));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]->mode, zmsdk_media_sendonly);
}

}  // namespace

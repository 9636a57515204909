// The client's records of the function interface turned into the SDK's
// own: every record and its description read the same, texts stop at
// their length or terminator, and counts and pointers are not trusted.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/zmsdk/common/client_text.h"
#include "sdk/zmsdk/common/create_info.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/ringing_info.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

tag_pod_string front_pod(const char* s) {
    return tag_pod_string{static_cast<uint32_t>(std::strlen(s)), s};
}

// A pointer that must never be read: reading it crashes the test.
const char* const poison = reinterpret_cast<const char*>(0x1);

// What a record says, and what its description says, in one wording.
std::string text_of(const tag_pod_string& s) {
    return s.data == nullptr ? std::string() : std::string(s.data, ::strnlen(s.data, s.length));
}

std::string say(const tag_zmsdk_video_render& r) {
    std::ostringstream o;
    const tag_zmsdk_video_render_info& i = r.info;
    switch (r.kind) {
        case zmsdk_video_render_external:
            o << "external " << i.external.pixel_format << " "
              << reinterpret_cast<void*>(i.external.callback) << " " << i.external.context;
            break;
        case zmsdk_video_render_window:
            o << "window " << i.window.view << " " << i.window.order << " " << i.window.left << ","
              << i.window.top << "," << i.window.right << "," << i.window.bottom;
            break;
        case zmsdk_video_render_file:
            o << "file [" << text_of(i.file.path) << "]";
            break;
        case zmsdk_video_render_flash:
            o << "flash " << i.flash.pixel_format << " " << i.flash.port << " "
              << text_of(i.flash.player_path) << "|" << text_of(i.flash.policy_path) << "|"
              << text_of(i.flash.request);
            break;
        default:
            o << "none";
    }
    return o.str();
}

std::string say(const zmsdk::video_render& r) {
    std::ostringstream o;
    const int parts =
        (r.external ? 1 : 0) + (r.window ? 1 : 0) + (r.file ? 1 : 0) + (r.flash ? 1 : 0);
    if (parts > 1) {
        return "more than one part";
    }
    if (r.external) {
        o << "external " << r.external->pixel_format << " "
          << reinterpret_cast<void*>(r.external->callback) << " " << r.external->context;
    } else if (r.window) {
        o << "window " << r.window->view << " " << r.window->order << " " << r.window->left << ","
          << r.window->top << "," << r.window->right << "," << r.window->bottom;
    } else if (r.file) {
        o << "file [" << r.file->path << "]";
    } else if (r.flash) {
        o << "flash " << r.flash->pixel_format << " " << r.flash->port << " "
          << r.flash->player_path << "|" << r.flash->policy_path << "|" << r.flash->request;
    } else {
        o << "none";
    }
    return o.str();
}

std::string say(const tag_zmsdk_media_device_info& d) {
    return std::to_string(d.device_type) + " " + text_of(d.name) + " " + text_of(d.id) +
           (d.device_type == zmsdk_device_render_target ? " " + say(d.render) : "");
}

std::string say(const zmsdk::media_device_info& d) {
    return std::to_string(d.selection_kind) + " " + d.name + " " + d.id +
           (d.render ? " " + say(*d.render) : "");
}

std::string say(const tag_zmsdk_device_media_info& m) {
    std::string s = std::to_string(m.media_mode) + " " + std::to_string(m.enabled != 0) + " " +
                    std::to_string(reinterpret_cast<uintptr_t>(m.rmc_channel));
    for (int i = 0; i < m.capture_devices.count; ++i) {
        s += " c(" + say(m.capture_devices.devices[i]) + ")";
    }
    for (int i = 0; i < m.render_devices.count; ++i) {
        s += " r(" + say(m.render_devices.devices[i]) + ")";
    }
    return s;
}

std::string say(const zmsdk::device_media_info& m) {
    std::string s = std::to_string(m.mode) + " " + std::to_string(m.enabled) + " " +
                    std::to_string(reinterpret_cast<uintptr_t>(m.get_rmc_channel()));
    for (const auto& d : m.capture_devices) {
        s += " c(" + say(d) + ")";
    }
    for (const auto& d : m.render_devices) {
        s += " r(" + say(d) + ")";
    }
    return s;
}

std::string say(const tag_zmsdk_proxy_info& p) {
    if (p.proxy_type < zmsdk_proxy_socks4 || p.proxy_type > zmsdk_proxy_https) {
        return "no proxy";
    }
    return std::to_string(p.proxy_type) + " " + text_of(p.host) + ":" + std::to_string(p.port) +
           " " + text_of(p.user) + "/" + text_of(p.password);
}

std::string say(const zmsdk::proxy_info& p) {
    if (p.proxy_type == zmsdk_proxy_none) {
        return p.host.empty() && p.port == 0 && p.user.empty() && p.password.empty()
                   ? "no proxy"
                   : "type 0 with fields";
    }
    return std::to_string(p.proxy_type) + " " + p.host + ":" + std::to_string(p.port) + " " +
           p.user + "/" + p.password;
}

void sample_callback(int32_t, void*, void*) {}

tag_zmsdk_media_device_info target(const tag_zmsdk_video_render& render) {
    tag_zmsdk_media_device_info d{};
    d.device_type = zmsdk_device_render_target;
    d.name = front_pod("screen");
    d.id = front_pod("rotation:90");
    d.render = render;
    return d;
}

class FrontRecordsTest : public zcltest::ZclFixture {};

TEST_F(FrontRecordsTest, RecordsAndTheirDescriptionsSayTheSame) {
    int context = 0;
    int view = 0;
    tag_zmsdk_video_render external{};
    external.kind = zmsdk_video_render_external;
    external.info.external = {3, &sample_callback, &context};
    tag_zmsdk_video_render window{};
    window.kind = zmsdk_video_render_window;
    window.info.window = {&view, 2, 0.0f, 0.0f, 1.0f, 1.0f};
    tag_zmsdk_video_render file{};
    file.kind = zmsdk_video_render_file;
    tag_zmsdk_video_render flash{};
    flash.kind = zmsdk_video_render_flash;
    flash.info.flash = {1, 9000, front_pod("player.swf"), front_pod("policy.xml"),
                        front_pod("hello")};
    tag_zmsdk_video_render unknown{};
    unknown.kind = 7;
    unknown.info.file.path = tag_pod_string{5, poison};

    tag_zmsdk_audio_media_info audio{};
    audio.media_mode = zmsdk_media_sendrecv;
    audio.enabled = 2;  // any non-zero byte
    audio.rmc_channel = reinterpret_cast<tag_service_handle*>(0x77);
    audio.capture_devices.count = 1;
    audio.capture_devices.devices[0].device_type = zmsdk_device_by_name;
    audio.capture_devices.devices[0].name = front_pod("mic");
    audio.capture_devices.devices[0].render = external;  // not read for this kind
    audio.render_devices.count = 5;
    audio.render_devices.devices[0] = target(external);
    audio.render_devices.devices[1] = target(window);
    audio.render_devices.devices[2] = target(file);
    audio.render_devices.devices[3] = target(flash);
    audio.render_devices.devices[4] = target(unknown);
    const tag_zmsdk_audio_media_info cleared{};

    tag_zmsdk_proxy_info none_with_garbage{};
    none_with_garbage.proxy_type = zmsdk_proxy_none;
    none_with_garbage.host = tag_pod_string{9, poison};
    none_with_garbage.port = 1234;
    none_with_garbage.password = tag_pod_string{9, poison};
    tag_zmsdk_proxy_info socks{zmsdk_proxy_socks5, front_pod("proxy.example"), 1080, front_pod("u"),
                               front_pod("p")};
    tag_zmsdk_proxy_info strange = none_with_garbage;
    strange.proxy_type = 9;

    struct Case {
        const char* name;
        std::function<std::string()> record;
        std::function<std::string()> description;
    };
    auto media = [](const tag_zmsdk_audio_media_info& m) {
        return Case{"", [&m] { return say(m); }, [&m] { return say(zmsdk::audio_media_info(m)); }};
    };
    auto proxy = [](const tag_zmsdk_proxy_info& p) {
        return Case{"", [&p] { return say(p); }, [&p] { return say(zmsdk::proxy_info(p)); }};
    };
    std::vector<Case> cases = {media(audio), media(cleared), proxy(none_with_garbage), proxy(socks),
                               proxy(strange)};
    for (const auto* r : {&external, &window, &file, &flash, &unknown}) {
        cases.push_back(
            {"", [r] { return say(*r); }, [r] { return say(zmsdk::video_render(*r)); }});
    }
    for (const Case& c : cases) {
        const std::string record = c.record();
        EXPECT_EQ(c.description(), record);
    }
    EXPECT_EQ(say(zmsdk::audio_media_info(cleared)), "0 0 0");
    EXPECT_EQ(say(zmsdk::proxy_info(strange)), "no proxy");
    EXPECT_EQ(say(zmsdk::video_render(file)), "file []");
    EXPECT_EQ(say(zmsdk::video_render(unknown)), "none");

    // Null device lists are empty ones.
    EXPECT_TRUE(zmsdk::media_device_info_list(3, nullptr).empty());
}

TEST_F(FrontRecordsTest, ClientTextsStopAtTheirLengthOrTheirTerminator) {
    // Exactly sized heap copies, so that a read past them is caught.
    auto heap = [](const char* s, size_t n) {
        auto p = std::make_unique<char[]>(n);
        std::memcpy(p.get(), s, n);
        return p;
    };
    const auto terminated = heap("abc", 4);
    const auto bare = heap("abcdef", 6);
    const auto inner_zero = heap("ab\0cd", 5);
    struct Case {
        tag_pod_string text;
        std::string expected;
    };
    for (const Case& c :
         {Case{{3, terminated.get()}, "abc"}, Case{{100, terminated.get()}, "abc"},
          Case{{6, bare.get()}, "abcdef"}, Case{{4, bare.get()}, "abcd"},
          Case{{5, inner_zero.get()}, "ab"}, Case{{0, poison}, ""}, Case{{7, nullptr}, ""}}) {
        EXPECT_EQ(zmsdk::client_text(c.text), c.expected);
    }
    EXPECT_EQ(zmsdk::client_text(nullptr), "");
}

TEST_F(FrontRecordsTest, RingingListsAreRefusedOrHeldToTheirBounds) {
    configureLog();
    tag_zmsdk_media_device_info speaker{};
    speaker.device_type = zmsdk_device_by_name;
    speaker.name = front_pod("speaker");
    std::vector<tag_zmsdk_ringing_info> entries(12, {&speaker, front_pod("tone.wav"), 0x100});
    entries[1] = {nullptr, front_pod("rtttl.txt"), 0x101};

    const zmsdk_ringing_info_list twelve{12, entries.data()};
    const auto held = zmsdk::convert_ringing_list(&twelve);
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(held->size(), 10u);
    EXPECT_EQ((*held)[0].device.name, "speaker");
    EXPECT_FALSE((*held)[0].loop);  // 0x100: the low byte is 0
    EXPECT_EQ((*held)[1].device.name, "");
    EXPECT_EQ((*held)[1].device.selection_kind, 0);
    EXPECT_TRUE((*held)[1].loop);
    EXPECT_EQ(count("12 ringing entries: only the first 10 are read"), 1);

    const zmsdk_ringing_info_list without_entries{3, nullptr};
    EXPECT_FALSE(zmsdk::convert_ringing_list(&without_entries).has_value());
    EXPECT_FALSE(zmsdk::convert_ringing_list(nullptr).has_value());
    const zmsdk_ringing_info_list empty{0, nullptr};
    ASSERT_TRUE(zmsdk::convert_ringing_list(&empty).has_value());
    EXPECT_TRUE(zmsdk::convert_ringing_list(&empty)->empty());
}

TEST_F(FrontRecordsTest, CreationRecordIsCopiedWhole) {
    zmsdk_create_info record{};
    record.settings_user = front_pod("settings");
    record.login_name = front_pod("alice");
    record.login_alias = front_pod("al");
    record.work_folder = front_pod("C:\\work");
    record.sound_folder = front_pod("/sounds");
    record.cache_folder = front_pod("C:\\cache\\");
    record.client_version = front_pod("app\\1.0");
    record.extra_text = tag_pod_string{50, "extra"};
    record.connection_type = 42;
    record.thread_priority = 3;
    record.version_major = 1;
    record.version_minor = 77;
    record.proxy = {zmsdk_proxy_https, front_pod("proxy"), 443, front_pod("bob"), front_pod("pw")};
    const zmsdk::create_info_ex info(record);
    EXPECT_EQ(info.settings_user, "settings");
    EXPECT_EQ(info.user.login_name, "alice");
    EXPECT_EQ(info.user.login_alias, "al");
    EXPECT_EQ(info.user.third, "");
    EXPECT_EQ(info.work_folder, "C:\\work");  // the system turns the backslashes
    EXPECT_EQ(info.sound_folder, "/sounds");
    EXPECT_EQ(info.cache_folder, "C:\\cache\\");
    EXPECT_EQ(info.client_version, "app\\1.0");
    EXPECT_EQ(info.extra_text, "extra");
    EXPECT_EQ(info.connection_type, 42);
    EXPECT_EQ(info.thread_priority, 3);
    EXPECT_EQ(info.version_major, 1);
    EXPECT_EQ(info.version_minor, 77);
    EXPECT_EQ(say(info.proxy), "3 proxy:443 bob/pw");
    EXPECT_EQ(info.sip_service, nullptr);
}

}  // namespace

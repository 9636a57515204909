// The video pin wrappers on a real channel of the video media control:
// the failure texts of every wrapper at every step, the teardown order
// (stop only when started, unregister, release), which wrapper's owner
// hears which channel event, deep copies of render targets, the file
// render's record, and the output pin's codec push.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "sdk/zmsdk/streams/video_pins.h"
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"

namespace {

using rmc::video::channel;
using rmc::video::flat_functions;
using rmc::video::functions;

// What the double's functions were asked, in order; the real functions do
// the work unless told to refuse.
struct recorded {
    static inline std::vector<std::string> calls;
    static inline bool refuse_registration = false;
    static inline bool refuse_start = false;
    static inline int codecs = -1;  // -1: the channel's own
    static inline bool codec_reads_fail = false;
    static inline std::vector<int> pushed;                 // numCodecs of each send-codec update
    static inline std::vector<std::string> registered_as;  // dynamic type at registration

    static void reset() {
        calls.clear();
        refuse_registration = refuse_start = codec_reads_fail = false;
        codecs = -1;
        pushed.clear();
        registered_as.clear();
    }
    static const functions& table() {
        static const functions t = [] {
            functions f = flat_functions();
            f.pins.register_callback = [](tag_service_handle* h, tag_service_callback cb,
                                          void* ctx) -> tag_service_callback_handle* {
                calls.push_back("register");
                // What the object is while registering: a constructor
                // still running names its own class.
                registered_as.push_back(typeid(*static_cast<rmc::pin_wrapper*>(ctx)).name());
                return refuse_registration ? nullptr : rmc_video_register_callback(h, cb, ctx);
            };
            f.pins.unregister_callback = [](tag_service_handle* h, tag_service_callback_handle* r) {
                calls.push_back("unregister");
                return rmc_video_unregister_callback(h, r);
            };
            f.pins.pin_start = [](tag_service_handle* h, tag_pin_dummy* p) {
                calls.push_back("start");
                return !refuse_start && rmc_video_pin_start(h, p);
            };
            f.pins.pin_stop = [](tag_service_handle* h, tag_pin_dummy* p) {
                calls.push_back("stop");
                return rmc_video_pin_stop(h, p);
            };
            f.pins.release_pin = [](tag_service_handle* h, tag_pin_dummy* p) {
                calls.push_back("release");
                return rmc_video_release_pin(h, p);
            };
            f.count_codecs = [](tag_service_handle* h) {
                return codecs < 0 ? rmc_video_count_codecs(h) : codecs;
            };
            f.get_codec_info = [](tag_service_handle* h, int i, rmc_video_codec_info* info) {
                if (codec_reads_fail) {
                    return false;
                }
                return rmc_video_get_codec_info(h, i % rmc_video_count_codecs(h), info);
            };
            f.update_send_codec = [](tag_service_handle* h, tag_pin_dummy* p,
                                     const rmc_video_codec_list* list) {
                pushed.push_back(list->numCodecs);
                return rmc_video_update_send_codec(h, p, list);
            };
            return f;
        }();
        return t;
    }
};

void no_size(int, int, int, void*) {}
void no_frame(unsigned char*, int, void*) {}

rmc_video_codec_info some_codec() {
    rmc_video_codec_info c{};
    c.pltype = 123;
    std::strcpy(c.name, "RURI");
    return c;
}

// One wrapper kind: how to make it (the output pin with its init).
struct kind {
    const char* name;
    std::function<std::unique_ptr<rmc::pin_wrapper>(channel&)> make;
    const char* create_text;
    const char* register_text;
    const char* start_text;
};

const std::vector<kind>& kinds() {
    static const std::vector<kind> k = {
        {"capture",
         [](channel& c) { return std::make_unique<rmc::video::capture>(c, nullptr, nullptr); },
         "capture: unable to create rmc_video_create_capture_pin",
         "capture: unable to register callback", "capture: unable to start"},
        {"window render",
         [](channel& c) {
             return std::make_unique<rmc::video::render_device>(
                 c, nullptr, rmc::video::window_render_device_info{});
         },
         "render_device: unable to create rmc_video_create_rendering_pin",
         "render_device: unable to register callback", "render_device: unable to start"},
        {"external render",
         [](channel& c) {
             return std::make_unique<rmc::video::render_device>(c, nullptr, 0, &no_size, &no_frame,
                                                                nullptr);
         },
         "render_device: unable to create rmc_video_create_rendering_pin",
         "render_device: unable to register callback", "render_device: unable to start"},
        {"local render",
         [](channel& c) {
             return std::make_unique<rmc::video::local_render_device>(
                 c, nullptr,
                 rmc::video::local_rendering_device_info(rmc::video::window_render_device_info{}));
         },
         "local_render: unable to create rmc_video_create_local_rendering_pin",
         "local_render: unable to register callback", "local_render: unable to start"},
        {"external local render",
         [](channel& c) {
             return std::make_unique<rmc::video::local_render_device>(c, nullptr, 0, &no_size,
                                                                      &no_frame, nullptr);
         },
         "render: unable to create rmc_video_create_rendering_pin",
         "render: unable to register callback", "local_render: unable to start"},
        {"file render",
         [](channel& c) { return std::make_unique<rmc::video::file_render>(c, "", some_codec()); },
         "file_render: unable to create rmc_video_create_file_rendering_pin",
         "file_render: unable to register callback", "file_render: unable to start"},
        {"local file render",
         [](channel& c) {
             return std::make_unique<rmc::video::local_file_render>(c, "", some_codec());
         },
         "file_render: unable to create rmc_video_create_local_file_rendering_pin",
         "file_render: unable to register callback", "file_render: unable to start"},
        {"RTP input",
         [](channel& c) {
             return std::make_unique<rmc::video::rtp_in_transport_stream>(c, nullptr);
         },
         "in_transport_stream: unable to create rmc_video_create_transport_input_pin",
         "in_transport_stream: unable to register callback",
         "in_transport_stream: unable to start"},
        {"output",
         [](channel& c) {
             auto out = std::make_unique<rmc::video::out_transport_stream>(c, nullptr);
             out->init(false);
             return out;
         },
         "in_transport_stream: unable to create rmc_video_create_transport_output_pin",
         "in_transport_stream: unable to register callback",
         "out_transport_stream: unable to start"},
    };
    return k;
}

std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

class VideoPinsTest : public rmcvtest::RmcVideoFixture {
  protected:
    void SetUp() override {
        RmcVideoFixture::SetUp();
        recorded::reset();
        h = started_channel();
    }
    void TearDown() override {
        EXPECT_TRUE(rmc_video_stop(h));
        EXPECT_TRUE(rmc_video_release(h));
        RmcVideoFixture::TearDown();
    }
    tag_service_handle* h = nullptr;
};

TEST_F(VideoPinsTest, EveryWrapperNamesTheStepThatFailed) {
    for (const kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        // A channel the media control does not know makes no pin.
        channel unknown(nullptr, record(), false, recorded::table());
        EXPECT_EQ(failure_of([&] { k.make(unknown); }), k.create_text);

        channel ch(h, record(), false, recorded::table());
        recorded::reset();
        recorded::refuse_registration = true;
        EXPECT_EQ(failure_of([&] { k.make(ch); }), k.register_text);
        // The pin made is released at once.
        EXPECT_EQ(recorded::calls, (std::vector<std::string>{"register", "release"}));

        recorded::reset();
        recorded::refuse_start = true;
        {
            auto pin = k.make(ch);
            EXPECT_EQ(failure_of([&] { pin->start(); }), k.start_text);
            EXPECT_FALSE(pin->started());
        }
        // A pin that did not start is not stopped.
        EXPECT_EQ(recorded::calls,
                  (std::vector<std::string>{"register", "start", "unregister", "release"}));
    }
}

TEST_F(VideoPinsTest, TeardownStopsOnlyAStartedPinThenUnregistersThenReleases) {
    channel ch(h, record(), false, recorded::table());
    {
        rmc::video::rtp_in_transport_stream started(ch, nullptr);
        started.start();
    }
    EXPECT_EQ(recorded::calls,
              (std::vector<std::string>{"register", "start", "stop", "unregister", "release"}));
    recorded::reset();
    {
        rmc::video::render_device render(ch, nullptr, rmc::video::window_render_device_info{});
        render.stop();  // asked even when not started
        EXPECT_FALSE(render.started());
    }
    EXPECT_EQ(recorded::calls,
              (std::vector<std::string>{"register", "stop", "unregister", "release"}));
    // An owned channel goes with its record; a borrowed one stays.
    int releases = 0;
    static int* counter = nullptr;
    counter = &releases;
    functions counting = flat_functions();
    counting.release = [](tag_service_handle*) { return ++*counter > 0; };
    { channel borrowed(h, record(), false, counting); }
    EXPECT_EQ(releases, 0);
    { channel owned(h, record(), true, counting); }
    EXPECT_EQ(releases, 1);
}

// The control may call a wrapper's entry on its own thread the moment it
// is registered: by then the wrapper must be whole, not a base class part
// whose derived part is still being built.
TEST_F(VideoPinsTest, AWrapperRegistersItsEntryOnlyOnceItIsWhole) {
    channel ch(h, record(), false, recorded::table());
    rmc::video::rtp_in_transport_stream rtp(ch, nullptr);
    rmc::video::rtcp_in_transport_stream rtcp(ch, nullptr);
    rmc::video::capture camera(ch, nullptr, nullptr);
    rmc::video::out_transport_stream out(ch, nullptr);
    out.init(false);
    EXPECT_EQ(recorded::registered_as,
              (std::vector<std::string>{typeid(rmc::video::rtp_in_transport_stream).name(),
                                        typeid(rmc::video::rtcp_in_transport_stream).name(),
                                        typeid(rmc::video::capture).name(),
                                        typeid(rmc::video::out_transport_stream).name()}));
}

TEST_F(VideoPinsTest, OnlyTheInputPinsOwnerHearsItsOwnPinsEvents) {
    channel ch(h, record(), false);
    std::vector<int> input_heard;
    std::vector<int> capture_heard;
    rmc::video::rtcp_in_transport_stream input(
        ch, [&](int code, void*) { input_heard.push_back(code); });
    rmc::video::capture camera(
        ch, [&](int code, void*) { capture_heard.push_back(code); }, nullptr);
    rmc::video::out_transport_stream out(ch, nullptr);
    out.init(false);

    const rmc_video_pin_head own{rmc_pin_rtcp_input, input.pin()};
    const rmc_video_pin_head of_camera{rmc_pin_capture, camera.pin()};
    const rmc_video_pin_head of_out{rmc_pin_rtp_output, out.pin()};
    for (rmc::pin_wrapper* w : std::vector<rmc::pin_wrapper*>{&input, &camera, &out}) {
        for (const rmc_video_pin_head* e : {&own, &of_camera, &of_out}) {
            rmc::pin_wrapper::static_on_event(rmc_video_event_pin_started,
                                              const_cast<rmc_video_pin_head*>(e), w);
        }
    }
    EXPECT_EQ(input_heard, std::vector<int>{rmc_video_event_pin_started});
    EXPECT_TRUE(capture_heard.empty());
    // The camera logs every event it sees, the output pin only its own.
    EXPECT_EQ(count("capture:on_event not handled code=2"), 3);
    EXPECT_EQ(count("out_transport_stream:not being handled now code=2"), 1);
}

TEST_F(VideoPinsTest, RenderTargetsAreCopiedWholeAndCheckedForTheirKind) {
    EXPECT_EQ(failure_of([] {
                  rmc::video::rendering_device_info(
                      2, std::make_unique<rmc::video::window_render_device_info>());
              }),
              "bad type");
    EXPECT_EQ(failure_of([] {
                  rmc::video::rendering_device_info(
                      1, std::make_unique<rmc::video::window_render_device_info>());
              }),
              "bad type");
    int view = 0;
    auto original = std::make_unique<rmc::video::rendering_device_info>(
        rmc::video::window_render_device_info(&view, 3, 0.1f, 0.2f, 0.9f, 1.0f));
    const rmc::video::rendering_device_info copy = *original;
    original.reset();
    rmc_video_rendering_info record{};
    copy.get(record);
    EXPECT_EQ(record.kind, rmc_video_renderer_window);
    EXPECT_EQ(record.u.window.hWnd, &view);
    EXPECT_EQ(record.u.window.zOrder, 3);
    EXPECT_FLOAT_EQ(record.u.window.top, 0.2f);
    EXPECT_FLOAT_EQ(record.u.window.bottom, 1.0f);

    const rmc::video::rendering_device_info external(
        rmc::video::external_render_device_info(5, &no_size, &no_frame, &view));
    external.get(record);
    EXPECT_EQ(record.kind, rmc_video_renderer_callbacks);
    EXPECT_EQ(record.u.callbacks.format, 5);
    EXPECT_EQ(record.u.callbacks.frame, &no_frame);
    EXPECT_EQ(record.u.callbacks.context, &view);
}

TEST_F(VideoPinsTest, TheFileRenderRecordTerminatesTheNameAndCountsThePath) {
    rmc_video_codec_info codec{};
    std::memset(codec.name, 'A', sizeof codec.name);  // 64 letters, no terminator
    codec.frameRate = 15;
    const rmc_video_file_render_info none = rmc::video::file_render_record(codec, "");
    EXPECT_EQ(std::string(none.codec.name), std::string(63, 'A'));
    EXPECT_EQ(none.codec.frameRate, 15);
    EXPECT_EQ(none.file_name.length, 0u);
    EXPECT_EQ(none.file_name.data, nullptr);
    const std::string path = root + "/call.avi";
    const rmc_video_file_render_info some = rmc::video::file_render_record(codec, path);
    EXPECT_EQ(std::string(some.file_name.data, some.file_name.length), path);
}

TEST_F(VideoPinsTest, TheOutputPinPushesAtMost32ReadableCodecs) {
    struct row {
        int codecs;
        bool reads_fail;
        std::vector<int> pushed;
    };
    const row rows[] = {
        {-1, false, {rmc_video_count_codecs(h)}},
        {40, false, {32}},
        {5, true, {}},
        {0, false, {}},
    };
    channel ch(h, record(), false, recorded::table());
    for (const row& r : rows) {
        SCOPED_TRACE(r.codecs);
        recorded::reset();
        recorded::codecs = r.codecs;
        recorded::codec_reads_fail = r.reads_fail;
        rmc::video::out_transport_stream out(ch, nullptr);
        out.init(true);
        EXPECT_EQ(recorded::pushed, r.pushed);
    }
    recorded::reset();
    // Its packets reach the transport callback, other pins' do not.
    rmc::video::out_transport_stream out(ch, nullptr);
    out.init(false);
    std::vector<int> packets;
    out.set_transport_callback([&](int code, void*) { packets.push_back(code); });
    rmc_ed_write_data own{rmc_pin_rtp_output, out.pin(), 0, nullptr, 0};
    rmc_ed_write_data other{rmc_pin_rtp_output, nullptr, 0, nullptr, 0};
    rmc::video::out_transport_stream::static_on_transport_event(rmc_pin_event_write_rtp, &other,
                                                                &out);
    rmc::video::out_transport_stream::static_on_transport_event(rmc_pin_event_write_rtcp, &own,
                                                                &out);
    EXPECT_EQ(packets, std::vector<int>{rmc_pin_event_write_rtcp});
}

}  // namespace

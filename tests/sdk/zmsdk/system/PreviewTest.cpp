// The manager's local video preview through the real video control, over
// the shared engine without threads (pictures move only when the test
// moves the engine on): the test pattern's frames at the client's external
// target with their size reported, a snapshot that outlives its callback,
// the failures that leave nothing open, the second start and the stop in
// the order a recorder of the video control's calls sees, and the frame
// server that serves its viewer on 127.0.0.1 only.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/media/video/engine/VideoEngineImpl.h"
#include "sdk/core_video/engine_impl.h"
#include "sdk/rmc_video/device_figures.h"
#include "sdk/zmsdk/streams/video_targets.h"
#include "sdk/zmsdk/system/local_video_manager.h"
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"
#include "tests/sdk/zmsdk/system/MachineFixture.h"
#include "tests/support/ListeningSockets.h"

namespace {

using namespace machinetest;
using Report = Client::Report;
using calls = std::vector<std::string>;

// The test pattern's I420 picture, at the camera's own size.
constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kPicture = kWidth * kHeight * 3 / 2;
constexpr int kWaitMs = 10000;
// The engine renders I420 only, the video control's format 0: the client's
// format that maps to it.
constexpr int kEngineFormat = -1;

// The preview's calls of the video control and of the camera, each
// recorded ("create", "pin_stop capture", "camera.release", ...) and then
// made. Pins are named by the order they were started: the capture pin,
// then the rendering pin.
struct VideoCalls {
    static inline std::mutex mutex;
    static inline calls log;
    static inline std::map<tag_pin_dummy*, std::string> pins;

    static void note(std::string call) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(call));
    }
    static std::string pin(tag_pin_dummy* p) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = pins.find(p);
        return found != pins.end() ? found->second : "?";
    }
    static calls taken() {
        std::lock_guard<std::mutex> lock(mutex);
        calls out;
        out.swap(log);
        return out;
    }
    static const zmsdk::local_video_functions& real() {
        return zmsdk::flat_local_video_functions();
    }

    static zmsdk::local_video_functions functions() {
        zmsdk::local_video_functions f = real();
        f.create = [](const tag_rmc_video_create_info* i) {
            note("create");
            return real().create(i);
        };
        f.start = [](tag_service_handle* h) {
            note("start");
            return real().start(h);
        };
        f.start_graph = [](tag_service_handle* h) {
            note("start_graph");
            return real().start_graph(h);
        };
        f.stop = [](tag_service_handle* h) {
            note("stop");
            return real().stop(h);
        };
        f.channel.release = [](tag_service_handle* h) {
            note("release");
            return real().channel.release(h);
        };
        f.channel.pins.register_callback = [](tag_service_handle* h, tag_service_callback cb,
                                              void* context) {
            note("register");
            return real().channel.pins.register_callback(h, cb, context);
        };
        f.channel.pins.unregister_callback = [](tag_service_handle* h,
                                                tag_service_callback_handle* cb) {
            note("unregister");
            return real().channel.pins.unregister_callback(h, cb);
        };
        f.channel.pins.pin_start = [](tag_service_handle* h, tag_pin_dummy* p) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                pins.emplace(p, pins.size() % 2 == 0 ? "capture" : "render");
            }
            note("pin_start " + pin(p));
            return real().channel.pins.pin_start(h, p);
        };
        f.channel.pins.pin_stop = [](tag_service_handle* h, tag_pin_dummy* p) {
            note("pin_stop " + pin(p));
            return real().channel.pins.pin_stop(h, p);
        };
        f.channel.pins.release_pin = [](tag_service_handle* h, tag_pin_dummy* p) {
            note("release_pin " + pin(p));
            const bool done = real().channel.pins.release_pin(h, p);
            std::lock_guard<std::mutex> lock(mutex);
            pins.erase(p);
            return done;
        };
        f.open_camera = [](const zmsdk::media_device_info& d, bool flag) {
            note("camera.open");
            zmdm::video::device_ptr camera = real().open_camera(d, flag);
            zmdm::video::device* raw = camera.get();
            return zmdm::video::device_ptr(raw, [camera](zmdm::video::device*) mutable {
                note("camera.release");
                camera.reset();
            });
        };
        return f;
    }
};

// What reached the client's external target (the render thread).
struct Target {
    std::mutex mutex;
    int frames = 0;
    int width = 0;
    int height = 0;
    int length = 0;
    static void callback(int32_t code, void* data, void* context) {
        auto* self = static_cast<Target*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (code == zmsdk_video_render_frame_size) {
            const auto* size = static_cast<const zmsdk::external_frame_size*>(data);
            self->width = size->width;
            self->height = size->height;
        } else if (code == zmsdk_video_render_new_frame) {
            // The record as the interface gives it: the length, then the bytes.
            const auto* frame = static_cast<const zmsdk::external_frame*>(data);
            EXPECT_NE(frame->data, nullptr);
            self->length = frame->length;
            ++self->frames;
        }
    }
};

zmsdk::media_device_info camera(int selection, const char* name = "") {
    zmsdk::media_device_info d;
    d.selection_kind = selection;
    d.name = name;
    return d;
}

zmsdk::video_render external(Target& target) {
    zmsdk::video_render r;
    r.kind = zmsdk_video_render_external;
    r.external = zmsdk::deep_pointer(std::make_shared<zmsdk::video_render_external>(
        zmsdk::video_render_external{kEngineFormat, &Target::callback, &target}));
    return r;
}

zmsdk::video_render flash(const std::string& cookie) {
    zmsdk::video_render r;
    r.kind = zmsdk_video_render_flash;
    r.flash = zmsdk::deep_pointer(std::make_shared<zmsdk::video_render_flash>(
        zmsdk::video_render_flash{kEngineFormat, 0, "", "", cookie}));
    return r;
}

// A viewer of the frame server: connects to 127.0.0.1:port, sends its
// request, reads what comes (bounded waits).
class Viewer {
  public:
    explicit Viewer(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Viewer() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Up to `n` bytes, fewer when the server closes first or nothing comes
    // in time; between waits `step` runs (the engine moved on).
    std::string read(size_t n, const std::function<void()>& step) {
        std::string out;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (out.size() < n && std::chrono::steady_clock::now() < limit) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) != 1) {
                step();
                continue;
            }
            char buffer[65536];
            const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) {
                break;
            }
            out.append(buffer, size_t(got));
        }
        return out;
    }

  private:
    int fd_;
    bool connected_ = false;
};

uint32_t big_endian(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return ntohl(v);
}

class PreviewTest : public MachineFixture {
  protected:
    void SetUp() override {
        cv::ZCoreVideo::set_kit_factory([] {
            media::video::EngineSettings settings;
            settings.ownThreads = false;
            settings.useV4l2 = false;
            // A second camera: the pattern is the first.
            settings.videoFiles = {"/nonexistent/second-camera.y4m"};
            return new GIPSVideoEngine(settings);
        });
        rmc_video::set_device_figures(figures);
        ASSERT_TRUE(rmc_video_init());
        MachineFixture::SetUp();
        fake.preview = VideoCalls::functions();
        make();
        system->set_operations(nullptr);  // the manager's own operations
        VideoCalls::taken();
        // The video control keeps an engine reference from its first
        // started channel on: one started and released first, so that what
        // follows is measured against the lasting count.
        const tag_rmc_video_create_info warm = rmcvtest::RmcVideoFixture::record();
        tag_service_handle* first = rmc_video_create(&warm);
        ASSERT_NE(first, nullptr);
        rmc_video_start(first);
        EXPECT_GT(rmc_video_count_codecs(first), 0);  // answered: started
        rmc_video_stop(first);
        ASSERT_TRUE(rmc_video_release(first));
        engine_references = cv::ZCoreVideo::registry_reference_count();
    }
    void TearDown() override {
        MachineFixture::TearDown();
        rmc_video::set_device_figures(nullptr);
    }

    static media::video::Engine& engine() {
        IZCoreVideo::Engine* e = GetZCoreVideoEngine();
        DeleteZCoreVideoEngine(e);
        return dynamic_cast<cv::ZCoreVideo::engine_impl&>(*e).kit().impl();
    }
    // The preview's channel has handled what was posted to it.
    void settle() {
        ASSERT_NE(system->local_video(), nullptr);
        EXPECT_GT(rmc_video_count_codecs(system->local_video()->channel_handle()), 0);
    }
    // Pumps the machine until the client was told `expected` (real time).
    bool told(const Report& expected) {
        return zcltest::eventually([&] {
            machine->transit();
            return std::find(client.reports.begin(), client.reports.end(), expected) !=
                   client.reports.end();
        });
    }
    void start(const zmsdk::media_device_info& device, const zmsdk::video_render& target) {
        post(api::start_local_video(device, target));
    }

    std::shared_ptr<rmcvtest::fake_figures> figures = std::make_shared<rmcvtest::fake_figures>();
    int engine_references = 0;
};

TEST_F(PreviewTest, TheCameraReachesTheExternalTargetAndASnapshotOutlivesItsCallback) {
    Target target;
    start(camera(zmsdk_device_by_name, "pattern"), external(target));
    ASSERT_NO_FATAL_FAILURE(settle());
    for (int i = 0; i < 5; ++i) {
        engine().driveFrames(1);
    }
    {
        std::lock_guard<std::mutex> lock(target.mutex);
        EXPECT_EQ(target.frames, 5);
        EXPECT_EQ(target.width, kWidth);
        EXPECT_EQ(target.height, kHeight);
        EXPECT_EQ(target.length, kPicture);
    }
    // The size the rendering pin starts with, then the pictures' size:
    // height first.
    EXPECT_TRUE(told({nullptr, 22, {5, 0, 480, 640}, ""}));
    EXPECT_TRUE(told({nullptr, 22, {5, 0, kHeight, kWidth}, ""})) << "the pictures' size";

    // The snapshot's bytes, as the client saw them inside its callback.
    std::vector<uint8_t> seen;
    client.on_report = [&](int code, void* data) {
        if (code == 23) {
            const auto* s = static_cast<const tag_zmsdk_snapshot_info*>(data);
            seen.assign(s->data, s->data + s->length);
        }
    };
    post(api::local_video_snapshot(0));
    ASSERT_TRUE(told({nullptr, 23, {0, kWidth, kHeight, kPicture}, ""}));
    ASSERT_EQ(seen.size(), size_t(kPicture));
    EXPECT_NE(std::count(seen.begin(), seen.end(), 0), kPicture) << "a picture, not zeros";
    // Kept for the client after the callback, until it frees it.
    const auto* kept = static_cast<const uint8_t*>(client.snapshot_data);
    EXPECT_EQ(system->stored_snapshots(), 1u);
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), kept));
    post(api::free_snapshot(const_cast<uint8_t*>(kept)));
    EXPECT_EQ(system->stored_snapshots(), 0u);
}

TEST_F(PreviewTest, APreviewThatCannotStartReportsItsKindAndLeavesNothingOpen) {
    Target target;
    zmsdk::video_render odd;
    odd.kind = 7;
    struct Case {
        const char* name;
        zmsdk::media_device_info device;
        zmsdk::video_render render;
        int32_t kind;
        bool channel;  // whether a channel was made (and so released)
    };
    const Case cases[] = {
        {"a camera name that matches none", camera(zmsdk_device_by_name, "no-such-camera"),
         external(target), 0, false},
        {"a render kind outside 0 to 3", camera(zmsdk_device_default), odd, 2, true},
        {"a frame server without its cookie", camera(zmsdk_device_default), flash(""), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.reports.clear();
        start(c.device, c.render);
        EXPECT_EQ(client.reports, (std::vector<Report>{{nullptr, 22, {c.kind, 0, 0, 0}, ""}}));
        EXPECT_EQ(system->local_video(), nullptr);
        const calls made = VideoCalls::taken();
        const auto n = [&](const char* call) { return std::count(made.begin(), made.end(), call); };
        EXPECT_EQ(n("create"), c.channel ? 1 : 0);
        EXPECT_EQ(n("release"), n("create"));
        EXPECT_EQ(n("camera.release"), n("camera.open") - (c.channel ? 0 : 1))
            << "a camera that opened is released";
        // Every camera service opened for the search is released again.
        EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), engine_references);
    }
}

TEST_F(PreviewTest, ASecondStartTearsTheFirstDownBeforeItsCameraOpensAndTheStopGoesInOrder) {
    Target target;
    start(camera(zmsdk_device_default), external(target));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(VideoCalls::taken(),
              (calls{"camera.open", "create", "register", "start", "register", "register",
                     "pin_start capture", "pin_start render", "start_graph"}));
    const calls teardown = {"pin_stop capture",
                            "unregister",
                            "release_pin capture",
                            "pin_stop render",
                            "unregister",
                            "release_pin render",
                            "stop",
                            "unregister",
                            "release",
                            "camera.release"};
    // The rendering pin's size at its start: each preview reports its own.
    EXPECT_TRUE(told({nullptr, 22, {5, 0, 480, 640}, ""}));
    client.reports.clear();

    start(camera(zmsdk_device_by_name, "pattern"), external(target));
    ASSERT_NO_FATAL_FAILURE(settle());
    const calls second = VideoCalls::taken();
    ASSERT_GT(second.size(), teardown.size());
    EXPECT_EQ(calls(second.begin(), second.begin() + long(teardown.size())), teardown);
    EXPECT_EQ(second[teardown.size()], "camera.open");
    EXPECT_TRUE(told({nullptr, 22, {5, 0, 480, 640}, ""}));

    client.reports.clear();
    post(api::stop_local_video());
    EXPECT_EQ(VideoCalls::taken(), teardown);
    EXPECT_EQ(client.reports, (std::vector<Report>{{nullptr, 22, {3, 0, 0, 0}, ""}}));
    EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), engine_references);
    // Requests without a preview are left alone.
    post(api::local_video_snapshot(0));
    post(api::video_render(api::video_render::size, nullptr));
    EXPECT_TRUE(VideoCalls::taken().empty());
}

TEST_F(PreviewTest, TheFrameServerServesItsViewerOnTheLoopbackOnly) {
    const std::string cookie = "c0ffee-the-preview-of-alice";
    const std::set<std::string> before = testsupport::listeningSockets();
    start(camera(zmsdk_device_default), flash(cookie));
    ASSERT_NO_FATAL_FAILURE(settle());
    const uint16_t port = system->local_video()->flash_port();
    ASSERT_NE(port, 0);
    std::set<std::string> opened;
    const std::set<std::string> now = testsupport::listeningSockets();
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::inserter(opened, opened.end()));
    EXPECT_EQ(opened, (std::set<std::string>{"127.0.0.1:" + std::to_string(port)}))
        << "one listener, on the loopback address";

    Viewer stranger(port);
    ASSERT_TRUE(stranger.connected());
    stranger.send("not-the-cookie");
    EXPECT_EQ(stranger.read(1, [] {}), "") << "refused";

    Viewer viewer(port);
    ASSERT_TRUE(viewer.connected());
    viewer.send(cookie);
    const std::string frame = viewer.read(8 + kPicture, [] { engine().driveFrames(1); });
    ASSERT_EQ(frame.size(), size_t(8 + kPicture));
    EXPECT_EQ(big_endian(frame, 0), uint32_t(kWidth));
    EXPECT_EQ(big_endian(frame, 4), uint32_t(kHeight));

    post(api::stop_local_video());
    EXPECT_EQ(testsupport::listeningSockets(), before);
    EXPECT_EQ(count(cookie), 0) << "the cookie is never logged";
}

}  // namespace

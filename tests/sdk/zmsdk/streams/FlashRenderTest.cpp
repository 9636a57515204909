// A flash view's frame server on a real channel of the video media
// control, talked to over 127.0.0.1 by a plain socket: the requests as one
// table, the frame's bytes, the latest frame winning, stop() with an idle
// and with a streaming viewer, a port it cannot bind, a viewer of another
// user, no cookie, and a render pin that does not start. Every wait is
// bounded; a stop that does not return ends the run.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sdk/zmsdk/streams/flash_render.h"
#include "sdk/zmsdk/streams/flash_request.h"
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"
#include "tests/support/ListeningSockets.h"

namespace {

using rmc::video::flash_render;

constexpr int kWaitMs = 10000;
const std::string kCookie = "7f3c9a-the-view-of-this-call";

// A viewer: one connection to the server.
class viewer {
  public:
    explicit viewer(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // A small fixed receive buffer: what the viewer does not read
        // soon holds the server up.
        const int size = 16384;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~viewer() { close(); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Up to `n` bytes, fewer when the server closes first.
    std::string read(size_t n) {
        std::string out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) != 1) {
                ADD_FAILURE() << "no data within the limit";
                break;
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
    // Whether the server closes the connection (within the limit).
    bool closed_by_server() {
        const std::string rest = read(1 << 30);
        return rest.empty();
    }

  private:
    int fd_;
    bool connected_ = false;
};

// Runs `f`, ending the run when it does not return in time.
void bounded(const std::function<void()>& f) {
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(std::chrono::milliseconds(2 * kWaitMs)) != std::future_status::ready) {
        std::fprintf(stderr, "a stop did not return\n");
        std::abort();
    }
    done.get();
}

class FlashRenderTest : public rmcvtest::RmcVideoFixture {
  protected:
    void SetUp() override {
        RmcVideoFixture::SetUp();
        h = started_channel();
        ch = std::make_unique<rmc::video::channel>(h, record(), false);
        write(root + "/renderer.swf", "MOVIE-BYTES");
        write(root + "/policy.xml", "<cross-domain-policy/>");
        write(root + "/renderer.html", "<html>page</html>");
        info.format = 0;
        info.movie_path = root + "/renderer.swf";
        info.policy_path = root + "/policy.xml";
        info.cookie = kCookie;
        settings.page_path = root + "/renderer.html";
    }
    void TearDown() override {
        view.reset();
        ch.reset();
        EXPECT_TRUE(rmc_video_stop(h));
        EXPECT_TRUE(rmc_video_release(h));
        EXPECT_EQ(count(kCookie), 0);  // the cookie is never logged
        RmcVideoFixture::TearDown();
    }
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    void open(bool start = true) {
        view = std::make_unique<flash_render>(
            *ch, nullptr, info, false, [this](const char* why) { report(why); }, settings);
        if (start) {
            view->start();
        }
    }
    // A viewer that sent the cookie and is being streamed to.
    std::unique_ptr<viewer> streaming_viewer() {
        auto v = std::make_unique<viewer>(view->bound_port());
        v->send(kCookie);
        EXPECT_TRUE(zcltest::eventually([&] { return view->streaming(); }));
        return v;
    }
    void deliver(int width, int height, const std::vector<uint8_t>& frame) {
        flash_render::static_frame_change(width, height, 0, view.get());
        flash_render::static_new_frame(const_cast<uint8_t*>(frame.data()), int(frame.size()),
                                       view.get());
    }

    tag_service_handle* h = nullptr;
    std::unique_ptr<rmc::video::channel> ch;
    rmc::video::flash_render_device_info info;
    rmc::video::flash_render_settings settings;
    std::unique_ptr<flash_render> view;
    // What reached the owner's error callback (any thread).
    void report(const char* why) {
        std::lock_guard<std::mutex> lock(mutex);
        errors_.push_back(why);
    }
    std::vector<std::string> errors() {
        std::lock_guard<std::mutex> lock(mutex);
        return errors_;
    }

    std::mutex mutex;
    std::vector<std::string> errors_;
};

TEST_F(FlashRenderTest, EachRequestGetsItsAnswer) {
    open();
    const std::string movie = rmc::video::flash_header(11, true) + "MOVIE-BYTES";
    const std::string page = rmc::video::flash_header(17, false) + "<html>page</html>";
    struct row {
        const char* name;
        std::string request;
        std::string answer;  // empty: the connection is closed unanswered
        bool streams;
    };
    const row rows[] = {
        {"policy", std::string("<policy-file-request/>\0", 23), "<cross-domain-policy/>", false},
        {"movie", "GET /renderer.swf HTTP/1.1\r\n\r\n", movie, false},
        {"page", "GET /renderer.html HTTP/1.1\r\n\r\n", page, false},
        {"both names: the movie first", "GET /renderer.html?swf", movie, false},
        {"the cookie", kCookie, "", true},
        {"the cookie and a line end", kCookie + "\r\n", "", false},
        {"a prefix of the cookie", kCookie.substr(0, 10), "", false},
        {"a zero byte first", std::string("\0", 1) + kCookie, "", false},
        {"another text", "hello", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        viewer v(view->bound_port());
        ASSERT_TRUE(v.connected());
        v.send(r.request);
        if (r.streams) {
            EXPECT_TRUE(zcltest::eventually([&] { return view->streaming(); }));
            v.close();
            EXPECT_TRUE(zcltest::eventually([&] { return !view->streaming(); }));
        } else if (r.answer.empty()) {
            EXPECT_TRUE(v.closed_by_server());
        } else {
            EXPECT_EQ(v.read(r.answer.size()), r.answer);
        }
    }
    // A viewer that sends nothing and closes is let go.
    viewer silent(view->bound_port());
    silent.close();
    EXPECT_EQ(count("Invalid cookie"), 4);
}

TEST_F(FlashRenderTest, AFrameIsItsSizeThenItsWordsInNetworkOrder) {
    open();
    deliver(3, 2, {9, 9, 9, 9});  // before any viewer streams: never sent
    auto v = streaming_viewer();
    deliver(3, 2, {1, 2, 3, 4, 5, 6, 7});
    const std::string expected = std::string("\0\0\0\3\0\0\0\2", 8) + "\4\3\2\1" + "\5\6\7";
    EXPECT_EQ(v->read(expected.size()), expected);
    deliver(640, 480, {0xa, 0xb, 0xc, 0xd});
    EXPECT_EQ(v->read(12), std::string("\0\0\2\x80\0\0\1\xe0\xd\xc\xb\xa", 12));
}

TEST_F(FlashRenderTest, TheLatestFrameWins) {
    open();
    auto v = streaming_viewer();
    // A frame far larger than both sockets' buffers keeps the server
    // sending while two more arrive: the second of them replaces the first.
    const size_t big = 8 << 20;
    deliver(1, 1, std::vector<uint8_t>(big, 1));
    ASSERT_EQ(v->read(8).size(), 8u);  // the server is sending it
    deliver(1, 1, std::vector<uint8_t>(8, 2));
    deliver(1, 1, std::vector<uint8_t>(8, 3));
    EXPECT_EQ(v->read(big), std::string(big, '\1'));
    EXPECT_EQ(v->read(16), std::string("\0\0\0\1\0\0\0\1", 8) + std::string(8, '\3'));
}

TEST_F(FlashRenderTest, StopReturnsWithAnIdleOrAStreamingViewer) {
    for (bool streams : {false, true}) {
        SCOPED_TRACE(streams);
        open();
        const std::set<std::string> before = testsupport::listeningSockets();
        std::unique_ptr<viewer> v =
            streams ? streaming_viewer() : std::make_unique<viewer>(view->bound_port());
        const uint16_t port = view->bound_port();
        bounded([&] { view->stop(); });
        EXPECT_TRUE(v->closed_by_server());
        EXPECT_FALSE(viewer(port).connected());
        EXPECT_LT(testsupport::listeningSockets().size(), before.size());
        view.reset();
    }
}

TEST_F(FlashRenderTest, APortItCannotBindLeavesNothingListening) {
    open();
    info.port = view->bound_port();  // taken
    const std::set<std::string> before = testsupport::listeningSockets();
    flash_render second(
        *ch, nullptr, info, false, [this](const char* why) { report(why); }, settings);
    second.start();
    EXPECT_EQ(second.bound_port(), 0);
    EXPECT_EQ(errors(), std::vector<std::string>{"the frame server has no port"});
    EXPECT_EQ(testsupport::listeningSockets(), before);
}

TEST_F(FlashRenderTest, NoCookieNoServerAndAnotherUsersViewerIsRefused) {
    info.cookie.clear();
    open();
    EXPECT_EQ(errors(), std::vector<std::string>{"no cookie: the frame server does not start"});
    EXPECT_FALSE(viewer(view->bound_port()).connected());
    view.reset();
    errors_.clear();

    info.cookie = kCookie;
    std::atomic<int> asked{0};
    std::atomic<uint32_t> asked_ip{0};
    settings.owner_check = [&](uint32_t ip, uint16_t, uint16_t) {
        asked_ip = ip;
        ++asked;
        return false;
    };
    open();
    viewer v(view->bound_port());
    v.send(kCookie);
    EXPECT_TRUE(v.closed_by_server());
    EXPECT_FALSE(view->streaming());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(asked_ip, uint32_t(INADDR_LOOPBACK));
    EXPECT_EQ(count("a connection of another user is refused"), 1);
}

TEST_F(FlashRenderTest, ARenderPinThatDoesNotStartReachesTheOwner) {
    static const rmc::video::functions refusing = [] {
        rmc::video::functions f = rmc::video::flat_functions();
        f.pins.pin_start = [](tag_service_handle*, tag_pin_dummy*) { return false; };
        return f;
    }();
    ch = std::make_unique<rmc::video::channel>(h, record(), false, refusing);
    open();
    EXPECT_TRUE(zcltest::eventually([&] { return !errors().empty(); }));
    bounded([&] { view->stop(); });
    EXPECT_EQ(errors(), std::vector<std::string>{"Failed to start renderer"});
}

}  // namespace

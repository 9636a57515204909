// The audio session's interruptions raised from what the sound server
// reports, against a real PulseAudio started here: the devices of a call
// open on its sink and the sink's monitor, and the server's own tools
// suspend the sink, take it away, or the server goes and comes back.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/AudioDevice.h"
#include "platform/media/AudioSession.h"
#include "platform/os/RunLoop.h"
#include "tests/platform/media/PulseServer.h"

namespace {

using mediatest::kSink;
using mediatest::PulseServer;
namespace session = media::audio_session;

// The interruptions the session's listeners are told, and whether each
// came on the main thread.
struct Heard {
    std::mutex mutex;
    std::vector<uint32_t> states;
    bool allOnMain = true;

    static void listener(void* self, uint32_t state) {
        auto* h = static_cast<Heard*>(self);
        std::lock_guard<std::mutex> lock(h->mutex);
        h->states.push_back(state);
        h->allOnMain = h->allOnMain && os::RunLoop::isMainThread();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return states.size();
    }
    // Runs the main loop until `n` interruptions were heard (bounded in
    // real time, a watchdog).
    bool waitFor(size_t n) {
        return os::RunLoop::main().runUntil([&] { return count() >= n; }, std::chrono::seconds(30));
    }
};

// A call's two devices on the test's sink.
struct CallDevices {
    std::unique_ptr<media::PlayoutDevice> speaker =
        media::makePlayoutDevice(std::string("pulse:") + kSink);
    std::unique_ptr<media::CaptureDevice> microphone =
        media::makeCaptureDevice(std::string("pulse:") + kSink + ".monitor");
    bool start() { return speaker->start() && microphone->start(); }
};

TEST(PulseInterruption, WhatTheServerReportsBeginsAndEndsAnInterruption) {
    struct Case {
        const char* name;
        std::function<bool(PulseServer&)> begin;
        std::function<bool(PulseServer&)> end;
    };
    const std::string sinkModule = std::string("sink_name=") + kSink;
    const Case cases[] = {
        {"the sink suspended by the server, then resumed",
         [](PulseServer& s) {
             return s.pactl({"suspend-sink", kSink, "1"});
         },
         [](PulseServer& s) {
             return s.pactl({"suspend-sink", kSink, "0"});
         }},
        {"the sink taken away, then back",
         [](PulseServer& s) {
             return s.pactl({"unload-module", "module-null-sink"});
         },
         [&](PulseServer& s) {
             return s.pactl({"load-module", "module-null-sink", sinkModule});
         }},
        {"the server gone, then back",
         [](PulseServer& s) {
             s.stop();
             return true;
         },
         [](PulseServer& s) { return s.start(); }},
    };
    PulseServer server;
    if (!server.start()) {
        GTEST_SKIP() << "pulseaudio could not be started here";
    }
    ::setenv("PULSE_SERVER", server.server().c_str(), 1);
    Heard heard;
    ASSERT_EQ(session::add_interruption_listener(&Heard::listener, &heard), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = heard.count();
        {
            CallDevices devices;
            ASSERT_TRUE(devices.start());
            ASSERT_TRUE(c.begin(server));
            ASSERT_TRUE(heard.waitFor(before + 1));
            ASSERT_TRUE(c.end(server));
            ASSERT_TRUE(heard.waitFor(before + 2));
            std::lock_guard<std::mutex> lock(heard.mutex);
            EXPECT_EQ(heard.states[before], session::begin_interruption);
            EXPECT_EQ(heard.states[before + 1], session::end_interruption);
        }
        // Nothing more once the devices are let go of.
        os::RunLoop::main().runUntilIdle();
        EXPECT_EQ(heard.count(), before + 2);
    }
    EXPECT_TRUE(heard.allOnMain);
    session::remove_interruption_listener(&Heard::listener, &heard);
    ::unsetenv("PULSE_SERVER");
}

}  // namespace

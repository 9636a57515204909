// zelvo: the messenger in a desktop window of the phone's size (see
// ZelvoProgram.h). Ends when the window is closed or on SIGINT or SIGTERM,
// saving its state first.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "app/main/ZelvoProgram.h"
#include "app/mediakit/ZMediaController.h"
#include "platform/os/Memory.h"
#include "platform/os/RunLoop.h"
#include "platform/os/TimeSlices.h"
#include "platform/ui/Application.h"
#include "platform/ui/sdl/WindowHost.h"

namespace {

// The write end of the pipe a signal is told through.
int stopPipe = -1;

void requestStop(int) {
    if (stopPipe >= 0) {
        const int saved = errno;
        const char c = 1;
        [[maybe_unused]] const auto n = ::write(stopPipe, &c, 1);
        errno = saved;
    }
}

// A thread that waits for a signal's byte (or the end of the program) and
// stops the main loop, so the loop needs no timer to look for signals.
class SignalWatch {
  public:
    SignalWatch() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            fds_[0] = fds_[1] = -1;
            return;
        }
        stopPipe = fds_[1];
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        thread_ = std::thread([this] {
            char c = 0;
            ssize_t n;
            do {
                n = ::read(fds_[0], &c, 1);
            } while (n < 0 && errno == EINTR);
            if (n == 1 && c == 1) {
                os::RunLoop::main().stop();
            }
        });
    }
    ~SignalWatch() {
        if (thread_.joinable()) {
            const char c = 0;
            [[maybe_unused]] const auto n = ::write(fds_[1], &c, 1);
            thread_.join();
        }
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    int fds_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    os::fixAllocatorThresholds();
    (void)os::mapCodeAsItRuns();
    // The main thread runs the SDK's timers and every callback of a call:
    // a step of the call's road, as each SDK thread is (TimeSlices.h).
    (void)os::askForShortTimeSlices();
    std::string error;
    const auto options =
        ZelvoProgram::parse(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "zelvo: %s\n%s\n", error.c_str(), ZelvoProgram::usage().c_str());
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    SignalWatch signals;

    ui::Application::sharedApplication().reset();
    ui::WindowHost::Options window{options->scale, "Zelvo", std::nullopt};
    if (options->windowPosition) {
        window.position = {options->windowPosition->first, options->windowPosition->second};
    }
    ui::WindowHost host(window);
    if (!host.isOpen() && options->screenshots.empty()) {
        std::fprintf(stderr, "zelvo: %s\n", host.error().c_str());
        return 1;
    }
    ZelvoProgram program;
    if (!program.launch(*options, &error)) {
        std::fprintf(stderr, "zelvo: %s\n", error.c_str());
        return 1;
    }
    if (!options->screenshots.empty()) {
        for (const auto& path : program.writeScreenshots(options->screenshots, options->scale)) {
            std::printf("%s\n", path.c_str());
        }
        program.quit();
        ZMediaController::stopSharedController();
        return 0;
    }
    auto& loop = os::RunLoop::main();
    host.start();
    loop.run();
    host.stop();
    program.quit();
    ZMediaController::stopSharedController();
    return 0;
}

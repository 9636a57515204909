// zelvo: the messenger in a desktop window of the phone's size (see
// ZelvoProgram.h). Ends when the window is closed or on SIGINT or SIGTERM,
// saving its state first.

#include <csignal>
#include <cstdio>

#include "app/main/ZelvoProgram.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/sdl/WindowHost.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options =
        ZelvoProgram::parse(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "zelvo: %s\n%s\n", error.c_str(), ZelvoProgram::usage().c_str());
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    ui::Application::sharedApplication().reset();
    ui::WindowHost host(ui::WindowHost::Options{options->scale, "Zelvo"});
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
        return 0;
    }
    // A signal only sets the flag; the main loop looks at it and ends.
    auto& loop = os::RunLoop::main();
    auto watch = loop.makeTimerAfter(std::chrono::milliseconds(100), std::chrono::milliseconds(100),
                                     [&loop] {
                                         if (stopRequested) {
                                             loop.stop();
                                         }
                                     });
    host.start();
    loop.run();
    host.stop();
    program.quit();
    return 0;
}

// zelvo-gallery: shows the view layer's gallery in a desktop window, or,
// with --screenshots DIR, writes a PNG of each of its screens.
//
//   zelvo-gallery [--scale 2]
//   zelvo-gallery --screenshots DIR [--scale 2]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/os/Files.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/sdl/WindowHost.h"
#include "tools/gallery/Gallery.h"

namespace {

// The sample stores of the application's screens go to a folder of their
// own, removed at exit, never to the user's data.
class SampleDataRoot {
  public:
    SampleDataRoot() {
        std::string folder =
            (std::filesystem::temp_directory_path() / "zelvo-gallery-XXXXXX").string();
        if (mkdtemp(folder.data())) {
            folder_ = folder;
            os::setDataRoot(folder_);
        }
    }
    ~SampleDataRoot() {
        if (!folder_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    SampleDataRoot(const SampleDataRoot&) = delete;
    SampleDataRoot& operator=(const SampleDataRoot&) = delete;

  private:
    std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
    SampleDataRoot dataRoot;
    std::string screenshots;
    double scale = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--screenshots") && i + 1 < argc) {
            screenshots = argv[++i];
        } else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--screenshots DIR] [--scale 1|2]\n", argv[0]);
            return 2;
        }
    }
    if (!screenshots.empty()) {
        ui::OffscreenHost host(scale);
        gallery::Gallery g;
        ui::Application::sharedApplication().finishLaunching();
        g.show();
        std::vector<std::string> written;
        const bool ok = g.writeScreenshots(host, screenshots, &written);
        for (const auto& p : written) {
            std::printf("%s\n", p.c_str());
        }
        return ok ? 0 : 1;
    }
    ui::Application::sharedApplication().reset();
    ui::WindowHost host(ui::WindowHost::Options{scale, "Zelvo gallery", std::nullopt});
    if (!host.isOpen()) {
        std::fprintf(stderr, "zelvo-gallery: %s\n", host.error().c_str());
        return 1;
    }
    gallery::Gallery g;
    ui::Application::sharedApplication().finishLaunching();
    g.show();
    host.start();
    os::RunLoop::main().run();
    host.stop();
    return 0;
}

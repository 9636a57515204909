#include "tests/platform/ui/sdl/XDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/ChildProcess.h"

namespace uitest {

namespace {

std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return "";
}

}  // namespace

bool XDisplay::available() {
    return !findProgram("Xvfb").empty();
}

bool XDisplay::start() {
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) {
        error_ = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "pipe failed";
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // -displayfd: the server picks a free display and writes its number
        // when it is ready for clients.
        const std::string fd = std::to_string(fds[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 2);
        }
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
              "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // A bound on the wait, so that a broken server fails the test instead of hanging it.
    while (number.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) {
        number.pop_back();
    }
    if (number.empty()) {
        error_ = "Xvfb did not start";
        stop();
        return false;
    }
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    return true;
}

void XDisplay::stop(std::chrono::milliseconds bound) {
    if (pid_ > 0) {
        // A display without a screen has nothing to save: killed once the
        // bound has passed.
        testsupport::endProcess(pid_, pid_, SIGTERM, bound);
        pid_ = -1;
    }
}

std::vector<uint32_t> XDisplay::capture(unsigned long window, int width, int height) const {
    Display* d = XOpenDisplay(name_.c_str());
    if (!d) {
        return {};
    }
    XSync(d, False);
    std::vector<uint32_t> out;
    XImage* img = XGetImage(d, static_cast<Window>(window), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (img) {
        out.reserve(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
            }
        }
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

}  // namespace uitest

#pragma once
// A display server without a screen (Xvfb) for the window host's tests,
// and reading back what an X window shows. The server is started by the
// test on a free display number, listens on no network port, and is
// stopped at the end.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace uitest {

class XDisplay {
  public:
    // True when the Xvfb program is installed.
    static bool available();
    // Starts the server and points DISPLAY at it; false (with error()) on failure.
    bool start();
    // Asks the server to end (SIGTERM) and waits for it; one that has not
    // ended within `bound` is killed. A server may take the signal just
    // before it goes to sleep for minutes waiting for clients, and sleep on.
    void stop(std::chrono::milliseconds bound = std::chrono::seconds(10));
    ~XDisplay() { stop(); }

    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }

    // The pixels (0xRRGGBB) of `window`, `width` x `height`; empty on failure.
    std::vector<uint32_t> capture(unsigned long window, int width, int height) const;

  private:
    int pid_ = -1;
    std::string name_;
    std::string error_;
};

}  // namespace uitest

#pragma once
// A PulseAudio server of the test's own: a private runtime folder, a
// socket in it taking anonymous clients, one null sink (kSink) whose
// monitor serves as a microphone. The server dies with the test program
// however that ends. stop() ends it and keeps its folder, so that start()
// brings it back on the same socket (a server gone and back).

#include <sys/types.h>

#include <string>
#include <vector>

namespace mediatest {

inline constexpr const char* kSink = "zelvo_test_sink";

class PulseServer {
  public:
    PulseServer() = default;
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts the server (in a new folder the first time); true once its
    // socket takes a connection (bounded in real time).
    bool start();
    // Ends the server and waits for it.
    void stop();
    // The address for PULSE_SERVER.
    std::string server() const { return "unix:" + socket_; }
    // Runs pactl against the server with these arguments; true when it
    // exits with 0.
    bool pactl(const std::vector<std::string>& arguments) const;

  private:
    bool accepts() const;

    pid_t pid_ = -1;
    std::string folder_;
    std::string socket_;
};

}  // namespace mediatest

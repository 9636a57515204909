// The time to set up a call on loopback, from the dial until both ends
// have it established with their audio flowing: alice's and bob's SDK
// stacks signed in to the network stand-in in this process (the tests'
// two-stack fixture, made once, with the stand-in's relay and a STUN
// server running), bob answering as soon as he is offered
// the call, beside two baresip user agents (auto-answering, their audio
// from a file) calling each other through a Kamailio registrar and proxy
// of our own configuration, the two taking turns at going first
// (benchsupport::alternateSelfTimed). Our end point: both calls established
// and their audio connected both ways; baresip's: both calls established
// and each end receiving the other's RTP (its CALL_RTPESTAB). The hang-up
// that follows each call is not counted, nor a first call each. Both sides
// wait alike: baresip's in poll on the control connections, ours on the
// main loop, woken by the SDK's reports, with the process clock following
// real time once the stacks are signed in (no clock moved by hand). Our
// stacks log as a client does by default (errors only), baresip as it
// does without its verbose flag.
//
// Every call of either side starts from the same rest: both ends of the
// call before it reported it ended, then kRest of quiet for both alike.
// Without it, a baresip call dialled right after its own hang-up waited
// some 30 ms for the callee's 200 to reach the proxy: the agents send
// their SIP over TCP without TCP_NODELAY, and on a connection that had
// just carried the BYE and its 200 the proxy's kernel delays its
// acknowledgements, so the 200 waited in the callee's kernel behind the
// unacknowledged 180 until the delayed acknowledgement came (about 40 ms
// after the 180). After a rest the proxy acknowledges the 180 at once.
// The rest is longer than the longest delayed acknowledgement (200 ms),
// so that no call inherits the state of the one before.
// The control connections acknowledge at once (TCP_QUICKACK at each read)
// and send at once (TCP_NODELAY), so that no baresip event waits behind
// one the benchmark has not acknowledged.
//
// Run twice: with the direct path open (/0), and with the stand-in's
// fault that leaves only relayed candidates (/1), so that the media goes
// through the relay. Reported: each side's median and 95th percentile in
// ms, ours as a ratio of medians to baresip's (ratio_to_baresip) and of
// means (ratio_of_means), each side's median of the calls that came after
// the other side's call and of those after its own (both rested alike;
// the two groups show what an order would still change), ours to
// the first RTP received at both ends (ours_rtp_both_ways_ms, baresip's
// end point, waited for after ours and not counted in ours_ms), the
// relayed run's median as a ratio to the direct run's (relay_to_direct,
// when both ran), each side's sleeps a call (ours_sleeps,
// baresip_sleeps: the median count of times its threads went to sleep
// and were woken between the dial and its end point, bench/platform/os/
// ThreadSleeps.h; ours every thread of this process, both stacks and the
// stand-in's servers, and of the STUN server; baresip's every thread of
// both agents and of Kamailio), what one hand-off between two threads on
// two cores costs the host meanwhile (host_handoff_us, the median of a
// measure taken before each of our calls' rest, bench/platform/os/
// HandOff.h; from run to run ours followed baresip's own median far more
// closely than this figure, so read the ratio beside baresip_ms, the
// better gauge of how fast the host is at the time), and, printed
// below the figures, the median time from the dial to each step of our
// call's road (the SDK's call trace, see sdk/zcl/log/call_trace.h): to the
// first end's step and, for a step both ends take, to the second's.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/platform/os/Alternate.h"
#include "bench/platform/os/HandOff.h"
#include "bench/platform/os/ThreadSleeps.h"
#include "platform/os/Clock.h"
#include "platform/os/TimeSlices.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/support/KamailioRegistrar.h"
#include "tests/support/SippPeer.h"
#include "tests/tools/network/sip/SdkCallFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The quiet before every call of either side, both ends of the call
// before it having reported it ended: longer than the kernel's longest
// delayed acknowledgement (200 ms), so that no segment of the call before
// is still unacknowledged on a connection the next call's messages take.
constexpr auto kRest = std::chrono::milliseconds(250);
// Round trips of each measure of the host's hand-off between threads.
constexpr int kHandOffRoundTrips = 100;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The value below which the share `q` of `samples` lies (nearest rank).
double quantile(std::vector<double> samples, double q) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(rank, samples.size() - 1)];
}

// The sleeps of one side's processes over each of its calls, read just
// before the dial and just after the end point is seen, outside the time.
struct CallSleeps {
    std::vector<pid_t> processes;
    long before = 0;
    std::vector<double> perCall;

    void start() { before = benchsupport::sleepsOf(processes); }
    void stop() {
        perCall.push_back(static_cast<double>(benchsupport::sleepsOf(processes) - before));
    }
};

// The steps of our calls' road, as the SDK's call trace reports them: for
// each call, the time from its dial to the first and to the last report
// of every step.
class Road {
  public:
    Road() { zcl::call_trace::set_observer(&observer_); }
    ~Road() { zcl::call_trace::set_observer(nullptr); }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // On the client's main thread, as the call is placed.
    void begin() {
        mainSleepsAtStart_ = sleepsOfThisThread();
        std::lock_guard<std::mutex> lock(mutex_);
        marks_.clear();
        start_ = steadyMicroseconds();
    }
    // Takes the steps of the call just ended into the figures; on the
    // client's main thread.
    void end() {
        mainSleeps_.push_back(static_cast<double>(sleepsOfThisThread() - mainSleepsAtStart_));
        std::map<std::string, std::pair<double, double>> call;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [step, us] : marks_) {
                const double ms = static_cast<double>(us - start_) / 1000;
                auto [at, fresh] = call.try_emplace(step, ms, ms);
                at->second.second = fresh ? ms : std::max(at->second.second, ms);
            }
        }
        for (const auto& [step, times] : call) {
            first_[step].push_back(times.first);
            last_[step].push_back(times.second);
        }
    }
    // How many times `step` was reported in the call under way.
    size_t count(const std::string& step) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(marks_.begin(), marks_.end(),
                                                 [&](const auto& m) { return m.first == step; }));
    }
    // The median time to the last report of `step` (0: never reported).
    double lastMedian(const std::string& step) const {
        const auto at = last_.find(step);
        return at == last_.end() ? 0 : quantile(at->second, 0.5);
    }
    // Forgets the steps of the calls so far (the first call's).
    void forget() {
        first_.clear();
        last_.clear();
        mainSleeps_.clear();
    }
    // One line per step, in the order of their medians, with the 90th
    // percentile of the first end's time: where it pulls away from the
    // median is where a loaded machine's waits come in.
    void print(const char* title) const {
        std::vector<std::pair<double, std::string>> lines;
        for (const auto& [step, times] : first_) {
            const double first = quantile(times, 0.5);
            const double last = quantile(last_.at(step), 0.5);
            char line[160];
            std::snprintf(line, sizeof line, "  %-22s %8.2f ms (p90 %6.2f)", step.c_str(), first,
                          quantile(times, 0.9));
            std::string text = line;
            if (last > first) {
                std::snprintf(line, sizeof line, "   second end %8.2f ms", last);
                text += line;
            }
            lines.emplace_back(first, text + "  (" + std::to_string(times.size()) + " calls)");
        }
        std::sort(lines.begin(), lines.end());
        std::printf("%s: median (and p90) ms from the dial to each step of our call\n", title);
        for (const auto& line : lines) {
            std::printf("%s\n", line.second.c_str());
        }
        // Every SDK timer is one of the main loop: what wakes the client's
        // main thread during a call, to the first RTP both ways.
        std::printf("  the client's main thread slept and woke %.0f times a call (median)\n",
                    quantile(mainSleeps_, 0.5));
        std::fflush(stdout);
    }

  private:
    // The calling thread's voluntary context switches so far: each is a
    // sleep of the thread and a wake-up.
    static long sleepsOfThisThread() {
        std::ifstream status("/proc/thread-self/status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(key, 0) == 0) {
                return std::stol(line.substr(key.size()));
            }
        }
        return 0;
    }
    static int64_t steadyMicroseconds() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   Clock::now().time_since_epoch())
            .count();
    }
    static void report(const char* step, const void* /*call*/, int64_t us, void* context) {
        auto* road = static_cast<Road*>(context);
        std::lock_guard<std::mutex> lock(road->mutex_);
        road->marks_.emplace_back(step, us);
    }

    zcl::call_trace::observer observer_{&Road::report, this};
    std::mutex mutex_;
    int64_t start_ = 0;
    std::vector<std::pair<std::string, int64_t>> marks_;
    std::map<std::string, std::vector<double>> first_;
    std::map<std::string, std::vector<double>> last_;
    long mainSleepsAtStart_ = 0;
    std::vector<double> mainSleeps_;
};

// Real time from where the fixture's manual clock stands: installed as
// the process clock once the stacks are signed in, so that our side waits
// as baresip's does, every thread asleep until its deadline comes in real
// time, with no clock moved by hand. Its times go on from the manual
// clock's, so the timers armed before keep their places.
class RealTimeClock final : public os::Clock {
  public:
    explicit RealTimeClock(const os::Clock& from)
        : mono_(from.now()), wall_(from.wallNow()), real_(std::chrono::steady_clock::now()) {}
    os::MonoTime now() const override { return mono_ + (std::chrono::steady_clock::now() - real_); }
    os::WallTime wallNow() const override {
        return wall_ + std::chrono::duration_cast<os::WallTime::duration>(
                           std::chrono::steady_clock::now() - real_);
    }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   os::MonoTime deadline) const override {
        if (deadline == os::MonoTime::max()) {
            cv.wait(lock);
        } else {
            cv.wait_until(lock, real_ + (deadline - mono_));
        }
    }

  private:
    os::MonoTime mono_;
    os::WallTime wall_;
    std::chrono::steady_clock::time_point real_;
};

// Our two stacks: the fixture's, set up once for every round.
class OurCalls : public sdkcall::SdkCallFixture {
  public:
    void TestBody() override {}
    // With `relayed`, the stand-in leaves only relayed candidates in the
    // offers and answers it carries.
    bool begin(bool relayed) {
        // The network answers as a real one would: a STUN server gives the
        // stacks their mapped addresses and the relay takes its requests.
        useRelay = true;
        useStun = true;
        settings.relayOnly = relayed;
        // This thread is the client's main thread: it asks for the short
        // time slices the program's main thread asks for at its start. The
        // stand-in's threads, and baresip's and Kamailio's processes, keep
        // the scheduler's defaults.
        (void)os::askForShortTimeSlices();
        SetUp();
        if (HasFailure()) {
            return false;
        }
        // The stacks log as a client does by default, errors only. The
        // tests' fixture logs at the debug level, for its checks of what
        // was logged; formatting and writing those lines on every thread
        // of the road cost a call some 4 ms.
        zlog_set_global_level(ZLOG_LEVEL_ERROR);
        os::Clock::setShared(std::make_shared<RealTimeClock>(os::Clock::shared()));
        return true;
    }
    void end() { TearDown(); }

    // kRest of quiet before a call of either side, our main loop served
    // meanwhile as during a call.
    void rest() {
        const auto end = Clock::now() + kRest;
        until([&] { return Clock::now() >= end; });
    }

    // One call from alice to bob: seconds to established with audio both
    // ways; nothing when it failed.
    std::optional<double> call(CallSleeps& sleeps) {
        // A new call may have the handle of one before it: the reports
        // start afresh.
        for (sdkcall::Sdk* sdk : {&alice, &bob}) {
            sdk->client.clear();
        }
        // The sleeps are read first: the reading takes a millisecond or two,
        // which the road's times, from its beginning, are not to include.
        sleeps.start();
        road.begin();
        const auto start = Clock::now();
        void* const out = place(alice, "bob", zmsdk_call_type_computer);
        void* const in = out != nullptr ? offered(bob) : nullptr;
        if (in == nullptr) {
            return std::nullopt;
        }
        zmsdk_accept_in_call(bob.handle, in);
        if (!acknowledgeBoth({End{&alice, out}, End{&bob, in}})) {
            return std::nullopt;
        }
        if (!status(alice, out, zmsdk_call_established) ||
            !status(bob, in, zmsdk_call_established) ||
            !info(alice, out, zmsdk_call_info_audio_connected) ||
            !info(bob, in, zmsdk_call_info_audio_connected)) {
            return std::nullopt;
        }
        const double seconds = secondsSince(start);
        sleeps.stop();
        // The first RTP each way (baresip's end point) comes after ours:
        // waited for, not counted, so that the trace shows it (5 s at most).
        const auto limit = Clock::now() + std::chrono::seconds(5);
        until([&] { return road.count("rtp-first-in") >= 2 || Clock::now() > limit; });
        road.end();
        zmsdk_release_call(alice.handle, out);
        finished(alice, out);
        finished(bob, in);
        if (HasFailure()) {
            return std::nullopt;
        }
        return seconds;
    }

    Road road;

  private:
    struct End {
        sdkcall::Sdk* sdk;
        void* call;
        bool acknowledged = false;
    };
    bool asked(const End& end) {
        return end.sdk->client.count(end.call, zmsdk_cb_call_status, zmsdk_request_connect_ack) >=
               1;
    }
    // Each end acknowledges its status 5 as soon as it comes, whichever
    // end it comes to first, as two clients of their own would.
    bool acknowledgeBoth(std::array<End, 2> ends) {
        for (int left = 2; left > 0;) {
            if (!until([&] {
                    return std::any_of(ends.begin(), ends.end(),
                                       [&](const End& e) { return !e.acknowledged && asked(e); });
                })) {
                return false;
            }
            for (End& e : ends) {
                if (!e.acknowledged && asked(e)) {
                    zmsdk_connect_ack(e.sdk->handle, e.call, 1);
                    e.acknowledged = true;
                    --left;
                }
            }
        }
        return true;
    }
};

// One baresip's control connection (its ctrl_tcp module): commands and
// events as netstrings of JSON.
class Control {
  public:
    ~Control() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Connects to 127.0.0.1:port, trying for up to 10 s while baresip starts.
    bool open(uint16_t port) {
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < limit) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                // Commands go at once; what comes is acknowledged at once.
                const int on = 1;
                ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                quickAck();
                return true;
            }
            ::close(fd_);
            fd_ = -1;
            ::poll(nullptr, 0, 20);
        }
        return false;
    }
    bool command(const std::string& name, const std::string& params = {}) {
        const std::string json =
            R"({"command":")" + name + R"(","params":")" + params + R"(","token":"b"})";
        const std::string frame = std::to_string(json.size()) + ":" + json + ",";
        return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }
    int fd() const { return fd_; }
    // Reads what has come; false when the connection ended.
    bool read() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        // The kernel leaves quick acknowledgement after a while: set again
        // at each read, so that baresip's next event never waits for the
        // acknowledgement of this one.
        quickAck();
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // The next whole message, "" when none has come whole.
    std::string next() {
        const size_t colon = pending_.find(':');
        if (colon == std::string::npos) {
            return {};
        }
        const size_t length = std::strtoul(pending_.c_str(), nullptr, 10);
        if (pending_.size() < colon + 1 + length + 1) {
            return {};
        }
        std::string message = pending_.substr(colon + 1, length);
        pending_.erase(0, colon + 1 + length + 1);
        return message;
    }

  private:
    void quickAck() const {
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }

    int fd_ = -1;
    std::string pending_;
};

bool hasEvent(const std::string& message, const char* type) {
    return message.find(std::string(R"("type":")") + type + "\"") != std::string::npos;
}

// Two baresip instances registered with a Kamailio of their own.
class BaresipCalls {
  public:
    ~BaresipCalls() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        kamailio_.stop();
        if (!root_.empty()) {
            std::filesystem::remove_all(root_);
        }
    }

    // "" once both are registered, otherwise what went wrong.
    std::string begin() {
        const std::string kamailio = testsupport::findKamailio();
        const std::string baresip = testsupport::findProgram("baresip");
        if (kamailio.empty() || baresip.empty()) {
            return "kamailio and baresip are installed by scripts/setup";
        }
        char pattern[] = "/tmp/zelvo-call-bench-XXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "";
        const std::string tone = root_ + "/tone.wav";
        mediatest::writeWavFile(tone, 8000, mediatest::sine(8000, sdkcall::kAliceTone, 8000, 30.0));
        kamailio_.routesCalls = true;
        if (!kamailio_.start(kamailio, root_, {{"alice", "pw-alice"}, {"bob", "pw-bob"}})) {
            return "kamailio did not start: " + kamailio_.output();
        }
        // Every port of both agents from one block checked free, outside
        // the range the system hands out to sockets bound to port 0.
        const uint16_t block = testsupport::freePortBlock(2 * kAgentPorts);
        if (block == 0) {
            return "no block of free ports for the agents";
        }
        for (size_t i = 0; i < 2; ++i) {
            const std::string user = i == 0 ? "alice" : "bob";
            const Ports ports(static_cast<uint16_t>(block + i * kAgentPorts));
            const std::string dir = root_ + "/" + user;
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/config") << configuration(tone, ports);
            std::ofstream(dir + "/accounts")
                << "<sip:" << user << "@" << proxy() << ">;auth_pass=pw-" << user
                << ";answermode=auto;audio_codecs=PCMU;regint=3600\n";
            pids_.push_back(
                testsupport::spawnLogged({baresip, "-4", "-f", dir}, dir + "/baresip.out"));
            const char* failure = pids_.back() <= 0 || !controls_[i].open(ports.control)
                                      ? "did not start"
                                  : !registered(controls_[i]) ? "did not register"
                                                              : nullptr;
            if (failure != nullptr) {
                std::ifstream log(dir + "/baresip.out");
                return user + "'s baresip " + failure + ": " +
                       std::string(std::istreambuf_iterator<char>(log), {});
            }
        }
        return {};
    }

    // One call from alice to bob: seconds to established with RTP both
    // ways; nothing when it failed.
    std::optional<double> call(CallSleeps& sleeps) {
        sleeps.start();
        const auto start = Clock::now();
        if (!controls_[0].command("dial", "sip:bob@" + proxy()) ||
            !awaitBoth({"CALL_ESTABLISHED", "CALL_RTPESTAB"})) {
            return std::nullopt;
        }
        const double seconds = secondsSince(start);
        sleeps.stop();
        if (!controls_[0].command("hangup") || !awaitBoth({"CALL_CLOSED", "CALL_CLOSED"})) {
            return std::nullopt;
        }
        return seconds;
    }

    // Both agents' processes and Kamailio's.
    std::vector<pid_t> processes() const {
        std::vector<pid_t> roots = pids_;
        roots.push_back(kamailio_.pid());
        return benchsupport::withDescendants(roots);
    }

  private:
    std::string proxy() const {
        return "127.0.0.1:" + std::to_string(kamailio_.port()) + ";transport=tcp";
    }

    // One agent's ports, from the first of its run of kAgentPorts: SIP over
    // UDP and TCP on the first, its other transports (TLS, WebSocket and
    // secure WebSocket) on the three after it, the control connection on
    // the fifth, and its RTP and RTCP ports from the seventh to the last.
    static constexpr uint16_t kAgentPorts = 16;
    struct Ports {
        explicit Ports(uint16_t first)
            : sip(first),
              control(first + 4),
              rtpFirst(first + 6),
              rtpLast(first + kAgentPorts - 1) {}
        uint16_t sip;
        uint16_t control;
        uint16_t rtpFirst;
        uint16_t rtpLast;
    };

    static std::string configuration(const std::string& tone, const Ports& ports) {
        const std::string control = std::to_string(ports.control);
        return "poll_method epoll\n"
               "sip_listen 127.0.0.1:" +
               std::to_string(ports.sip) +
               "\n"
               "net_interface 127.0.0.1\n"
               "rtp_ports " +
               std::to_string(ports.rtpFirst) + "-" + std::to_string(ports.rtpLast) +
               "\n"
               "audio_source aufile," +
               tone +
               "\n"
               // A player that plays into nothing: a bridge no source reads.
               "audio_player aubridge,played-" +
               control + "\naudio_alert aubridge,alert-" + control +
               "\n"
               "module_path /usr/lib/baresip/modules\n"
               "module g711.so\n"
               "module aufile.so\n"
               "module aubridge.so\n"
               "module_app account.so\n"
               "module_app menu.so\n"
               "module_app ctrl_tcp.so\n"
               "ctrl_tcp_listen 127.0.0.1:" +
               control + "\n";
    }

    // Asks for the registration's state until it reads OK (10 s at most).
    static bool registered(Control& control) {
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < limit) {
            if (!control.command("reginfo")) {
                return false;
            }
            // Its answer, past the events that come before it.
            std::string m;
            while (m.find(R"("response":true)") == std::string::npos) {
                m = control.next();
                pollfd p{control.fd(), POLLIN, 0};
                if (m.empty() && (::poll(&p, 1, 1000) <= 0 || !control.read())) {
                    return false;
                }
            }
            if (m.find("OK") != std::string::npos) {
                return true;
            }
            ::poll(nullptr, 0, 50);
        }
        return false;
    }

    // Reads both ends' events until each has had every one of `events`
    // (10 s at most).
    bool awaitBoth(const std::array<const char*, 2>& events) {
        std::array<std::array<bool, 2>, 2> seen{};
        const auto limit = Clock::now() + std::chrono::seconds(10);
        const auto done = [&] { return seen[0][0] && seen[0][1] && seen[1][0] && seen[1][1]; };
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
            std::array<pollfd, 2> p{pollfd{controls_[0].fd(), POLLIN, 0},
                                    pollfd{controls_[1].fd(), POLLIN, 0}};
            if (left.count() <= 0 || ::poll(p.data(), 2, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            for (size_t i = 0; i < 2; ++i) {
                if ((p[i].revents & POLLIN) == 0) {
                    continue;
                }
                if (!controls_[i].read()) {
                    return false;
                }
                for (std::string m = controls_[i].next(); !m.empty(); m = controls_[i].next()) {
                    for (size_t e = 0; e < 2; ++e) {
                        seen[i][e] = seen[i][e] || hasEvent(m, events[e]);
                    }
                }
            }
        }
        return true;
    }

    std::string root_;
    testsupport::KamailioRegistrar kamailio_;
    std::vector<pid_t> pids_;
    std::array<Control, 2> controls_;
};

// The direct run's median, for the relayed run's ratio (0: not run).
double directMedianMs = 0;

// Each side's times (ms), all and split by what came before the call (and
// the rest after it): the other side's call or its own.
struct Samples {
    std::vector<double> all;
    std::vector<double> afterOther;
    std::vector<double> afterOwn;
};

// What a run gathers for its figures.
struct RunFigures {
    Samples ourMs;
    Samples baresipMs;
    double ourSeconds = 0;  // in all
    double baresipSeconds = 0;
    // The host's hand-off between two threads (us), measured once a turn.
    std::vector<double> handOffs;
};

// Sets the run's counters; returns our median (ms).
double setCounters(benchmark::State& state, const RunFigures& f, const CallSleeps& ourSleeps,
                   const CallSleeps& baresipSleeps) {
    const double ourMedian = quantile(f.ourMs.all, 0.5);
    const double baresipMedian = quantile(f.baresipMs.all, 0.5);
    state.counters["ours_ms"] = ourMedian;
    state.counters["ours_p95_ms"] = quantile(f.ourMs.all, 0.95);
    // The means, as the figures were first given.
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_mean_ms"] = f.ourSeconds / n * 1000;
    state.counters["baresip_mean_ms"] = f.baresipSeconds / n * 1000;
    state.counters["baresip_ms"] = baresipMedian;
    state.counters["baresip_p95_ms"] = quantile(f.baresipMs.all, 0.95);
    state.counters["ratio_to_baresip"] = baresipMedian > 0 ? ourMedian / baresipMedian : 0;
    state.counters["ratio_of_means"] = f.baresipSeconds > 0 ? f.ourSeconds / f.baresipSeconds : 0;
    // The two groups by the call before, both rested alike: apart, they
    // would show what the order of the calls still changes.
    state.counters["ours_after_other_ms"] = quantile(f.ourMs.afterOther, 0.5);
    state.counters["baresip_after_other_ms"] = quantile(f.baresipMs.afterOther, 0.5);
    state.counters["ours_after_own_ms"] = quantile(f.ourMs.afterOwn, 0.5);
    state.counters["baresip_after_own_ms"] = quantile(f.baresipMs.afterOwn, 0.5);
    // What load can stretch: how often each side's threads slept a call,
    // and what one hand-off between two threads costs the host now.
    state.counters["ours_sleeps"] = quantile(ourSleeps.perCall, 0.5);
    state.counters["baresip_sleeps"] = quantile(baresipSleeps.perCall, 0.5);
    state.counters["host_handoff_us"] = quantile(f.handOffs, 0.5);
    return ourMedian;
}

void BM_CallSetUpBesideBaresip(benchmark::State& state) {
    const bool relayed = state.range(0) != 0;
    BaresipCalls baresip;
    const std::string error = baresip.begin();
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    OurCalls ours;
    if (!ours.begin(relayed)) {
        state.SkipWithError("the SDK stacks did not sign in");
        ours.end();
        return;
    }
    // Each side's processes, for its sleeps: ours are this one and what
    // it started but baresip's agents and Kamailio.
    CallSleeps baresipSleeps{baresip.processes()};
    CallSleeps ourSleeps{benchsupport::withDescendants({::getpid()})};
    std::erase_if(ourSleeps.processes, [&](pid_t pid) {
        return std::find(baresipSleeps.processes.begin(), baresipSleeps.processes.end(), pid) !=
               baresipSleeps.processes.end();
    });
    // A first call each, not counted: the first call's one-off work.
    ours.rest();
    const bool warm = ours.call(ourSleeps) && (ours.rest(), baresip.call(baresipSleeps));
    ours.road.forget();
    ourSleeps.perCall.clear();
    baresipSleeps.perCall.clear();
    RunFigures f;
    const Samples* previous = nullptr;
    const auto sample = [&](Samples& into, std::optional<double> seconds) {
        if (seconds) {
            into.all.push_back(*seconds * 1000);
            (previous == &into ? into.afterOwn : into.afterOther).push_back(*seconds * 1000);
        }
        previous = &into;
        return seconds;
    };
    unsigned handOffPair = 0;
    if (!warm || !benchsupport::alternateSelfTimedUntilFailure(
                     state,
                     [&] {
                         // Before the rest that precedes our call.
                         f.handOffs.push_back(
                             benchsupport::handOffMicros(kHandOffRoundTrips, handOffPair++));
                         ours.rest();
                         return sample(f.ourMs, ours.call(ourSleeps));
                     },
                     [&] {
                         ours.rest();
                         return sample(f.baresipMs, baresip.call(baresipSleeps));
                     },
                     f.ourSeconds, f.baresipSeconds)) {
        ours.end();
        state.SkipWithError("a call failed");
        return;
    }
    ours.end();
    const double ourMedian = setCounters(state, f, ourSleeps, baresipSleeps);
    // Ours to the first RTP received at both ends, as baresip's end point.
    state.counters["ours_rtp_both_ways_ms"] = ours.road.lastMedian("rtp-first-in");
    if (!relayed) {
        directMedianMs = ourMedian;
    } else if (directMedianMs > 0) {
        state.counters["relay_to_direct"] = ourMedian / directMedianMs;
    }
    ours.road.print(relayed ? "through the relay" : "direct");
}
BENCHMARK(BM_CallSetUpBesideBaresip)
    ->ArgName("relayed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

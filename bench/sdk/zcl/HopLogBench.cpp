// What one step of a call's road pays wherever it goes: a hand-off from one
// thread to another and one line of the SDK's log.
//
// A hop: a message posted to another thread's run loop and handled there,
// bounced between two threads kHops times (os::RunLoop::performSoon, and
// zcl::smx::event_queue posts between two machines on threads of their own,
// as the SDK's components talk), beside the bare hand-off the same two
// threads make through a mutex and a condition variable each. The machine
// hop runs with the log off (/0) and with it writing at the debug level as
// the call set-up benchmark runs it (/1), where each event's "firing event"
// line is part of the hop.
//
// A log line: zlog_status of a short record as the road writes them,
// beside the bare writing of the same line, formatted with snprintf: one
// write system call per line (/0, what a log flushed at every line costs),
// or appended to a stdio buffer written when full (/1, the floor of a
// line's cost). /2 is the same line written by four threads at once,
// beside four threads each writing the bare line per call into a file of
// its own: the time until all four have written theirs.
//
// Each figure is printed as a time per hop or line and as the ratio to the
// bare side's, the two sides taking turns (benchsupport::alternate).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/platform/os/Alternate.h"
#include "platform/os/RunLoop.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace {

constexpr int kHops = 200;
constexpr int kLines = 200;

// A folder of its own under the temporary one, removed at the end.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zelvo-hop-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The log configured into a temporary folder for as long as it lives.
class LogOn {
  public:
    explicit LogOn(int level) {
        if (!folder_.path().empty()) {
            zlog_configure((folder_.path() + "/").c_str(), "bench", ".log", level, 2,
                           64 * 1024 * 1024);
        }
    }
    ~LogOn() {
        if (!folder_.path().empty()) {
            zlog_cleanup();
        }
    }
    LogOn(const LogOn&) = delete;
    LogOn& operator=(const LogOn&) = delete;
    bool on() const { return !folder_.path().empty(); }
    const std::string& folder() const { return folder_.path(); }

  private:
    TempFolder folder_;
};

// The end of a bounce: set by the thread that handled the last hop.
class Finish {
  public:
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = false;
    }
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// ---- The bare hand-off ---------------------------------------------------

// Two threads, each waiting on its own condition variable for the count of
// hops left, passing it on less one.
class BarePair {
  public:
    BarePair() {
        for (int i = 0; i < 2; ++i) {
            threads_[i] = std::thread([this, i] { serve(i); });
        }
    }
    ~BarePair() {
        for (auto& box : boxes_) {
            std::lock_guard<std::mutex> lock(box.mutex);
            box.quit = true;
            box.cv.notify_one();
        }
        for (auto& t : threads_) {
            t.join();
        }
    }
    BarePair(const BarePair&) = delete;
    BarePair& operator=(const BarePair&) = delete;

    void bounce(int hops) {
        finish_.reset();
        give(0, hops);
        finish_.wait();
    }

  private:
    struct Box {
        std::mutex mutex;
        std::condition_variable cv;
        int left = -1;
        bool quit = false;
    };

    void give(int to, int left) {
        {
            std::lock_guard<std::mutex> lock(boxes_[to].mutex);
            boxes_[to].left = left;
        }
        boxes_[to].cv.notify_one();
    }

    void serve(int self) {
        Box& box = boxes_[self];
        for (;;) {
            int left = 0;
            {
                std::unique_lock<std::mutex> lock(box.mutex);
                box.cv.wait(lock, [&] { return box.left >= 0 || box.quit; });
                if (box.quit) {
                    return;
                }
                left = box.left;
                box.left = -1;
            }
            if (left <= 1) {
                finish_.set();
            } else {
                give(1 - self, left - 1);
            }
        }
    }

    Box boxes_[2];
    std::thread threads_[2];
    Finish finish_;
};

// ---- Run loops -------------------------------------------------------------

// Two threads running their run loops, bouncing a performSoon between them.
class LoopPair {
  public:
    LoopPair() {
        for (int i = 0; i < 2; ++i) {
            std::promise<os::RunLoop*> ready;
            auto loop = ready.get_future();
            threads_[i] = std::thread([&ready] {
                os::RunLoop& own = os::RunLoop::current();
                ready.set_value(&own);
                own.run();
            });
            loops_[i] = loop.get();
        }
    }
    ~LoopPair() {
        for (int i = 0; i < 2; ++i) {
            loops_[i]->stop();
            threads_[i].join();
        }
    }
    LoopPair(const LoopPair&) = delete;
    LoopPair& operator=(const LoopPair&) = delete;

    void bounce(int hops) {
        finish_.reset();
        pass(0, hops);
        finish_.wait();
    }

  private:
    void pass(int to, int left) {
        loops_[to]->performSoon([this, to, left] {
            if (left <= 1) {
                finish_.set();
            } else {
                pass(1 - to, left - 1);
            }
        });
    }

    os::RunLoop* loops_[2] = {nullptr, nullptr};
    std::thread threads_[2];
    Finish finish_;
};

// ---- Machines ----------------------------------------------------------------

struct ball : zcl::smx::event {
    static constexpr int id = 2;
    explicit ball(int left) : zcl::smx::event("bench", "bench", "ball"), left(left) {}
    int left;
};

struct court {
    zcl::smx::event_queue* other = nullptr;
    Finish* finish = nullptr;
};

struct playing : zcl::smx::state {
    using transitions = zcl::smx::transition_list<>;
    using handlers = zcl::smx::event_list<ball>;
    explicit playing(court* c) : zcl::smx::state("bench", "bench", "playing", c) {}
    void on_event(court* c, const ball& b) {
        if (b.left <= 1) {
            c->finish->set();
        } else {
            c->other->post(ball(b.left - 1));
        }
    }
};

using player = zcl::smx::state_machine_th<court, playing, zcl::smx::propagate_exception_proc,
                                          zcl::smx::ignore_unexpected_events>;

// Two machines on threads of their own posting a ball to each other.
class MachinePair {
  public:
    MachinePair() {
        for (int i = 0; i < 2; ++i) {
            courts_[i].other = &queues_[1 - i];
            courts_[i].finish = &finish_;
            players_[i] = std::make_unique<player>(queues_[i], &courts_[i]);
            players_[i]->start(1);
        }
    }
    ~MachinePair() {
        for (auto& p : players_) {
            p.reset();
        }
    }
    MachinePair(const MachinePair&) = delete;
    MachinePair& operator=(const MachinePair&) = delete;

    void bounce(int hops) {
        finish_.reset();
        queues_[0].post(ball(hops));
        finish_.wait();
    }

  private:
    zcl::smx::event_queue queues_[2];
    court courts_[2];
    std::unique_ptr<player> players_[2];
    Finish finish_;
};

template <class Pair>
void hopAgainstBare(benchmark::State& state, Pair& ours) {
    BarePair bare;
    double oursSeconds = 0;
    double bareSeconds = 0;
    benchsupport::alternate(
        state, [&] { ours.bounce(kHops); }, [&] { bare.bounce(kHops); }, oursSeconds, bareSeconds);
    benchsupport::reportAgainstBare(state, oursSeconds, bareSeconds,
                                    static_cast<double>(state.iterations()) * kHops, 1e6, "hop_us",
                                    "bare_hop_us");
}

void BM_RunLoopHop(benchmark::State& state) {
    LoopPair ours;
    hopAgainstBare(state, ours);
}
BENCHMARK(BM_RunLoopHop)->UseRealTime();

void BM_MachineHop(benchmark::State& state) {
    std::unique_ptr<LogOn> log;
    if (state.range(0) != 0) {
        log = std::make_unique<LogOn>(ZLOG_LEVEL_DEBUG);
        if (!log->on()) {
            state.SkipWithError("no folder for the log");
            return;
        }
    }
    MachinePair ours;
    hopAgainstBare(state, ours);
}
BENCHMARK(BM_MachineHop)->Arg(0)->Arg(1)->UseRealTime();

// ---- Log lines ------------------------------------------------------------------

constexpr const char* kFunction =
    "void zcl::smx::state_machine<S, I, E, U>::transit_to(const event&)";

// The bare line as the log lays it out, formatted with snprintf.
int bareLine(char* out, std::size_t size, int n) {
    return std::snprintf(out, size, "%s [I] [%s - %s - %s] firing event: %s %d\n", "00:00:00.000",
                         "st_session", "", "transit_to", "ev_invite_sent", n);
}

// One thread's bare writer: a file of its own written per line or through stdio.
class BareWriter {
  public:
    BareWriter(const std::string& path, bool buffered) : buffered_(buffered) {
        if (buffered_) {
            file_ = std::fopen(path.c_str(), "wb");
        } else {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        }
    }
    ~BareWriter() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    BareWriter(const BareWriter&) = delete;
    BareWriter& operator=(const BareWriter&) = delete;
    bool open() const { return file_ != nullptr || fd_ >= 0; }

    void lines(int count) {
        char line[256];
        for (int i = 0; i < count; ++i) {
            const int n = bareLine(line, sizeof line, i);
            if (buffered_) {
                std::fwrite(line, 1, static_cast<std::size_t>(n), file_);
            } else if (::write(fd_, line, static_cast<std::size_t>(n)) != n) {
                failed_ = true;
            }
        }
    }
    bool failed() const { return failed_; }

  private:
    bool buffered_;
    std::FILE* file_ = nullptr;
    int fd_ = -1;
    bool failed_ = false;
};

void ourLines(int count) {
    for (int i = 0; i < count; ++i) {
        zlog_status("st_session", kFunction, "firing event: %s %d", "ev_invite_sent", i);
    }
}

// Runs `work(thread)` on `threads` threads at once and waits for all.
void together(int threads, const std::function<void(int)>& work) {
    if (threads == 1) {
        work(0);
        return;
    }
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back(work, t);
    }
    for (auto& t : running) {
        t.join();
    }
}

void BM_LogLine(benchmark::State& state) {
    const bool buffered = state.range(0) == 1;
    const int threads = state.range(0) == 2 ? 4 : 1;
    LogOn log(ZLOG_LEVEL_DEBUG);
    if (!log.on()) {
        state.SkipWithError("no folder for the log");
        return;
    }
    std::vector<std::unique_ptr<BareWriter>> bare;
    for (int t = 0; t < threads; ++t) {
        bare.push_back(std::make_unique<BareWriter>(
            log.folder() + "/bare_" + std::to_string(t) + ".log", buffered));
        if (!bare.back()->open()) {
            state.SkipWithError("the bare file could not be opened");
            return;
        }
    }
    double oursSeconds = 0;
    double bareSeconds = 0;
    benchsupport::alternate(
        state, [&] { together(threads, [](int) { ourLines(kLines); }); },
        [&] {
            together(threads, [&](int t) { bare[static_cast<std::size_t>(t)]->lines(kLines); });
        },
        oursSeconds, bareSeconds);
    for (const auto& b : bare) {
        if (b->failed()) {
            state.SkipWithError("a bare write failed");
            return;
        }
    }
    benchsupport::reportAgainstBare(state, oursSeconds, bareSeconds,
                                    static_cast<double>(state.iterations()) * kLines * threads, 1e9,
                                    "line_ns", "bare_line_ns");
}
BENCHMARK(BM_LogLine)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace

// The program in a voice call as a user meets it: zelvo on a display
// server without a screen (Xvfb), against the network stand-in program,
// signed in by the token a first sign-in left, dialling a telephone number
// on the calls tab's dial pad, which the stand-in's gateway answers with a
// long prompt. Two figures, each beside the same program's own figure
// before the call, read in the same run:
//
// - BM_VoiceCallMemory: with 10,000 people in the address book, the
//   resident size once the signed-in window has settled, then once the
//   call has connected and the resident size has settled again, in MB, and
//   the call's beside the idle one as a ratio. The microphone is a file
//   of 2 s, of the 15 s scripts/run --two gives each window without a sound
//   server, and of the ten minutes it gave before: a file device holds its
//   whole file's sound in memory for the program's life (19 MB for ten
//   minutes at 16 kHz), which a microphone does not.
// - BM_WakeupsAfterCalls: the wake-ups of the program's threads (their
//   context switches, /proc) and their time on a processor over 10 s of the idle
//   window, from 6 s after the voice sign-in (before any call) and from 6 s
//   after the last of kCalls calls each ended with End Call; the threads it runs before and after;
//   after beside before as a ratio. Whatever a call started and left running shows here.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/app/main/ProgramBench.h"
#include "platform/media/Wav.h"
#include "platform/os/Files.h"
#include "tests/app/main/XInput.h"

namespace {

constexpr int kPeople = 10000;
// The display server's screen is 640 x 480: the window is drawn at scale 1
// so that every point tapped lies on it.
constexpr int kScale = 1;
constexpr int kCalls = 10;
// A number no user owns: the gateway answers it.
constexpr const char* kNumber = "5551234567";
constexpr int kIdleSeconds = 10;
constexpr int kSettleSeconds = 6;

// The bench's own folder: made at the first use, taken away at the end of
// the program.
const std::string& benchFolder() {
    static const struct Folder {
        std::string path;
        Folder() {
            char pattern[] = "/tmp/zelvo-call-bench-XXXXXX";
            path = ::mkdtemp(pattern) ? pattern : "";
        }
        ~Folder() {
            if (!path.empty()) {
                std::system(("rm -rf '" + path + "'").c_str());
            }
        }
    } folder;
    return folder.path;
}

// A file of `seconds` of a tone at `rate` in the bench's folder: the
// gateway's prompt (longer than any call here lasts) and the program's
// microphone.
std::string toneFile(const std::string& name, double frequency, int seconds, int rate = 8000) {
    const std::string file = os::joinPath(benchFolder(), name);
    media::WavWriter writer;
    if (benchFolder().empty() || !writer.open(file, rate, 1)) {
        return std::string();
    }
    std::vector<int16_t> tone(static_cast<size_t>(rate) * static_cast<size_t>(seconds));
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * frequency * double(i) / rate));
    }
    (void)writer.write(tone.data(), tone.size());
    return file;
}

// The relay's token in a file readable by its owner alone (as the stand-in
// wants it).
std::string relayTokenFile() {
    const std::string file = os::joinPath(benchFolder(), "relay-token");
    return os::writeFileAtomically(file, "call-bench\n") ? file : "";
}

programbench::Setting& setting() {
    static programbench::Setting s(
        {}, {"--phone-calling", "on", "--voice-balance", "alice:500.00", "--gateway-prompt",
             toneFile("prompt.wav", 500, 300), "--relay-token-file", relayTokenFile()});
    return s;
}

// Points of the window at scale 1 (the window tests'), scaled.
struct Point {
    int x;
    int y;
};
constexpr Point kCallsTab{200, 455};
constexpr Point kDialCallButton{215, 398};
constexpr Point kEndCallButton{160, 440};
Point key(char digit) {
    const int index = digit == '0' ? 10 : digit - '1';
    return {53 + 107 * (index % 3), 156 + 61 * (index / 3)};
}
// The in-call screen's first row below its header (the name and the
// running time, which changes every second).
constexpr int kBelowCallHeader = 120;
bool tapped(uitest::XInput& window, Point p, int fromRow = 0) {
    return programbench::tapped(window, p.x * kScale, p.y * kScale, fromRow * kScale);
}

// What the program has logged so far has `text` `count` times.
bool logged(const std::string& home, const std::string& text, size_t count = 1) {
    const std::string log = os::readFile(home + ".log").value_or("");
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++n;
    }
    return n >= count;
}

// The program at `home`, its window and its calls.
struct Running {
    std::string home;
    std::unique_ptr<testsupport::ChildProcess> program;
    std::unique_ptr<uitest::XInput> window;
    int callsPlaced = 0;

    // The window has settled on the calls tab after the voice sign-in.
    bool onCallsTab() {
        return programbench::eventually(
                   [&] { return logged(home, "Media Controller login complete"); }) &&
               tapped(*window, kCallsTab);
    }
    // Dials the number and waits until the call has connected.
    bool callConnected() {
        for (const char digit : std::string(kNumber)) {
            if (!tapped(*window, key(digit))) {
                return false;
            }
        }
        ++callsPlaced;
        return tapped(*window, kDialCallButton) && programbench::eventually([&] {
                   return logged(home, "mediaCallConnected got called", callsPlaced);
               });
    }
    // Ends the call with End Call (once: a tap after the screen has gone
    // would land on the tab bar) and waits until it has ended.
    bool callEnded() {
        return tapped(*window, kEndCallButton, kBelowCallHeader) && programbench::eventually([&] {
                   return logged(home, "mediaCallEnded got called", callsPlaced);
               }) &&
               !uitest::settled(*window).empty();
    }
};

// The microphone: a file of `seconds` at 16 kHz.
std::string microphone(int seconds) {
    return toneFile("microphone-" + std::to_string(seconds) + ".wav", 700, seconds, 16000);
}

std::optional<Running> start(int people, int number, int microphoneSeconds, std::string* error) {
    programbench::Setting& s = setting();
    Running r;
    r.home = s.home(number, programbench::addressBook(people));
    if (r.home.empty()) {
        *error = "the data root could not be made";
        return std::nullopt;
    }
    r.program =
        programbench::startProgram(s, r.home, kScale,
                                   {"--sip-tls", s.sipTlsPort, "--relay", s.relayPort,
                                    "--audio-input", "file:" + microphone(microphoneSeconds),
                                    "--audio-output", "file:" + r.home + "-speaker.wav"});
    r.window = std::make_unique<uitest::XInput>(s.display.name());
    if (!programbench::eventually(
            [&] { return r.window->findWindow(320 * kScale, 480 * kScale); }) ||
        !programbench::steady([&] { return r.window->capture(); })) {
        *error = "the window did not settle";
        return std::nullopt;
    }
    return r;
}

// The resident size once it holds within a MB.
std::optional<programbench::Resident> settledResident(pid_t pid) {
    if (!programbench::steady([&] { return programbench::residentOf(pid).total / 1024; })) {
        return std::nullopt;
    }
    return programbench::residentOf(pid);
}

void BM_VoiceCallMemory(benchmark::State& state) {
    if (!setting().error.empty()) {
        state.SkipWithError(setting().error.c_str());
        return;
    }
    programbench::Resident idle{}, call{};
    // Each run a data root of its own, over every microphone length: a root
    // used before opens on the tab its last run left.
    static int number = 0;
    for (auto _ : state) {
        std::string error;
        auto r = start(kPeople, number++, static_cast<int>(state.range(0)), &error);
        if (!r) {
            state.SkipWithError(error.c_str());
            return;
        }
        const pid_t pid = r->program->pid();
        const auto before = r->onCallsTab() ? settledResident(pid) : std::nullopt;
        const auto during = before && r->callConnected() ? settledResident(pid) : std::nullopt;
        if (!before || !during) {
            state.SkipWithError("the call did not connect, or its memory did not settle");
            return;
        }
        // Ended, so that the gateway's lines for the caller are free for the next run.
        if (!r->callEnded()) {
            state.SkipWithError("the call did not end");
            return;
        }
        r->program->stop();
        idle.total += before->total;
        idle.own += before->own;
        call.total += during->total;
        call.own += during->own;
    }
    const double runs = double(state.iterations()) * 1024;
    state.counters["MB_idle_10000"] = idle.total / runs;
    state.counters["MB_voice_call_10000"] = call.total / runs;
    state.counters["own_MB_idle"] = idle.own / runs;
    state.counters["own_MB_voice_call"] = call.own / runs;
    state.counters["ratio"] = double(call.total) / double(idle.total);
}
// The microphone's seconds.
BENCHMARK(BM_VoiceCallMemory)->Arg(2)->Arg(15)->Arg(600)->Iterations(2)->Unit(benchmark::kSecond);

// The program's threads, their context switches so far and their time on
// a processor in ns.
struct Activity {
    long threads = 0;
    long switches = 0;
    long long runNs = 0;
};

Activity activityOf(pid_t pid) {
    Activity a;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(folder.c_str());
    while (tasks) {
        const dirent* e = ::readdir(tasks);
        if (!e) {
            break;
        }
        if (e->d_name[0] == '.') {
            continue;
        }
        ++a.threads;
        const std::string task = folder + "/" + e->d_name;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                a.switches += std::atol(line.c_str() + line.find(':') + 1);
            }
        }
        long long ns = 0;
        if (std::ifstream(task + "/schedstat") >> ns) {
            a.runNs += ns;
        }
    }
    if (tasks) {
        ::closedir(tasks);
    }
    return a;
}

// The activity of kIdleSeconds of the idle window, once what the last
// step started for a while has run: the start's loads, or the call log's
// second refresh a few seconds after a call's end.
Activity idleActivity(pid_t pid) {
    ::poll(nullptr, 0, kSettleSeconds * 1000);
    const Activity from = activityOf(pid);
    ::poll(nullptr, 0, kIdleSeconds * 1000);
    const Activity to = activityOf(pid);
    return {to.threads, to.switches - from.switches, to.runNs - from.runNs};
}

void BM_WakeupsAfterCalls(benchmark::State& state) {
    if (!setting().error.empty()) {
        state.SkipWithError(setting().error.c_str());
        return;
    }
    Activity before{}, after{};
    int number = 100;
    for (auto _ : state) {
        std::string error;
        auto r = start(0, number++, 2, &error);
        if (!r || !r->onCallsTab()) {
            state.SkipWithError(r ? "no voice sign-in" : error.c_str());
            return;
        }
        const pid_t pid = r->program->pid();
        const Activity first = idleActivity(pid);
        for (int i = 0; i < kCalls; ++i) {
            if (!r->callConnected() || !r->callEnded()) {
                state.SkipWithError("a call did not connect or end");
                return;
            }
        }
        const Activity then = idleActivity(pid);
        r->program->stop();
        before.threads += first.threads;
        before.switches += first.switches;
        before.runNs += first.runNs;
        after.threads += then.threads;
        after.switches += then.switches;
        after.runNs += then.runNs;
    }
    const double runs = double(state.iterations());
    state.counters["wakeups_per_s_before"] = before.switches / runs / kIdleSeconds;
    state.counters["wakeups_per_s_after"] = after.switches / runs / kIdleSeconds;
    state.counters["cpu_percent_before"] = 100.0 * before.runNs / 1e9 / runs / kIdleSeconds;
    state.counters["cpu_percent_after"] = 100.0 * after.runNs / 1e9 / runs / kIdleSeconds;
    state.counters["threads_before"] = before.threads / runs;
    state.counters["threads_after"] = after.threads / runs;
    state.counters["ratio"] =
        double(after.switches) / double(before.switches > 0 ? before.switches : 1);
}
BENCHMARK(BM_WakeupsAfterCalls)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

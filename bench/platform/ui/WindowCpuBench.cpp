// The processor time the desktop window costs as a user meets it: a list
// screen (a bar, nine rows of text) at scale 2 in the window host on a
// display server without a screen (Xvfb), the main loop running in real
// time, in four states: idle, the keyboard up and waiting, a large spinner
// turning over the list, and "Connecting…" (a small spinner beside its
// label under the bar). Each figure is the process's share of one core
// (user and system time over wall time, in per cent) over 5 s; beside it,
// in turns, the same screen with the whole of it drawn at every step of a
// spinner's wheel (what each step cost when every change had the whole
// screen drawn), and the ratio of the two. A run in which the reference
// draws nothing, or a spinner does not turn, measured nothing and fails.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "platform/ui/sdl/WindowHost.h"
#include "tests/platform/ui/sdl/XDisplay.h"

namespace {

using namespace ui;

constexpr auto kMeasured = std::chrono::seconds(5);
constexpr auto kSettle = std::chrono::milliseconds(600);
constexpr auto kSlice = std::chrono::milliseconds(250);
constexpr auto kWheelStep = std::chrono::milliseconds(83);

enum class State { Idle, KeyboardUp, Spinner, Connecting };

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The display server and the window, made once for every run.
struct Setting {
    Setting() {
        if (!uitest::XDisplay::available()) {
            error = "Xvfb is not installed";
            return;
        }
        if (!display.start()) {
            error = display.error();
            return;
        }
        Application::sharedApplication().reset();
        host = std::make_unique<WindowHost>(WindowHost::Options{2, "bench"});
        if (!host->isOpen()) {
            error = host->error();
            return;
        }
        host->start();
    }
    uitest::XDisplay display;
    std::unique_ptr<WindowHost> host;
    std::string error;
};

Setting& setting() {
    static Setting s;
    return s;
}

// The list screen in `state`, on screen until it is let go.
struct Screen {
    explicit Screen(State state) {
        auto root = std::make_shared<View>(Rect(0, 0, 320, 460));
        root->setBackgroundColor(Color::whiteColor());
        auto bar = std::make_shared<Label>(Rect(0, 0, 320, 44));
        bar->setBackgroundColor(Color::colorWithRed(0.3, 0.4, 0.6));
        bar->setTextColor(Color::whiteColor());
        bar->setTextAlignment(TextAlignment::Center);
        bar->setText("Contacts");
        root->addSubview(bar);
        for (int i = 0; i < 9; ++i) {
            auto row = std::make_shared<Label>(Rect(10, 80 + i * 44, 300, 43));
            row->setText("Somebody with a longer name " + std::to_string(i + 1));
            root->addSubview(row);
        }
        if (state == State::KeyboardUp) {
            field = std::make_shared<TextField>(Rect(10, 48, 300, 30));
            field->setBorderStyle(TextBorderStyle::RoundedRect);
            root->addSubview(field);
        } else if (state == State::Spinner) {
            spinner =
                std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::WhiteLarge);
            spinner->setFrame(Rect(141, 211, 37, 37));
            spinner->setBackgroundColor(Color::colorWithWhite(0, 0.6));
        } else if (state == State::Connecting) {
            spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::Gray);
            spinner->setFrame(Rect(42, 52, 15, 17));
            auto label = std::make_shared<Label>(Rect(60, 44, 260, 33));
            label->setText("Connecting\u2026");
            root->addSubview(label);
        }
        if (spinner) {
            root->addSubview(spinner);
            spinner->startAnimating();
        }
        window = std::make_shared<Window>(Rect(0, 20, 320, 460));
        window->addSubview(root);
        window->makeKeyAndVisible();
        if (field) {
            field->becomeFirstResponder();
        }
    }
    ~Screen() {
        if (field) {
            field->resignFirstResponder();
        }
        window->setHidden(true);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<TextField> field;
    std::shared_ptr<ActivityIndicatorView> spinner;
};

// The share of a core the process took over kMeasured with the screen in
// `state`; with `wholeAtEachStep`, the whole screen drawn at each step of a
// wheel. Nothing when it measured nothing.
std::optional<double> share(State state, bool wholeAtEachStep, std::string* error) {
    Setting& s = setting();
    auto& loop = os::RunLoop::main();
    Screen screen(state);
    os::TimerHandle whole;
    if (wholeAtEachStep) {
        whole = loop.makeTimerAfter(kWheelStep, kWheelStep, [&s] { s.host->redraw(); });
    }
    loop.runFor(kSettle);  // the first picture, the keyboard sliding in
    if (state == State::KeyboardUp && !Keyboard::shared().isVisible()) {
        *error = "the keyboard did not come up";
        return std::nullopt;
    }
    const int frames = s.host->framesDrawn();
    // A wheel's step is looked at every quarter second (three steps).
    int turns = 0;
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!screen.spinner) {
        loop.runFor(kMeasured);  // one wait: nothing to look at on the way
    }
    for (int slice = 0; screen.spinner && slice < kMeasured / kSlice; ++slice) {
        const int step = screen.spinner->step();
        loop.runFor(kSlice);
        turns += screen.spinner->step() != step ? 1 : 0;
    }
    const double used = cpuSeconds() - cpu;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wholeAtEachStep && s.host->framesDrawn() == frames) {
        *error = "the whole screen was never drawn";
        return std::nullopt;
    }
    if (screen.spinner && (turns == 0 || s.host->framesDrawn() == frames)) {
        *error = "the spinner did not turn";
        return std::nullopt;
    }
    return 100 * used / wall;
}

void measure(benchmark::State& state, State screenState, double goalPercent) {
    if (!setting().error.empty()) {
        state.SkipWithError(setting().error.c_str());
        return;
    }
    double figure = 0, reference = 0;
    int64_t turn = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool figureTurn = (side == 0) == (turn % 2 == 0);
            std::string error;
            const auto percent = share(screenState, !figureTurn, &error);
            if (!percent) {
                state.SkipWithError(error.c_str());
                return;
            }
            (figureTurn ? figure : reference) += *percent;
        }
        ++turn;
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["cpu_percent"] = figure / rounds;
    state.counters["whole_at_each_step_percent"] = reference / rounds;
    state.counters["ratio"] = reference > 0 ? figure / reference : 0;
    state.counters["goal_percent"] = goalPercent;
}

void BM_Idle(benchmark::State& state) {
    measure(state, State::Idle, 0.1);
}
void BM_KeyboardUp(benchmark::State& state) {
    measure(state, State::KeyboardUp, 0.1);
}
void BM_Spinner(benchmark::State& state) {
    measure(state, State::Spinner, 2);
}
void BM_Connecting(benchmark::State& state) {
    measure(state, State::Connecting, 2);
}
BENCHMARK(BM_Idle)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_KeyboardUp)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_Spinner)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_Connecting)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

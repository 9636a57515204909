// The memory of the program as a user meets it: zelvo on a display server
// without a screen (Xvfb), against the network stand-in program, signed in
// by the token a first sign-in left, once with 10,000 people in its
// address book and once with none, the two started in turn. Each figure is
// read from the kernel once the window's picture and the resident size
// have settled: the resident size, its part that no other process shares
// (the heap, the stores' caches, the window's pictures), the part that is
// mapped pages of the shared libraries, and the highest resident size the
// run reached (the first import of the address book included), in MB; the
// people's run beside the empty one as a ratio.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "bench/app/main/ProgramBench.h"
#include "platform/os/Files.h"
#include "tests/app/main/XInput.h"

namespace {

constexpr int kPeople = 10000;
constexpr int kScale = 2;

using programbench::Resident;
using programbench::residentOf;

programbench::Setting& setting() {
    static programbench::Setting s;
    return s;
}

// One run of the program with `people` in its address book: its figures once settled.
std::optional<Resident> run(int people, int number, std::string* error) {
    programbench::Setting& s = setting();
    const std::string home = s.home(number, programbench::addressBook(people));
    if (home.empty()) {
        *error = "the data root could not be made";
        return std::nullopt;
    }
    const auto program = programbench::startProgram(s, home, kScale);
    uitest::XInput window(s.display.name());
    const pid_t pid = program->pid();
    if (!programbench::eventually([&] { return window.findWindow(320 * kScale, 480 * kScale); }) ||
        !programbench::steady([&] { return window.capture(); }) ||
        !programbench::steady([&] { return residentOf(pid).total / 256; })) {  // within a MB
        *error = "the window did not settle";
        return std::nullopt;
    }
    const Resident r = residentOf(pid);
    program->stop();
    const long stored = programbench::contactsIn(os::joinPath(home, "Documents/zelvo-alice.db"));
    if (stored < people) {
        *error = "only " + std::to_string(stored) + " contacts in the store";
        return std::nullopt;
    }
    return r;
}

void BM_SignedInProgram(benchmark::State& state) {
    if (!setting().error.empty()) {
        state.SkipWithError(setting().error.c_str());
        return;
    }
    Resident with{}, without{};
    int number = 0;
    for (auto _ : state) {
        for (const int people : {0, kPeople}) {  // in turn
            std::string error;
            const auto r = run(people, number++, &error);
            if (!r) {
                state.SkipWithError(error.c_str());
                return;
            }
            Resident& into = people ? with : without;
            into.total += r->total;
            into.own += r->own;
            into.library += r->library;
            into.peak += r->peak;
        }
    }
    const double runs = double(state.iterations()) * 1024;
    state.counters["MB_10000"] = with.total / runs;
    state.counters["MB_none"] = without.total / runs;
    state.counters["own_MB_10000"] = with.own / runs;
    state.counters["own_MB_none"] = without.own / runs;
    state.counters["library_MB_10000"] = with.library / runs;
    state.counters["peak_MB_10000"] = with.peak / runs;
    state.counters["peak_MB_none"] = without.peak / runs;
    state.counters["ratio"] = double(with.total) / double(without.total);
}
BENCHMARK(BM_SignedInProgram)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

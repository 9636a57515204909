#pragma once
// How often the threads of some processes went to sleep: each voluntary
// context switch of a thread (it waited for a lock, a queue, a socket or a
// timer, and was woken again) is one. On a loaded machine every wake-up may
// land on a core that another program holds and wait there for its turn,
// so the count of a piece of work is what load can stretch it by.
//
// Read from /proc at the moment of the call, for every thread living then:
// a thread that ends between two reads takes its count with it, one that
// starts brings all of its own. Reading costs some microseconds a thread;
// do it outside what is timed.
//
//   const auto mine = benchsupport::withDescendants({::getpid()});
//   const long before = benchsupport::sleepsOf(mine);
//   work();
//   const long sleeps = benchsupport::sleepsOf(mine) - before;
//
// Threads: any; nothing is kept between calls.

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace benchsupport {

// `roots` and every process descended from them now (a child's children
// included), each once; a root that has ended is left out.
inline std::vector<pid_t> withDescendants(std::vector<pid_t> roots) {
    std::vector<pid_t> all;
    while (!roots.empty()) {
        const pid_t pid = roots.back();
        roots.pop_back();
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code error;
        if (std::find(all.begin(), all.end(), pid) != all.end() ||
            !std::filesystem::is_directory(tasks, error)) {
            continue;  // listed already (a root under another), or ended
        }
        all.push_back(pid);
        // Each thread lists the children it started.
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child = 0; children >> child;) {
                roots.push_back(child);
            }
        }
    }
    return all;
}

// The voluntary context switches of every thread of `processes` so far.
inline long sleepsOf(const std::vector<pid_t>& processes) {
    static const std::string key = "voluntary_ctxt_switches:";
    long sum = 0;
    for (const pid_t pid : processes) {
        std::error_code error;
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind(key, 0) == 0) {
                    sum += std::stol(line.substr(key.size()));
                    break;
                }
            }
        }
    }
    return sum;
}

}  // namespace benchsupport

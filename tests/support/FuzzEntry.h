#pragma once
// What a libFuzzer entry point prepares once per process: a fresh data root
// (removed at exit), so preferences are never read from the user's, and,
// when asked, standard output to /dev/null (for libraries that print).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/Files.h"

namespace testsupport {

inline void prepareFuzzProcess(bool quietStdout) {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    static std::string root = os::makeTemporaryDirectory("zelvo-fuzz");
    os::setDataRoot(root);
    std::atexit([] { os::removeTree(root); });
    if (quietStdout && std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
}

}  // namespace testsupport

#include "tests/support/ThreadWaits.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

int BlockedWait::timeoutMs(size_t index) const {
    if (index >= arguments.size()) {
        return 0;
    }
    return static_cast<int>(static_cast<uint32_t>(arguments[index] & 0xffffffffu));
}

std::vector<BlockedWait> blockedWaits(long call) {
    std::vector<BlockedWait> waits;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return waits;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // "NUMBER ARG1 ... ARG6 SP PC" for a blocked thread, "running" or
        // "-1 SP PC" otherwise.
        std::ifstream file(std::string("/proc/self/task/") + entry->d_name + "/syscall");
        std::string line;
        if (!std::getline(file, line)) {
            continue;
        }
        std::istringstream fields(line);
        std::string number;
        if (!(fields >> number) || number == "running" ||
            std::strtol(number.c_str(), nullptr, 10) != call) {
            continue;
        }
        BlockedWait wait;
        wait.thread = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        std::string argument;
        for (int i = 0; i < 6 && fields >> argument; ++i) {
            wait.arguments.push_back(std::strtoull(argument.c_str(), nullptr, 16));
        }
        waits.push_back(std::move(wait));
    }
    closedir(tasks);
    return waits;
}

}  // namespace testsupport

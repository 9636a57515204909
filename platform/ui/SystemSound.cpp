#include "platform/ui/SystemSound.h"

#include <map>
#include <mutex>

#include "platform/os/Files.h"
#include "platform/os/RunLoop.h"

namespace ui {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<SystemSoundID, std::string> paths;
    std::map<SystemSoundID, std::function<void(SystemSoundID)>> completions;
    SystemSoundID next = 1;
    std::function<void(SystemSoundID, const std::string&)> player;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

}  // namespace

SystemSoundID SystemSound::createSystemSoundID(const std::string& path) {
    if (path.empty() || !os::fileExists(path)) {
        return 0;
    }
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.next == SystemSoundIDVibrate) {
        ++r.next;
    }
    const SystemSoundID id = r.next++;
    r.paths[id] = path;
    return id;
}

void SystemSound::disposeSystemSoundID(SystemSoundID id) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.paths.erase(id);
    r.completions.erase(id);
}

void SystemSound::addSystemSoundCompletion(SystemSoundID id,
                                           std::function<void(SystemSoundID)> completion) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.completions[id] = std::move(completion);
}

void SystemSound::removeSystemSoundCompletion(SystemSoundID id) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.completions.erase(id);
}

void SystemSound::playbackFinished(SystemSoundID id) {
    // Looked up when it runs: a sound disposed of meanwhile completes nothing.
    os::RunLoop::main().performSoon([id] {
        auto& r = registry();
        std::function<void(SystemSoundID)> completion;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            auto it = r.completions.find(id);
            if (it == r.completions.end()) {
                return;
            }
            completion = it->second;
        }
        completion(id);
    });
}

std::string SystemSound::pathForSystemSoundID(SystemSoundID id) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.paths.find(id);
    return it == r.paths.end() ? std::string() : it->second;
}

bool SystemSound::playSystemSound(SystemSoundID id) {
    auto& r = registry();
    std::function<void(SystemSoundID, const std::string&)> player;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (id != SystemSoundIDVibrate) {
            auto it = r.paths.find(id);
            if (it == r.paths.end()) {
                return false;
            }
            path = it->second;
        }
        player = r.player;
    }
    if (!player) {
        return false;
    }
    player(id, path);
    return true;
}

void SystemSound::setPlayer(std::function<void(SystemSoundID, const std::string&)> player) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.player = std::move(player);
}

bool SystemSound::hasPlayer() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return static_cast<bool>(r.player);
}

}  // namespace ui

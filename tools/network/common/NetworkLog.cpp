#include "tools/network/common/NetworkLog.h"

#include <ctime>

#include "app/webservices/ZMSessionLogger.h"

namespace network {

NetworkLog::NetworkLog(std::FILE* out) : out_(out ? out : stderr) {}

std::string NetworkLog::maskedTarget(std::string_view target) {
    std::string masked = ZMSessionLogger::maskedURL(std::string(target));
    // The session log's masking leaves "password" to its body patterns.
    const std::string name = "password=";
    for (size_t at = masked.find(name); at != std::string::npos; at = masked.find(name, at)) {
        if (at == 0 || masked[at - 1] == '?' || masked[at - 1] == '&') {
            const size_t start = at + name.size();
            const size_t end = std::min(masked.find('&', start), masked.size());
            masked.replace(start, end - start, kZMSessionLogMask);
        }
        at += name.size();
    }
    return masked;
}

void NetworkLog::request(std::string_view service, std::string_view method, std::string_view target,
                         int status) {
    line(std::string(service) + " " + std::string(method) + " " + maskedTarget(target) + " " +
         std::to_string(status));
}

void NetworkLog::note(std::string_view service, std::string_view text) {
    line(std::string(service) + " " + std::string(text));
}

void NetworkLog::line(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(out_, "%s %s\n", stamp, text.c_str());
    std::fflush(out_);
}

}  // namespace network

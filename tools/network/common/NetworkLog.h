#pragma once
// The stand-in's log: one line per request served and per note of a
// service, to standard error (or a file). It is given no secrets: query
// values that authenticate (crumbs, session ids, tokens, passwords) are
// masked before they reach it, and no header or body is written.
//
// Threads: any thread; each line is written whole.

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace network {

class NetworkLog {
  public:
    // Writes to `out` (standard error when null); the log does not close it.
    explicit NetworkLog(std::FILE* out = nullptr);

    // "<service> <method> <path>[?<masked query>] <status>"
    void request(std::string_view service, std::string_view method, std::string_view target,
                 int status);
    void note(std::string_view service, std::string_view text);

    // A request target (path and query) with the values of "c", "sid",
    // "token", "passwd" and "password" masked.
    static std::string maskedTarget(std::string_view target);

  private:
    void line(const std::string& text);
    std::mutex mutex_;
    std::FILE* out_;
};

}  // namespace network

#pragma once
// The network stand-in program: reads its command line, prepares the state
// folder, its certificate and its users, starts every registered service
// and prints where each listens, then runs until it is asked to stop.
//
//   zelvo-network --state DIR [--users FILE] [--user ID:PASSWORD]...
//                 [the services' own options, such as --web-port N]
//
// Standard output gets "certificate <path of certificate.pem>", one line
// per endpoint ("web https://127.0.0.1:<port>") and then "ready"; the log
// goes to standard error. The state folder is held (a lock file in it)
// from the start to the stop: a second program on the same folder refuses
// to start.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/network/common/NetworkService.h"

namespace network {

class NetworkProgram {
  public:
    NetworkProgram();
    ~NetworkProgram();

    // Everything up to "ready"; false with `error` set (the usage when the
    // command line is wrong).
    [[nodiscard]] bool start(const std::vector<std::string>& arguments, std::FILE* out,
                             std::string* error);
    // Stops the services, the last started first.
    void stop();

    static std::string usage();

  private:
    // An option of the program's own: its name (without the leading "--"),
    // its value's name and help for the usage, and what takes its value
    // in (false with `error` set when it cannot).
    struct Option {
        const char* name;
        const char* value;
        const char* help;
        bool (NetworkProgram::*read)(const NetworkOptions& options, std::string* error);
    };
    static const Option kOptions[];

    // --state: the folder named, made and held.
    [[nodiscard]] bool takeStateFolder(const NetworkOptions& options, std::string* error);
    // --users: the users of the file, when one is named.
    [[nodiscard]] bool readUsersFile(const NetworkOptions& options, std::string* error);
    // --user: each user given.
    [[nodiscard]] bool readUsers(const NetworkOptions& options, std::string* error);
    void releaseStateLock();

    NetworkLog log_;
    int stateLock_ = -1;
    std::unique_ptr<NetworkCertificate> certificate_;
    NetworkContext context_;
    std::vector<std::unique_ptr<NetworkService>> services_;
};

}  // namespace network

#include "tools/network/NetworkProgram.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "platform/os/Files.h"
#include "tools/network/NetworkServices.h"
#include "tools/network/common/NetworkDescriptors.h"

namespace network {

NetworkProgram::NetworkProgram() = default;

NetworkProgram::~NetworkProgram() {
    stop();
}

namespace {

// A line of the usage: the option, its value's name and its help.
std::string optionLine(const std::string& name, const std::string& value, const std::string& help) {
    std::string option = "  --" + name + (value.empty() ? "" : " " + value);
    option.resize(std::max<size_t>(option.size() + 1, 23), ' ');
    return option + help + "\n";
}

}  // namespace

// The program's own options, beside the services' (NetworkServices.h), in
// the order the usage lists them and the program reads them. --help has
// no reader: main.cpp answers it before the program starts.
const NetworkProgram::Option NetworkProgram::kOptions[] = {
    {"state", "DIR", "the folder that keeps the state across restarts",
     &NetworkProgram::takeStateFolder},
    {"users", "FILE", "users, one \"ID PASSWORD\" a line", &NetworkProgram::readUsersFile},
    {"user", "ID:PASSWORD", "a user (visible in the process list: prefer --users)",
     &NetworkProgram::readUsers},
    {"help", "", "this text", nullptr},
};

std::string NetworkProgram::usage() {
    std::string text =
        "usage: zelvo-network --state DIR [--users FILE] [--user ID:PASSWORD]... [options]\n";
    for (const Option& option : kOptions) {
        text += optionLine(option.name, option.value, option.help);
    }
    for (const auto& service : networkServices()) {
        for (const auto& [name, help] : service.options) {
            text += optionLine(name, "VALUE", help);
        }
    }
    return text;
}

bool NetworkProgram::takeStateFolder(const NetworkOptions& options, std::string* error) {
    context_.stateFolder = options.value("state");
    if (context_.stateFolder.empty()) {
        *error = "--state names no folder\n" + usage();
        return false;
    }
    if (!os::ensureDirectory(context_.stateFolder)) {
        *error = "cannot make " + context_.stateFolder;
        return false;
    }
    // One stand-in per state folder: a second would write the same files.
    const std::string lock = os::joinPath(context_.stateFolder, "lock");
    stateLock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (stateLock_ < 0 || ::flock(stateLock_, LOCK_EX | LOCK_NB) != 0) {
        *error = stateLock_ < 0
                     ? "cannot open " + lock
                     : "another zelvo-network keeps its state in " + context_.stateFolder;
        releaseStateLock();
        return false;
    }
    return true;
}

bool NetworkProgram::readUsersFile(const NetworkOptions& options, std::string* error) {
    if (!options.has("users")) {
        return true;
    }
    const std::string path = options.value("users");
    const auto text = os::readFile(path);
    std::string why;
    if (!text || !parseNetworkUsers(*text, &context_.users, &why)) {
        *error = path + ": " + (text ? why : "cannot be read");
        return false;
    }
    return true;
}

bool NetworkProgram::readUsers(const NetworkOptions& options, std::string* error) {
    for (const auto& text : options.values("user")) {
        auto user = parseNetworkUser(text);
        if (!user) {
            *error = "--user takes ID:PASSWORD";
            return false;
        }
        context_.users.push_back(std::move(*user));
    }
    return true;
}

bool NetworkProgram::start(const std::vector<std::string>& arguments, std::FILE* out,
                           std::string* error) {
    // Every client costs a descriptor: the servers share all the process may have.
    raiseDescriptorLimit();
    NetworkOptions options;
    if (!options.parse(arguments, error)) {
        *error += "\n" + usage();
        return false;
    }
    std::vector<std::string> known;
    for (const Option& option : kOptions) {
        if (option.read) {
            known.push_back(option.name);
        }
    }
    for (const auto& service : networkServices()) {
        for (const auto& [name, help] : service.options) {
            known.push_back(name);
        }
    }
    for (const auto& name : options.names()) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            *error = "unknown option --" + name + "\n" + usage();
            return false;
        }
    }
    for (const Option& option : kOptions) {
        if (option.read && !(this->*option.read)(options, error)) {
            return false;
        }
    }
    certificate_ = NetworkCertificate::loadOrMake(context_.stateFolder, error);
    if (!certificate_) {
        return false;
    }
    context_.certificate = certificate_.get();
    context_.log = &log_;

    std::vector<std::string> lines = {"certificate " + certificate_->certificatePath()};
    for (const auto& entry : networkServices()) {
        auto service = entry.make(options, context_, error);
        if (!service) {
            return false;
        }
        if (!service->start(error)) {
            *error = entry.name + ": " + *error;
            return false;
        }
        for (const auto& line : service->endpoints()) {
            lines.push_back(line);
        }
        services_.push_back(std::move(service));
    }
    for (const auto& line : lines) {
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fprintf(out, "ready\n");
    std::fflush(out);
    log_.note("network", "ready with " + std::to_string(context_.users.size()) +
                             " users given; state in " + context_.stateFolder);
    return true;
}

void NetworkProgram::stop() {
    while (!services_.empty()) {
        services_.back()->stop();
        services_.pop_back();
    }
    releaseStateLock();
}

void NetworkProgram::releaseStateLock() {
    if (stateLock_ >= 0) {
        ::close(stateLock_);
        stateLock_ = -1;
    }
}

}  // namespace network

/*
 * Splits text into user IDs and passwords, one line at a time, with the same rule for a single
 * user and for a whole file, which stops at its first bad line.
 */
#include "tools/network/common/NetworkUsers.h"

#include <sstream>

namespace network {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<NetworkUser> parseNetworkUser(const std::string& text) {
    const std::string line = trimmed(text);
    // The first separator decides: "alice:a:b" gives the password "a:b", and "alice : x" splits at
    // the blank and gives ": x".
    const auto split = line.find_first_of(" \t:");
    if (split == std::string::npos) {
        return std::nullopt;
    }
    NetworkUser user{trimmed(line.substr(0, split)), trimmed(line.substr(split + 1))};
    if (user.id.empty() || user.password.empty()) {
        return std::nullopt;
    }
    return user;
}

bool parseNetworkUsers(const std::string& text, std::vector<NetworkUser>* users,
                       std::string* error) {
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Blank lines and comments count too, so the number in the error is the file's own.
        ++number;
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') {
            continue;
        }
        auto user = parseNetworkUser(content);
        if (!user) {
            if (error) {
                *error = "line " + std::to_string(number) + " names no user and password";
            }
            return false;
        }
        // Users read before a bad line stay in the list when the parse fails.
        users->push_back(std::move(*user));
    }
    return true;
}

}  // namespace network

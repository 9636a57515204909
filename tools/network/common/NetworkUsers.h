#pragma once
// The users the network stand-in is given: on its command line
// ("--user alice:secret", which other users of the machine can read in
// the process list) or in a users file ("--users users.txt"): one user a
// line, the ID and the password separated by the first blank or colon;
// blank lines and lines beginning with "#" are left out.

#include <optional>
#include <string>
#include <vector>

namespace network {

struct NetworkUser {
    std::string id;
    std::string password;
};

// "id:password" or "id password"; nothing when either part is empty.
std::optional<NetworkUser> parseNetworkUser(const std::string& text);
// The users of a users file's text; false with `error` naming the first
// line that gives no user.
[[nodiscard]] bool parseNetworkUsers(const std::string& text, std::vector<NetworkUser>* users,
                                     std::string* error);

}  // namespace network

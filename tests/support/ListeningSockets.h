#pragma once
// The TCP sockets of this process that listen, as "<address>:<port>"
// ("127.0.0.1:4321", IPv6 addresses in the kernel's hexadecimal form), read
// from /proc: for tests that check which local servers a component opens.

#include <set>
#include <string>

namespace testsupport {

std::set<std::string> listeningSockets();

}  // namespace testsupport

/*
 * Finds the listening TCP sockets of the calling process by joining two views of /proc. The links
 * in /proc/self/fd give the inodes of its own sockets, and the rows of the kernel's TCP tables
 * give the state, address and inode of each socket. A row counts when it is listening and its
 * inode is among the process's own. Nothing is kept between calls, so each call is a fresh
 * snapshot.
 */
#include "tests/support/ListeningSockets.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace testsupport {

namespace {

// The inodes of this process's sockets.
std::set<std::string> ownSockets() {
    std::set<std::string> own;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "socket:[", 8) == 0) {
                // A link reads "socket:[12345]": 8 characters of prefix and one closing bracket, 9
                // in all, leave "12345".
                own.insert(std::string(target + 8, std::strlen(target) - 9));
            }
        }
        ::closedir(d);
    }
    return own;
}

// "0100007F:10E1" as "127.0.0.1:4321"; an IPv6 address stays in hex.
std::string readable(const std::string& local) {
    const size_t colon = local.find(':');
    if (colon == std::string::npos) {
        return local;
    }
    const std::string address = local.substr(0, colon);
    const unsigned port = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
    if (address.size() != 8) {
        return address + ":" + std::to_string(port);
    }
    // 0100007F holds 7F (127) in its lowest byte, so the octets are printed from the lowest byte
    // up.
    const unsigned long ip = std::stoul(address, nullptr, 16);  // little-endian in the table
    char text[32];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu:%u", ip & 0xFF, (ip >> 8) & 0xFF,
                  (ip >> 16) & 0xFF, (ip >> 24) & 0xFF, port);
    return text;
}

}  // namespace

std::set<std::string> listeningSockets() {
    const std::set<std::string> own = ownSockets();
    std::set<std::string> out;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(path);
        std::string line;
        // The first line holds the column titles.
        std::getline(table, line);
        while (std::getline(table, line)) {
            char local[64] = {};
            char state[8] = {};
            char inode[32] = {};
            // State 0A is TCP_LISTEN.
            if (std::sscanf(line.c_str(), "%*s %63s %*s %7s %*s %*s %*s %*s %*s %31s", local, state,
                            inode) == 3 &&
                std::string(state) == "0A" && own.count(inode) != 0) {
                out.insert(readable(local));
            }
        }
    }
    return out;
}

}  // namespace testsupport

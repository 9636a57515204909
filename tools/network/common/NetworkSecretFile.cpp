/*
 * Opens the file once, checks its kind, mode and size on that descriptor and reads it to the end;
 * the first objection lands in `why`, which keeps the reading from starting or ends it, and the
 * descriptor is closed before either outcome is returned.
 */
#include "tools/network/common/NetworkSecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace network {

std::optional<std::string> readSecretFile(const std::string& path, size_t limit,
                                          std::string* error) {
    // Not blocked by a pipe or a device named instead of a file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = path + ": cannot be read";
        return std::nullopt;
    }
    const std::string tooLong = "is longer than " + std::to_string(limit) + " bytes";
    // The checks are made on the file opened, not on its name again.
    std::optional<std::string> why;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "is not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        // The mask 077 takes in the group's and the others' bits: 0640 is refused, 0600 and 0400
        // pass.
        why = "may be read or written by other users than its owner (chmod 600 it)";
    } else if (static_cast<uintmax_t>(st.st_size) > limit) {
        why = tooLong;
    }
    std::string text;
    // The limit is checked again while reading, as the file may have grown since fstat().
    while (!why) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = "cannot be read";
        } else if (text.append(buffer, static_cast<size_t>(n)).size() > limit) {
            why = tooLong;
        }
    }
    ::close(fd);
    if (!why && text.empty()) {
        why = "is empty";
    }
    if (why) {
        *error = path + ": " + *why;
        return std::nullopt;
    }
    return text;
}

}  // namespace network

#pragma once
// A file of secrets named on the command line, for a secret that would
// show in the machine's process list if it were given there itself. Any
// thread.

#include <cstddef>
#include <optional>
#include <string>

namespace network {

// The file's text: a regular file that no one but its owner may read or
// write (mode 600 or stricter), of 1 to `limit` bytes. None with `error`
// set to "<path>: <why>" otherwise; the error never quotes the file.
std::optional<std::string> readSecretFile(const std::string& path, size_t limit,
                                          std::string* error);

}  // namespace network

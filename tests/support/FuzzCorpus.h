#pragma once
// The seed inputs of a fuzz target, for the tests that replay them in the
// normal build: the files of a corpus folder, in file-name order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// (file name, bytes) of every regular file in `folder`.
std::vector<std::pair<std::string, std::string>> readFuzzCorpus(const std::string& folder);
// The bytes of every regular file in `folder`.
std::vector<std::string> readCorpus(const std::string& folder);
// Runs `target` over every file of `folder` and over every prefix of each
// (so truncated inputs are covered too), each from an exactly sized copy;
// the number of runs.
size_t replayFuzzCorpus(const std::string& folder,
                        const std::function<int(const uint8_t*, size_t)>& target);

}  // namespace testsupport

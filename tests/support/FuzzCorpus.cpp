/*
 * Loads a folder of seed files into memory and feeds them to a fuzz target. The functions build on
 * one another: names with bytes, then the bytes alone, then one run per prefix.
 */
#include "tests/support/FuzzCorpus.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace testsupport {

std::vector<std::pair<std::string, std::string>> readFuzzCorpus(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // directory_iterator promises no order, so the sort is what makes a replay visit the files in
    // the same sequence each time.
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out.emplace_back(path.filename().string(), bytes.str());
    }
    return out;
}

std::vector<std::string> readCorpus(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& [name, bytes] : readFuzzCorpus(folder)) {
        out.push_back(std::move(bytes));
    }
    return out;
}

size_t replayFuzzCorpus(const std::string& folder,
                        const std::function<int(const uint8_t*, size_t)>& target) {
    size_t runs = 0;
    for (const std::string& bytes : readCorpus(folder)) {
        // The full length is included: a 3-byte file gives runs of 0, 1, 2 and 3 bytes, and an
        // empty file still gives one.
        for (size_t n = 0; n <= bytes.size(); ++n) {
            // Never null, as libFuzzer's inputs, even when empty.
            const std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
            std::memcpy(copy.get(), bytes.data(), n);
            target(copy.get(), n);
            ++runs;
        }
    }
    return runs;
}

}  // namespace testsupport

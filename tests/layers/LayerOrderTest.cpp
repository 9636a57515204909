// The layer order of the tree: a file may include headers of its own folder
// and of the folders before it in ZELVO_FOLDERS (the top-level
// CMakeLists.txt), never of a folder after it. Tests and benchmarks count as
// part of the folder they mirror (tests/sdk/p2p is sdk/p2p); the shared test
// support and the fuzz targets may use any layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TextPattern.h"

namespace fs = std::filesystem;

namespace {

const fs::path kTop = ZELVO_SOURCE_DIR;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folders of ZELVO_FOLDERS, in layer order.
std::vector<std::string> layerFolders() {
    const std::string cmake = readFile(kTop / "CMakeLists.txt");
    const auto m = testsupport::TextPattern(R"(set\(ZELVO_FOLDERS([^)]*)\))").search(cmake);
    if (!m) {
        return {};
    }
    std::istringstream words((*m)[1]);
    std::vector<std::string> folders;
    for (std::string w; words >> w;) {
        folders.push_back(w);
    }
    return folders;
}

class Layers {
  public:
    explicit Layers(std::vector<std::string> folders) : folders_(std::move(folders)) {}

    // The index of the folder a repository path belongs to (the longest
    // folder that is a prefix of it), or nothing.
    std::optional<size_t> layerOf(const std::string& path) const {
        std::optional<size_t> best;
        for (size_t i = 0; i < folders_.size(); ++i) {
            const std::string& f = folders_[i];
            const bool inside = path == f || path.rfind(f + "/", 0) == 0;
            if (inside && (!best || f.size() > folders_[*best].size())) {
                best = i;
            }
        }
        return best;
    }
    const std::string& name(size_t i) const { return folders_[i]; }

  private:
    std::vector<std::string> folders_;
};

// The folder a file stands for: tests/X and bench/X stand for X.
std::optional<std::string> mirroredPath(const std::string& relative) {
    for (const char* exempt : {"tests/support/", "tests/fuzz/", "tests/layers/"}) {
        if (relative.rfind(exempt, 0) == 0) {
            return std::nullopt;
        }
    }
    for (const char* prefix : {"tests/", "bench/"}) {
        if (relative.rfind(prefix, 0) == 0) {
            return relative.substr(std::string(prefix).size());
        }
    }
    return relative;
}

bool isSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".c";
}

TEST(LayerOrderTest, TheLayerListIsReadAndNamesTheBaseFirst) {
    const auto folders = layerFolders();
    ASSERT_GE(folders.size(), 10u);
    EXPECT_EQ(folders.front(), "platform/os");
    Layers layers(folders);
    EXPECT_EQ(layers.name(*layers.layerOf("loomkit/xml/LKXMLNode.h")), "loomkit/xml");
    EXPECT_EQ(layers.name(*layers.layerOf("loomkit/LKString.h")), "loomkit");
    EXPECT_EQ(layers.name(*layers.layerOf("platform/ui/sdl/WindowHost.h")), "platform/ui");
    EXPECT_FALSE(layers.layerOf("platformer/x.h"));
}

TEST(LayerOrderTest, NoFileIncludesAHeaderOfALaterLayer) {
    const Layers layers(layerFolders());
    const testsupport::TextPattern include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> faults;
    size_t checked = 0;
    for (const char* root : {"platform", "sdk", "loomkit", "app", "tools", "tests", "bench"}) {
        if (!fs::exists(kTop / root)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(kTop / root)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) {
                continue;
            }
            const std::string relative = fs::relative(entry.path(), kTop).generic_string();
            const auto mirrored = mirroredPath(relative);
            if (!mirrored) {
                continue;
            }
            const auto own = layers.layerOf(*mirrored);
            if (!own) {
                faults.push_back(relative + " belongs to no folder of the layer list");
                continue;
            }
            ++checked;
            std::istringstream lines(readFile(entry.path()));
            for (std::string line; std::getline(lines, line);) {
                const auto m = include.search(line);
                if (!m) {
                    continue;
                }
                const std::string header = (*m)[1];
                const auto used = layers.layerOf(header);
                if (used && *used > *own) {
                    faults.push_back(relative + " (" + layers.name(*own) + ") includes " + header +
                                     " of the later layer " + layers.name(*used));
                }
            }
        }
    }
    EXPECT_GT(checked, 100u);
    std::string report;
    for (const auto& f : faults) {
        report += "\n  " + f;
    }
    EXPECT_TRUE(faults.empty()) << report;
}

}  // namespace

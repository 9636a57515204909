/*
 * Lists the shared objects mapped in the process by walking them with dl_iterate_phdr, and keeps
 * one such list from static initialisation to compare later ones with.
 */
#include "tests/support/LoadedLibraries.h"

#include <link.h>

#include <algorithm>

namespace testsupport {

std::vector<std::string> loadedLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            // The main program is reported with an empty name.
            if (!path.empty()) {
                // Without a slash, rfind gives npos and npos + 1 is 0, so the whole name stays.
                static_cast<std::vector<std::string>*>(data)->push_back(
                    path.substr(path.rfind('/') + 1));
            }
            return 0;
        },
        &names);
    return names;
}

namespace {
// Filled while the process starts, as this file's statics are made.
const std::vector<std::string> atStart = loadedLibraries();
}  // namespace

const std::vector<std::string>& librariesAtStart() {
    return atStart;
}

bool hasLibrary(const std::vector<std::string>& libraries, const std::string& prefix) {
    return std::any_of(libraries.begin(), libraries.end(),
                       [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
}

}  // namespace testsupport

#pragma once
// The shared libraries mapped in the test's process: now, and as the
// process started (before main, so before any test could open one), to
// tell a library that is linked from one opened at first use.

#include <string>
#include <vector>

namespace testsupport {

// The file names (without folders) of the libraries mapped now.
std::vector<std::string> loadedLibraries();
// The same as the process started.
const std::vector<std::string>& librariesAtStart();
// Whether one of `libraries` starts with `prefix` ("libspeex.so").
bool hasLibrary(const std::vector<std::string>& libraries, const std::string& prefix);

}  // namespace testsupport

#pragma once
// The base of the shell's tests: a fresh data root and clock, no shared
// managers, store, preferences or session log left from another test, and
// a bundle of the test's own whose "URLs" table the test fills.

#include <map>
#include <string>

#include "tests/support/OsFixture.h"

namespace testsupport {

class ShellFixture : public OsFixture {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the bundle's "URLs" (or another) table and points the main bundle at it.
    void writeTable(const std::string& table, const std::map<std::string, std::string>& entries);
    // Every file of the data root outside the keychain's folder, as one text.
    std::string everythingOutsideTheKeychain() const;

    std::string bundle;
};

}  // namespace testsupport

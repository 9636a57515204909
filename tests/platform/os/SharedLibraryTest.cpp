// Libraries opened at first use: a table is bound once from its library,
// and a missing library or function gives no table and says which.

#include "platform/os/SharedLibrary.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace {

// clang-format off
#define ZELVO_TEST_ZLIB_FUNCTIONS(F) \
    F(zlibVersion) \
    F(crc32)
// clang-format on

struct Zlib {
    static constexpr const char* kSoname = "libz.so.1";
    ZELVO_TEST_ZLIB_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
    bool bind(os::SharedLibrary& library) {
        Zlib& table = *this;
        return library.isOpen() ZELVO_TEST_ZLIB_FUNCTIONS(ZELVO_LIBRARY_BIND);
    }
};

struct NoLibrary {
    static constexpr const char* kSoname = "libzelvo-no-such-library.so.0";
    bool bind(os::SharedLibrary& library) { return library.isOpen(); }
};

struct NoFunction {
    static constexpr const char* kSoname = "libz.so.1";
    decltype(&::crc32) crc32 = nullptr;
    void (*missing)() = nullptr;
    bool bind(os::SharedLibrary& library) {
        return library.isOpen() && library.bind("crc32", crc32) &&
               library.bind("zelvo_no_such_function", missing);
    }
};

TEST(SharedLibraryTest, ATableIsBoundOnceFromItsLibrary) {
    std::string error = "before";
    const Zlib* table = os::openedTable<Zlib>(&error);
    ASSERT_NE(table, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(os::openedTable<Zlib>(), table);
    // The functions are the library's own: its version is the header's
    // major one, and the check sum is the standard's.
    EXPECT_EQ(table->zlibVersion()[0], ZLIB_VERSION[0]);
    const char text[] = "zelvo";
    EXPECT_EQ(table->crc32(0, reinterpret_cast<const Bytef*>(text), std::strlen(text)),
              2619185343ul);
}

TEST(SharedLibraryTest, AMissingLibraryOrFunctionGivesNoTableAndSaysWhich) {
    std::string error;
    EXPECT_EQ(os::openedTable<NoLibrary>(&error), nullptr);
    EXPECT_NE(error.find("libzelvo-no-such-library.so.0 cannot be loaded"), std::string::npos)
        << error;
    EXPECT_EQ(os::openedTable<NoFunction>(&error), nullptr);
    EXPECT_EQ(error, "libz.so.1 has no function zelvo_no_such_function");
    // It stays missing, and still says why.
    error.clear();
    EXPECT_EQ(os::openedTable<NoFunction>(&error), nullptr);
    EXPECT_EQ(error, "libz.so.1 has no function zelvo_no_such_function");
}

}  // namespace

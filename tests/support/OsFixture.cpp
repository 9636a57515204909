#include "tests/support/OsFixture.h"

#include "platform/os/Files.h"
#include "platform/os/URLConnection.h"
#include "platform/os/UserDefaults.h"

namespace testsupport {

void OsFixture::SetUp() {
    root = os::makeTemporaryDirectory("zelvo-test");
    ASSERT_FALSE(root.empty());
    os::UserDefaults::resetStandard();
    os::setDataRoot(root);
    clock = std::make_shared<os::ManualClock>();
    os::Clock::setShared(clock);
    os::RunLoop::main().runUntilIdle();
}

void OsFixture::TearDown() {
    // The workers of loads the test started (cancelled ones included) end
    // within the test: none outlives it into the next one, or into the
    // process's exit while the TLS library is being taken down.
    pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; });
    os::RunLoop::main().runUntilIdle();
    os::UserDefaults::resetStandard();
    os::Clock::resetShared();
    os::setDataRoot("");
    if (!root.empty()) {
        os::removeTree(root);
    }
}

void OsFixture::advance(os::Duration d) {
    clock->advance(d);
    pump();
}

size_t OsFixture::pump() {
    return os::RunLoop::main().runUntilIdle();
}

bool OsFixture::pumpUntil(const std::function<bool()>& predicate, os::Duration limit) {
    const bool ok = os::RunLoop::main().runUntil(predicate, limit);
    EXPECT_TRUE(ok) << "condition not reached in time";
    return ok;
}

}  // namespace testsupport

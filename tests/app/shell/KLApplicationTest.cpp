// The chat screen's landscape flag counts only with the user's preference.

#include "app/shell/KLApplication.h"

#include <gtest/gtest.h>

#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "tests/app/shell/ShellFixture.h"

namespace {

using KLApplicationTest = testsupport::ShellFixture;

TEST_F(KLApplicationTest, ChatLandscapeNeedsTheFlagAndThePreference) {
    KLCredentialManagerZelvo::defaultManager()->setUserName("alice");
    struct Case {
        bool flag;
        bool preference;
        bool allowed;
    };
    for (const Case& c : {Case{false, false, false}, Case{false, true, false},
                          Case{true, false, false}, Case{true, true, true}}) {
        KLApplication::setAllowChatLandscape(c.flag);
        KLAppPreferences::sharedPreferences()->setAllowHorizontalKeyboard(c.preference);
        EXPECT_EQ(KLApplication::allowChatLandscape(), c.allowed) << c.flag << c.preference;
    }
    KLApplication::setAllowChatLandscape(false);
}

}  // namespace

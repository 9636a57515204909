#include "platform/os/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/os/Files.h"
#include "tests/support/OsFixture.h"

namespace {

class KeychainTest : public testsupport::OsFixture {};

TEST_F(KeychainTest, ItemsAreStoredReplacedAndRemoved) {
    EXPECT_FALSE(os::Keychain::get("zelvo", "alice").has_value());
    ASSERT_TRUE(os::Keychain::set("zelvo", "alice", "token-1"));
    ASSERT_TRUE(os::Keychain::set("zelvo", "bob", std::string("b\0inary", 7)));
    ASSERT_TRUE(os::Keychain::set("zelvo", "alice", "token-2"));
    EXPECT_EQ(os::Keychain::get("zelvo", "alice"), std::optional<std::string>("token-2"));
    EXPECT_EQ(os::Keychain::get("zelvo", "bob"),
              std::optional<std::string>(std::string("b\0inary", 7)));
    EXPECT_FALSE(os::Keychain::get("other", "alice").has_value());
    EXPECT_TRUE(os::Keychain::remove("zelvo", "alice"));
    EXPECT_FALSE(os::Keychain::remove("zelvo", "alice"));
    EXPECT_FALSE(os::Keychain::get("zelvo", "alice").has_value());
}

TEST_F(KeychainTest, FilesAreOwnerOnlyAndStayInTheirFolder) {
    ASSERT_TRUE(os::Keychain::set("svc", "../../escape", "s3cret"));
    const std::string path = os::Keychain::itemPath("svc", "../../escape");
    EXPECT_EQ(path.rfind(os::Keychain::directory() + "/", 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(os::Keychain::directory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(KeychainTest, LongNamesAreHashedIntoAFileNameOfBoundedLength) {
    const std::string longAccount = "Password Zelvo " + std::string(300, 'x');
    const std::string otherAccount = longAccount.substr(0, longAccount.size() - 1) + "y";
    ASSERT_TRUE(os::Keychain::set("svc", longAccount, "s1"));
    ASSERT_TRUE(os::Keychain::set("svc", otherAccount, "s2"));
    EXPECT_EQ(os::Keychain::get("svc", longAccount), std::optional<std::string>("s1"));
    EXPECT_EQ(os::Keychain::get("svc", otherAccount), std::optional<std::string>("s2"));
    const std::string path = os::Keychain::itemPath("svc", longAccount);
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(name.rfind("item-sha256-", 0), 0u) << name;
    EXPECT_LE(name.size(), os::Keychain::kMaximumHexNameLength);
    EXPECT_NE(path, os::Keychain::itemPath("svc", otherAccount));
    EXPECT_TRUE(os::Keychain::remove("svc", longAccount));
    EXPECT_FALSE(os::Keychain::get("svc", longAccount));

    // Short names keep their hexadecimal form (items stored before stay readable).
    EXPECT_EQ(os::Keychain::itemPath("a", "b"),
              os::joinPath(os::Keychain::directory(), "item-61-62"));
}

TEST_F(KeychainTest, NamesThatAreNotUTF8AreRefused) {
    const std::string bad = "bad\xff\xfe";
    EXPECT_FALSE(os::Keychain::set(bad, "alice", "s"));
    EXPECT_FALSE(os::Keychain::set("svc", bad, "s"));
    EXPECT_FALSE(os::Keychain::get("svc", bad));
    EXPECT_FALSE(os::fileExists(os::Keychain::itemPath("svc", bad)));
}

TEST_F(KeychainTest, ADamagedItemIsSetAsideAndTheNextOneIsStored) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string cases[] = {
        R"({"service":5,"account":"alice","secret":"czE="})",
        R"({"service":"svc","account":{"a":1},"secret":"czE="})",
        R"({"service":"svc","account":"alice","secret":["czE="]})",
        R"({"service":"svc","account":"alice","secret":"not base64!"})",
        R"({"service":"svc","account":"alice")",
        R"(["svc","alice"])",
        R"({"service":"svc","account":"alice","secret":"czE=","x":)" + deep + "}",
    };
    const std::string path = os::Keychain::itemPath("svc", "alice");
    for (const auto& text : cases) {
        ASSERT_TRUE(os::writeFileAtomically(path, text));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(os::Keychain::get("svc", "alice")) << text.substr(0, 60);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(os::readFile(path + ".damaged"), text) << text.substr(0, 60);
        EXPECT_FALSE(os::fileExists(path)) << text.substr(0, 60);
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        EXPECT_NE(logged.find(path + ".damaged"), std::string::npos) << logged;
        ASSERT_TRUE(os::Keychain::set("svc", "alice", "s1"));
        EXPECT_EQ(os::Keychain::get("svc", "alice"), std::optional<std::string>("s1"));
    }
    // Another item's names in this item's file: not given, and left alone.
    const std::string other = R"({"service":"svc","account":"bob","secret":"czE="})";
    ASSERT_TRUE(os::writeFileAtomically(path, other));
    EXPECT_FALSE(os::Keychain::get("svc", "alice"));
    EXPECT_EQ(os::readFile(path), other);
}

TEST_F(KeychainTest, AWriteThatFailsIsReported) {
    const std::string folder = os::Keychain::directory();
    os::removeTree(folder);
    ASSERT_TRUE(os::writeFileAtomically(folder, "not a folder"));
    EXPECT_FALSE(os::Keychain::set("svc", "alice", "s"));
    EXPECT_FALSE(os::Keychain::get("svc", "alice"));
}

}  // namespace

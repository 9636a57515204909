// The parts of the network stand-in program: its users, its log, its
// certificate and its relay tokens.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/os/Files.h"
#include "tools/network/common/NetworkCertificate.h"
#include "tools/network/common/NetworkLog.h"
#include "tools/network/common/NetworkRelayToken.h"
#include "tools/network/common/NetworkUsers.h"

namespace {

using namespace network;

TEST(NetworkPartsTest, UsersFromTheCommandLineAndTheUsersFile) {
    struct Case {
        std::string text;
        std::optional<std::string> id;
        std::string password;
    };
    const Case cases[] = {
        {"alice:secret", "alice", "secret"}, {"bob  pass word", "bob", "pass word"},
        {"carol:a:b", "carol", "a:b"},       {"dave:", std::nullopt, ""},
        {":pw", std::nullopt, ""},           {"nobody", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto user = parseNetworkUser(c.text);
        EXPECT_EQ(user ? std::optional<std::string>(user->id) : std::nullopt, c.id) << c.text;
        if (user) {
            EXPECT_EQ(user->password, c.password);
        }
    }
    std::vector<NetworkUser> users;
    std::string error;
    EXPECT_TRUE(parseNetworkUsers("# users\nalice secret\r\n\n  bob:pw\n", &users, &error));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1].id, "bob");
    EXPECT_FALSE(parseNetworkUsers("alice secret\njust-a-name\n", &users, &error));
    EXPECT_EQ(error, "line 2 names no user and password");
}

TEST(NetworkPartsTest, TheLogMasksWhatAuthenticates) {
    EXPECT_EQ(NetworkLog::maskedTarget("/v1/contacts?c=cr1&sid=s1&fields=%2Bgroups&.rand=5l"),
              "/v1/contacts?c=********&sid=********&fields=%2Bgroups&.rand=5l");
    EXPECT_EQ(NetworkLog::maskedTarget("/config/pwtoken_get?src=q&login=alice&passwd=pw&.rand=1"),
              "/config/pwtoken_get?src=q&login=alice&passwd=********&.rand=1");
    EXPECT_EQ(NetworkLog::maskedTarget("/?token=t1&sender=a&recver=b&password=x"),
              "/?token=********&sender=a&recver=b&password=********");
    EXPECT_EQ(NetworkLog::maskedTarget("/v1/session"), "/v1/session");
}

TEST(NetworkPartsTest, TheCertificateIsMadeOnceAndReadBack) {
    const std::string folder = os::makeTemporaryDirectory("zelvo-net");
    std::string error;
    const auto made = NetworkCertificate::loadOrMake(folder, &error);
    ASSERT_TRUE(made) << error;
    EXPECT_NE(made->certificatePEM().find("BEGIN CERTIFICATE"), std::string::npos);
    const auto again = NetworkCertificate::loadOrMake(folder, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->certificatePEM(), made->certificatePEM());
    // A key that does not match its certificate is refused.
    const std::string other = os::makeTemporaryDirectory("zelvo-net");
    ASSERT_TRUE(NetworkCertificate::loadOrMake(other, &error));
    ASSERT_TRUE(os::writeFileAtomically(os::joinPath(folder, "key.pem"),
                                        *os::readFile(os::joinPath(other, "key.pem"))));
    EXPECT_FALSE(NetworkCertificate::loadOrMake(folder, &error));
    EXPECT_NE(error.find("no matching pair"), std::string::npos);
    os::removeTree(folder);
    os::removeTree(other);
}

TEST(NetworkPartsTest, AUsersRelayTokenFitsTheRelaysRequestOrIsNotMade) {
    const os::WallTime now = std::chrono::system_clock::now();
    const os::WallTime expiry = now + std::chrono::hours(12);
    struct Case {
        std::string key;
        std::string user;
        bool made;
    };
    const Case cases[] = {
        {"key", "alice", true},
        {"key", std::string(200, 'u'), true},
        {"key", std::string(300, 'u'), false},
        {"", "alice", false},
        {"key", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.substr(0, 8) + " " + std::to_string(c.user.size()));
        const auto token = userRelayToken(c.key, c.user, expiry);
        ASSERT_EQ(token.has_value(), c.made);
        if (!token) {
            continue;
        }
        EXPECT_LE(token->size(), kRelayTokenLimit);
        EXPECT_EQ(token->find_first_not_of("u.0123456789abcdef"), std::string::npos);
        const auto holder = relayTokenHolder({"other", c.key}, *token, now);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->key, c.key);
        EXPECT_EQ(holder->user, c.user);
        EXPECT_FALSE(relayTokenHolder({"other"}, *token, now));
        EXPECT_FALSE(relayTokenHolder({c.key}, *token, expiry));
    }
    // A configured token itself names no user.
    const auto plain = relayTokenHolder({"one", "two"}, "two", now);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->key, "two");
    EXPECT_EQ(plain->user, "");
    EXPECT_FALSE(relayTokenHolder({"one", "two"}, "", now));
}

// The MAC is HMAC-SHA256 of what precedes it, whatever the key's length:
// shorter than SHA-256's block, the block itself, and longer (hashed
// first), checked against the library's own one-shot HMAC.
TEST(NetworkPartsTest, AUsersRelayTokenCarriesTheHmacOfWhatPrecedesIt) {
    const os::WallTime expiry = std::chrono::system_clock::now() + std::chrono::hours(1);
    for (const size_t keySize : {1, 20, 63, 64, 65, 131}) {
        SCOPED_TRACE(keySize);
        std::string key(keySize, '\0');
        for (size_t i = 0; i < keySize; ++i) {
            key[i] = static_cast<char>('a' + i % 26);
        }
        const auto token = userRelayToken(key, "alice", expiry);
        ASSERT_TRUE(token);
        const size_t dot = token->rfind('.');
        ASSERT_NE(dot, std::string::npos);
        const std::string signedPart = token->substr(0, dot);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                       reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(),
                       digest, &size),
                  nullptr);
        std::string expected;
        for (unsigned int i = 0; i < size; ++i) {
            static const char digits[] = "0123456789abcdef";
            expected += digits[digest[i] >> 4];
            expected += digits[digest[i] & 0x0F];
        }
        EXPECT_EQ(token->substr(dot + 1), expected);
    }
}

}  // namespace

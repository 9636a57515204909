// The SDK signing in to the network stand-in through its function interface,
// its manager's machine on the system thread: zmsdk_start, the challenge
// (zmsdk_cb_login_challenge) answered with zmsdk_authenticate from the
// client's thread, the sign-in reported in order (zmsdk_cb_sdk_status {1},
// zmsdk_cb_login_challenge, zmsdk_cb_authentication {0}, zmsdk_cb_sdk_status
// {2}), and the stop returns. No cookie or crumb hash reaches the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/zcl/strings.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/tools/network/sip/RegistrationFixture.h"
#include "tests/tools/network/sip/SdkCreateRecord.h"

namespace {

// The client's callback: codes with their first value, and the challenge.
struct Client {
    std::mutex mutex;
    std::vector<std::pair<int, int32_t>> codes;
    std::string challenge;

    static void callback(void*, int32_t code, void* data, void* context) {
        auto* self = static_cast<Client*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (code == 2) {
            self->challenge = zcl::pod::copy(*static_cast<const tag_pod_string*>(data));
            self->codes.emplace_back(code, 0);
        } else {
            self->codes.emplace_back(code, data != nullptr ? *static_cast<int32_t*>(data) : 0);
        }
    }
    size_t count(int code, int32_t value) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(
            std::count(codes.begin(), codes.end(), std::make_pair(code, value)));
    }
    std::vector<std::pair<int, int32_t>> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
    // The codes up to and including the first `last`: what came after
    // (the account's notifications once signed in) runs on its own.
    std::vector<std::pair<int, int32_t>> through(std::pair<int, int32_t> last) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto end = std::find(codes.begin(), codes.end(), last);
        return {codes.begin(), end == codes.end() ? end : end + 1};
    }
};

class SdkSignInTest : public regnet::RegistrationFixture {
  protected:
    void SetUp() override {
        RegistrationFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        pointSdkAtServer();
    }
    void TearDown() override {
        if (sdk_ != nullptr) {
            EXPECT_EQ(zmsdk_destroy(sdk_), 1);
        }
        RegistrationFixture::TearDown();
    }

    tag_service_handle* sdk_ = nullptr;
    Client client_;
};

TEST_F(SdkSignInTest, TheSdkSignsInThroughItsMachineWithItsCodesInOrder) {
    const std::string user = "alice";
    const std::string version = "rIredoRevureviz-2.0.1";
    sdkcall::CreateRecord record(user, root, version);
    sdk_ = zmsdk_create(&record.info);
    ASSERT_NE(sdk_, nullptr);
    ASSERT_EQ(zmsdk_register_cb(sdk_, &Client::callback, &client_), 1);
    zmsdk_start(sdk_);

    ASSERT_TRUE(settle([&] { return client_.count(2, 0) == 1; })) << "no challenge";
    const auto credentials = routes->credentials(user);
    ASSERT_TRUE(credentials);
    std::string challenge;
    {
        std::lock_guard<std::mutex> lock(client_.mutex);
        challenge = client_.challenge;
    }
    const std::string hash = siptest::crumbHash(credentials->crumb, challenge);
    const tag_pod_string z = prototest::pod(credentials->z);
    const tag_pod_string t = prototest::pod(credentials->t);
    const tag_pod_string crumb = prototest::pod(hash);
    zmsdk_authenticate(sdk_, &z, &t, &crumb, nullptr, 2);
    ASSERT_TRUE(settle([&] { return client_.count(1, 2) == 1; })) << "not signed in";
    EXPECT_EQ(client_.through({1, 2}),
              (std::vector<std::pair<int, int32_t>>{{1, 1}, {2, 0}, {3, 0}, {1, 2}}));
    ASSERT_TRUE(pumpUntil([&] { return sip->isRegistered(user); }));

    EXPECT_EQ(zmsdk_stop(sdk_), 1);
    EXPECT_EQ(zmsdk_destroy(sdk_), 1);
    sdk_ = nullptr;
    for (const std::string& secret : {credentials->z, credentials->t, hash}) {
        EXPECT_EQ(count(secret), 0) << "a secret reached the log";
    }
}

}  // namespace

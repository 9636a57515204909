// The registration's function interface as a table of calls: null and
// unknown handles and null records are refused with a failure; creation
// and its failures; the server ports read from the settings.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "tests/sdk/st_reg/RegTestSupport.h"

namespace {

class RegInterfaceTest : public regtest::RegFixture {};

TEST_F(RegInterfaceTest, RefusesNullAndUnknownHandlesAndNullRecords) {
    make_services(std::to_string(registrar->port()));
    tag_service_handle* unknown = reinterpret_cast<tag_service_handle*>(uintptr_t{0x5eed});
    tag_st_reg_login_info login{};
    tag_zelvo_custom_data answer{};
    struct Call {
        const char* name;
        std::function<int(tag_service_handle*)> call;
        bool needs_record;
    };
    const std::vector<Call> calls = {
        {"start", [](tag_service_handle* h) { return st_reg_start(h); }, false},
        {"login", [&](tag_service_handle* h) { return st_reg_login(h, &login); }, false},
        {"login without record", [](tag_service_handle* h) { return st_reg_login(h, nullptr); },
         true},
        {"challenge_response",
         [&](tag_service_handle* h) { return st_reg_challenge_response(h, &answer); }, false},
        {"challenge_response without record",
         [](tag_service_handle* h) { return st_reg_challenge_response(h, nullptr); }, true},
        {"logout", [](tag_service_handle* h) { return st_reg_logout(h); }, false},
        {"unregister_callback without handle",
         [](tag_service_handle* h) { return st_reg_unregister_callback(h, nullptr); }, true},
        {"register_callback without function",
         [](tag_service_handle* h) {
             return st_reg_register_callback(h, nullptr, nullptr) != nullptr ? 1 : 0;
         },
         true},
    };
    for (const Call& c : calls) {
        EXPECT_EQ(c.call(nullptr), 0) << c.name;
        EXPECT_EQ(c.call(unknown), 0) << c.name;
        EXPECT_EQ(c.call(protocol), 0) << c.name << ": a service of another kind";
        EXPECT_EQ(c.call(reg), c.needs_record ? 0 : 1) << c.name;
    }
    EXPECT_EQ(st_reg_stop(nullptr), 0);
    EXPECT_EQ(st_reg_stop(unknown), 0);
    EXPECT_EQ(st_reg_register_callback(nullptr, &regtest::ReportLog::callback, &log), nullptr);
    EXPECT_EQ(st_reg_release(nullptr), 1);
    EXPECT_EQ(st_reg_release(unknown), 1);
    EXPECT_EQ(st_reg_get_version(nullptr), 0);
    tag_st_reg_version version{};
    EXPECT_EQ(st_reg_get_version(&version), 1);
    EXPECT_EQ(version.version_major, 1);
    EXPECT_EQ(version.version_minor, 0);
}

TEST_F(RegInterfaceTest, CreationFailsWithoutRecordProtocolOrVersion) {
    make_services(std::to_string(registrar->port()));
    EXPECT_EQ(st_reg_create(nullptr), nullptr);
    const tag_st_reg_create_info too_new{1, 2, 0, protocol, 0, nullptr};
    EXPECT_EQ(st_reg_create(&too_new), nullptr);
    const tag_st_reg_create_info no_protocol{1, 1, 0, nullptr, 0, nullptr};
    EXPECT_EQ(st_reg_create(&no_protocol), nullptr);
    // The protocol service takes one notification callback: a second
    // registration service on it cannot be made.
    const tag_st_reg_create_info second{1, 1, 7, protocol, 0, nullptr};
    EXPECT_EQ(st_reg_create(&second), nullptr);
    EXPECT_GE(count("service create failed"), 4);
}

TEST_F(RegInterfaceTest, StopBeforeStartAndTwiceReturns) {
    make_services(std::to_string(registrar->port()));
    stop_and_release();
    const tag_st_reg_create_info info{1, 1, 0, protocol, 0, nullptr};
    reg = st_reg_create(&info);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(st_reg_stop(reg), 1) << "never started";
    ASSERT_EQ(st_reg_start(reg), 1);
    EXPECT_EQ(st_reg_stop(reg), 1);
    EXPECT_EQ(st_reg_stop(reg), 1) << "a second stop";
}

TEST_F(RegInterfaceTest, ServerPortsComeFromTheSettingsAndBadTokensAreSkipped) {
    struct Case {
        const char* text;
        std::vector<uint16_t> ports;
    };
    const std::vector<Case> cases = {
        {nullptr, {443, 5050, 80}},
        {"", {443, 5050, 80}},
        {" 5060,,5061  5062 ", {5060, 5061, 5062}},
        {"abc, 70000, 0, 5060, 12x, -1", {5060}},
        {"abc, 70000", {443, 5050, 80}},
    };
    for (const Case& c : cases) {
        if (c.text == nullptr) {
            os::UserDefaults::standard().removeObjectForKey("CsServerPortStr");
        } else {
            os::UserDefaults::standard().setString("CsServerPortStr", c.text);
        }
        tag_st_protocol_create_info pinfo = prototest::create_record(1);
        tag_service_handle* p = st_protocol_create(&pinfo);
        ASSERT_NE(p, nullptr);
        const tag_st_reg_create_info info{1, 1, 0, p, 0, nullptr};
        tag_service_handle* r = st_reg_create(&info);
        ASSERT_NE(r, nullptr);
        auto* s = dynamic_cast<st_reg::service*>(zcl::sf::service::from_handle(r));
        std::vector<uint16_t> ports;
        for (const auto& rec : s->get_system().ports()) {
            ports.push_back(rec.port);
        }
        EXPECT_EQ(ports, c.ports) << (c.text ? c.text : "(none)");
        EXPECT_EQ(st_reg_release(r), 1);
        EXPECT_TRUE(st_protocol_release(p));
    }
}

}  // namespace

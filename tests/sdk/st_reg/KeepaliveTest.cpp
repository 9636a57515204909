// How the answer 200's keep-alive headers become the registration's
// intervals, and the failure mappings.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_reg/system.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

st_reg::tag_ev_register_ok_info read(const Headers& headers) {
    std::vector<tag_zelvo_extension_data> entries;
    for (const auto& [name, value] : headers) {
        entries.push_back(tag_zelvo_extension_data{
            tag_pod_string{static_cast<uint32_t>(name.size()), name.c_str()},
            tag_pod_string{static_cast<uint32_t>(value.size()), value.c_str()}});
    }
    tag_zelvo_custom_data custom{};
    custom.headers = tag_zelvo_extension_data_list{static_cast<int32_t>(entries.size()),
                                                   entries.empty() ? nullptr : entries.data()};
    st_reg::tag_ev_register_ok_info out;
    out.ping_expires = 1;  // overwritten with the defaults first
    st_reg::st_reg_extract_custom_register_ok_params(custom, out);
    return out;
}

TEST(KeepaliveHeaders, AreReadIntoTheIntervalsWithinTheirBounds) {
    struct Case {
        Headers headers;
        uint32_t ping, min, max, expires;
    };
    const std::vector<Case> cases = {
        {{}, 3600, 60, 600, 270},
        {{{"Z-Keepalive", "min=45, max=900"}}, 3600, 45, 900, 270},
        {{{"Z-Keepalive", "min = 45 max=900"}}, 3600, 45, 900, 270},
        {{{"Z-Keepalive", "\tmin=\t45,max =\t900"}}, 3600, 45, 900, 270},
        {{{"Z-Keepalive", "max=900"}}, 3600, 60, 600, 270},
        {{{"Z-Keepalive", "min=700,max=300"}}, 3600, 60, 600, 270},
        {{{"Z-Keepalive", "min=x"}}, 3600, 60, 600, 270},
        {{{"Z-Keepalive", "min=45,max=900"}, {"Z-Keepalive", "min=x"}}, 3600, 45, 900, 270},
        // Six digits at most are read; more than a day is refused.
        {{{"Z-Keepalive", "min=1234567,max=9999999"}}, 3600, 60, 600, 270},
        {{{"Z-Keepalive", "min=0,max=100"}}, 3600, 60, 600, 270},
        {{{"Z-Ping-Expires", "600"}, {"Z-Keepalive-Expires", "120"}}, 600, 60, 600, 120},
        {{{"Z-Ping-Expires", "600"}, {"Z-Ping-Expires", "900"}}, 900, 60, 600, 270},
        // Keys match exactly; values must be whole numbers of 1 s to a day.
        {{{"z-ping-expires", "600"}}, 3600, 60, 600, 270},
        {{{"Z-Ping-Expires", "0"}}, 3600, 60, 600, 270},
        {{{"Z-Ping-Expires", "-5"}}, 3600, 60, 600, 270},
        {{{"Z-Ping-Expires", "600x"}}, 3600, 60, 600, 270},
        {{{"Z-Ping-Expires", "4294967896"}}, 3600, 60, 600, 270},
        {{{"Z-Keepalive-Expires", "86401"}}, 3600, 60, 600, 270},
        {{{"Z-Ping-Expires", " 86400 "}}, 86400, 60, 600, 270},
    };
    for (const Case& c : cases) {
        const auto out = read(c.headers);
        std::string label;
        for (const auto& [n, v] : c.headers) {
            label += n + ": " + v + "; ";
        }
        EXPECT_EQ(out.ping_expires, c.ping) << label;
        EXPECT_EQ(out.keepalive_min, c.min) << label;
        EXPECT_EQ(out.keepalive_max, c.max) << label;
        EXPECT_EQ(out.keepalive_expires, c.expires) << label;
    }
}

TEST(FailureReasons, MapAsTheClientExpects) {
    const std::vector<std::pair<int, int>> reg = {
        {st_register_fail_unauthorised, 2}, {st_register_fail_timeout, 3},
        {st_register_fail_unavailable, 1},  {st_register_fail_forbidden, 4},
        {st_register_fail_other, 7},        {-1, 7}};
    for (const auto& [in, out] : reg) {
        EXPECT_EQ(st_reg::protocol2register_fail_reason(in), out) << in;
        EXPECT_EQ(st_reg::register_retry_applicable(in),
                  in != st_register_fail_unauthorised && in != st_register_fail_forbidden);
    }
    for (int in : {0, 1, 2, 3}) {
        EXPECT_EQ(st_reg::protocol2network_fail_reason(in), in);
    }
    EXPECT_EQ(st_reg::protocol2network_fail_reason(4), 5);
    EXPECT_EQ(st_reg::protocol2network_fail_reason(-1), 5);
}

}  // namespace

/*
 * Turns raw bytes into header entries in three steps: cut them into name and value strings, wrap
 * each string as a pod, and hand the list to the extraction, whose results are then checked. The
 * pods point into the strings, so both vectors are complete before the first pod is taken.
 */
#include "tests/sdk/st_reg/fuzz/RegFuzzTargets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/st_reg/system.h"

namespace regfuzz {

namespace {

tag_pod_string pod(const std::string& s) {
    return tag_pod_string{static_cast<uint32_t>(s.size()), s.empty() ? nullptr : s.data()};
}

}  // namespace

int fuzzKeepalive(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> names;
    std::vector<std::string> values;
    size_t start = 0;
    // With <= one more line is taken at the very end: empty input gives one empty entry, and
    // "a:1\n" gives two, the second one empty.
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string line = input.substr(start, end - start);
        const size_t colon = line.find(':');
        names.push_back(colon == std::string::npos ? line : line.substr(0, colon));
        values.push_back(colon == std::string::npos ? std::string() : line.substr(colon + 1));
        start = end + 1;
    }
    std::vector<tag_zelvo_extension_data> entries;
    for (size_t i = 0; i < names.size(); ++i) {
        entries.push_back(tag_zelvo_extension_data{pod(names[i]), pod(values[i])});
    }
    tag_zelvo_custom_data custom{};
    custom.headers = tag_zelvo_extension_data_list{static_cast<int32_t>(entries.size()),
                                                   entries.empty() ? nullptr : entries.data()};
    st_reg::tag_ev_register_ok_info out;
    st_reg::st_reg_extract_custom_register_ok_params(custom, out);
    // keepalive_min needs no upper check of its own, since keepalive_max is at least as large and
    // is itself held to 86400.
    if (out.ping_expires == 0 || out.ping_expires > 86400 || out.keepalive_min == 0 ||
        out.keepalive_max < out.keepalive_min || out.keepalive_max > 86400 ||
        out.keepalive_expires == 0 || out.keepalive_expires > 86400) {
        std::abort();
    }
    return 0;
}

}  // namespace regfuzz

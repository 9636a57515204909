/*
 * Judges a number by its form alone: "112" and "+112" pass, while "12", "++112" and "030-123"
 * fail.
 */
#include "tools/network/common/SipPeer.h"

#include <algorithm>

namespace network {

bool isTelephoneNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    return text.size() >= 3 && text.size() <= 15 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace network

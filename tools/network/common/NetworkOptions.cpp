/*
 * Files each "--name value" pair under its name in a map, where repeated names gather their values
 * in order and the lookups read them; the comparison of secrets stands apart from it.
 */
#include <algorithm>

#include "tools/network/common/NetworkService.h"

namespace network {

bool NetworkOptions::parse(const std::vector<std::string>& words, std::string* error) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.size() < 3 || word.rfind("--", 0) != 0) {
            *error = "unexpected \"" + word + "\"";
            return false;
        }
        // The next word is the value whatever it looks like: "--a --b" stores "--b" under "a".
        // Pairs read before a failure stay stored.
        if (i + 1 >= words.size()) {
            *error = word + " needs a value";
            return false;
        }
        values_[word.substr(2)].push_back(words[++i]);
    }
    return true;
}

std::string NetworkOptions::value(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    // parse() makes an entry only together with a value, so back() has one to return.
    return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> NetworkOptions::values(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

bool NetworkOptions::port(const std::string& name, int* port) const {
    const std::string text = value(name);
    // Five digits at most keep stoi() within int: "99999" converts and is refused below, while
    // "-1" and "+80" fail on their sign.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int n = std::stoi(text);
    if (n > 65535) {
        return false;
    }
    *port = n;
    return true;
}

bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Differences are gathered to the end, since leaving at the first would show how many leading
    // bytes match.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

std::vector<std::string> NetworkOptions::names() const {
    std::vector<std::string> out;
    for (const auto& [name, v] : values_) {
        out.push_back(name);
    }
    return out;
}

}  // namespace network

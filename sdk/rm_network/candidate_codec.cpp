/*
 * Turns one candidate into a line of text and back. Both writers share one formatter and differ
 * only in the key they hand it; the decoder walks the text with a small cursor class and stops at
 * the first field it cannot accept. Nothing is kept between calls.
 */
#include "sdk/rm_network/candidate_codec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "sdk/rm_network/names.h"
#include "sdk/zcl/log/zlog.h"

namespace rm_network {

namespace {

std::string text_with(const P2PCEConnectInfo_& c, int component, int type, const std::string& key) {
    return c.tid + " " + std::to_string(component) + " " + key + " UDP 1 " + c.host + " " +
           std::to_string(static_cast<unsigned>(c.port)) + " channel-type " + std::to_string(type);
}

// Reads the fields of a candidate text one after another.
class field_reader {
  public:
    explicit field_reader(const std::string& text) : text_(text) {}

    // The first field: up to the first blank (false when there is none).
    bool first(std::string& out) {
        // Leading blanks are not skipped: a text that starts with one yields an empty first field
        // and still succeeds. The cursor stays on the blank, which next then skips.
        const size_t blank = text_.find(' ');
        if (blank == std::string::npos) {
            return false;
        }
        out = text_.substr(0, blank);
        pos_ = blank;
        return true;
    }
    // A later field: after the blanks, up to the next blank or the end;
    // true when a blank follows it.
    bool next(std::string& out) {
        while (pos_ < text_.size() && text_[pos_] == ' ') {
            ++pos_;
        }
        // Without a further blank, find gives npos, the largest size_t, and min turns it into the
        // text's end. A cursor already at the end yields an empty field.
        const size_t end = std::min(text_.find(' ', pos_), text_.size());
        out = text_.substr(pos_, end - pos_);
        pos_ = end;
        return pos_ < text_.size();
    }

  private:
    // A reference, so the text must outlive the reader.
    const std::string& text_;
    size_t pos_ = 0;
};

bool fail(const char* what) {
    zlog_error(kModule, "decode_component", "%s", what);
    return false;
}

}  // namespace

std::string candidate_text(const P2PCEConnectInfo_& c, int component, int type) {
    return text_with(c, component, type, c.password);
}

std::string loggable_candidate_text(const P2PCEConnectInfo_& c, int component, int type) {
    return text_with(c, component, type, "***");
}

bool is_ipv4_literal(const std::string& text) {
    in_addr address{};
    // Four groups of three digits and three dots make 15 characters. The character check also
    // rejects an embedded null, where inet_pton would stop reading.
    return text.size() <= 15 && text.find_first_not_of("0123456789.") == std::string::npos &&
           inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool decode_component(ice_comp_info& out, const std::string& text) {
    out.component = -1;
    out.transport = -1;
    out.qvalue = 0;
    out.port = 0;
    field_reader r(text);
    std::string f;
    if (!r.first(out.tid)) {
        return false;
    }
    if (!r.next(f)) {
        return fail("component invalid");
    }
    out.component = std::strtol(f.c_str(), nullptr, 10) == 1 ? 1 : 2;
    if (!r.next(out.password)) {
        return fail("password invalid");
    }
    if (!r.next(f)) {
        return fail("transport invalid");
    }
    // An unknown transport is stored as -1 and does not reject the text.
    out.transport = f == "UDP" ? 0 : f == "TCP" ? 1 : -1;
    if (!r.next(f)) {
        return fail("qvalue invalid");
    }
    out.qvalue = std::strtof(f.c_str(), nullptr);
    if (!r.next(out.ip) || !is_ipv4_literal(out.ip)) {
        return fail("ip invalid");
    }
    if (!r.next(f)) {
        return fail("port invalid");
    }
    out.port = static_cast<uint16_t>(std::strtoul(f.c_str(), nullptr, 10));
    if (!r.next(f)) {
        return fail("channel type invalid");
    }
    // The result is ignored because the last field normally ends the text; only an empty value, as
    // after a trailing blank, is an error.
    r.next(f);
    if (f.empty()) {
        return fail("channel type  value invalid");
    }
    const long type = std::strtol(f.c_str(), nullptr, 10);
    out.channel_type = type >= 1 && type <= 3 ? static_cast<int>(type) : 0;
    return out.channel_type != 0;
}

}  // namespace rm_network

#include "sdk/zmsdk/streams/flash_request.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace rmc {
namespace video {

namespace {

struct request_row {
    const char* marker;
    flash_request kind;
};
// Tested in this order: the first marker found decides.
constexpr request_row kMarkers[] = {
    {"policy-file-request", flash_request::policy},
    {"swf", flash_request::movie},
    {"renderer.html", flash_request::page},
};

constexpr uint32_t kRequestLoopback = 0x7f000001;

// Closes a descriptor when it goes.
struct descriptor {
    int fd;
    ~descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

bool same_secret(const char* text, size_t length, const std::string& secret) {
    unsigned char diff = length == secret.size() ? 0 : 1;
    for (size_t i = 0; i < secret.size(); ++i) {
        const unsigned char c = i < length ? static_cast<unsigned char>(text[i]) : 0;
        diff |= static_cast<unsigned char>(c ^ static_cast<unsigned char>(secret[i]));
    }
    return diff == 0;
}

flash_request classify_flash_request(const char* data, size_t length, const std::string& cookie) {
    const std::string text(data, strnlen(data, length));
    for (const request_row& row : kMarkers) {
        if (text.find(row.marker) != std::string::npos) {
            return row.kind;
        }
    }
    if (!cookie.empty() && same_secret(text.data(), text.size(), cookie)) {
        return flash_request::stream;
    }
    return flash_request::refused;
}

std::string flash_header(size_t size, bool movie) {
    char length[64];
    std::snprintf(length, sizeof length, "Content-Length: %zu\r\n", size);
    return std::string(
               "HTTP/1.1 200 OK\r\n"
               "Server: Apache/2.2.4 (Win32) mod_ssl/2.2.4 OpenSSL/0.9.8d PHP/5.2.1\r\n"
               "ETag: \"7afa0-63c-e1605c85\"\r\n") +
           length + "Keep-Alive: timeout=300, max=3600\r\nConnection: close\r\n" +
           (movie ? "Content-Type: application/x-shockwave-flash\r\n"
                  : "Content-Type: text/html\r\n") +
           "\r\n";
}

void encode_flash_frame(int width, int height, const uint8_t* pixels, size_t length,
                        std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + 8 + length);
    uint8_t* p = out.data() + start;
    const uint32_t size[2] = {htonl(static_cast<uint32_t>(width)),
                              htonl(static_cast<uint32_t>(height))};
    std::memcpy(p, size, sizeof size);
    p += 8;
    const size_t words = length / 4;
    for (size_t i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, pixels + i * 4, 4);
        w = htonl(w);
        std::memcpy(p + i * 4, &w, 4);
    }
    std::memcpy(p + words * 4, pixels + words * 4, length - words * 4);
}

bool loopback_peer_is_own(uint32_t peer_ip, uint16_t peer_port, uint32_t local_ip,
                          uint16_t local_port) {
    if (peer_ip != kRequestLoopback) {
        return false;
    }
    descriptor fd{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (fd.fd < 0) {
        return false;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer's end: its source is the peer, its destination this server.
    message.request.id.idiag_sport = htons(peer_port);
    message.request.id.idiag_dport = htons(local_port);
    message.request.id.idiag_src[0] = htonl(peer_ip);
    message.request.id.idiag_dst[0] = htonl(local_ip);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return false;
    }
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t n = ::recv(fd.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;
    }
    // One answer: the socket's record, or an error report.
    const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
    if (size_t(n) < sizeof(nlmsghdr) || h->nlmsg_len > size_t(n) ||
        h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return false;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (found->id.idiag_sport == htons(peer_port) && found->id.idiag_dport == htons(local_port)) {
        return found->idiag_uid == ::geteuid();
    }
    return false;
}

}  // namespace video
}  // namespace rmc

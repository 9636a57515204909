#include "platform/os/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace os {

void randomBytes(void* buffer, size_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
}

uint32_t randomUInt32() {
    uint32_t v;
    randomBytes(&v, sizeof v);
    return v;
}

uint64_t randomUInt64() {
    uint64_t v;
    randomBytes(&v, sizeof v);
    return v;
}

uint32_t randomBelow(uint32_t bound) {
    if (bound == 0) {
        return 0;
    }
    // Rejection sampling avoids the bias of a plain modulo.
    const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
    for (;;) {
        const uint32_t v = randomUInt32();
        if (v < limit) {
            return v % bound;
        }
    }
}

std::string randomHex(size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string bytes((length + 1) / 2, '\0');
    randomBytes(bytes.data(), bytes.size());
    std::string out;
    out.reserve(length);
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    out.resize(length);
    return out;
}

std::string uuidString() {
    unsigned char b[16];
    randomBytes(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 8-4-4-4-12 upper-case hex digits (a contact import makes one per
    // person, so without a formatted print).
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < sizeof b; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(kDigits[b[i] >> 4]);
        out.push_back(kDigits[b[i] & 15]);
    }
    return out;
}

}  // namespace os

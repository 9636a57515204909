#include "platform/media/Rtp.h"

#include <algorithm>
#include <cstring>

#include "platform/os/ByteOrder.h"
namespace media {

namespace {

using os::appendBE16;
using os::appendBE32;
using os::loadBE16;
using os::loadBE32;

constexpr uint8_t kSr = 200;
constexpr uint8_t kRr = 201;
constexpr uint8_t kSdes = 202;
constexpr uint8_t kBye = 203;
constexpr uint8_t kCnameItem = 1;

void putBlock(std::vector<uint8_t>& out, const ReportBlock& b) {
    appendBE32(out, b.ssrc);
    const uint32_t lost = static_cast<uint32_t>(b.cumulativeLost) & 0xFFFFFF;
    appendBE32(out, (uint32_t(b.fractionLost) << 24) | lost);
    appendBE32(out, b.extendedHighestSequence);
    appendBE32(out, b.jitter);
    appendBE32(out, b.lastSr);
    appendBE32(out, b.delaySinceLastSr);
}

ReportBlock getBlock(const uint8_t* p) {
    ReportBlock b;
    b.ssrc = loadBE32(p);
    b.fractionLost = p[4];
    int32_t lost = static_cast<int32_t>(loadBE32(p + 4) & 0xFFFFFF);
    if (lost & 0x800000) {
        lost -= 0x1000000;
    }
    b.cumulativeLost = lost;
    b.extendedHighestSequence = loadBE32(p + 8);
    b.jitter = loadBE32(p + 12);
    b.lastSr = loadBE32(p + 16);
    b.delaySinceLastSr = loadBE32(p + 20);
    return b;
}

// The low 16 (32) bits of `v` at `p`; the byte after them.
uint8_t* storeBE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}

uint8_t* storeBE32(uint8_t* p, uint32_t v) {
    return storeBE16(storeBE16(p, v >> 16), v & 0xFFFF);
}

// Writes the length field of the packet that starts at `start`.
void closePacket(std::vector<uint8_t>& out, size_t start) {
    const size_t words = (out.size() - start) / 4 - 1;
    out[start + 2] = static_cast<uint8_t>(words >> 8);
    out[start + 3] = static_cast<uint8_t>(words);
}

}  // namespace

void writeRtp(const RtpHeader& header, const uint8_t* payload, size_t length,
              std::vector<uint8_t>& out) {
    const size_t csrcs = std::min(header.csrcs.size(), kMaxCsrcs);
    const size_t levels = std::min(header.csrcLevels.size(), csrcs);
    const bool extension =
        levels > 0 && header.levelExtensionId >= 1 && header.levelExtensionId <= 14;
    const size_t words = extension ? (1 + levels + 3) / 4 : 0;
    // The whole packet's room at once, then written in place.
    const size_t start = out.size();
    out.resize(start + kRtpHeaderSize + 4 * csrcs + (extension ? 4 + 4 * words : 0) + length);
    uint8_t* p = out.data() + start;
    p[0] = static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0) | csrcs);
    p[1] = static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
    p = storeBE16(p + 2, header.sequence);
    p = storeBE32(p, header.timestamp);
    p = storeBE32(p, header.ssrc);
    for (size_t i = 0; i < csrcs; ++i) {
        p = storeBE32(p, header.csrcs[i]);
    }
    if (extension) {
        p = storeBE16(p, 0xBEDE);
        p = storeBE16(p, static_cast<uint32_t>(words));
        std::memset(p, 0, 4 * words);
        p[0] = static_cast<uint8_t>((header.levelExtensionId << 4) | (levels - 1));
        for (size_t i = 0; i < levels; ++i) {
            p[1 + i] = static_cast<uint8_t>(header.csrcLevels[i] & 0x7F);
        }
        p += 4 * words;
    }
    if (length > 0) {
        std::memcpy(p, payload, length);
    }
}

std::optional<RtpPacketView> parseRtp(const uint8_t* data, size_t length) {
    if (data == nullptr || length < kRtpHeaderSize || (data[0] >> 6) != 2) {
        return std::nullopt;
    }
    RtpPacketView view;
    view.header.marker = (data[1] & 0x80) != 0;
    view.header.payloadType = data[1] & 0x7F;
    view.header.sequence = static_cast<uint16_t>(loadBE16(data + 2));
    view.header.timestamp = loadBE32(data + 4);
    view.header.ssrc = loadBE32(data + 8);
    size_t offset = kRtpHeaderSize + 4 * size_t(data[0] & 0x0F);
    if (offset > length) {
        return std::nullopt;
    }
    for (size_t at = kRtpHeaderSize; at < offset; at += 4) {
        view.header.csrcs.push_back(loadBE32(data + at));
    }
    if (data[0] & 0x10) {
        if (offset + 4 > length) {
            return std::nullopt;
        }
        offset += 4 + 4 * size_t(loadBE16(data + offset + 2));
        if (offset > length) {
            return std::nullopt;
        }
    }
    size_t end = length;
    if (data[0] & 0x20) {
        const size_t padding = data[length - 1];
        if (padding == 0 || offset + padding > length) {
            return std::nullopt;
        }
        end -= padding;
    }
    view.payload = data + offset;
    view.payloadLength = end - offset;
    return view;
}

std::vector<uint8_t> writeRtcp(const RtcpReport& report) {
    std::vector<uint8_t> out;
    const size_t blocks = report.blocks.size() > 31 ? 31 : report.blocks.size();
    size_t start = out.size();
    out.push_back(static_cast<uint8_t>(0x80 | blocks));
    out.push_back(report.isSender ? kSr : kRr);
    appendBE16(out, 0);
    appendBE32(out, report.ssrc);
    if (report.isSender) {
        appendBE32(out, static_cast<uint32_t>(report.ntpTime >> 32));
        appendBE32(out, static_cast<uint32_t>(report.ntpTime));
        appendBE32(out, report.rtpTimestamp);
        appendBE32(out, report.packetCount);
        appendBE32(out, report.octetCount);
    }
    for (size_t i = 0; i < blocks; ++i) {
        putBlock(out, report.blocks[i]);
    }
    closePacket(out, start);

    start = out.size();
    out.push_back(0x81);
    out.push_back(kSdes);
    appendBE16(out, 0);
    appendBE32(out, report.ssrc);
    const size_t cnameLength = report.cname.size() > 255 ? 255 : report.cname.size();
    out.push_back(kCnameItem);
    out.push_back(static_cast<uint8_t>(cnameLength));
    out.insert(out.end(), report.cname.begin(), report.cname.begin() + long(cnameLength));
    // The item list ends with a zero byte, then zeros to the next word.
    out.push_back(0);
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
    closePacket(out, start);

    if (report.bye) {
        start = out.size();
        out.push_back(0x81);
        out.push_back(kBye);
        appendBE16(out, 0);
        appendBE32(out, report.ssrc);
        closePacket(out, start);
    }
    return out;
}

bool looksLikeRtcp(const uint8_t* data, size_t length) {
    return data != nullptr && length >= 8 && (data[0] >> 6) == 2 && data[1] >= kSr &&
           data[1] <= 204;
}

std::optional<RtcpReport> parseRtcp(const uint8_t* data, size_t length) {
    if (!looksLikeRtcp(data, length)) {
        return std::nullopt;
    }
    RtcpReport report;
    bool sawReport = false;
    size_t offset = 0;
    while (offset + 4 <= length) {
        const uint8_t* p = data + offset;
        if ((p[0] >> 6) != 2) {
            return std::nullopt;
        }
        const size_t count = p[0] & 0x1F;
        const size_t size = 4 * (loadBE16(p + 2) + 1);
        if (offset + size > length) {
            return std::nullopt;
        }
        const uint8_t type = p[1];
        if ((type == kSr || type == kRr) && size >= 8) {
            const size_t info = type == kSr ? 20 : 0;
            if (8 + info + 24 * count > size) {
                return std::nullopt;
            }
            report.ssrc = loadBE32(p + 4);
            report.isSender = type == kSr;
            if (type == kSr) {
                report.ntpTime = (uint64_t(loadBE32(p + 8)) << 32) | loadBE32(p + 12);
                report.rtpTimestamp = loadBE32(p + 16);
                report.packetCount = loadBE32(p + 20);
                report.octetCount = loadBE32(p + 24);
            }
            for (size_t i = 0; i < count; ++i) {
                report.blocks.push_back(getBlock(p + 8 + info + 24 * i));
            }
            sawReport = true;
        } else if (type == kSdes && count >= 1 && size >= 8) {
            // The first chunk's items.
            size_t item = 8;
            while (item + 2 <= size && p[item] != 0) {
                const size_t itemLength = p[item + 1];
                if (item + 2 + itemLength > size) {
                    return std::nullopt;
                }
                if (p[item] == kCnameItem) {
                    report.cname.assign(reinterpret_cast<const char*>(p + item + 2), itemLength);
                }
                item += 2 + itemLength;
            }
        } else if (type == kBye) {
            report.bye = true;
        }
        offset += size;
    }
    if (!sawReport || offset != length) {
        return std::nullopt;
    }
    return report;
}

}  // namespace media

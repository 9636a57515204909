#include "platform/media/Wav.h"

#include <bit>
#include <cstring>
#include <fstream>

namespace media {

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::optional<WavData> parseWav(const uint8_t* data, size_t length) {
    if (length < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    WavData wav;
    bool haveFormat = false;
    size_t offset = 12;
    while (offset + 8 <= length) {
        const uint8_t* chunk = data + offset;
        const size_t size = le32(chunk + 4);
        const size_t body = offset + 8;
        const size_t available = length - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > available) {
                return std::nullopt;
            }
            const uint16_t format = le16(chunk + 8);
            wav.channels = le16(chunk + 10);
            wav.sampleRate = static_cast<int>(le32(chunk + 12));
            const uint16_t bits = le16(chunk + 22);
            if ((format != 1 && format != 0xFFFE) || bits != 16 || wav.channels < 1 ||
                wav.channels > 8 || wav.sampleRate < 1000 || wav.sampleRate > 192000) {
                return std::nullopt;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return std::nullopt;
            }
            // A writer that stopped early may leave the size too large.
            const size_t bytes = size > available ? available : size;
            wav.samples.resize(bytes / 2);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(wav.samples.data(), data + body, wav.samples.size() * 2);
            } else {
                for (size_t i = 0; i < wav.samples.size(); ++i) {
                    wav.samples[i] = static_cast<int16_t>(le16(data + body + 2 * i));
                }
            }
            return wav;
        }
        offset = body + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<WavData> readWav(const std::string& path) {
    // Read in one piece: a capture file may hold minutes of sound, and a
    // copy byte by byte through the stream's iterator takes the device's
    // start (and the call set-up waiting on it) seconds to minutes.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::nullopt;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return std::nullopt;
    }
    return parseWav(bytes.data(), bytes.size());
}

bool WavWriter::open(const std::string& path, int sampleRate, int channels) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        return false;
    }
    dataBytes_ = 0;
    uint8_t header[44] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putLe32(header + 16, 16);
    putLe16(header + 20, 1);
    putLe16(header + 22, static_cast<uint16_t>(channels));
    putLe32(header + 24, static_cast<uint32_t>(sampleRate));
    putLe32(header + 28, static_cast<uint32_t>(sampleRate * channels * 2));
    putLe16(header + 32, static_cast<uint16_t>(channels * 2));
    putLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    if (std::fwrite(header, 1, sizeof(header), file_) != sizeof(header)) {
        close();
        return false;
    }
    return true;
}

bool WavWriter::write(const int16_t* samples, size_t count) {
    if (file_ == nullptr) {
        return false;
    }
    std::vector<uint8_t> bytes(count * 2);
    for (size_t i = 0; i < count; ++i) {
        putLe16(bytes.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        return false;
    }
    dataBytes_ += static_cast<uint32_t>(bytes.size());
    return true;
}

void WavWriter::close() {
    if (file_ == nullptr) {
        return;
    }
    uint8_t size[4];
    putLe32(size, 36 + dataBytes_);
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    putLe32(size, dataBytes_);
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace media

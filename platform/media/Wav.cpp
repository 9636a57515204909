#include "platform/media/Wav.h"

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/os/ByteOrder.h"

namespace media {

std::optional<WavData> parseWav(const uint8_t* data, size_t length) {
    if (length < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    WavData wav;
    bool haveFormat = false;
    size_t offset = 12;
    while (offset + 8 <= length) {
        const uint8_t* chunk = data + offset;
        const size_t size = os::loadLE32(chunk + 4);
        const size_t body = offset + 8;
        const size_t available = length - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > available) {
                return std::nullopt;
            }
            const uint16_t format = os::loadLE16(chunk + 8);
            wav.channels = os::loadLE16(chunk + 10);
            wav.sampleRate = static_cast<int>(os::loadLE32(chunk + 12));
            const uint16_t bits = os::loadLE16(chunk + 22);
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
            if (wav.samples.empty()) {
                return wav;
            }
            if constexpr (std::endian::native == std::endian::little) {
                // The file's order is the machine's: one copy.
                std::memcpy(wav.samples.data(), data + body, wav.samples.size() * 2);
            } else {
                for (size_t i = 0; i < wav.samples.size(); ++i) {
                    wav.samples[i] = static_cast<int16_t>(os::loadLE16(data + body + 2 * i));
                }
            }
            return wav;
        }
        offset = body + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<WavData> readWav(const std::string& path) {
    // The whole file in one read: a capture file is read each time its
    // device opens, on the way to a call's audio.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return std::nullopt;  // missing, or not a regular file
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file cut shorter meanwhile gives what it still had.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return parseWav(bytes.data(), bytes.size());
}

namespace {

constexpr size_t kHeaderBytes = 44;

// The header open() writes, with sizes of nothing yet.
std::array<uint8_t, kHeaderBytes> headerOf(int sampleRate, int channels) {
    std::array<uint8_t, kHeaderBytes> header{};
    std::memcpy(header.data(), "RIFF", 4);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    os::storeLE32(header.data() + 16, 16);
    os::storeLE16(header.data() + 20, 1);
    os::storeLE16(header.data() + 22, static_cast<uint16_t>(channels));
    os::storeLE32(header.data() + 24, static_cast<uint32_t>(sampleRate));
    os::storeLE32(header.data() + 28, static_cast<uint32_t>(sampleRate * channels * 2));
    os::storeLE16(header.data() + 32, static_cast<uint16_t>(channels * 2));
    os::storeLE16(header.data() + 34, 16);
    std::memcpy(header.data() + 36, "data", 4);
    return header;
}

}  // namespace

bool WavWriter::open(const std::string& path, int sampleRate, int channels) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        return false;
    }
    dataBytes_ = 0;
    const auto header = headerOf(sampleRate, channels);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
        close();
        return false;
    }
    return true;
}

bool WavWriter::append(const std::string& path, int sampleRate, int channels) {
    close();
    FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) {
        return open(path, sampleRate, channels);
    }
    // Only a file of this writer's layout and format is carried on; its
    // sound is what it holds whole frames of (a writer that stopped
    // early leaves its header's sizes behind).
    std::array<uint8_t, kHeaderBytes> header{};
    const auto expected = headerOf(sampleRate, channels);
    const auto sizeless = [](const std::array<uint8_t, kHeaderBytes>& h) {
        auto copy = h;
        std::memset(copy.data() + 4, 0, 4);
        std::memset(copy.data() + 40, 0, 4);
        return copy;
    };
    long size = -1;
    if (std::fread(header.data(), 1, header.size(), file) == header.size() &&
        sizeless(header) == expected && std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    const long frameBytes = channels * 2;
    const long data = size - static_cast<long>(kHeaderBytes);
    if (size < 0 || data > long(UINT32_MAX) - 36 ||
        std::fseek(file, static_cast<long>(kHeaderBytes) + data / frameBytes * frameBytes,
                   SEEK_SET) != 0) {
        std::fclose(file);
        return open(path, sampleRate, channels);
    }
    file_ = file;
    dataBytes_ = static_cast<uint32_t>(data / frameBytes * frameBytes);
    return true;
}

bool WavWriter::write(const int16_t* samples, size_t count) {
    if (file_ == nullptr) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    std::vector<uint8_t> bytes(count * 2);
    for (size_t i = 0; i < count; ++i) {
        os::storeLE16(bytes.data() + 2 * i, static_cast<uint16_t>(samples[i]));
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
    os::storeLE32(size, 36 + dataBytes_);
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    os::storeLE32(size, dataBytes_);
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace media

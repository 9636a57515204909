#pragma once
// WAV files of 16-bit PCM: read whole, written as they grow.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace media {

struct WavData {
    int sampleRate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Parses a RIFF/WAVE image of 16-bit PCM; empty for anything else.
std::optional<WavData> parseWav(const uint8_t* data, size_t length);
std::optional<WavData> readWav(const std::string& path);

// Writes 16-bit PCM; the header's sizes are brought up to date on close()
// (also from the destructor).
class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // A new file at `path` (one there is replaced).
    [[nodiscard]] bool open(const std::string& path, int sampleRate, int channels);
    // Carries on the file at `path` when this writer wrote it with the same
    // rate and channels; otherwise as open().
    [[nodiscard]] bool append(const std::string& path, int sampleRate, int channels);
    [[nodiscard]] bool write(const int16_t* samples, size_t count);
    void close();
    bool isOpen() const { return file_ != nullptr; }

  private:
    FILE* file_ = nullptr;
    uint32_t dataBytes_ = 0;
};

}  // namespace media

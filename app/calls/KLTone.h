#pragma once
// KLTone: one sine tone of the keypad, kept as exactly one period of
// samples at 44,100 Hz so that a buffer is filled by table reads. The
// period is 44100 / f samples, truncated: a 697 Hz tone keeps 63 samples
// and so sounds at 700 Hz. nextSample() cycles over the period, starting
// with sample 1 after creation; a tone without samples (frequency 0)
// yields 0.

#include <memory>
#include <vector>

class KLTone {
  public:
    static constexpr float kSampleRate = 44100.0f;

    static std::shared_ptr<KLTone> toneWithFrequency(float frequency) {
        return std::make_shared<KLTone>(frequency);
    }
    explicit KLTone(float frequency) { setFrequency(frequency); }

    float frequency() const { return frequency_; }
    // Stores the frequency and makes the samples again.
    void setFrequency(float frequency);

    float nextSample();
    int numberOfSamples() const { return static_cast<int>(samples_.size()); }
    int currentSample() const { return current_; }
    const std::vector<float>& samples() const { return samples_; }

    // Tones are equal when their frequencies are.
    bool operator==(const KLTone& other) const { return frequency_ == other.frequency_; }

  private:
    float frequency_ = 0;
    std::vector<float> samples_;
    int current_ = 0;
};

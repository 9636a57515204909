/*
 * Plays the application's side for the pin tests. A pin_owner records the channel's events,
 * answers read requests from bytes given to serve() and collects what pins write, while a relay
 * holds written packets until deliver() passes them to input pins. Callbacks and tests may run on
 * different threads, so the shared lists sit behind a mutex and the getters return copies. The
 * rest makes test data (tones, WAV, MP3 and ZVM files) and opens and closes channels.
 */
#include "tests/sdk/rmc_audio/PinTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/media/Wav.h"

extern char** environ;

namespace rmcatest {

namespace {

// The common beginning of the pin events' data, laid over the SDK's memory, so order and types
// must match it. With 8-byte pointers it takes 16 bytes, as 4 bytes of padding follow `type`.
struct head {
    int32_t type;
    tag_pin_dummy* pin;
};

// Writes the lowest byte first: 0xFC1D in 2 bytes becomes 1D FC. Bytes past the fourth are zero,
// since shifting a 32-bit value by 32 or more is undefined; the 6-byte field in zvm_file::bytes()
// relies on this.
void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(i < 4 ? uint8_t(v >> (8 * i)) : 0);
    }
}

}  // namespace

void pin_owner::callback(int code, void* data, void* context) {
    static_cast<pin_owner*>(context)->add(code, data);
}

void pin_owner::add(int code, void* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    pin_event e{code, nullptr, {}};
    // A channel error carries a plain int and no head, so it must be told apart before the data is
    // read as a head. Its `pin` stays null.
    if (code == rmc_event_channel_error) {
        e.values.push_back(*static_cast<int*>(data));
    } else if (data != nullptr) {
        const auto* h = static_cast<const head*>(data);
        e.pin = h->pin;
        const auto* after = reinterpret_cast<const char*>(data) + sizeof(head);
        // Reads the i-th 32-bit word behind the head, by memcpy so that alignment and type do not
        // matter.
        auto word = [&](int i) {
            int32_t v = 0;
            std::memcpy(&v, after + 4 * i, 4);
            return int(v);
        };
        switch (code) {
            case rmc_pin_event_error:
            case rmc_pin_event_dtmf:
                e.values.push_back(word(0));
                break;
            case rmc_pin_event_stream_position:
                e.values = {word(0), word(1)};
                break;
            case rmc_pin_event_local_rtcp:
                e.values.push_back(word(9));
                break;
            case rmc_pin_event_remote_rtcp:
                e.values.push_back(word(7));
                break;
            case rmc_pin_event_read_data: {
                struct request {
                    head h;
                    int32_t size;
                    void* buffer;
                    int32_t result;
                };
                auto* r = static_cast<request*>(data);
                auto it = sources_.find(r->h.pin);
                if (it != sources_.end()) {
                    source& s = it->second;
                    // Gives what was asked for or what is left, whichever is less. With 3200 bytes
                    // served and reads of 2000, the results are 2000, 1200 and then 0, which
                    // stands for the end. Empty reads count in `reads` too.
                    const std::size_t n =
                        std::min<std::size_t>(std::size_t(r->size), s.bytes.size() - s.at);
                    std::memcpy(r->buffer, s.bytes.data() + s.at, n);
                    s.at += n;
                    ++s.reads;
                    r->result = int32_t(n);
                }
                break;
            }
            case rmc_pin_event_write_data: {
                auto* w = static_cast<rmc_ed_write_data*>(data);
                const auto* bytes = static_cast<const uint8_t*>(w->data);
                // The data of all pins goes into one buffer in order of arrival, so written()
                // makes sense for one writing pin at a time.
                written_.insert(written_.end(), bytes, bytes + w->length);
                w->written = w->length;
                break;
            }
            default:
                break;
        }
    }
    events_.push_back(std::move(e));
    changed_.notify_all();
}

void pin_owner::serve(tag_pin_dummy* pin, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Serving a pin again replaces its bytes and starts over from the first one, with the read
    // count back at 0.
    sources_[pin] = source{std::move(bytes), 0, 0};
}

std::vector<int16_t> pin_owner::written() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An odd last byte is left out.
    std::vector<int16_t> samples(written_.size() / 2);
    std::memcpy(samples.data(), written_.data(), samples.size() * 2);
    return samples;
}

std::vector<pin_event> pin_owner::events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<pin_event> pin_owner::events(int code, tag_pin_dummy* pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<pin_event> out;
    for (const pin_event& e : events_) {
        if (e.code == code && (pin == nullptr || e.pin == pin)) {
            out.push_back(e);
        }
    }
    return out;
}

int pin_owner::reads(tag_pin_dummy* pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sources_.find(pin);
    return it == sources_.end() ? 0 : it->second.reads;
}

// `done` is called without the lock because it usually calls events(), which takes the same mutex
// and would block on itself. The limit is fixed once, so repeated wake-ups do not extend the ten
// seconds, and at the limit `done` is asked one last time.
bool pin_owner::wait_for(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        lock.unlock();
        if (done()) {
            return true;
        }
        lock.lock();
        if (changed_.wait_until(lock, limit) == std::cv_status::timeout) {
            lock.unlock();
            return done();
        }
    }
}

// Reads the data as a write record whatever the code, so it suits write events only. Any code but
// write_rtcp is queued as RTP.
void relay::callback(int code, void* data, void* context) {
    auto* self = static_cast<relay*>(context);
    auto* w = static_cast<rmc_ed_write_data*>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->dropping_) {
        return;  // written stays 0: not sent
    }
    const auto* bytes = static_cast<const char*>(w->data);
    self->pending_.emplace_back(code == rmc_pin_event_write_rtcp,
                                std::vector<char>(bytes, bytes + w->length));
    if (code == rmc_pin_event_write_rtp) {
        ++self->rtp_;
        // The low seven bits of an RTP packet's second byte are the payload type; the top bit is
        // the marker. A byte of 0xEA thus gives 106. Packets too short to have that byte are
        // listed as -1.
        self->types_.push_back(w->length > 1 ? (bytes[1] & 0x7F) : -1);
    }
    w->written = w->length;
}

void relay::to(tag_pin_dummy* rtp_input, tag_pin_dummy* rtcp_input) {
    // Set without the mutex, as only deliver() reads these; call both from the same thread.
    rtp_in_ = rtp_input;
    rtcp_in_ = rtcp_input;
}

void relay::deliver() {
    std::deque<std::pair<bool, std::vector<char>>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The packets are taken out under the lock but sent without it, because receiving one
        // could make a pin write and so enter callback(), which needs the mutex. Order is kept,
        // and packets whose target is null are discarded.
        due.swap(pending_);
    }
    for (const auto& [rtcp, bytes] : due) {
        const rmc_data packet{uint32_t(bytes.size()), bytes.data()};
        tag_pin_dummy* to = rtcp ? rtcp_in_ : rtp_in_;
        if (to != nullptr) {
            EXPECT_TRUE(rmc_audio_recieved_transport_data(to, &packet, 0));
        }
    }
}

std::vector<int> relay::payload_types() {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
}

rmc_audio_codec_list pcmu_list() {
    rmc_audio_codec_list list{};
    list.codecs[0] = rmc_audio_codec_info{0, "PCMU", 8000, 160, 1, 64000};
    list.codecs[1] = rmc_audio_codec_info{106, "telephone-event", 8000, 160, 1, 0};
    // Must equal the number of entries filled in above.
    list.numCodecs = 2;
    return list;
}

std::vector<int16_t> sine(int rate, double hz, double seconds) {
    std::vector<int16_t> out(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The peak of 16000 is about half the 16-bit range, so the tone cannot overflow.
        out[i] = int16_t(16000 * std::sin(2 * M_PI * hz * double(i) / rate));
    }
    return out;
}

std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, int rate) {
    std::vector<uint8_t> out;
    const uint32_t data = uint32_t(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes of the 44-byte header. For 16000 samples the data
    // is 32000 bytes, this field 32036 and the whole file 32044.
    put_le(out, data + 36, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(out, 16, 4);
    // Format 1 is PCM and the next 1 is mono. With 2 bytes a sample, the byte rate is twice the
    // sample rate.
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, uint32_t(rate), 4);
    put_le(out, uint32_t(rate * 2), 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_le(out, data, 4);
    for (int16_t s : samples) {
        put_le(out, uint16_t(s), 2);
    }
    return out;
}

void write_wav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
    const std::vector<uint8_t> bytes = wav_bytes(samples, rate);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before mp3_bytes() starts the encoder on it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> mp3_bytes(const std::string& dir, const std::vector<int16_t>& samples,
                               int rate) {
    const std::string wav = dir + "/tune.wav";
    const std::string mp3 = dir + "/tune.mp3";
    write_wav(wav, samples, rate);
    std::vector<std::string> args = {"lame", "--quiet", "-m", "m", "-b", "64", wav, mp3};
    std::vector<char*> argv;
    // `argv` points into the strings of `args`, which must not change until the spawn. The list
    // has to end in a null pointer.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Stays -1 if the spawn fails, which does not read as a normal exit, so the check below fails
    // then as well. A missing MP3 file gives an empty result.
    int status = -1;
    if (posix_spawnp(&pid, "lame", nullptr, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lame is needed";
    std::ifstream in(mp3, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> zvm_file::bytes() const {
    std::vector<uint8_t> out = {'Z', '!', 'V', 'M', uint8_t(version), 0, 0, 0, 0, 0};
    put_le(out, uint32_t(codec), 4);
    put_le(out, 0, 4);
    put_le(out, factor_a, 4);
    put_le(out, factor_b, 4);
    for (const auto& p : packets) {
        // `version` is the character '1', not the number. That version puts 12 bytes before each
        // packet, with a 4-byte length; others put 6, with a 2-byte length that holds at most
        // 65535.
        if (version == '1') {
            put_le(out, 0xFC1D, 2);
            put_le(out, uint32_t(p.size()), 4);
            put_le(out, 0, 6);
        } else {
            out.push_back(0x12);
            put_le(out, uint32_t(p.size()), 2);
            put_le(out, 0, 3);
        }
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

unsigned output_level(tag_service_handle* h) {
    rmc_audio_eng_info eng{};
    // Reads the service's own channel, so it does not show the sound of a pin that plays on
    // another one.
    EXPECT_TRUE(rmc_audio_get_audio_eng(h, &eng));
    GIPSVEVolumeControl* vol = GIPSVEVolumeControl::GetInterface(eng.engine);
    unsigned level = 0;
    EXPECT_EQ(vol->GIPSVE_GetSpeechOutputLevel(eng.channel, level), 0);
    vol->Release();
    return level;
}

}  // namespace rmcatest

namespace rmcatest {

tag_service_handle* open_channel(const tag_rmc_audio_create_info& info, pin_owner& owner) {
    tag_service_handle* h = rmc_audio_create(&info);
    EXPECT_NE(h, nullptr);
    // Registered before the start so that `owner` also hears what the start reports. The channel
    // keeps the address, so `owner` must outlive it.
    EXPECT_NE(rmc_audio_register_callback(h, &pin_owner::callback, &owner), nullptr);
    rmc_audio_start(h);
    // This request is waited for and queued behind the start, so a count above 0 shows that the
    // channel is running when the handle is returned.
    EXPECT_GT(rmc_audio_count_codecs(h), 0);
    return h;
}

void close_channel(tag_service_handle* h) {
    // Stop comes before release, and the handle must not be used afterwards.
    EXPECT_TRUE(rmc_audio_stop(h));
    EXPECT_TRUE(rmc_audio_release(h));
}

}  // namespace rmcatest

#pragma once
// Shared helpers of the audio media control's tests: a fixture whose voice
// engines run without threads (time moves only with drive()), a double of
// the audio device service, create records, a recorder of channel
// callbacks and a transport that carries one engine's packets to another.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/VoiceEngine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/audio_devices.h"
#include "sdk/rmc_audio/service.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace rmcatest {

// Devices by type, each a name and flags; handles are the entries' addresses.
class fake_devices final : public rmc_audio::audio_devices {
  public:
    struct device {
        std::string name;
        int flags = rmc_audio::device_flag_default;
        int id = 0;
    };
    std::vector<device> capture{{"null"}};
    std::vector<device> rendering{{"null"}};
    bool refuse_create = false;
    // Counted from each side's stream thread when two calls share the fake.
    std::atomic<int> created{0};
    std::atomic<int> released{0};

    // The handle of a listed device (as a device service would give it).
    tag_service_handle* handle(int type, int index);

    unsigned count_devices(int type) override;
    tag_service_handle* create(int type, int index) override;
    bool get_info(tag_service_handle* device, rmc_audio::device_record& record) override;
    bool display_name(tag_service_handle* device, std::string& name) override;
    void release(tag_service_handle* device) override;

  private:
    std::vector<device>* list(int type);
    const device* find(tag_service_handle* h, int* type);
};

// What channel callbacks received: code and, for rmc_event_channel_error,
// the error.
class recorder {
  public:
    static void callback(int code, void* data, void* context);
    std::vector<std::pair<int, int>> events();

  private:
    std::mutex mutex_;
    std::vector<std::pair<int, int>> events_;
};

// Carries RTP and RTCP of one engine channel to another's, one frame late.
class link final : public GIPS_transport {
  public:
    void connect(GIPSVoiceEngine* peer, int channel);
    // Lets go of the peer's engine (which cannot be deleted while held).
    void disconnect();
    ~link() override;
    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;
    void deliver();

  private:
    GIPSVENetwork* peer_ = nullptr;
    int channel_ = -1;
    std::deque<std::pair<bool, std::vector<char>>> pending_;
};

class RmcAudioFixture : public zcltest::ZclFixture {
  public:
    // A record for the default devices (masks 1), thread priority 1.
    static tag_rmc_audio_create_info record(tag_pod_thread_priority priority = 1);

  protected:
    void SetUp() override;
    void TearDown() override;

    // Engines without threads over `devices` (done by SetUp).
    void install_environment();
    // A channel made, registered with `recorder_`, started and idle.
    tag_service_handle* started_channel(const tag_rmc_audio_create_info& info);
    static rmc_audio::service& service_of(tag_service_handle* h);
    // Moves the engines on by `frames` frames of 10 ms each, delivering
    // what the links carry after every frame.
    void drive(const std::vector<GIPSVoiceEngine*>& engines, int frames);
    // The engine and engine channel of a started channel.
    static rmc_audio_eng_info engine_of(tag_service_handle* h);

    std::shared_ptr<fake_devices> devices = std::make_shared<fake_devices>();
    recorder recorder_;
    std::vector<link*> links;  // delivered after each frame
};

}  // namespace rmcatest

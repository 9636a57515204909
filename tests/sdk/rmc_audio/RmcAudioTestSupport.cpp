/*
 * Implements the doubles and the fixture that run voice engines with no threads of their own.
 * SetUp installs a process-wide environment whose factory makes such engines and whose device
 * service is the fixture's fake, so channels created afterwards pick up both. Time then moves only
 * through drive(), which runs every engine for a frame and then lets the links hand their queued
 * packets to the peer engines. The recorder takes callbacks under a mutex, while the links keep an
 * unlocked queue and rely on sending and delivering not overlapping. TearDown puts the shared
 * settings back for the next test.
 */
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

#include "platform/media/Engine.h"
#include "sdk/rmc_audio/audio_session.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zcl/log/zlog.h"

namespace rmcatest {

std::vector<fake_devices::device>* fake_devices::list(int type) {
    if (type == rmc_audio::device_capture) {
        return &capture;
    }
    if (type == rmc_audio::device_rendering) {
        return &rendering;
    }
    return nullptr;
}

// A handle is the address of the vector entry, so it holds only while the vector is neither
// resized nor replaced: fill the device lists first, then take handles. An index outside the list
// throws from at().
tag_service_handle* fake_devices::handle(int type, int index) {
    return reinterpret_cast<tag_service_handle*>(&list(type)->at(std::size_t(index)));
}

// Looks the handle up by address in both lists instead of casting it back, so a pointer that
// matches no entry gives null rather than a bad read. The loop relies on 0 and 1 being the two
// types list() knows.
const fake_devices::device* fake_devices::find(tag_service_handle* h, int* type) {
    for (int t = 0; t <= 1; ++t) {
        for (const device& d : *list(t)) {
            if (reinterpret_cast<tag_service_handle*>(const_cast<device*>(&d)) == h) {
                *type = t;
                return &d;
            }
        }
    }
    return nullptr;
}

unsigned fake_devices::count_devices(int type) {
    auto* l = list(type);
    return l != nullptr ? unsigned(l->size()) : 0u;
}

tag_service_handle* fake_devices::create(int type, int index) {
    if (refuse_create) {
        return nullptr;
    }
    ++created;
    return handle(type, index);
}

bool fake_devices::get_info(tag_service_handle* h, rmc_audio::device_record& record) {
    int type = 0;
    const device* d = find(h, &type);
    if (d == nullptr) {
        return false;
    }
    record = rmc_audio::device_record{};
    record.id = d->id;
    record.type = type;
    record.name = d->name;
    record.flags = d->flags;
    record.product_name = "product";
    record.system_id = 7;
    return true;
}

bool fake_devices::display_name(tag_service_handle* h, std::string& name) {
    int type = 0;
    const device* d = find(h, &type);
    if (d == nullptr) {
        return false;
    }
    name = "shown " + d->name;
    return true;
}

// Only counts: the entry belongs to the fixture's vector, so its handle still resolves after a
// release.
void fake_devices::release(tag_service_handle*) {
    ++released;
}

void recorder::callback(int code, void* data, void* context) {
    auto* self = static_cast<recorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.emplace_back(code,
                               code == rmc_event_channel_error ? *static_cast<int*>(data) : 0);
}

std::vector<std::pair<int, int>> recorder::events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Takes a counted network interface of the peer, which disconnect() gives back. Connect before the
// first deliver() that has packets, as that uses peer_ unchecked.
void link::connect(GIPSVoiceEngine* peer, int channel) {
    peer_ = GIPSVENetwork::GetInterface(peer);
    channel_ = channel;
}

void link::disconnect() {
    if (peer_ != nullptr) {
        peer_->Release();
        peer_ = nullptr;
    }
}

link::~link() {
    disconnect();
}

int link::SendPacket(int, const void* data, int length) {
    const auto* bytes = static_cast<const char*>(data);
    // The bytes are copied because the packet waits here until deliver(), after the sending call
    // has returned.
    pending_.emplace_back(false, std::vector<char>(bytes, bytes + length));
    return length;
}

int link::SendRTCPPacket(int, const void* data, int length) {
    const auto* bytes = static_cast<const char*>(data);
    pending_.emplace_back(true, std::vector<char>(bytes, bytes + length));
    return length;
}

void link::deliver() {
    std::deque<std::pair<bool, std::vector<char>>> due;
    // Swapping the queue out first means that anything sent in response to a delivery waits for
    // the next call, and the loop never walks a deque that is growing.
    due.swap(pending_);
    for (const auto& [rtcp, bytes] : due) {
        if (rtcp) {
            peer_->GIPSVE_ReceivedRTCPPacket(channel_, bytes.data(), unsigned(bytes.size()));
        } else {
            peer_->GIPSVE_ReceivedRTPPacket(channel_, bytes.data(), unsigned(bytes.size()));
        }
    }
}

void RmcAudioFixture::SetUp() {
    ZclFixture::SetUp();
    configureLog(ZLOG_LEVEL_STATUS, 1, 64 << 20);
    install_environment();
    rmc_audio::audio_session::set_has_set_active_with_flags(true);
}

void RmcAudioFixture::install_environment() {
    rmc_audio::engine_environment environment;
    environment.create_engine = [] {
        media::EngineSettings settings;
        settings.ownThreads = false;
        return GIPSVoiceEngine::Create(settings);
    };
    environment.devices = devices;
    rmc_audio::set_engine_environment(std::move(environment));
}

void RmcAudioFixture::TearDown() {
    // The empty environment drops the engine factory and the shared hold on the fake devices, so
    // neither reaches into the next test.
    rmc_audio::set_engine_environment({});
    rmc_audio::audio_session::set_has_set_active_with_flags(true);
    ZclFixture::TearDown();
}

tag_rmc_audio_create_info RmcAudioFixture::record(tag_pod_thread_priority priority) {
    tag_rmc_audio_create_info info{};
    info.priority = priority;
    info.version_major = 1;
    info.real_time = true;
    info.rendering_mask = 1;
    info.capture_mask = 1;
    return info;
}

tag_service_handle* RmcAudioFixture::started_channel(const tag_rmc_audio_create_info& info) {
    tag_service_handle* h = rmc_audio_create(&info);
    EXPECT_NE(h, nullptr);
    EXPECT_NE(rmc_audio_register_callback(h, &recorder::callback, &recorder_), nullptr);
    rmc_audio_start(h);
    // A waited request: the machine is idle once it has answered.
    EXPECT_GT(rmc_audio_count_codecs(h), 0);
    return h;
}

rmc_audio::service& RmcAudioFixture::service_of(tag_service_handle* h) {
    auto* s = dynamic_cast<rmc_audio::service*>(zcl::sf::service::from_handle(h));
    EXPECT_NE(s, nullptr);
    return *s;
}

// This doubles as a barrier: the request is answered in queue order, so settings posted before it
// have been taken when it returns.
rmc_audio_eng_info RmcAudioFixture::engine_of(tag_service_handle* h) {
    rmc_audio_eng_info info{};
    EXPECT_TRUE(rmc_audio_get_audio_eng(h, &info));
    return info;
}

// All engines finish the frame before any link delivers. A packet sent in frame i therefore
// reaches its peer for frame i + 1, whatever the order of the engines in the list.
void RmcAudioFixture::drive(const std::vector<GIPSVoiceEngine*>& engines, int frames) {
    for (int i = 0; i < frames; ++i) {
        for (GIPSVoiceEngine* e : engines) {
            e->impl().driveFrames(1);
        }
        for (link* l : links) {
            l->deliver();
        }
    }
}

}  // namespace rmcatest

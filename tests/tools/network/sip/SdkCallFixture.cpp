/*
 * Drives SDK handles in one process through sign-in, calls and audio. Client::callback, registered
 * by start(), turns what an SDK reports into entries of one log under a mutex, and wakes the main
 * loop. The query methods read that log, mostly from the point where the current life of a call's
 * address began. The fixture's wait helpers poll those queries through until(), so a test acts,
 * waits for a report, then acts again. SetUp must put the servers, defaults and audio environment
 * in place before it starts a handle, and TearDown removes the handles before any of these.
 */
#include "tests/tools/network/sip/SdkCallFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/media/Engine.h"
#include "platform/media/Wav.h"
#include "platform/os/RunLoop.h"
#include "platform/os/UserDefaults.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/rm_network/network_config.h"
#include "sdk/rmc_audio/audio_session.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zcl/strings.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/sdk/p2p/StunServers.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/tools/network/sip/SdkCreateRecord.h"
#include "tools/network/relay/RelayService.h"

namespace sdkcall {

// The result borrows the string's bytes, so the string must outlive each use of it; a temporary is
// good only within the same full expression. An empty string becomes size 0 with a null pointer.
tag_pod_string pod(const std::string& s) {
    return tag_pod_string{static_cast<uint32_t>(s.size()), s.empty() ? nullptr : s.data()};
}

// `context` is the Client given at registration, and `code` decides which type `data` is cast to.
// A code without a case of its own is still logged, with value 0 and second -1, so count() finds
// it by asking for value 0.
void Client::callback(void* session, int32_t code, void* data, void* context) {
    auto* self = static_cast<Client*>(context);
    Report r{session, code, 0, -1, std::string()};
    switch (code) {
        case zmsdk_cb_sdk_status:
        case zmsdk_cb_authentication:
            r.value = *static_cast<const int32_t*>(data);
            break;
        case zmsdk_cb_login_challenge: {
            // The lock ends with this case, because the mutex is not recursive and is taken again
            // below. The challenge is stored before its report is logged, so whoever sees the
            // report finds the challenge filled in.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->challenge = zcl::pod::copy(*static_cast<const tag_pod_string*>(data));
            break;
        }
        case zmsdk_cb_call_status: {
            const auto* info = static_cast<const tag_zmsdk_call_status_info*>(data);
            r.value = info->status;
            // A status without a release record keeps second at -1.
            if (info->release != nullptr) {
                r.second = info->release->reason;
            }
            break;
        }
        case zmsdk_cb_call_info:
            r.value = static_cast<const tag_zmsdk_call_info_data*>(data)->info;
            break;
        case zmsdk_cb_audio_event:
            r.value = static_cast<const tag_zmsdk_audio_event*>(data)->kind;
            r.second = static_cast<const tag_zmsdk_audio_event*>(data)->value;
            break;
        case zmsdk_cb_incoming_call: {
            const auto* call = static_cast<const tag_zmsdk_incoming_call_info*>(data);
            r.value = call->call_type;
            r.text = zcl::pod::copy(call->custom_data);
            // The record names the call by the handle the callback gives.
            EXPECT_EQ(call->session, session);
            break;
        }
        default:
            break;
    }
    {
        // The inner scope frees the mutex before the wake-up, so the woken waiter can take it to
        // read the log.
        std::lock_guard<std::mutex> lock(self->mutex);
        self->reports.push_back(r);
    }
    // A wait for the report (until) blocks on the main loop: it looks again
    // at once rather than at its next slice.
    os::RunLoop::main().wakeUp();
}

// Matches session, code and value exactly, within the address's current life. Reports about the
// SDK itself rather than a call are asked for with a null session.
size_t Client::count(void* session, int code, int32_t value) const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count_if(
        reports.begin() + long(lifeStart(session)), reports.end(), [&](const Report& r) {
            return r.session == session && r.code == code && r.value == value;
        }));
}

std::vector<int32_t> Client::statuses(void* session) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int32_t> out;
    for (size_t i = lifeStart(session); i < reports.size(); ++i) {
        const Report& r = reports[i];
        if (r.session == session && r.code == zmsdk_cb_call_status) {
            out.push_back(r.value);
        }
    }
    return out;
}

void Client::destroyed(void* session) {
    std::lock_guard<std::mutex> lock(mutex);
    // Read before the entry is replaced, since lifeStart() works from the old one. If the call's
    // life began at report 0 and 12 reports are logged now, the entry becomes before 0, after 12,
    // not begun.
    const size_t start = lifeStart(session);
    lives_[session] = Lives{start, reports.size(), false};
}

// An address with no entry was never destroyed, so its life starts at 0 and nothing needs marking.
// Otherwise the start only moves forward: with after 12 and `from` 15 it becomes 15, which leaves
// reports 12 to 14 out of the new call's life.
void Client::made(void* session, size_t from) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = lives_.find(session);
    if (it != lives_.end()) {
        it->second.after = std::max(it->second.after, from);
        it->second.begun = true;
    }
}

size_t Client::size() const {
    std::lock_guard<std::mutex> lock(mutex);
    return reports.size();
}

// The lives are indices into the log, so both must be emptied together; an old index could lie
// past the end of a new log.
void Client::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    reports.clear();
    lives_.clear();
}

// Expects the caller to hold the mutex and does not lock it itself. The result never exceeds the
// log's size as long as lives and reports are cleared together.
size_t Client::lifeStart(void* session) const {
    const auto it = lives_.find(session);
    if (it == lives_.end()) {
        return 0;
    }
    const Lives& life = it->second;
    // A call made here counts as begun before it reports anything; without this, questions about
    // it would be answered from the destroyed call's reports.
    if (life.begun) {
        return life.after;
    }
    // An incoming call is not announced through made(), so its first report after the destruction
    // is what begins the new life. With before 0 and after 12, a report at 15 gives 12; with none,
    // the answer stays 0 and the destroyed call can still be asked about.
    for (size_t i = life.after; i < reports.size(); ++i) {
        if (reports[i].session == session) {
            return life.after;
        }
    }
    return life.before;
}

// Takes the first report of that status. A result of -1 also covers a status that came without a
// release record.
int32_t Client::releaseReason(void* session, int32_t status) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = lifeStart(session); i < reports.size(); ++i) {
        const Report& r = reports[i];
        if (r.session == session && r.code == zmsdk_cb_call_status && r.value == status) {
            return r.second;
        }
    }
    return -1;
}

// Searches the whole log and ignores lives, so an address used by two incoming calls appears
// twice. offered() relies on this list growing with each new call.
std::vector<void*> Client::incoming() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<void*> out;
    for (const Report& r : reports) {
        if (r.code == zmsdk_cb_incoming_call) {
            out.push_back(r.session);
        }
    }
    return out;
}

std::string Client::custom(void* session) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = lifeStart(session); i < reports.size(); ++i) {
        const Report& r = reports[i];
        if (r.code == zmsdk_cb_incoming_call && r.session == session) {
            return r.text;
        }
    }
    return std::string();
}

// The index counts from the start of the whole log, not of the call's life, so positions of
// different calls can be compared for order.
int Client::position(void* session, int code, int32_t value) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = lifeStart(session); i < reports.size(); ++i) {
        const Report& r = reports[i];
        if (r.session == session && r.code == code && r.value == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::vector<int32_t> Client::keys(void* session) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int32_t> out;
    for (size_t i = lifeStart(session); i < reports.size(); ++i) {
        const Report& r = reports[i];
        // For an audio event, value holds the kind and second the event's own value, here the key.
        if (r.session == session && r.code == zmsdk_cb_audio_event && r.value == 4) {
            out.push_back(r.second);
        }
    }
    return out;
}

SdkCallFixture::SdkCallFixture() = default;
SdkCallFixture::~SdkCallFixture() = default;

void SdkCallFixture::SetUp() {
    settings.relayTokens = {kRelayToken};
    RegistrationFixture::SetUp();
    // A fatal assertion in the base set-up returns only from that function, so it has to be
    // checked here before going on.
    if (HasFatalFailure()) {
        return;
    }
    P2PCEConfig::P2PCEChutdown();
    P2PCEConfig::instance()->setLocalIp("127.0.0.1");
    pointSdkAtServer();
    os::UserDefaults& defaults = os::UserDefaults::standard();
    if (useRelay) {
        network::RelaySettings relaySettings;
        relaySettings.tokens = {kRelayToken};
        relaySettings.relayPort = p2ptest::freePort();
        relaySettings.relayTcpPort = relaySettings.relayPort;
        // Zero leaves the bound that RelaySettings starts with.
        if (relaySessionsPerUser != 0) {
            relaySettings.sessionsPerUser = relaySessionsPerUser;
        }
        relay = std::make_unique<network::RelayService>(nullptr, relaySettings);
        std::string error;
        ASSERT_TRUE(relay->start(&error)) << error;
        defaults.setString("CsTurnPortStr", std::to_string(relay->relayTcpPort()));
        defaults.setObject("CsTurnServerPort", os::Value(80));
    } else {
        // The relay port names a closed port: no relay takes the media, the
        // direct path on loopback does.
        defaults.setString("CsTurnPortStr", std::to_string(p2ptest::freePort()));
    }
    defaults.setObject("CsTurnServer", os::Value(std::string("127.0.0.1")));
    std::string stunServer = "127.0.0.1";
    if (useStun) {
        stun = std::make_unique<p2ptest::CoturnServer>();
        ASSERT_TRUE(stun->ready()) << "the STUN server did not start";
        stunServer += ":" + std::to_string(stun->port());
    } else {
        // A closed port: no STUN server answers.
        stunServer += ":" + std::to_string(p2ptest::freePort());
    }
    defaults.setObject("CsStunServer", os::Value(stunServer));
    defaults.setObject("CsForceRelay", os::Value(false));
    defaults.setObject("RtpNoiseSuppression", os::Value(false));
    rm_network::network_config::reset();

    const std::string tone = root + "/tone.wav";
    mediatest::writeWavFile(tone, 16000, mediatest::sine(16000, kAliceTone, 8000, 30.0));
    devices = std::make_shared<rmcatest::fake_devices>();
    devices->capture = {{"file:" + tone}};
    devices->rendering = {{"file:" + root + "/played.wav"}};
    rmc_audio::engine_environment environment;
    environment.devices = devices;
    // Installed before the handles are started, so that their calls find the file devices;
    // TearDown puts an empty environment back once the handles are gone.
    rmc_audio::set_engine_environment(std::move(environment));
    rmc_audio::audio_session::set_has_set_active_with_flags(true);

    ASSERT_NO_FATAL_FAILURE(start(alice, "alice"));
    ASSERT_NO_FATAL_FAILURE(start(bob, "bob"));
}

// started_ holds plain pointers, so an Sdk that a test starts itself must still exist here; a
// local of the test body would not. A handle set to null is skipped.
void SdkCallFixture::TearDown() {
    for (Sdk* sdk : started_) {
        if (sdk->handle != nullptr) {
            EXPECT_EQ(zmsdk_stop(sdk->handle), 1);
            EXPECT_EQ(zmsdk_destroy(sdk->handle), 1);
            sdk->handle = nullptr;
        }
    }
    started_.clear();
    rmc_audio::set_engine_environment({});
    // Checked after the SDKs have stopped, so what they logged while stopping is covered too.
    EXPECT_EQ(count(kRelayToken), 0) << "a relay token was logged";
    RegistrationFixture::TearDown();
    if (relay) {
        relay->stop();
    }
    stun.reset();
    rm_network::network_config::reset();
    P2PCEConfig::P2PCEChutdown();
}

// The condition runs without the client's mutex held, and it must stay so, since the Client
// queries lock it themselves.
bool SdkCallFixture::until(const std::function<bool()>& done) {
    return followRealTime(done);
}

// The sign-in counts are compared with exactly 1, so an Sdk whose client still holds an earlier
// sign-in would wait in vain; clear its client first.
void SdkCallFixture::start(Sdk& sdk, const std::string& user) {
    const std::string version = "rIredoRevureviz-2.0.1";
    sdk.user = user;
    CreateRecord record(user, root, version);
    sdk.handle = zmsdk_create(&record.info);
    ASSERT_NE(sdk.handle, nullptr);
    // Listed as soon as the handle exists, so TearDown stops and destroys it even when a later
    // step of the sign-in fails.
    started_.push_back(&sdk);
    // Registered before the start so that the login challenge cannot be missed.
    ASSERT_EQ(zmsdk_register_cb(sdk.handle, &Client::callback, &sdk.client), 1);
    zmsdk_start(sdk.handle);
    ASSERT_TRUE(until([&] { return sdk.client.count(nullptr, zmsdk_cb_login_challenge, 0) == 1; }))
        << user << ": no challenge";
    const auto credentials = routes->credentials(user);
    ASSERT_TRUE(credentials);
    std::string challenge;
    {
        // Copied under the lock because the callback writes it from an SDK thread.
        std::lock_guard<std::mutex> lock(sdk.client.mutex);
        challenge = sdk.client.challenge;
    }
    const std::string hash = siptest::crumbHash(credentials->crumb, challenge);
    // These three borrow from `credentials` and `hash`, which therefore have to stay in scope
    // across the authenticate call.
    const tag_pod_string z = pod(credentials->z);
    const tag_pod_string t = pod(credentials->t);
    const tag_pod_string crumb = pod(hash);
    zmsdk_authenticate(sdk.handle, &z, &t, &crumb, nullptr, 2);
    ASSERT_TRUE(until([&] {
        return sdk.client.count(nullptr, zmsdk_cb_sdk_status, zmsdk_sdk_signed_in) == 1;
    })) << user
        << ": not signed in";
    // The client's report and the server's registration are seen separately; waiting for both
    // means the server knows the user before a test calls them.
    ASSERT_TRUE(pumpUntil([&] { return sip->isRegistered(user); }));
}

void SdkCallFixture::useDefaultDevices(Sdk& sdk, void* call) {
    // Sent and received, on the default devices (the files), as the media
    // kit describes a call's audio.
    tag_zmsdk_audio_media_info audio{};
    audio.media_mode = zmsdk_media_sendrecv;
    audio.enabled = 1;
    audio.capture_devices.count = 1;
    audio.capture_devices.devices[0].device_type = zmsdk_device_default;
    audio.render_devices = audio.capture_devices;
    zmsdk_set_audio_media(sdk.handle, call, 1, &audio);
    zmsdk_update_media(sdk.handle, call);
}

// Counts over the call's whole life and accepts more than n. After a resume, a test has to ask for
// n = 2, as n = 1 is already met by the first establishment.
bool SdkCallFixture::status(Sdk& sdk, void* call, int s, size_t n) {
    return until([&] { return sdk.client.count(call, zmsdk_cb_call_status, s) >= n; });
}

bool SdkCallFixture::info(Sdk& sdk, void* call, int code, size_t n) {
    return until([&] { return sdk.client.count(call, zmsdk_cb_call_info, code) >= n; });
}

void* SdkCallFixture::place(Sdk& sdk, const std::string& remote, int type) {
    tag_zmsdk_call_create_info create{};
    create.call_type = type;
    create.remote_identity = pod(remote);
    // Taken before the call is created, because it may report from another thread before made()
    // runs. With 15 reports logged here, its first can be index 15 and still falls in its life.
    const size_t from = sdk.client.size();
    void* call = zmsdk_create_call(sdk.handle, &create);
    if (call != nullptr) {
        sdk.client.made(call, from);
        useDefaultDevices(sdk, call);
        zmsdk_make_call(sdk.handle, call);
    }
    return call;
}

// `before` must be read before the call is placed, or the new call may already be counted and the
// wait fails. Failures are added by ADD_FAILURE because a fatal assertion cannot be used in a
// function that returns a value.
void* SdkCallFixture::offered(Sdk& sdk, size_t before) {
    if (!until([&] { return sdk.client.incoming().size() > before; })) {
        ADD_FAILURE() << sdk.user << " was not told of the call";
        return nullptr;
    }
    void* const call = sdk.client.incoming().back();
    useDefaultDevices(sdk, call);
    zmsdk_process_incoming_call(sdk.handle, call);
    if (!status(sdk, call, zmsdk_call_incoming)) {
        ADD_FAILURE() << sdk.user << ": the call was not let in";
        return nullptr;
    }
    return call;
}

media::WavData SdkCallFixture::played() const {
    // The file grows while it plays: its header's sizes are written at its
    // end, so the samples are whatever follows the data chunk's header.
    const std::vector<uint8_t> bytes = mediatest::fileBytes(root + "/played.wav");
    media::WavData wav;
    const auto find = [&](const char* tag) {
        return std::search(bytes.begin(), bytes.end(), tag, tag + 4);
    };
    const auto format = find("fmt ");
    const auto data = find("data");
    // The 24 bytes are the chunk's 8-byte header and its 16 bytes of format fields. Until both
    // chunks are in the file, the result is empty, so a caller can simply ask again later.
    if (format == bytes.end() || bytes.end() - format < 24 || data == bytes.end() ||
        bytes.end() - data < 8) {
        return wav;
    }
    const uint8_t* f = &*format;
    // Offsets count from the "fmt " tag: 4 bytes of tag, 4 of size, 2 of format code, then
    // channels at 10 and the sample rate at 12, low byte first.
    wav.channels = f[10] | f[11] << 8;
    wav.sampleRate = f[12] | f[13] << 8 | f[14] << 16 | f[15] << 24;
    // A sample is two bytes and a half-written last one is dropped: 1001 bytes after the header
    // give 500 samples.
    wav.samples.resize(static_cast<size_t>(bytes.end() - data - 8) / 2);
    std::memcpy(wav.samples.data(), &*(data + 8), wav.samples.size() * 2);
    return wav;
}

void SdkCallFixture::established(Sdk& sdk, void* call) {
    ASSERT_TRUE(status(sdk, call, zmsdk_request_connect_ack));
    zmsdk_connect_ack(sdk.handle, call, 1);
    ASSERT_TRUE(status(sdk, call, zmsdk_call_established));
}

void SdkCallFixture::finished(Sdk& sdk, void* call) {
    ASSERT_TRUE(status(sdk, call, zmsdk_call_finished));
    const std::vector<int32_t> s = sdk.client.statuses(call);
    // Guards the index below, which would wrap around with fewer than two statuses.
    ASSERT_GE(s.size(), 2u);
    std::string seen;
    for (int32_t one : s) {
        seen += " " + std::to_string(one);
    }
    EXPECT_EQ(s[s.size() - 2], zmsdk_call_ended) << "the statuses:" << seen;
    zmsdk_destroy_call(sdk.handle, call);
    // From this mark on, a new report at the address belongs to a later call; until one comes or a
    // call is made there, queries still answer for this one.
    sdk.client.destroyed(call);
}

}  // namespace sdkcall

#include "sdk/zmsdk/common/settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <random>
#include <variant>

#include "platform/os/Random.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/settings_codecs.h"

namespace zmsdk {

namespace {

constexpr const char* kWhiteSpaces = " \t\r\n";

// Which accessor a key is read through: the section's, one opened without
// a section, or one opened with "CallService". The section decides nothing
// on this platform; the three are kept apart as the loader opens them.
enum class accessor { section, global, call_service };

struct text_key {
    const char* key;
    std::string settings::*field;
};
// Stored when the value lies in low..high.
struct int_key {
    const char* key;
    int settings::*field;
    int low = INT_MIN;
    int high = INT_MAX;
    accessor from = accessor::section;
};
// Stored as value != 0.
struct flag_key {
    const char* key;
    bool settings::*field;
    accessor from = accessor::section;
};
// Stored when the value is a port number (1 to 65535).
struct port_key {
    const char* key;
    uint16_t settings::*field;
};
// The switched-off codec keys of one kind.
struct codec_keys {
    bool video;
};
using preference = std::variant<text_key, int_key, flag_key, port_key, codec_keys>;

// The peer-to-peer discovery and connect time-outs, in milliseconds.
constexpr int kMinP2PTimeout = 1000;
constexpr int kMaxP2PTimeout = 60000;
constexpr int kMaxPacketTime = 60;

// The reads of load_settings, in order.
const preference kPreferences[] = {
    text_key{"CsUserSipDomain", &settings::CsUserSipDomain},
    text_key{"CsUserSipDomainProxy", &settings::CsUserSipDomainProxy},
    int_key{"CsMaxSessions", &settings::CsMaxSessions},
    flag_key{"UseTcpForSipSignaling", &settings::UseTcpForSipSignaling},
    text_key{"SipSignalingTransport", &settings::SipSignalingTransport},
    flag_key{"UseDetailedSignalingLog", &settings::UseDetailedSignalingLog},
    int_key{"CsSessionMinTimer", &settings::CsSessionMinTimer},
    int_key{"CsSessionTimer", &settings::CsSessionTimer},
    flag_key{"Use LogFile", &settings::use_log_file, accessor::global},
    int_key{"CsReloginTimeCap", &settings::CsReloginTimeCap},
    text_key{"CsStunServer", &settings::CsStunServer},
    text_key{"CsTurnServer", &settings::CsTurnServer},
    port_key{"CsTurnServerPort", &settings::CsTurnServerPort},
    flag_key{"CsForceRelay", &settings::CsForceRelay},
    text_key{"CsBwServer", &settings::CsBwServer},
    port_key{"CsBwPort", &settings::CsBwPort},
    int_key{"CsP2PDiscoTimeout", &settings::CsP2PDiscoTimeout, kMinP2PTimeout, kMaxP2PTimeout},
    int_key{"P2PConnectTimeout", &settings::P2PConnectTimeout, kMinP2PTimeout, kMaxP2PTimeout},
    flag_key{"DisableAudioMixerSetup", &settings::DisableAudioMixerSetup},
    codec_keys{false},
    int_key{"AudioTcpPtime", &settings::AudioTcpPtime, 0, kMaxPacketTime},
    int_key{"AudioUdpPtime", &settings::AudioUdpPtime, 0, kMaxPacketTime},
    int_key{"AudioTcpMaxptime", &settings::AudioTcpMaxptime, 0, kMaxPacketTime},
    int_key{"AudioUdpMaxptime", &settings::AudioUdpMaxptime, 0, kMaxPacketTime},
    flag_key{"RtpEnableVAD", &settings::RtpEnableVAD},
    int_key{"RtpVADMode", &settings::RtpVADMode, 0, 1},
    flag_key{"RtpEchoCancellation", &settings::RtpEchoCancellation},
    flag_key{"RtpNoiseSuppression", &settings::RtpNoiseSuppression},
    int_key{"RtpNoiseSuppressionLevel", &settings::RtpNoiseSuppressionLevel, 0, 1},
    int_key{"AudioLevelFreq", &settings::AudioLevelFreq},
    codec_keys{true},
    int_key{"VideoEngineType", &settings::VideoEngineType},
    int_key{"UploadBW", &settings::UploadBW, INT_MIN, INT_MAX, accessor::call_service},
    int_key{"DownloadBW", &settings::DownloadBW, INT_MIN, INT_MAX, accessor::call_service},
};

// The stored text stripped of white space at both ends, or `def` when the
// key is missing or the text empty or blank.
std::string get_string(zcl::sys::settings& store, const char* key, const std::string& def) {
    std::string value;
    if (!store.GetStringValue(key, value, nullptr) || value.empty()) {
        return def;
    }
    const size_t last = value.find_last_not_of(kWhiteSpaces);
    if (last == std::string::npos) {
        return def;
    }
    value.erase(last + 1);
    value.erase(0, value.find_first_not_of(kWhiteSpaces));
    return value;
}

class loader {
  public:
    explicit loader(settings& s, const char* section)
        : s_(s), section_(section), global_(""), call_service_(CS_KEY) {}

    void operator()(const text_key& k) { s_.*k.field = get_string(section_, k.key, s_.*k.field); }
    void operator()(const int_key& k) {
        int value = 0;
        store(k.from).GetIntValue(k.key, &value, s_.*k.field);
        if (value >= k.low && value <= k.high) {
            s_.*k.field = value;
        }
    }
    void operator()(const flag_key& k) {
        int value = 0;
        store(k.from).GetIntValue(k.key, &value, s_.*k.field ? 1 : 0);
        s_.*k.field = value != 0;
    }
    void operator()(const port_key& k) {
        int value = 0;
        section_.GetIntValue(k.key, &value, s_.*k.field);
        if (value >= 1 && value <= 65535) {
            s_.*k.field = static_cast<uint16_t>(value);
        }
    }
    void operator()(const codec_keys& k) {
        if (k.video) {
            load_disabled_video_codecs(section_, s_.disabled_video_codecs);
        } else {
            load_disabled_audio_codecs(section_, s_.disabled_audio_codecs);
        }
    }

  private:
    zcl::sys::settings& store(accessor a) {
        switch (a) {
            case accessor::global:
                return global_;
            case accessor::call_service:
                return call_service_;
            default:
                return section_;
        }
    }

    settings& s_;
    zcl::sys::settings section_;
    zcl::sys::settings global_;
    zcl::sys::settings call_service_;
};

}  // namespace

unit_random seeded_unit_random() {
    std::mt19937_64 engine(os::randomUInt64());
    return [engine]() mutable { return std::uniform_real_distribution<double>(0.0, 1.0)(engine); };
}

settings::settings() : relogin_random_(seeded_unit_random()) {
    init_settings();
}

settings::settings(int type, const char* section) : settings() {
    connection_type = type;
    try {
        load_settings(*this, section);
    } catch (...) {
        // Whatever was read stays; the rest keeps its default.
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "loading the settings failed");
    }
}

void settings::init_settings() {
    // Every default, then what keeps its value.
    settings fresh = defaults();
    fresh.sounds = std::move(sounds);
    fresh.connection_type = connection_type;
    fresh.cache_folder = std::move(cache_folder);
    fresh.sound_folder = std::move(sound_folder);
    fresh.second_folder = std::move(second_folder);
    fresh.app_id = std::move(app_id);
    fresh.extra_text = std::move(extra_text);
    fresh.use_log_file = use_log_file;
    fresh.proxy_type = proxy_type;
    fresh.proxy_host = std::move(proxy_host);
    fresh.proxy_port = proxy_port;
    fresh.proxy_user = std::move(proxy_user);
    fresh.proxy_password = std::move(proxy_password);
    fresh.disabled_audio_codecs = disabled_audio_codecs;
    fresh.disabled_video_codecs = disabled_video_codecs;
    fresh.relogin_random_ = std::move(relogin_random_);
    *this = std::move(fresh);
}

const settings& settings::defaults() {
    static const settings built_in{built_in_tag{}};
    return built_in;
}

unsigned int settings::get_relogin_timeout(unsigned int attempt) const {
    if (attempt == 0) {
        return 10;
    }
    double span = relogin_base_ms * std::pow(relogin_factor, static_cast<double>(attempt - 1));
    if (span > CsReloginTimeCap) {
        span = CsReloginTimeCap;
    }
    if (!(span > 0)) {  // a negative cap or base, or not a number
        span = 0;
    }
    double r = relogin_random_ ? relogin_random_() : 0.0;
    if (!(r >= 0.0)) {
        r = 0.0;
    }
    r = std::min(r, 1.0);
    return static_cast<unsigned int>(500.0 + r * span);
}

bool settings::sip_over_plain_tcp() const {
    const std::string& t = SipSignalingTransport;
    return t.size() == 3 && std::toupper(static_cast<unsigned char>(t[0])) == 'T' &&
           std::toupper(static_cast<unsigned char>(t[1])) == 'C' &&
           std::toupper(static_cast<unsigned char>(t[2])) == 'P';
}

std::string settings::get_connection_string() const {
    switch (connection_type) {
        case zmsdk_connection_dialup:
            return "dialup";
        case zmsdk_connection_dsl:
            return "dsl";
        case zmsdk_connection_lan:
            return "lan";
        default:
            return "unknown";
    }
}

void load_settings(settings& s, const char* section) {
    loader load(s, section != nullptr ? section : "");
    for (const preference& p : kPreferences) {
        std::visit(load, p);
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "UploadBW=%d, DownloadBW=%d", s.UploadBW,
                s.DownloadBW);
}

}  // namespace zmsdk

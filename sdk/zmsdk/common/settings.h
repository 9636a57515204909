#pragma once
// zmsdk::settings: the calling SDK's configuration, one value object of
// servers, limits, time-outs, media options, switched-off codecs, sound
// files, bandwidths and proxy. The system manager builds one from the
// application's preferences (section "CallService", zmsdk::CS_KEY) with the
// built-in defaults below, then fills in what its create record gives
// (folders, client version, proxy); every call session works on a copy of
// its own, which the session's streams read. The preferences are read once,
// at construction (load_settings), and never again.
//
// Loading keeps a default wherever a key is missing, holds a value of
// another kind, is blank, or lies outside the field's range (ports 1 to
// 65535, packet times 0 to 60 ms, the two peer-to-peer time-outs 1000 to
// 60000 ms, modes 0 or 1); a key that holds a boolean gives 0 or 1 to an
// integer field. Exceptions while loading are dropped: the object is always
// complete.
//
// No lock: the manager's instance is used on its thread, a session's copy
// is read by that session's thread and its streams without writers. The
// proxy password is never written to a log.
//
//   zmsdk::settings s(zmsdk_connection_lan, zmsdk::CS_KEY);
//   s.proxy_password = ...;                 // from the create record
//   unsigned delay = s.get_relogin_timeout(attempt);

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/include/zmsdk/zmsdk_codes.h"
#include "sdk/zmsdk/common/codec_list.h"

namespace zmsdk {

// The preference section of the SDK's settings.
inline constexpr const char* CS_KEY = "CallService";

// The file names of the SDK's sounds (in the sound folder) and the custom
// ringtone, a full path that is empty until the client sets one.
struct system_sounds {
    std::string connecting = "connecting.wav";
    std::string ring_flash = "flash.wav";
    std::string hold = "hold.wav";
    std::string resume = "resume.wav";
    std::string busy = "busy.wav";
    std::string disconnect = "disconnect.wav";
    std::string ringback = "ringback.wav";
    std::string error = "error.wav";
    std::string beep = "beep.wav";
    std::string vm_greeting = "vm_greeting.wav";
    std::string dtmf = "dtmf.wav";
    std::string default_ring = "default_ring.wav";
    std::string default_ring_rttl = "default_ring.rtl";
    std::string custom_ringtone;
};

// A source of uniform values in [0, 1], the jitter of the relogin delay.
using unit_random = std::function<double()>;
// A generator of its own, seeded from the kernel's random numbers, so that
// clients do not retry on one schedule.
unit_random seeded_unit_random();

class settings {
  public:
    // The built-in defaults (connection type LAN); reads no preference.
    settings();
    // The defaults, then the preferences (load_settings with `section`).
    // `type` is the client's connection type as it gave it: a value outside
    // zmsdk_connection_type is kept as it is and reads as "unknown".
    settings(int type, const char* section);
    // Every field; the codec lists share their codecs and get no buffer of their own.
    settings(const settings& other) = default;
    settings& operator=(const settings& other) = default;

    // Writes the default of every field that has one (not the sounds, the
    // connection type, the create-record texts, the log-file flag, the proxy
    // or the codec lists).
    void init_settings();

    // 10 ms for attempt 0; otherwise 500 ms plus a random share of
    // relogin_base_ms * relogin_factor^(attempt - 1), held to 0 ..
    // CsReloginTimeCap.
    unsigned int get_relogin_timeout(unsigned int attempt) const;
    // "dialup", "dsl", "lan", or "unknown" for any other connection type.
    std::string get_connection_string() const;
    int get_bandwidth() const { return UploadBW; }
    int get_bw_upload() const { return UploadBW; }
    int get_bw_download() const { return DownloadBW; }

    // The SDK's codec id of an audio codec by name (and, for SPEEX and CN,
    // clock rate), of a video codec by name; -1 when it has none.
    int get_audio_codec_id(const std::string& name, int clock_rate) const;
    int get_video_codec_id(const std::string& name) const;
    // Whether no switched-off entry matches: an entry matches a static
    // payload type (96 or less) by number, any codec by name (and, for
    // audio, the entry's clock rate unless it is 0).
    bool is_audio_codec_enabled(const std::string& name, int pltype, int clock_rate) const;
    bool is_video_codec_enabled(const std::string& name, int pltype) const;

    // Whether SipSignalingTransport names plain TCP (in any case).
    bool sip_over_plain_tcp() const;

    // The custom ringtone when set, else sound_folder + "/" + the default ringtone.
    std::string get_ringtone_file() const;
    // sound_folder + "/" + the sound's file name (no check of either).
    std::string get_ringtone_rttl_file() const;
    std::string get_ringflash_file() const;
    std::string get_ringback_file() const;
    std::string get_disconnect_file() const;

    // The source of get_relogin_timeout's jitter (tests set their own).
    void set_relogin_random(unit_random source) { relogin_random_ = std::move(source); }

    // The fields in order; the initialiser of each is its built-in default
    // (the host names are those of the deployment).
    system_sounds sounds;
    bool DisableAudioMixerSetup = false;
    codec_list disabled_audio_codecs{st_media_audio};
    int VideoEngineType = 0;
    codec_list disabled_video_codecs{st_media_video};
    int AudioTcpPtime = 0;  // ms; 0 leaves the codec's own
    int AudioUdpPtime = 0;
    int AudioTcpMaxptime = 0;  // ms; 0 no limit
    int AudioUdpMaxptime = 0;
    int connection_type = zmsdk_connection_lan;  // zmsdk_connection_type
    bool pstn_enabled = true;
    // The three folders of the create record, backslashes turned into slashes.
    std::string cache_folder;
    std::string sound_folder;
    std::string second_folder;
    std::string app_id;      // the client version text
    std::string extra_text;  // carried only
    std::string CsUserSipDomain = "sip1.zelvo.example, sip2.zelvo.example, sip3.zelvo.example";
    std::string CsUserSipDomainProxy = "sipproxy.zelvo.example";
    int CsMaxSessions = 10;
    bool UseTcpForSipSignaling = true;
    // The road of the SIP connection: TLS, or plain TCP where this names
    // "TCP" (a network without TLS); any other text is TLS.
    std::string SipSignalingTransport = "TLS";
    bool UseDetailedSignalingLog = true;
    int CsSessionMinTimer = 90;  // s
    int CsSessionTimer = 3600;   // s
    bool use_log_file = false;
    int relogin_base_ms = 60000;
    double relogin_factor = 1.5;
    int CsReloginTimeCap = 600000;  // ms
    int shutdown_wait_ms = 1000;
    // How long the stop waits for each thread that a service let go of on
    // the thread itself (zcl::sys::thread_reaper) to end: a thread still
    // running then is logged and joined by a later stop.
    int stop_join_wait_ms = 5000;
    int verify_login_timeout_ms = 60000;
    int media_packet_timeout_ms = 8000;
    int vad_timeout_ms = 8000;
    std::string CsStunServer = "stun.zelvo.example";
    uint16_t stun_port = 3478;
    std::string CsTurnServer = "relay.zelvo.example";
    uint16_t CsTurnServerPort = 443;
    bool CsForceRelay = false;
    std::string CsBwServer = "bw.zelvo.example";
    uint16_t CsBwPort = 443;
    int UploadBW = 0x0FFFFFFF;
    int DownloadBW = 0x0FFFFFFF;
    int CsP2PDiscoTimeout = 10000;  // ms
    int P2PConnectTimeout = 10000;  // ms
    bool RtpEnableVAD = true;
    int RtpVADMode = 1;
    bool vad_disable_dtx = false;
    bool RtpEchoCancellation = true;
    uint8_t echo_type = 0;
    bool RtpNoiseSuppression = true;
    int RtpNoiseSuppressionLevel = 0;
    int AudioLevelFreq = 150;
    int proxy_type = 0;  // 0 none, 1 SOCKS4, 2 SOCKS5, 3 HTTPS
    std::string proxy_host;
    uint16_t proxy_port = 0;
    std::string proxy_user;
    std::string proxy_password;  // never logged

  private:
    struct built_in_tag {};
    // The fields' initialisers only.
    explicit settings(built_in_tag) {}
    static const settings& defaults();

    unit_random relogin_random_;
};

// Reads the preferences into `s` (see the top); a missing key leaves its
// field as it was. The codec lists are only appended to: meant for a newly
// built object.
void load_settings(settings& s, const char* section);

}  // namespace zmsdk

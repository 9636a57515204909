/*
 * Reads a voice channel's figures from the GIPS engine into one record and writes that record out
 * as text to the call's statistics. The update methods fill the record, the text methods format it
 * and the report methods store the text under its key; update_stats() runs the updates first and
 * then the reports. They share stats_ under lock_, which has to be recursive because methods
 * holding it call others that take it again.
 */
#include "sdk/rmc_audio/stats.h"

#include <algorithm>
#include <sstream>

#include "sdk/include/zcl/callstat.h"
#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/engine_interface.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/scoped_guard.h"

namespace rmc_audio {
namespace stats {

gips::gips(const config& c) : config_(c) {}

void gips::store(int key, const std::string& text) {
    callstat_replacestats(config_.call_stats, key, text.c_str());
}

bool gips::read_rtcp(GIPS_CallStatistics& s) {
    engine_interface<GIPSVEBase> base(config_.manager->engine());
    engine_interface<GIPSVERTP_RTCP> rtcp(config_.manager->engine());
    if (rtcp->GIPSVE_GetRTCPStatistics(config_.channel, s) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_GetRTCPStatistics failed ch=%d, error=%d",
                   config_.channel, base->GIPSVE_LastError());
        return false;
    }
    return true;
}

void gips::update_levels() {
    zcl::sys::scoped_guard guard(lock_);
    engine_interface<GIPSVEBase> base(config_.manager->engine());
    engine_interface<GIPSVEVolumeControl> volume(config_.manager->engine());
    unsigned input = 0;
    unsigned output = 0;
    if (volume->GIPSVE_GetMaxSpeechLevels(config_.channel, input, output) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GIPSVE_GetMaxSpeechLevels failed ch=%d, error=%d",
                   config_.channel, base->GIPSVE_LastError());
        return;
    }
    // The record keeps the peak: with 5 stored, a reading of 3 leaves 5 and a reading of 7 raises
    // it to 7. The cast gives both arguments of std::max one type.
    stats_.input_ = std::max(stats_.input_, int32_t(input));
    stats_.output_ = std::max(stats_.output_, int32_t(output));
}

bool gips::update_local_rtcp() {
    zcl::sys::scoped_guard guard(lock_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Read into a local first, so a failed read leaves the old block whole. The result is true
    // even then; the failure shows just in the log.
    GIPS_CallStatistics s{};
    if (!read_rtcp(s)) {
        return true;
    }
    rmc_audio_local_rtcp& l = stats_.local;
    l.fraction_lost_ = s.fractionLost;
    l.cum_lost_ = s.cumulativeLost;
    l.ext_max_ = s.extendedMax;
    l.jitter_ = s.jitterSamples;
    l.RTT_ = s.rttMs;
    l.bytesSent_ = int32_t(s.bytesSent);
    l.packetsSent_ = int32_t(s.packetsSent);
    l.bytesReceived_ = int32_t(s.bytesReceived);
    l.packetsReceived_ = int32_t(s.packetsReceived);
    return true;
}

bool gips::update_remote_rtcp() {
    zcl::sys::scoped_guard guard(lock_);
    GIPS_CallStatistics s{};
    if (!read_rtcp(s)) {
        return true;
    }
    // These figures come from the same engine call as the local block, so update_stats() makes
    // that call twice and the two blocks may differ slightly in time.
    stats_.remote.jitter_ = s.remoteJitterSamples;
    stats_.remote.fraction_lost_ = s.remoteFractionLost;
    stats_.remote.cum_lost_ = s.remoteCumulativeLost;
    return true;
}

bool gips::update_send_codec() {
    return update_codec(true);
}

bool gips::update_recv_codec() {
    return update_codec(false);
}

bool gips::update_codec(bool send) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    zcl::sys::scoped_guard guard(lock_);
    engine_interface<GIPSVEBase> base(config_.manager->engine());
    engine_interface<GIPSVECodec> codec(config_.manager->engine());
    GIPS_CodecInst inst{};
    const int result = send ? codec->GIPSVE_GetSendCodec(config_.channel, inst)
                            : codec->GIPSVE_GetRecCodec(config_.channel, inst);
    // Bound before the result is checked because the status line below prints the record either
    // way: after a failure it shows the codec of the last good read, or the zeroed record if there
    // was none.
    rmc_audio_codec_info& stored = send ? stats_.send_codec : stats_.recv_codec;
    if (result == 0) {
        gipscodec_to_rmccodec(inst, stored);
    } else {
        zlog_error(kModule, __PRETTY_FUNCTION__,
                   send ? "GIPSVE_GetCurrentSendCodec failed ch=%d, error=%d"
                        : "GIPSVE_GetRecCodec failed ch=%d, error=%d",
                   config_.channel, base->GIPSVE_LastError());
    }
    const std::string text = codec_text(send ? "sendcodec" : "recvcodec", stored);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", text.c_str());
    // The send codec is stored at once, whereas the receive codec waits for report_recv_codec(). A
    // full update_stats() thus writes key 554 twice, here and in report_stats().
    if (send) {
        report_send_codec();
    }
    return true;
}

bool gips::update_stats() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Held across all the steps, so no other thread can change the record between the refresh and
    // the reports.
    zcl::sys::scoped_guard guard(lock_);
    update_local_rtcp();
    update_remote_rtcp();
    update_send_codec();
    update_recv_codec();
    report_stats();
    return true;
}

void gips::get_stats(rmc_audio_stats& out, bool update) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    zcl::sys::scoped_guard guard(lock_);
    // Without update the caller gets the figures of the last refresh. With it the peak levels are
    // renewed too, since update_stats() ends in report_stats(), and the call's statistics are
    // rewritten as a side effect.
    if (update) {
        update_stats();
    }
    out = stats_;
}

std::string gips::local_rtcp_text() {
    zcl::sys::scoped_guard guard(lock_);
    const rmc_audio_local_rtcp& l = stats_.local;
    std::ostringstream s;
    s << "local rtcp  fraction_lost_=" << l.fraction_lost_ << ", cum_lost_=" << l.cum_lost_
      << ", ext_max_=" << l.ext_max_ << ", jitter_=" << l.jitter_ << ", RTT_=" << l.RTT_
      << ", bytesSent_=" << l.bytesSent_ << ", packetsSent_=" << l.packetsSent_
      << ", bytesReceived_=" << l.bytesReceived_ << ", packetsReceived_=" << l.packetsReceived_
      << ", qualtiy=" << l.quality_ << "\n";
    return s.str();
}

std::string gips::remote_rtcp_text() {
    zcl::sys::scoped_guard guard(lock_);
    const rmc_audio_remote_rtcp& r = stats_.remote;
    std::ostringstream s;
    s << "remote rtcp  jitter_=" << r.jitter_ << ", fraction_lost_=" << r.fraction_lost_
      << ", cum_lost_=" << r.cum_lost_ << ", quality=" << r.quality_ << "\n";
    return s.str();
}

std::string gips::codec_text(const char* title, const rmc_audio_codec_info& c) {
    std::ostringstream s;
    s << title << "  pltype=" << c.pltype << " plname=" << c.plname << " plfreq=" << c.plfreq
      << " pacsize=" << c.pacsize << " channels=" << c.channels << " rate=" << c.rate << "\n";
    return s.str();
}

std::string gips::audio_level_text() {
    zcl::sys::scoped_guard guard(lock_);
    std::ostringstream s;
    // No separator stands between the two values: levels 5 and 7 give input_=5output_=7 and a line
    // end.
    s << "input_=" << stats_.input_ << "output_=" << stats_.output_ << "\n";
    return s.str();
}

bool gips::report_local_rtcp() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // The text method takes the lock itself, so none is taken here; called alone, the store runs
    // outside the lock.
    store(key_local_rtcp, local_rtcp_text());
    return true;
}

bool gips::report_remote_rtcp() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    store(key_remote_rtcp, remote_rtcp_text());
    return true;
}

bool gips::report_send_codec() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    zcl::sys::scoped_guard guard(lock_);
    store(key_send_codec, codec_text("sendcodec", stats_.send_codec));
    return true;
}

bool gips::report_recv_codec() {
    zcl::sys::scoped_guard guard(lock_);
    store(key_recv_codec, codec_text("recvcodec", stats_.recv_codec));
    return true;
}

bool gips::report_max_audio_level() {
    zcl::sys::scoped_guard guard(lock_);
    update_levels();
    store(key_audio_level, audio_level_text());
    return true;
}

bool gips::report_stats() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    zcl::sys::scoped_guard guard(lock_);
    report_local_rtcp();
    report_remote_rtcp();
    report_send_codec();
    report_recv_codec();
    report_max_audio_level();
    // Keys 554 to 558 are already stored by now, so an interface missing here costs just the last
    // report.
    engine_interface<GIPSVEBase> base(config_.manager->engine());
    engine_interface<GIPSVEVQE> vqe(config_.manager->engine());
    engine_interface<GIPSVECodec> codec(config_.manager->engine());
    // The results of the two status calls are not checked, so these initial values are what gets
    // reported if a call leaves them untouched. dtx_disabled is there because the call needs it
    // and is not reported.
    bool ec_enabled = false;
    int ec_mode = 0;
    vqe->GIPSVE_GetECStatus(ec_enabled, ec_mode);
    bool vad_enabled = false;
    int vad_mode = 0;
    bool dtx_disabled = false;
    codec->GIPSVE_GetVADStatus(config_.channel, vad_enabled, vad_mode, dtx_disabled);
    std::ostringstream s;
    // Echo control on with mode 2 and VAD off gives AEC=1 VAD=0AECType=2, with no space before
    // AECType.
    s << "AEC=" << (ec_enabled ? 1 : 0) << " VAD=" << (vad_enabled ? 1 : 0)
      << "AECType=" << ec_mode;
    store(key_audio, s.str());
    return true;
}

}  // namespace stats
}  // namespace rmc_audio

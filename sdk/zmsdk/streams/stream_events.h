#pragma once
// The events a media stream posts to its session's queue: the transport's
// reports (zmsdk::fsm::event::rmnet, "rm_network::..."), the media
// channel's (zmsdk::fsm::event::rmch, "rmc::...") and the end of the
// disconnect tone. Each owns copies of what it carries (the components'
// records live only during their callbacks); the stream is named by
// address, and a session takes an event of a stream only while it still
// holds that stream.

#include <array>
#include <cstdint>
#include <string>

#include "sdk/include/rm_network/rm_network.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/zcl/zelvo_extension_helper.h"
#include "sdk/zmsdk/common/event_catalogue.h"

namespace zmsdk {

class media_stream;

// A component's discovered local connection (the transport's
// rm_network_cb_local_info).
struct network_connection_info {
    int result = 1;  // 0 success
    std::string error;
    std::string address;  // the address the stream advertises
    uint16_t port = 0;
    zelvo_extension_helper attributes;  // the candidates
};

// A component's connection report (the transport's
// rm_network_cb_connection).
struct remote_status {
    int component = 0;
    std::string reason;
    int result = 1;  // 0 connected
};

namespace fsm {
namespace event {

struct play_disconnect_done : catalogued<family::internal, "play_disconnect_done"> {};

namespace rmnet {

struct connection_info : catalogued<family::rmnet, "connection_info"> {
    connection_info(media_stream* stream, bool rtcp, network_connection_info info)
        : stream(stream), rtcp(rtcp), info(std::move(info)) {}
    media_stream* stream;
    bool rtcp;
    network_connection_info info;
};

struct connection_status : catalogued<family::rmnet, "connection_status"> {
    connection_status(media_stream* stream, bool rtcp, remote_status status)
        : stream(stream), rtcp(rtcp), status(std::move(status)) {}
    media_stream* stream;
    bool rtcp;
    remote_status status;
};

// Only the RTP component's channel reports are posted.
struct comp_status : catalogued<family::rmnet, "comp_status"> {
    comp_status(media_stream* stream, tag_rm_network_channel_type channel)
        : stream(stream), channel(channel) {}
    media_stream* stream;
    bool rtcp = false;
    tag_rm_network_channel_type channel;
};

}  // namespace rmnet

namespace rmch {

struct channel_error : catalogued<family::rmch, "channel_error"> {
    channel_error(media_stream* stream, int error) : stream(stream), error(error) {}
    media_stream* stream;
    int error;  // rmc_error_code, or the channel's error number
};

// Kind 0 the capture side, 1 the playout side. Built without a log line.
struct audio_signal_level : catalogued<family::rmch, "audio_signal_level"> {
    audio_signal_level(int kind, int level, int second)
        : catalogued(false), kind(kind), level(level), second(second) {}
    int kind;
    int level;
    int second;
};

struct dtmf : catalogued<family::rmch, "dtmf"> {
    explicit dtmf(int tone) : tone(tone) {}
    int tone;  // the received tone number
};

// The channel's quality reports, copied as they came. Built without a log line.
struct audio_rtcp_local : catalogued<family::rmch, "audio_rtcp_local"> {
    audio_rtcp_local(media_stream* stream, const rmc_audio_local_rtcp& report)
        : catalogued(false), stream(stream), report(report) {}
    media_stream* stream;
    rmc_audio_local_rtcp report;
};

struct audio_rtcp_remote : catalogued<family::rmch, "audio_rtcp_remote"> {
    audio_rtcp_remote(media_stream* stream, const rmc_audio_remote_rtcp& report)
        : catalogued(false), stream(stream), report(report) {}
    media_stream* stream;
    rmc_audio_remote_rtcp report;
};

struct audio_codec : catalogued<family::rmch, "audio_codec"> {};

}  // namespace rmch

}  // namespace event
}  // namespace fsm
}  // namespace zmsdk

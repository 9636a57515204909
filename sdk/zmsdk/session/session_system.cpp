/*
 * Runs the streams of one call from creation to teardown. The media list is turned into streams
 * that discover their connection addresses; once these are ready, streams without a connection are
 * dropped, the rest are connected to the remote description, and then media is started. While a
 * local or remote media change is under way, its new streams live in the update's own list, apart
 * from the running ones. Events name a stream by raw pointer, which is looked up in these lists
 * before use. A failing stream is logged or signalled and doesn't bring down the others. stop()
 * tears everything down and reports the statistics and the final state.
 */
#include "sdk/zmsdk/session/session_system.h"

#include <strings.h>

#include <exception>

#include "sdk/include/zcl/callstat.h"
#include "sdk/include/zcl/extension_data.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_create_info.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/shared_functions.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/session/stream_maker.h"
#include "sdk/zmsdk/session/video_control.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "sdk/zmsdk/streams/local_play.h"
#include "sdk/zmsdk/streams/video_targets.h"

namespace zmsdk {

namespace ev = fsm::event;

namespace {

const char* const kSessionModule = get_service_name();

// The STUN server of a call's streams: CsStunServer, which may name its
// port ("host:port", as the NAT detection takes it too), else stun_port.
void set_stun_server(const settings& s, stream_allocation_info& a) {
    // The whole setting and the separate port are the fallback; they are replaced further down
    // only if a valid port follows the last colon.
    a.stun = s.CsStunServer;
    a.stun_port = s.stun_port;
    const size_t colon = s.CsStunServer.rfind(':');
    if (colon == std::string::npos) {
        return;
    }
    const std::string digits = s.CsStunServer.substr(colon + 1);
    // At most five digits are accepted, which keeps std::stoul from overflowing or throwing.
    // "host:5000" gives host and 5000; "host:", "host:abc" and "host:70000" keep the full string
    // and stun_port.
    const unsigned long port = digits.empty() || digits.size() > 5 ||
                                       digits.find_first_not_of("0123456789") != std::string::npos
                                   ? 0
                                   : std::stoul(digits);
    if (port != 0 && port <= 65535) {
        a.stun = s.CsStunServer.substr(0, colon);
        a.stun_port = static_cast<uint16_t>(port);
    }
}

// Call information of a stream's connection failure, by media type.
int connection_error_info(int media_type) {
    switch (media_type) {
        case zmsdk_media_audio:
            return zmsdk_call_info_audio_connection_error;
        case zmsdk_media_video:
            return zmsdk_call_info_video_connection_error;
        default:
            return zmsdk_call_info_custom_connection_error;
    }
}

// Call information of a media-control error (error, audio, video, other).
struct channel_error_row {
    int error;
    int audio;
    int video;
    int other;
};
// Codes that need a fixed call information whatever the default for the medium would be. Only the
// first row differs by medium. Keep one row per code, since the lookup lets the last match win.
constexpr channel_error_row kChannelErrors[] = {
    {kChannelNoPackets, zmsdk_call_info_no_audio_packets, zmsdk_call_info_no_video_packets,
     zmsdk_call_info_custom_error},
    {9003, 20, 20, 20},
    {9004, 5, 5, 5},
    {9005, 5, 5, 5},
    {12105, 52, 52, 52},
    {120103, 53, 53, 53},
    {120104, 54, 54, 54},
};

}  // namespace

// Starts from the general error of each medium and overrides it if the table knows the code. Code
// 9004 gives 5 for every medium, while an unlisted code on a video stream gives
// zmsdk_call_info_video_error.
int channel_error_info(int error, int media_type) {
    channel_error_row row{error, zmsdk_call_info_audio_error, zmsdk_call_info_video_error,
                          zmsdk_call_info_custom_error};
    for (const auto& r : kChannelErrors) {
        if (r.error == error) {
            row = r;
        }
    }
    return media_type == zmsdk_media_audio   ? row.audio
           : media_type == zmsdk_media_video ? row.video
                                             : row.other;
}

// Tells whether a stream made for one description can serve the other unchanged. Beyond being the
// same medium, the mode, the channel and the device lists, or a custom medium's payload, must
// agree. drop_reshaped_streams() makes a stream go when this fails.
bool same_stream_shape(const media_info& a, const media_info& b) {
    if (!same_medium(a, b) || a.mode != b.mode || a.get_rmc_channel() != b.get_rmc_channel()) {
        return false;
    }
    const auto* da = dynamic_cast<const device_media_info*>(&a);
    const auto* db = dynamic_cast<const device_media_info*>(&b);
    // As soon as one side carries devices the other must too; a description with devices and one
    // without are different shapes.
    if (da != nullptr || db != nullptr) {
        return da != nullptr && db != nullptr &&
               same_device_lists(da->capture_devices, db->capture_devices) &&
               same_device_lists(da->render_devices, db->render_devices);
    }
    const auto* ca = dynamic_cast<const custom_media_info*>(&a);
    const auto* cb = dynamic_cast<const custom_media_info*>(&b);
    // Payloads are compared only when both sides are custom descriptions; otherwise there is
    // nothing left that could differ.
    return ca == nullptr || cb == nullptr || ca->payload == cb->payload;
}

// Audio and video are identified by type alone. Custom media also need equal names, ignoring case,
// so "Chat" and "chat" are the same medium, while custom entries without a custom description
// match nothing.
bool same_medium(const media_info& a, const media_info& b) {
    if (a.media_type != b.media_type) {
        return false;
    }
    if (a.media_type != zmsdk_media_custom) {
        return true;
    }
    const auto* ca = dynamic_cast<const custom_media_info*>(&a);
    const auto* cb = dynamic_cast<const custom_media_info*>(&b);
    return ca != nullptr && cb != nullptr && strcasecmp(ca->name.c_str(), cb->name.c_str()) == 0;
}

// Creates a session with no remote description yet; set_remote_description() supplies it later. A
// null maker selects the standard one. A maker passed in is kept as a pointer and used whenever a
// stream is created, so it must outlive the session.
session_system::session_system(std::shared_ptr<session_create_info> info,
                               zcl::smx::event_queue& queue, const stream_maker* maker)
    : light_system(queue, get_service_name(), get_log_context()),
      info_(std::move(info)),
      maker_(maker != nullptr ? maker : &stream_maker::standard()) {
    init();
}

// Creates a session whose remote description is known from the start, so that
// discover_connection_info() can match new streams against it at once.
session_system::session_system(std::shared_ptr<session_create_info> info,
                               zcl::smx::event_queue& queue, const media_connection_list& remote,
                               const rmp::custom_params& custom, const std::string& peer,
                               const stream_maker* maker)
    : light_system(queue, get_service_name(), get_log_context()),
      info_(std::move(info)),
      remote_(std::make_shared<session_update_info>()),
      peer_(peer),
      old_peer_(is_old_peer(peer)),
      maker_(maker != nullptr ? maker : &stream_maker::standard()) {
    remote_->media = remote;
    remote_->contents = custom.contents;
    remote_->headers = custom.headers;
    init();
    end_time = connect_time;
}

void session_system::init() {
    callstat_ = callstat_create();
    set_callstat_handle(callstat_);
    connect_time = zcl::sys::utc_time::now();
    // Both times start out equal, so a call that ends before end_time is moved has a length of
    // zero.
    end_time = connect_time;
}

session_system::~session_system() {
    audio_ahead_.reset();  // its channel reports to the statistics
    callstat_destroy(callstat_);
    callstat_ = nullptr;
    board_.reset();
    track_.reset();
    snapshots_.clear();
    sip_.reset();
}

void session_system::set_sip_session(std::unique_ptr<st_session> session) {
    sip_ = std::move(session);
}

const settings& session_system::session_settings() const {
    return info_->settings;
}

void session_system::set_remote_description(const session_update_info& remote) {
    // A new object replaces the old one instead of being written over it, so whoever still shares
    // the old description sees no change.
    remote_ = std::make_shared<session_update_info>(remote);
}

void session_system::signal_info(int code) {
    signal_event(signal_session_info, ev::notify_session_info(static_cast<zmsdk_call_info>(code)));
}

void session_system::signal_state(int status) {
    signal_event(signal_session_state,
                 ev::notify_session_state(static_cast<zmsdk_call_status>(status)));
}

// ---- streams

void session_system::open_audio_ahead() {
    if (audio_ahead_ || !streams_.empty()) {
        return;
    }
    for (const media_info_ptr& m : media_) {
        if (!m || m->media_type != zmsdk_media_audio) {
            continue;
        }
        try {
            audio_ahead_ = maker_->open_audio_ahead(m, 1, callstat_);
        } catch (const std::exception& e) {
            // A failure here is only logged, because create_stream() also works without a channel
            // opened ahead.
            zlog_error(kSessionModule, __PRETTY_FUNCTION__, "no audio channel ahead: %s", e.what());
        }
        // The first audio medium decides: whether or not its channel opened, later entries aren't
        // tried.
        return;
    }
}

// Collects the network settings for one medium, has the maker build the stream and starts its
// address discovery. Returns null for a null medium or an unknown type; exceptions from the maker
// go up to create_streams(), which catches them.
std::shared_ptr<media_stream> session_system::create_stream(const media_info_ptr& media,
                                                            const std::string& token,
                                                            const session_update_info* update,
                                                            bool relay_later) {
    if (!media) {
        return nullptr;
    }
    const settings& s = info_->settings;
    stream_allocation_info a;
    a.relay = s.CsTurnServer;
    a.relay_port = s.CsTurnServerPort;
    a.token = token;
    set_stun_server(s, a);
    a.local_ip = info_->local_address;
    a.nat_type = info_->nat_type;
    a.force_relay = s.CsForceRelay;
    a.old_peer = old_peer_;
    a.end_point_type = pstn_ ? 0 : 1;
    a.caller = info_->direction == st_session_dir_outgoing;
    a.relay_later = relay_later;
    a.media = media;
    a.session_settings = &info_->settings;
    a.callstat = callstat_;
    if (audio_ahead_ && media->media_type == zmsdk_media_audio) {
        // Taken when it was opened for this description, else let go of.
        a.audio_ahead = std::move(audio_ahead_);
    }
    zlog_status(kSessionModule, __PRETTY_FUNCTION__,
                "type=[%d], relay=[%s], relay_port=[%u], stun=[%s], stun_port=[%u], "
                "local_ip=[%s], nat_type=[%d], force_relay=[%d], old_peer=[%d], "
                "end_point_type=[%d], caller=[%d], relay_later=[%d]",
                media->media_type, a.relay.c_str(), unsigned(a.relay_port), a.stun.c_str(),
                unsigned(a.stun_port), a.local_ip.c_str(), a.nat_type, int(a.force_relay),
                int(a.old_peer), a.end_point_type, int(a.caller), int(a.relay_later));
    // Relies on the media type values lying in one run from audio to custom.
    if (media->media_type < zmsdk_media_audio || media->media_type > zmsdk_media_custom) {
        zlog_error(kSessionModule, __PRETTY_FUNCTION__, "%s", "Invalid stream media type");
        return nullptr;
    }
    zcl::call_trace::step("stream-asked", this);
    std::shared_ptr<media_stream> stream =
        maker_->make(media->media_type, queue_, a, 1, is_mixed());
    zcl::call_trace::step("stream-made", this);
    // Without an update, or with no matching medium in it, discovery starts with a null remote
    // side.
    media_connection_ptr remote;
    if (update != nullptr) {
        remote = update->media.find_media_by_type(stream->get_local_connection_info());
    }
    stream->start_local_discovery(remote, s.CsP2PDiscoTimeout);
    zcl::call_trace::step("discovery-asked", this);
    return stream;
}

// Makes the streams that the list still lacks, so it can be called again after some were dropped.
// A type already present is skipped, which limits the list to one stream per media type.
void session_system::create_streams(stream_list& streams, const media_info_list& media,
                                    const session_update_info* update, bool relay_later) {
    // The medium's token is the one of its place in the list, whether or
    // not the streams of the media before it are made in this pass.
    size_t place = 0;
    for (const media_info_ptr& m : media) {
        if (!m) {
            continue;
        }
        // Counted before the exists check, so skipped media still use up their place. With audio
        // already made, video in second position gets token_at(1), not token_at(0). Null entries
        // don't count.
        const size_t cursor = place++;
        bool exists = false;
        for (const auto& s : streams) {
            exists = exists || s->get_type() == m->media_type;
        }
        if (exists) {
            continue;
        }
        // When the relay comes later there is no token to give yet, so the stream is made with an
        // empty one.
        const std::string token = relay_later ? std::string() : token_at(cursor);
        try {
            if (auto stream = create_stream(m, token, update, relay_later)) {
                streams.push_back(std::move(stream));
            }
        } catch (const std::exception& e) {
            zlog_error(kSessionModule, __PRETTY_FUNCTION__,
                       "unable to create the stream: type=[%d] (%s)", m->media_type, e.what());
        }
    }
}

void session_system::delete_stream(stream_list::iterator it) {
    // This copy keeps the stream alive once it is erased from the list. The iterator is invalid
    // afterwards, so loops that call this take the next position first.
    std::shared_ptr<media_stream> stream = *it;
    streams_.erase(it);
    drop_stream(std::move(stream));
}

void session_system::delete_streams() {
    while (!streams_.empty()) {
        delete_stream(streams_.begin());
    }
}

// Takes a stream that is leaving its list, ends its activity and hands it to the queue. It also
// serves the streams of an update, which are not in streams_.
void session_system::drop_stream(std::shared_ptr<media_stream> stream) {
    // The players play into an audio stream's channel: they go first.
    if (stream->get_type() == zmsdk_media_audio) {
        stop_players();
    }
    try {
        stream->destroy();
    } catch (const std::exception& e) {
        zlog_error(kSessionModule, __PRETTY_FUNCTION__, "destroy failed: %s", e.what());
    }
    // The event carries the shared pointer, so the object isn't released in the middle of this
    // call, which may have been reached from the stream's own handling. It is posted even if
    // destroy() threw.
    queue_.post(ev::stream_destroyed(std::move(stream)));
}

// Deletes streams whose description in new_media_ no longer has the shape they were made with.
// Nothing is created here: create_streams() fills the gap, since the type is then missing, and
// unchanged streams keep the connection they have. It does nothing once the media are committed or
// while an update runs.
void session_system::drop_reshaped_streams() {
    if (media_committed_ || get_media_update_type() != update_none) {
        return;
    }
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto next = std::next(it);
        const media_info_ptr made = (*it)->media();
        for (const auto& m : new_media_) {
            if (m && made && same_medium(*m, *made) && !same_stream_shape(*m, *made)) {
                zlog_status(kSessionModule, __PRETTY_FUNCTION__,
                            "the medium changed before the answer: type=[%d] made again",
                            made->media_type);
                delete_stream(it);
                break;
            }
        }
        it = next;
    }
}

// Starts the streams that the current negotiation needs. The first negotiation fills streams_ and
// matches them with the remote description; a media change fills the update's list without one.
// Hold and resume reuse the running streams, so they create nothing.
void session_system::discover_connection_info() {
    switch (get_media_update_type()) {
        case update_none:
            create_streams(streams_, media_, remote_.get());
            break;
        case update_local_change:
        case update_remote_change:
            create_streams(update_->streams, update_->media, nullptr);
            break;
        default:
            break;
    }
}

// Turns the raw pointer of an event into an owning one, or null if the stream has left the lists.
// The pointer is compared but not dereferenced, so it may belong to a stream that is already gone.
// The returned pointer keeps the stream alive while the caller works with it.
std::shared_ptr<media_stream> session_system::find_stream(const media_stream* stream) const {
    for (const auto& s : streams_) {
        if (s.get() == stream) {
            return s;
        }
    }
    const int type = get_media_update_type();
    if (update_ && (type == update_local_change || type == update_remote_change)) {
        for (const auto& s : update_->streams) {
            if (s.get() == stream) {
                return s;
            }
        }
    }
    return nullptr;
}

bool session_system::stream_exists(const media_stream* stream) const {
    return stream != nullptr && find_stream(stream) != nullptr;
}

bool session_system::is_connection_info_ready() const {
    const int type = get_media_update_type();
    const stream_list* list = type == update_none ? &streams_
                              : (type == update_local_change || type == update_remote_change)
                                  ? &update_->streams
                                  : nullptr;
    // Hold and resume gather no addresses, so there is nothing to wait for. An empty list also
    // counts as ready.
    if (list == nullptr) {
        return true;
    }
    for (const auto& s : *list) {
        if (!s->is_connection_info_ready()) {
            return false;
        }
    }
    return true;
}

// Stores the discovery result of one component, RTP or RTCP. A failed result is stored as well,
// and a failure is signalled just for RTP.
void session_system::set_stream_connection_info(bool rtp, media_stream* stream,
                                                const network_connection_info& info) {
    const auto s = find_stream(stream);
    if (!s) {
        return;
    }
    if (rtp && info.result != 0) {
        signal_info(connection_error_info(s->get_type()));
    }
    // The stream's flag has the opposite sense: true selects RTCP. verify_stream_connection_info()
    // passes false for the same reason, to read the RTP side.
    s->set_local_connection_info(!rtp, info);
}

// Removes streams that ended up without an RTP address. Call it once is_connection_info_ready() is
// true: a stream with transport that has no information yet looks the same as one that failed and
// would be dropped.
void session_system::verify_stream_connection_info() {
    if (get_media_update_type() != update_none) {
        return;
    }
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto next = std::next(it);
        media_stream& s = **it;
        const network_connection_info* rtp = s.local_connection_info(false);
        // A stream without transport (custom media) needs no connection.
        const bool none = rtp == nullptr ? s.has_transport() : rtp->attributes.getList().count == 0;
        if (none) {
            zlog_status(kSessionModule, __PRETTY_FUNCTION__,
                        "no connection for this media: type=[%d]", s.get_type());
            queue_.post(ev::media_error(s.get_type(), 4, 0));
            delete_stream(it);
        }
        it = next;
    }
}

// Connects the streams to the remote side once; the flag turns later calls into no-ops. A stream
// that can't connect is dropped, and the others go on.
void session_system::connect_streams() {
    if (streams_connected_) {
        return;
    }
    const media_connection_list remote = remote_ ? remote_->media : media_connection_list();
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto next = std::next(it);
        if (!(*it)->connect(remote)) {
            delete_stream(it);
        }
        it = next;
    }
    streams_connected_ = true;
}

// ---- media lists and allocation

media_connection_list session_system::get_media_connection_list() const {
    media_connection_list list;
    for (const auto& s : streams_) {
        media_connection_info info = s->get_local_connection_info();
        // A negative bandwidth is raised to 0 before the cast, because -1 would otherwise turn
        // into 4294967295.
        info.bandwidth = static_cast<uint32_t>(std::max(0, info_->settings.get_bandwidth()));
        list.add(info);
    }
    return list;
}

// Copies what only this side knows, namely the devices, the enabled flag and the channel, from the
// session's own media into a list built from connection information. The first own entry of the
// same medium is used; the entry's other fields, such as its mode, stay as they came.
void session_system::combine_media_list(media_info_list& list) const {
    for (auto& entry : list) {
        if (!entry || entry->media_type == zmsdk_media_custom) {
            continue;
        }
        for (const auto& own : media_) {
            if (!own || !same_medium(*own, *entry)) {
                continue;
            }
            auto* to = dynamic_cast<device_media_info*>(entry.get());
            const auto* from = dynamic_cast<const device_media_info*>(own.get());
            if (to != nullptr && from != nullptr) {
                to->capture_devices = from->capture_devices;
                to->render_devices = from->render_devices;
                to->enabled = from->enabled;
                to->rmc_channel = from->rmc_channel;
            }
            break;
        }
    }
}

// Derives the kind of update from who started it and from the invite header. A local update marked
// as hold gives update_local_hold; a missing header or another value means a media change.
int session_system::get_media_update_type() const {
    if (!update_) {
        return update_none;
    }
    std::string kind;
    const bool marked = update_->description.headers.get(kind, ZEXT_CALL_INVITE);
    const bool hold = marked && kind == ZEXT_CALL_INVITE_HOLD;
    const bool resume = marked && kind == ZEXT_CALL_INVITE_RESUME;
    if (update_->local) {
        return hold ? update_local_hold : resume ? update_local_resume : update_local_change;
    }
    return hold ? update_remote_hold : resume ? update_remote_resume : update_remote_change;
}

// ---- notifications and media

void session_system::notify_state_with_media(int status, const rmp::custom_params& custom) {
    media_connection_list list = get_media_connection_list();
    tag_zmsdk_media_info_list record{};
    list.get_zmsdk_list(record);
    ev::notify_session_state e(static_cast<zmsdk_call_status>(status));
    e.media = media_info_list(record);
    combine_media_list(e.media);
    e.custom = custom;
    signal(signal_session_state, &e);
}

void session_system::notify_connect_ack(const rmp::custom_params& answer) {
    zcl::call_trace::step("acknowledgement-asked", this);
    notify_state_with_media(zmsdk_request_connect_ack, answer);
}

void session_system::notify_established() {
    zcl::call_trace::step("established", this);
    notify_state_with_media(zmsdk_call_established, rmp::custom_params());
}

void session_system::prepare_media() {
    prepare_streams(&media_stream::prepare_media);
}

void session_system::prepare_receive() {
    prepare_streams(&media_stream::prepare_receive);
}

// Runs the given step on streams that haven't started yet, so that less is left for start_media().
// While either side holds the call, nothing is prepared.
void session_system::prepare_streams(void (media_stream::*prepare)()) {
    if (remote_hold || local_hold) {
        return;
    }
    for (const auto& s : streams_) {
        if (s->is_started()) {
            continue;
        }
        try {
            ((*s).*prepare)();
        } catch (const std::exception& e) {
            // Not an error for the call: the stream stays in the list and start_media() tries it
            // later.
            zlog_status(kSessionModule, __PRETTY_FUNCTION__, "left to the start: type=[%d] %s",
                        s->get_type(), e.what());
        }
    }
}

// Starts or resumes the connected streams that aren't running, and then links video with audio. It
// can be called repeatedly: a stream that already runs isn't started again but still takes part in
// the linking.
void session_system::start_media(bool resume) {
    if (remote_hold || local_hold) {
        return;
    }
    media_stream* video = nullptr;
    audio_stream* audio = nullptr;
    for (const auto& s : streams_) {
        if (!s->is_connected()) {
            continue;
        }
        const int type = s->get_type();
        if (!s->is_started() || s->is_held()) {
            for (const auto& m : media_) {
                if (m && s->media() && same_medium(*m, *s->media())) {
                    // The stream was made with an earlier description object; it has to get the
                    // current one before it starts, or it would run with outdated devices or mode.
                    if (m != s->media()) {
                        s->update_stream_media(m);
                    }
                    break;
                }
            }
            try {
                resume ? s->resume() : s->start_media();
                if (type == zmsdk_media_audio) {
                    zcl::call_trace::step("audio-connected", this);
                }
                if (type == zmsdk_media_audio || type == zmsdk_media_video) {
                    signal_info(type == zmsdk_media_audio ? zmsdk_call_info_audio_connected
                                                          : zmsdk_call_info_video_connected);
                }
            } catch (const std::exception& e) {
                zlog_error(kSessionModule, __PRETTY_FUNCTION__, "start failed: type=[%d] %s", type,
                           e.what());
                signal_info(type == zmsdk_media_video ? zmsdk_call_info_video_error
                                                      : zmsdk_call_info_audio_error);
                // Skips the linking step below, so a stream that failed to start isn't paired.
                continue;
            }
        }
        if (s->is_started() && !s->is_held()) {
            if (type == zmsdk_media_video) {
                video = s.get();
            } else if (type == zmsdk_media_audio) {
                audio = dynamic_cast<audio_stream*>(s.get());
            }
        }
    }
    // Done after the loop because both streams must be running, and either may come first in the
    // list. A null handle tells the video side that there is no audio channel.
    if (video != nullptr && audio != nullptr) {
        if (auto* control = dynamic_cast<video_control*>(video)) {
            control->set_audio(audio->channel() != nullptr ? audio->channel()->handle : nullptr);
        }
    }
}

void session_system::stop_players() {
    if (track_) {
        track_->stop();
        track_.reset();
    }
    if (board_) {
        board_->stop();
        board_.reset();
    }
}

void session_system::stop_media(bool hold) {
    stop_players();
    // Two passes: the video streams are stopped first, then the audio and custom ones, whatever
    // their order in the list. Streams that are held or not started are skipped.
    for (const bool videos : {true, false}) {
        for (const auto& s : streams_) {
            if ((s->get_type() == zmsdk_media_video) != videos || !s->is_started() ||
                s->is_held()) {
                continue;
            }
            // Must come before the stream is stopped or held, as the picture is taken from running
            // video.
            if (videos && keep_snapshot) {
                if (auto* control = dynamic_cast<video_control*>(s.get())) {
                    control->take_snapshot(snapshot_pixel_format);
                }
            }
            try {
                hold ? s->hold() : s->stop_media();
            } catch (const std::exception& e) {
                zlog_error(kSessionModule, __PRETTY_FUNCTION__, "stop failed: type=[%d] %s",
                           s->get_type(), e.what());
            }
        }
    }
}

void session_system::process_connection_status(media_stream* stream, const remote_status& status,
                                               bool rtp) {
    const auto s = find_stream(stream);
    if (!s) {
        return;
    }
    if (status.result == 0) {
        // Media goes over the RTP component: the stream is connected once
        // that one is, whichever of the two reports first.
        if (rtp) {
            s->set_connected(true);
        }
        return;
    }
    if (rtp) {
        // A failed RTP component is reported for each type of medium; a failed RTCP component is
        // reported for video only.
        signal_info(connection_error_info(s->get_type()));
    } else if (s->get_type() == zmsdk_media_video) {
        signal_info(zmsdk_call_info_video_connection_error);
    }
}

void session_system::process_rmc_channel_error(media_stream* stream, int error) {
    const auto s = find_stream(stream);
    if (!s) {
        return;
    }
    if (s->get_type() == zmsdk_media_audio) {
        // Gets every code of an audio stream, including the one for packets arriving again, so it
        // must run before that code is filtered out below.
        follow_audio_receipt(error);
    }
    // This code announces a recovery, so it is neither logged nor signalled as an error.
    if (error == kChannelPacketsAgain) {
        return;
    }
    zlog_error(kSessionModule, __PRETTY_FUNCTION__, "rmc channel error: media=[%d], error=[%d]",
               s->get_type(), error);
    signal_info(channel_error_info(error, s->get_type()));
}

void session_system::process_comp_status(media_stream* stream, tag_rm_network_channel_type type) {
    if (const auto s = find_stream(stream)) {
        s->set_transport_type(type);
    }
}

void session_system::stop() {
    zlog_status(kSessionModule, __PRETTY_FUNCTION__, "%s", "enter");
    // The players play into an audio stream's channel: they go before it.
    stop_players();
    bool video = false;
    for (const auto& s : streams_) {
        video = video || s->get_type() == zmsdk_media_video;
    }
    if (video) {
        // Written while the session still knows it had video; after delete_streams() the list is
        // empty.
        const int average =
            frame_rate_samples_ > 0 ? static_cast<int>(frame_rate_sum_ / frame_rate_samples_) : 0;
        callstat_replacestats_int(callstat_, 104, average);
    }
    audio_ahead_.reset();
    delete_streams();
    if (update_) {
        while (!update_->streams.empty()) {
            // The update's streams aren't in streams_, so delete_streams() misses them.
            // drop_stream() gets a copy of the pointer, and the entry is removed afterwards.
            drop_stream(update_->streams.front());
            update_->streams.pop_front();
        }
    }
    // Sent after the streams are destroyed, because they were given this statistics handle and may
    // write to it until then. The finished state follows last, so listeners have the statistics
    // before they hear that the call is over.
    signal_event(signal_call_stats, ev::notify_call_stats(callstat_));
    signal_state(zmsdk_call_finished);
    zlog_status(kSessionModule, __PRETTY_FUNCTION__, "%s", "exit");
}

}  // namespace zmsdk

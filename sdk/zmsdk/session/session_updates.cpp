// The session's media updates: the pending media, the update record, the
// classification of an update, the lists sent with it or its answer, and
// the commit of the new media.

#include <cstring>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_create_info.h"
#include "sdk/zmsdk/common/shared_functions.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/session/session_system.h"
#include "sdk/zmsdk/streams/media_stream.h"

namespace zmsdk {

namespace {

const char* const kSessionUpdatesModule = get_service_name();

// Audio and video are duplicated with their full type, so that the device defaults written
// afterwards go into the session's copy and leave the caller's object as it was. A null pointer or
// a medium of another kind comes back as the same pointer, still shared with the caller.
std::shared_ptr<media_info> copy_description(const media_info_ptr& media) {
    if (const auto* audio = dynamic_cast<const audio_media_info*>(media.get())) {
        return std::make_shared<audio_media_info>(*audio);
    }
    if (const auto* video = dynamic_cast<const video_media_info*>(media.get())) {
        return std::make_shared<video_media_info>(*video);
    }
    return media;
}

// Matches on medium and direction alone: audio whose capture device differs still counts as the
// same, audio that went from two-way to send-only does not. Null entries are passed over.
bool same_descriptions(const media_info_list& list, const media_info& m) {
    for (const auto& n : list) {
        if (n && same_medium(*n, m) && n->mode == m.mode) {
            return true;
        }
    }
    return false;
}

// The result borrows the characters of `text`, so the string must outlive the record and stay
// unchanged while it is in use. An empty text gives length 0 and a null pointer.
tag_pod_string counted(const std::string& text) {
    return tag_pod_string{static_cast<uint32_t>(text.size()),
                          text.empty() ? nullptr : text.c_str()};
}

// Fills the SIP media record of `list` (pointing into `list` and `address`).
st_session_media_params media_params(const media_connection_list& list, std::string& address) {
    st_session_media_params p;
    std::memset(&p, 0, sizeof p);
    uint16_t port = 0;
    // The text goes into the caller's string because the record returned keeps a pointer to it; a
    // local string here would be gone on return.
    address = list.get_default_ip_port(port);
    p.media.address = counted(address);
    list.get_list(p.media.media);
    return p;
}

}  // namespace

// The first change after a commit starts from a copy of the current media and later ones add to
// it; media_ itself changes at the commit. With audio and video current, disabling video leaves
// audio alone pending while media_ still holds both. A null medium just opens the pending list.
void session_system::set_media(bool enable, const media_info_ptr& media) {
    if (media_committed_) {
        new_media_ = media_;
        media_committed_ = false;
    }
    if (!media) {
        return;
    }
    if (enable) {
        std::shared_ptr<media_info> copy = copy_description(media);
        if (auto* devices = dynamic_cast<device_media_info*>(copy.get())) {
            apply_default_devices(*devices);
        }
        new_media_.set(std::move(copy));
        return;
    }
    // Removes the first match and returns at once, since the iterator is dead after the erase. A
    // medium that is not there leaves the list as it was, though still pending.
    for (auto it = new_media_.begin(); it != new_media_.end(); ++it) {
        if (*it && same_medium(**it, *media)) {
            new_media_.erase(it);
            return;
        }
    }
}

// Replaces the whole pending list, where set_media edits it one medium at a time; changes pending
// from before are lost.
void session_system::set_new_media(const media_info_list& media) {
    new_media_ = media;
    media_committed_ = false;
    for (auto& entry : new_media_) {
        if (auto* devices = dynamic_cast<const device_media_info*>(entry.get())) {
            // Read before the entry is replaced, because `devices` points into the old object,
            // which may go away with that assignment.
            const bool video = devices->media_type == zmsdk_media_video;
            entry = copy_description(entry);
            auto& copy = static_cast<device_media_info&>(*entry);
            if (video) {
                init_default_video_devices(copy);
            }
            // Runs after the video defaults so that it also sees the entries they put in.
            apply_default_devices(copy);
        }
    }
}

// True when the pending media keep the same media and directions, so that at most details such as
// the devices differ. The sizes are compared first because the loop looks from media_ to
// new_media_ only: audio against audio plus video would otherwise pass. A null entry in media_
// gives false.
bool session_system::is_internal_update() const {
    if (new_media_.size() != media_.size()) {
        return false;
    }
    for (const auto& m : media_) {
        if (!m || !same_descriptions(new_media_, *m)) {
            return false;
        }
    }
    return true;
}

// Until the peer answers, the description holds just the custom parameters to send;
// commit_media(answer) then overwrites it with the answer.
void session_system::begin_local_update(const rmp::custom_params& custom) {
    auto block = std::make_shared<media_update_block>();
    block->description.contents = custom.contents;
    block->description.headers = custom.headers;
    block->local = true;
    update_ = std::move(block);
}

void session_system::begin_remote_update(const session_update_info& event) {
    int major = 0;
    int minor = 0;
    get_peer_version(major, minor, peer_);
    auto block = std::make_shared<media_update_block>();
    block->description = event;
    std::string kind;
    // Peers of 1.8 and before do not mark hold and resume: tell them by the modes.
    const bool old = major < 1 || (major == 1 && minor <= 8);
    // The mark is added to the block's copy, and only when the peer sent none: 1.8 and 0.9 count
    // as old, 1.9 and 2.0 do not. Hold is tested first, so an all-sendonly offer that also equals
    // the last description is taken as a hold.
    if (old && !event.headers.get(kind, ZEXT_CALL_INVITE)) {
        if (is_remote_hold_request(event)) {
            (void)block->description.headers.set(ZEXT_CALL_INVITE_HOLD, ZEXT_CALL_INVITE);
        } else if (is_remote_resume_request(event)) {
            (void)block->description.headers.set(ZEXT_CALL_INVITE_RESUME, ZEXT_CALL_INVITE);
        }
    }
    block->local = false;
    update_ = std::move(block);
}

// Gives up whatever was not committed. After a commit the update's stream list is already empty,
// as commit_streams moved its streams into the call, so nothing in use is dropped here.
void session_system::end_update() {
    if (update_) {
        // Streams made for media that were never committed.
        while (!update_->streams.empty()) {
            drop_stream(update_->streams.front());
            update_->streams.pop_front();
        }
    }
    update_.reset();
    // The pending media are abandoned by this flag alone: new_media_ keeps its content, but the
    // next set_media starts again from media_.
    media_committed_ = true;
}

bool session_system::is_remote_hold_request(const session_update_info& event) const {
    const char* outcome = "exit";
    bool result = true;
    if (!remote_) {
        outcome = "empty peer media", result = false;
    } else if (event.media.entries.size() != remote_->media.entries.size()) {
        outcome = "different media size", result = false;
    } else {
        // Each offered entry must be sendonly and of a type the peer described before; its earlier
        // direction is not compared, so a repeated hold is recognised too. With both lists empty
        // the loop never runs and the result is true.
        for (const auto& e : event.media.entries) {
            if (e->mode != st_media_sendonly) {
                outcome = "not sendonly", result = false;
                break;
            }
            if (!remote_->media.find_media_by_type(*e)) {
                outcome = "media not found", result = false;
                break;
            }
        }
    }
    zlog_status(kSessionUpdatesModule, __PRETTY_FUNCTION__, "%s", outcome);
    return result;
}

// A resume brings back exactly the directions of remote_, the peer's last recorded description. If
// that had audio sendrecv, an offer of audio sendrecv is a resume and one of audio sendonly is
// not.
bool session_system::is_remote_resume_request(const session_update_info& event) const {
    const char* outcome = "exit";
    bool result = true;
    if (!remote_) {
        outcome = "empty peer media", result = false;
    } else if (event.media.entries.size() != remote_->media.entries.size()) {
        outcome = "different media size", result = false;
    } else {
        for (const auto& e : event.media.entries) {
            const media_connection_ptr own = remote_->media.find_media_by_type(*e);
            if (!own) {
                outcome = "media not found", result = false;
                break;
            }
            if (own->mode != e->mode) {
                outcome = "mode is different", result = false;
                break;
            }
        }
    }
    zlog_status(kSessionUpdatesModule, __PRETTY_FUNCTION__, "%s", outcome);
    return result;
}

// Compares the offer with what this end's own streams report, not with the peer's previous
// description.
bool session_system::is_media_changed(const session_update_info& event) const {
    return !get_media_connection_list().compare_media_types_and_modes(event.media);
}

// Besides building the list this edits new_media_: null entries go, and for a remote change so do
// media of a type the peer did not offer. The commit that follows then finds no match for the
// streams of those media and deletes them.
media_connection_list session_system::combine_local_update_streams() {
    media_connection_list result;
    const bool remote_change = get_media_update_type() == update_remote_change;
    for (auto it = new_media_.begin(); it != new_media_.end();) {
        const media_info_ptr& m = *it;
        if (!m) {
            it = new_media_.erase(it);
            continue;
        }
        const auto type = map_media_type(m->media_type);
        if (remote_change) {
            bool offered = false;
            for (const auto& e : update_->description.media.entries) {
                offered = offered || e->type == type;
            }
            if (!offered) {
                it = new_media_.erase(it);
                continue;
            }
        }
        std::shared_ptr<media_stream> stream;
        for (const auto& s : streams_) {
            // Keeps the first stream found. The call's own streams are searched before those made
            // for the update, which serve only media the call has no stream for yet.
            stream = !stream && s->get_type() == m->media_type ? s : stream;
        }
        if (!stream && update_) {
            for (const auto& s : update_->streams) {
                stream = !stream && s->get_type() == m->media_type ? s : stream;
            }
        }
        // A medium without a stream stays in new_media_ but is left out of the list sent.
        if (stream) {
            media_connection_info info = stream->get_local_connection_info();
            info.mode = map_media_mode(m->mode);
            // A negative setting is raised to 0 first; cast directly, -1 would become 4294967295.
            info.bandwidth = static_cast<uint32_t>(std::max(0, info_->settings.get_bandwidth()));
            result.add(info);
        }
        ++it;
    }
    return result;
}

// Every list goes out with the directions as this end sees them (see the
// header): a hold is sent sendonly and a remote hold answered inactive.
media_connection_list session_system::swapped_local_list(int type) {
    // The resumes need no change of direction because the streams report their own; the holds
    // override it in the list alone. The change cases go through combine_local_update_streams and
    // so may shorten new_media_.
    switch (type) {
        case update_local_hold:
        case update_remote_hold: {
            media_connection_list list = get_media_connection_list();
            for (auto& e : list.entries) {
                e->mode = type == update_local_hold ? st_media_sendonly : st_media_inactive;
            }
            return list;
        }
        case update_local_resume:
        case update_remote_resume:
            return get_media_connection_list();
        case update_local_change:
        case update_remote_change:
            return combine_local_update_streams();
        default:
            return media_connection_list();
    }
}

void session_system::send_session_update() {
    const int type = get_media_update_type();
    if (type == update_local_hold || type == update_local_resume || type == update_local_change) {
        signal_session_update(swapped_local_list(type));
        // Set whether or not the SIP service took the update; a refusal is only logged.
        update_->answered = true;
    }
}

void session_system::send_accept_update() {
    const int type = get_media_update_type();
    if (type == update_remote_hold || type == update_remote_resume ||
        type == update_remote_change) {
        ack_update_request(swapped_local_list(type));
        // From here on reject_remote_update does nothing for this update, so the peer does not get
        // a rejection after an answer.
        update_->answered = true;
    }
}

void session_system::send_reject_update(tag_st_session_reject_cause cause) {
    if (sip_ && !sip_->api().reject_update(sip_->handle(), cause)) {
        zlog_error(kSessionUpdatesModule, __PRETTY_FUNCTION__, "%s", "the rejection was refused");
    }
}

void session_system::reject_remote_update() {
    if (update_ && !update_->local && !update_->answered) {
        // Marked before sending, so a second call for the same update sends nothing.
        update_->answered = true;
        send_reject_update(st_session_reject_not_acceptable);
    }
}

void session_system::ack_update_request(const media_connection_list& list) {
    // Must live until accept_update returns, as the record points into it and into `list`.
    std::string address;
    st_session_media_params p = media_params(list, address);
    if (sip_ && !sip_->api().accept_update(sip_->handle(), &p)) {
        zlog_error(kSessionUpdatesModule, __PRETTY_FUNCTION__, "%s", "the answer was refused");
    }
}

void session_system::signal_session_update(const media_connection_list& list) {
    std::string address;
    st_session_media_params p = media_params(list, address);
    if (update_ && update_->local) {
        p.custom.contents = update_->description.contents.getList();
        p.custom.headers = update_->description.headers.getList();
    }
    if (sip_ && !sip_->api().update_media(sip_->handle(), &p)) {
        zlog_error(kSessionUpdatesModule, __PRETTY_FUNCTION__, "%s", "the update was refused");
    }
}

// Returns a pointer into new_media_, to be used before that list changes, or null when the
// stream's medium is no longer wanted. A stream that has no medium is matched by type alone.
const media_info_ptr* session_system::match_new_media(const media_stream& stream) const {
    for (const auto& n : new_media_) {
        if (n && stream.media() && same_medium(*n, *stream.media())) {
            return &n;
        }
        if (n && !stream.media() && n->media_type == stream.get_type()) {
            return &n;
        }
    }
    return nullptr;
}

// Old streams give way first to the update's streams of the same type, then the new ones join the
// call, and last each stream is connected and given its medium. With audio and video in the call
// and a new video in the update, the old video is deleted and audio plus the new video remain.
void session_system::commit_streams() {
    if (update_) {
        for (auto it = streams_.begin(); it != streams_.end();) {
            // Taken before the loop body because delete_stream may remove the current element; in
            // a std::list the other iterators stay valid.
            auto next = std::next(it);
            for (const auto& u : update_->streams) {
                if (u->get_type() == (*it)->get_type()) {
                    delete_stream(it);
                    break;
                }
            }
            it = next;
        }
        streams_.splice(streams_.end(), update_->streams);
    }
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto next = std::next(it);
        const media_info_ptr* match = match_new_media(**it);
        // Without an open update there is no peer description to connect to, so the stream just
        // takes its new medium. A stream with no match is deleted without trying to connect.
        if (match == nullptr || (update_ && !(*it)->connect(update_->description.media))) {
            delete_stream(it);
        } else {
            (*it)->update_stream_media(*match);
        }
        it = next;
    }
}

void session_system::commit_media() {
    zlog_status(kSessionUpdatesModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (media_committed_) {
        zlog_error(kSessionUpdatesModule, __PRETTY_FUNCTION__, "%s", "media already commited");
        return;
    }
    commit_streams();
    media_ = new_media_;
    if (update_) {
        // Later hold and resume requests are judged against this description, so it is recorded
        // with the media it belongs to.
        remote_ = std::make_shared<session_update_info>(update_->description);
    }
    media_committed_ = true;
    zlog_status(kSessionUpdatesModule, __PRETTY_FUNCTION__, "%s", "exit");
}

// Only refreshes the streams that match a pending medium: none is deleted or connected, and
// remote_ keeps its value.
void session_system::commit_pending_media() {
    if (media_committed_) {
        return;
    }
    for (const auto& s : streams_) {
        if (const media_info_ptr* match = match_new_media(*s)) {
            s->update_stream_media(*match);
        }
    }
    media_ = new_media_;
    media_committed_ = true;
}

void session_system::commit_media(const session_update_info& answer) {
    if (!update_ || !update_->local) {
        return;
    }
    // Must come before the commit, which connects the streams to this description and records it
    // as the peer's.
    update_->description = answer;
    commit_media();
}

void session_system::init_st_session_create_info(tag_st_session_create_info& record) const {
    std::memset(&record, 0, sizeof record);
    record.thread_priority = info_->thread_priority;
    record.version_major = 1;
    record.version_minor = 0;
    record.protocol = info_->protocol;
    record.session_dir = info_->direction;
    // Local and remote depend on the direction: on an outgoing call this end is the "from" side,
    // on an incoming one the "to" side.
    const bool outgoing = info_->direction == st_session_dir_outgoing;
    // Filled before the record takes its pointers; the strings are kept in the session because the
    // getters' results would otherwise be gone by the time the record is read.
    create_texts_ = {outgoing ? info_->get_from_number() : info_->get_to_number(),
                     outgoing ? info_->get_from_display_name() : info_->get_to_display_name(),
                     outgoing ? info_->get_to_number() : info_->get_from_number(),
                     outgoing ? info_->get_to_display_name() : info_->get_from_display_name()};
    record.local_number = counted(create_texts_[0]);
    record.local_display_name = counted(create_texts_[1]);
    record.remote_number = counted(create_texts_[2]);
    record.remote_display_name = counted(create_texts_[3]);
    record.callstat = callstat_;
}

}  // namespace zmsdk

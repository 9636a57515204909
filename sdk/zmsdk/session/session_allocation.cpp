// The call's relay allocation: its request (for the call's media, an
// update's new media or a number of tokens), its answer's tokens and peer,
// and the streams a caller (or a callee the client let in) makes while the
// request is out, which get their relay from the answer.

#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/include/zcl/extension_data.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_create_info.h"
#include "sdk/zmsdk/common/shared_functions.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/session/session_system.h"
#include "sdk/zmsdk/streams/media_stream.h"

namespace zmsdk {

namespace ev = fsm::event;

namespace {

const char* const kAllocationModule = get_service_name();

}  // namespace

session_system::allocation_request session_system::ask_allocation(unsigned tokens) {
    unsigned count = tokens;
    if (count == 0 && !update_) {
        count = media_.empty() ? 1u : static_cast<unsigned>(media_.size());
    } else if (count == 0) {
        count = get_update_token_num();
        if (count == 0) {
            return allocation_request::not_needed;
        }
    }
    rmp::custom_params custom;
    (void)custom.headers.set("Yes", ZEXT_NEED_TOKEN);
    (void)custom.headers.set(count, "Z-Token-Num");
    const tag_zelvo_custom_data data = custom.getData();
    if (!sip_ || !sip_->api().get_allocation_info(sip_->handle(), &data)) {
        zlog_error(kAllocationModule, __PRETTY_FUNCTION__, "%s",
                   "the allocation request was refused");
        return allocation_request::refused;
    }
    return allocation_request::sent;
}

bool session_system::send_allocation_info_request() {
    return ask_allocation() == allocation_request::not_needed;
}

void session_system::request_update_allocation() {
    switch (ask_allocation()) {
        case allocation_request::not_needed:
            queue().post(ev::go_next());
            break;
        case allocation_request::refused:
            queue().post(ev::sts::allocation_failed());
            break;
        case allocation_request::sent:
            break;
    }
}

std::unique_ptr<zcl::sf::event_timer<ev::sts::allocation_failed>>
session_system::request_allocation() {
    if (ask_allocation() == allocation_request::refused) {
        // No answer can come: the call does not wait out the bound.
        queue().post(ev::sts::allocation_failed());
        return nullptr;
    }
    return std::make_unique<zcl::sf::event_timer<ev::sts::allocation_failed>>(
        queue(), bounds.allocation_ms, false);
}

std::unique_ptr<zcl::sf::event_timer<ev::sts::allocation_failed>>
session_system::request_allocation_ahead(unsigned tokens) {
    if (ask_allocation(tokens) != allocation_request::sent) {
        return nullptr;
    }
    return std::make_unique<zcl::sf::event_timer<ev::sts::allocation_failed>>(
        queue(), bounds.allocation_ms, false);
}

unsigned session_system::get_update_token_num() {
    switch (get_media_update_type()) {
        case update_local_hold:
        case update_local_resume:
        case update_remote_hold:
        case update_remote_resume:
            return 0;
        case update_local_change:
        case update_remote_change:
            break;
        default:
            zcl::do_throw<zcl::exception>(__FILE__, __LINE__, "session/session_system",
                                          get_log_context(), true)("bad update type");
    }
    update_->media.clear();
    for (const auto& n : new_media_) {
        bool known = false;
        for (const auto& m : media_) {
            known = known || (m && n && m->media_type == n->media_type);
        }
        if (n && !known) {
            update_->media.push_back(n);
        }
    }
    return static_cast<unsigned>(update_->media.size());
}

void session_system::set_allocation_info(const std::vector<std::string>& tokens,
                                         const std::string& peer, bool pstn) {
    if (!peer.empty()) {
        peer_ = peer;
        old_peer_ = is_old_peer(peer);
    }
    tokens_ = tokens;
    pstn_ = pstn;
}

std::string session_system::token_at(size_t place) const {
    return place < tokens_.size() ? tokens_[place] : std::string();
}

void session_system::make_streams_ahead() {
    if (get_media_update_type() != update_none || !streams_.empty()) {
        return;
    }
    create_streams(streams_, media_, remote_.get(), true);
}

void session_system::give_relay() {
    const settings& s = info_->settings;
    size_t place = 0;
    for (const media_info_ptr& m : media_) {
        if (!m) {
            continue;
        }
        const size_t cursor = place++;
        for (auto it = streams_.begin(); it != streams_.end(); ++it) {
            media_stream& stream = **it;
            if (stream.get_type() != m->media_type || !stream.awaits_relay()) {
                continue;
            }
            if (stream.made_for(old_peer_, pstn_ ? 0 : 1)) {
                stream.set_relay(s.CsTurnServer, s.CsTurnServerPort, token_at(cursor));
            } else {
                zlog_status(kAllocationModule, __PRETTY_FUNCTION__,
                            "made for another kind of peer: type=[%d] made again", m->media_type);
                delete_stream(it);
            }
            break;
        }
    }
    // Every relay session runs while the codecs are read.
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto next = std::next(it);
        try {
            (*it)->finish_local_discovery();
        } catch (const std::exception& e) {
            zlog_error(kAllocationModule, __PRETTY_FUNCTION__,
                       "unable to finish the stream: type=[%d] (%s)", (*it)->get_type(), e.what());
            delete_stream(it);
        }
        it = next;
    }
}

void session_system::drop_streams_awaiting_relay() {
    for (auto it = streams_.begin(); it != streams_.end();) {
        auto next = std::next(it);
        if ((*it)->awaits_relay()) {
            delete_stream(it);
        }
        it = next;
    }
}

}  // namespace zmsdk

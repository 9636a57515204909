/*
 * Translates between the candidates of a detection and the attributes exchanged with the peer. On
 * the local side each usable candidate becomes an attribute entry, and the default address is
 * raised from local UDP to STUN to relay as better ones turn up. On the remote side the peer's
 * entries are decoded, filtered by component and stored as channel records, and the result tells
 * whether anything changed. Session id, default address and relay ownership are members, so they
 * carry over from one call to the next.
 */
#include "sdk/rm_network/system.h"

#include "sdk/rm_network/candidate_codec.h"
#include "sdk/rm_network/connection_handler.h"
#include "sdk/rm_network/names.h"
#include "sdk/rm_network/rtp_helper.h"
#include "sdk/zcl/log/zlog.h"

namespace rm_network {

system::system(zcl::smx::event_queue& queue, const tag_rm_network_create_info& info)
    : zcl::sf::system(queue, kModule, kContext),
      thread_priority(info.thread_priority),
      profile(info.stream_profile),
      media_kind(info.media_kind) {
    set_callstat_handle(info.callstat_handle);
    // The payload is copied, so the caller's buffer need not outlive the constructor. A null
    // pointer or zero length leaves it empty, while the period is still taken.
    if (info.keep_alive_payload != nullptr && info.keep_alive_length != 0) {
        ka.payload.assign(info.keep_alive_payload,
                          info.keep_alive_payload + info.keep_alive_length);
    }
    ka.period = info.keep_alive_period;
}

system::~system() {
    // The builder is shared with others, so dropping this reference might not end it; close() is
    // therefore called explicitly.
    if (builder) {
        builder->close();
        builder.reset();
    }
    set_handler(nullptr);
}

void system::set_handler(std::shared_ptr<connection_handler> h) {
    // The new handler is in place before the old one is closed, so a sender that asks from then on
    // no longer gets the closing one.
    if (std::shared_ptr<connection_handler> old = handler_.exchange(std::move(h))) {
        old->close();
    }
}

void system::build_component_list(const P2PCEConnectInfoList& candidates, comp_info& out) {
    local_list = candidates;
    // Counts for this call only, whereas relay_owner stays set once a relay has been taken. With
    // local port 5000, relay 7000 and STUN 6000 in that order, the default port goes from 5000 to
    // 7000 and stays there, since relay_taken holds the STUN candidate back.
    bool relay_taken = false;
    for (const P2PCEConnectInfo_& c : candidates) {
        int type = 0;
        switch (c.channelType) {
            case PCT_localUdp:
                // Port 0 means that no default is known yet, so only the first local candidate
                // sets it.
                if (default_port == 0) {
                    default_address = c.host;
                    default_port = c.port;
                }
                type = 1;
                break;
            case PCT_Stun:
                if (!relay_taken) {
                    default_address = c.host;
                    default_port = c.port;
                }
                type = 2;
                break;
            case PCT_RelayTcp:
            case PCT_RelayUdp:
                // A further relay keeps type 0 and is left out below, so the peer sees one relay
                // and one session id for this component.
                if (!relay_owner) {
                    relay_owner = true;
                    default_address = c.host;
                    default_port = c.port;
                    session_id = c.sessionID;
                    const char* name = component_type == st_media_component_rtp ? "sid1" : "sid2";
                    (void)out.attributes.set(session_id, name);
                    zlog_status(kModule, __func__,
                                "rm_network::system::buildComponentList attr %s  : %s", name,
                                session_id.c_str());
                    relay_taken = true;
                    type = 3;
                }
                break;
            default:
                break;
        }
        // Type 0 stands for an unknown channel type or a surplus relay; neither is sent to the
        // peer.
        if (type == 0) {
            continue;
        }
        (void)out.attributes.set(candidate_text(c, component_type, type), "candidate");
        zlog_status(kModule, __func__, "rm_network::system::buildComponentList attr %s  : %s",
                    "candidate", loggable_candidate_text(c, component_type, type).c_str());
    }
    // Taken from the members, so a call without candidates repeats the default found earlier.
    out.default_address = default_address;
    out.default_port = default_port;
}

// Rebuilds remote_list from the peer's attributes and compares it with the list before. Besides
// the list it sets ice, remote_context and, when the peer sent one for this component, session_id.
bool system::set_remote_component_list(const comp_info& remote, int context) {
    const tag_zelvo_extension_data_list entries = remote.attributes.getList();
    zlog_status(kModule, __func__, "rm_network::system::buildComponentList entries=%d",
                entries.count);
    const P2PCEConnectInfoList previous = remote_list;
    remote_list.clear();
    ice = true;
    remote_context = context;

    // Decoding comes first and adding second, because add_component copies session_id into each
    // record. If the peer lists its candidate before "sid1", adding at once would store the old
    // session id.
    std::vector<ice_comp_info> decoded;
    for (int32_t i = 0; i < entries.count; ++i) {
        const std::string name = text_of(entries.data[i].key);
        const std::string value = text_of(entries.data[i].value);
        if ((name == "sid1" && component_type == st_media_component_rtp) ||
            (name == "sid2" && component_type == st_media_component_rtcp)) {
            session_id = value;
        } else if (name == "candidate") {
            ice_comp_info entry;
            // An entry that does not decode is dropped; if none is left, the default address below
            // takes over.
            if (decode_component(entry, value)) {
                decoded.push_back(entry);
            }
        }
    }

    if (decoded.empty()) {
        // A peer without candidates: its default address, when it is a
        // literal address (a peer's name is never looked up).
        if (remote.default_port != 0 && is_ipv4_literal(remote.default_address)) {
            ice_comp_info entry;
            entry.ip = remote.default_address;
            // A peer default port of 5000 gives 5000 for RTP and 5001 for RTCP.
            entry.port = static_cast<uint16_t>(remote.default_port +
                                               (component_type == st_media_component_rtcp ? 1 : 0));
            entry.channel_type = 1;
            add_component(remote_list, entry, PCT_localUdp, RRT_None);
            ice = false;
            zlog_status(kModule, __func__,
                        "rm_network::system::set_remote_component_list PCT_LocalUdp rType=%d",
                        component_type);
        }
    } else {
        for (const ice_comp_info& entry : decoded) {
            // The peer's entries can cover both components. If they are all for the other one,
            // remote_list stays empty and ice stays true, since the fallback above depends on
            // decoded and not on matches.
            if (entry.component != component_type) {
                zlog_status(kModule, __func__,
                            "rm_network::system::buildComponentList current type=%d, list type=%d",
                            component_type, entry.component);
                continue;
            }
            switch (entry.channel_type) {
                case 1:
                    add_component(remote_list, entry, PCT_localUdp, RRT_None);
                    zlog_status(kModule, __func__,
                                "rm_network::system::set_remote_component_list PCT_LocalUdp "
                                "rType=%d",
                                0);
                    break;
                case 2:
                    add_component(remote_list, entry, PCT_Stun, RRT_None);
                    zlog_status(kModule, __func__, "%s",
                                "rm_network::system::set_remote_component_list PCT_Stun");
                    break;
                // Types other than 1 and 2 are taken as a TCP relay. The callee joins the relay
                // session; the caller adds the record without a request.
                default: {
                    const RelayRequestType relay =
                        profile.local_profile_.is_callee_ ? RRT_Join : RRT_None;
                    add_component(remote_list, entry, PCT_RelayTcp, relay);
                    zlog_status(kModule, __func__,
                                "rm_network::system::set_remote_component_list relayType=%d "
                                "relayFlag=%d",
                                PCT_RelayTcp, relay);
                    break;
                }
            }
        }
    }

    if (remote.default_port == 0 || remote_list.size() != previous.size()) {
        return true;
    }
    // Compared position by position, so the same candidates in another order count as a change.
    for (size_t i = 0; i < remote_list.size(); ++i) {
        if (remote_list[i] != previous[i]) {
            return true;
        }
    }
    return false;
}

// Appends one record, not yet ready, with the session id known at this moment; session_id must be
// settled before the call.
void system::add_component(P2PCEConnectInfoList& list, const ice_comp_info& entry,
                           P2PCEChannelType_ type, RelayRequestType relay) {
    P2PCEConnectInfo_ c;
    c.channelType = type;
    c.state = NOT_READY;
    c.host = entry.ip;
    c.port = entry.port;
    c.tid = entry.tid;
    c.password = entry.password;
    c.sessionID = session_id;
    c.relayInfo = relay;
    list.push_back(c);
    zlog_status(kModule, __func__,
                "rm_network::system::add_component relayInfo=%d, channelType=%d, "
                "remoteHost=%s:%d, tid=%s,sessionID=%s",
                relay, type, c.host.c_str(), c.port, c.tid.c_str(), c.sessionID.c_str());
}

}  // namespace rm_network

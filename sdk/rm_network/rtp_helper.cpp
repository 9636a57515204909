/*
 * Obtains one relay session per stream and turns its outcome into two parallel channel lists, one
 * for each listener. buildRtp starts the allocation or adopts one begun by allocate_ahead;
 * onLocalConnectInfo records the outcome, buildChannelLists makes both lists, and processResult
 * answers. rtp_detected_ and rtcp_detected_ mean that a request is pending, detected_ that the
 * relay stage is over; an answer needs both, so they may come in either order. buildRtcp never
 * starts an allocation, so its request waits until another call has ended the stage. Requests that
 * wait get their direct channels early, and later lists must keep these in front.
 */
#include "sdk/rm_network/rtp_helper.h"

#include <algorithm>
#include <utility>

#include "platform/os/Random.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/rm_network/names.h"
#include "sdk/rm_network/network_config.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/scoped_guard.h"

namespace rm_network {

namespace {

constexpr uint32_t kBufferSize = 4096;

}  // namespace

// profile_ is a copy owned by this object. The relay address, port and token, the NAT type and the
// network choice are all rewritten in it later, so read them from profile_ and not from the
// caller's profile.
rtp_helper::rtp_helper(channel_list_listener* rtp, channel_list_listener* rtcp,
                       const stream_profile& profile, bool relay_later)
    : lock_(""), rtp_(rtp), rtcp_(rtcp), profile_(profile), relay_awaited_(relay_later) {
    proxy_.type = profile_.proxy_.type;
    proxy_.host = profile_.proxy_.address;
    proxy_.port = profile_.proxy_.port;
    proxy_.user = profile_.proxy_.user;
    proxy_.password = profile_.proxy_.password;
    const peer_profile& local = profile_.local_profile_;
    const peer_profile& remote = profile_.remote_profile_;
    const host_profile& host = profile_.host_profile_;
    // This has to come before allocate_relay_ is computed, because relay_only() reads
    // network_choice_. With relay forced, even a callee with an ICE peer then allocates a session
    // of its own.
    if (network_config::force_relay()) {
        zlog_status(kModule, __func__, "%s", "Forcing to use only relay");
        profile_.host_profile_.network_choice_ = NC_RelayOnly;
    }
    // An end that may use the relay alone has no candidate but a relay
    // session of its own: a callee then allocates as the caller does (and
    // still joins the caller's session when it connects).
    allocate_relay_ = !local.is_callee_ || local.ice_version_ == 3 || relay_only();
    zlog_status(kModule, __func__, "relay=%s:%d, stun=%s:%d, local ip=%s", host.relay_vip_.c_str(),
                host.relay_port_, host.stun_vip_.c_str(), host.stun_port_, host.local_ip_.c_str());
    zlog_status(kModule, __func__, "local ice=%d, callee=%d, nat=%d", local.ice_version_,
                local.is_callee_, local.nat_type_);
    zlog_status(kModule, __func__, "remote ice=%d, callee=%d, nat=%d", remote.ice_version_,
                remote.is_callee_, remote.nat_type_);
    zlog_status(kModule, __func__, "callee=%d, remote ice=%d, allocate relay=%d, relay later=%d",
                local.is_callee_, remote.ice_version_, allocate_relay_, relay_awaited_);
    zlog_status(kModule, __func__, "proxy type=%d, address=%s:%d, user=%s", proxy_.type,
                proxy_.host.c_str(), proxy_.port, proxy_.user.c_str());
}

rtp_helper::~rtp_helper() {
    // The connection holds a plain pointer to this object as its listener, so it has to be closed
    // before the members go away.
    close();
}

void rtp_helper::SetUID(std::string& out) {
    // In the usual 8-4-4-4-12 text form the first hyphen stands at index 8, so the cut ends just
    // before it.
    out = os::uuidString().substr(0, 8);
}

void rtp_helper::refresh_relay_address() {
    host_profile& host = profile_.host_profile_;
    network_config::get_relay_address(host.relay_vip_, host.relay_vip_, host.relay_port_);
    zlog_status(kModule, __func__, "HostProfile updated relay ip=%s port=%d",
                host.relay_vip_.c_str(), host.relay_port_);
}

void rtp_helper::buildRtp(unsigned timeout_ms, bool remote_ice) {
    // Released after the lock: closing a connection joins its network
    // thread, which may be waiting for the lock.
    std::shared_ptr<P2PCEConnection> retired;
    {
        zcl::sys::scoped_guard guard(lock_);
        // Skipped when a pending RTCP request or the allocation ahead has already led to a lookup,
        // so that both components go by the same relay address and port. While the relay is
        // awaited there is nothing to look up; set_relay does it.
        if (!rtcp_detected_ && !ahead_ && !relay_awaited_) {
            refresh_relay_address();
        }
        zlog_status(kModule, __func__, "timeout=%u, remote_ice=%d", timeout_ms, remote_ice);
        // Without ICE at the peer this end must own the relay session, even as a callee. It has to
        // be set before detect_rtp, which chooses its branch by it.
        if (!remote_ice) {
            allocate_relay_ = true;
        }
        zlog_status(kModule, __func__, "rtp_detected_=%d, rtcp_detected_=%d", rtp_detected_,
                    rtcp_detected_);
        // An earlier RTP request is still pending, so no second allocation is started.
        // processResult answers it if the relay stage has ended and otherwise does nothing.
        if (rtp_detected_) {
            zlog_status(kModule, __func__, "relay detection over; report results for handle=%p",
                        static_cast<void*>(rtp_));
            processResult();
        } else if (relay_awaited_) {
            zlog_status(kModule, __func__, "%s", "the relay is not known yet; waiting for it");
            // Marking the request as pending is what makes set_relay call detect_rtp later, with
            // the time-out stored here.
            rtp_detected_ = true;
            waiting_timeout_ms_ = timeout_ms;
        } else {
            rtp_detected_ = true;
            detect_rtp(timeout_ms, retired);
        }
        // processResult clears rtp_detected_ when it answers, so this holds only for a request
        // that is still waiting for the relay stage.
        if (rtp_detected_ && !detected_) {
            give_early(rtp_, rtp_early_, rtp_early_given_);
        }
    }
    if (retired) {
        retired->close();
    }
}

void rtp_helper::detect_rtp(unsigned timeout_ms, std::shared_ptr<P2PCEConnection>& retired) {
    const host_profile& host = profile_.host_profile_;
    // The exchange stands first so that ahead_ is cleared whatever detected_ says. If the
    // allocation ahead is still running, processResult below finds detected_ false and does
    // nothing; onLocalConnectInfo then gives the answer.
    if (std::exchange(ahead_, false) || detected_) {
        zlog_status(kModule, __func__, "%s", "relay stage begun ahead; taking it");
    } else if (allocate_relay_) {
        // True means the result is still to come through onLocalConnectInfo, so there is nothing
        // to report yet. On false the failure is already recorded and processResult below delivers
        // it.
        if (start_allocation(timeout_ms, retired)) {
            return;
        }
    } else {
        zlog_status(kModule, __func__, "%s", "not the relay owner; skip allocation of relay ports");
        detected_ = true;
        // buildICE passes these to the configuration, so they are set before the lists are built.
        // No session was allocated, so the address comes from the profile and the relay UDP fields
        // stay unset.
        rtp_relay_tcp_host_ = rtcp_relay_tcp_host_ = host.relay_vip_;
        rtp_relay_tcp_port_ = rtcp_relay_tcp_port_ = host.relay_port_;
        buildChannelLists(false);
    }
    processResult();
}

bool rtp_helper::start_allocation(unsigned timeout_ms, std::shared_ptr<P2PCEConnection>& retired) {
    const host_profile& host = profile_.host_profile_;
    P2PCEChannel_ c;
    c.channelType = PCT_RelayTcp;
    c.host = host.relay_vip_;
    c.port = host.relay_port_;
    c.proxy = proxy_;
    c.relayInfo = RRT_Allocate;
    c.auth.token = profile_.local_profile_.relay_token_;
    c.localPort = 0;
    c.sendBufferSize = kBufferSize;
    c.recvBufferSize = kBufferSize;
    const P2PCEChannelList list{c};
    bool ok = true;
    retired = std::move(allocation_);
    allocation_ = std::make_shared<P2PCEConnection>();
    // The listener is set before the request goes out, so that even a quick result finds it.
    allocation_->setListener(this);
    allocation_->initConnection(&list, ok);
    // The time-out is cut to whole seconds: 5500 ms becomes 5, and anything below 1000 ms becomes
    // 0.
    allocation_->localConnectInfo(timeout_ms / 1000, ok);
    if (ok) {
        return true;
    }
    zlog_error(kModule, __func__, "%s", "initConnection failed; report error results");
    // An allocation that cannot even start does not go through fall_back. relay_failed_ makes
    // processResult answer each component's request with a failure, now or when it comes.
    detected_ = true;
    relay_failed_ = true;
    return false;
}

void rtp_helper::allocate_ahead(unsigned timeout_ms) {
    // Declared before the guard, so it is destroyed after the lock is released. start_ahead goes
    // on only while allocation_ is empty, so no old connection comes back in it here.
    std::shared_ptr<P2PCEConnection> retired;
    zcl::sys::scoped_guard guard(lock_);
    if (relay_awaited_) {
        ahead_timeout_ms_ = timeout_ms;  // asked once the relay is known
        return;
    }
    start_ahead(timeout_ms, retired);
}

void rtp_helper::start_ahead(unsigned timeout_ms, std::shared_ptr<P2PCEConnection>& retired) {
    // Any sign that the relay stage has begun, or that a component has asked, ends the attempt.
    // Nothing is lost by that: buildRtp starts the allocation itself when none is there. A callee
    // with ICE stops here too, since it learns only from buildRtp whether the peer takes part.
    if (!allocate_relay_ || ahead_ || allocation_ || detected_ || rtp_detected_ || rtcp_detected_) {
        return;
    }
    zlog_status(kModule, __func__, "timeout=%u", timeout_ms);
    refresh_relay_address();
    // While this is set, buildRtp and buildRtcp do not look the relay up again, so the address and
    // port in the profile stay those of the running allocation.
    ahead_ = true;
    // A failure is kept for the requests to report.
    (void)start_allocation(timeout_ms, retired);
}

bool rtp_helper::set_relay(const std::string& address, uint16_t port, const std::string& token) {
    std::shared_ptr<P2PCEConnection> retired;
    {
        zcl::sys::scoped_guard guard(lock_);
        if (!relay_awaited_) {
            return false;
        }
        // Clearing this lets the relay be given only once; a later call returns false and changes
        // nothing.
        relay_awaited_ = false;
        host_profile& host = profile_.host_profile_;
        host.relay_vip_ = address;
        host.relay_port_ = port;
        profile_.local_profile_.relay_token_ = token;
        zlog_status(kModule, __func__, "relay=%s:%d, rtp asked=%d, ahead timeout=%u",
                    address.c_str(), port, rtp_detected_, ahead_timeout_ms_);
        // The relay's address and port of the list, whichever request
        // comes next: the RTCP component's may have come already, and then
        // neither the allocation ahead nor the RTP request looks it up.
        refresh_relay_address();
        // A waiting RTP request goes before the allocation ahead, as both would start the same
        // session. If allocate_ahead gave 10000 ms and the waiting buildRtp 5000 ms, the
        // allocation runs with 5000.
        if (rtp_detected_) {
            detect_rtp(waiting_timeout_ms_, retired);
        } else if (ahead_timeout_ms_ != 0) {
            start_ahead(ahead_timeout_ms_, retired);
        }
    }
    if (retired) {
        retired->close();
    }
    // True says that the relay was taken, not that the allocation started; a failure to start
    // reaches the listeners through processResult.
    return true;
}

bool rtp_helper::relay_awaited() {
    zcl::sys::scoped_guard guard(lock_);
    return relay_awaited_;
}

void rtp_helper::relay_wait_over() {
    zcl::sys::scoped_guard guard(lock_);
    // The relay may have come, or the other component's wait may have ended the stage, before this
    // call got the lock. A running allocation must not be ended from here.
    if (!relay_awaited_) {
        return;
    }
    relay_awaited_ = false;
    zlog_error(kModule, __func__, "%s", "the relay never came; going on without a relay session");
    // Without this processResult would answer nobody. A component that has not asked yet gets the
    // same outcome when it does.
    detected_ = true;
    fall_back();
    processResult();
}

// Only records the request and answers it if the relay stage is already over. Otherwise the answer
// comes from whichever call ends the stage.
void rtp_helper::buildRtcp(unsigned timeout_ms, bool /*remote_ice*/) {
    zcl::sys::scoped_guard guard(lock_);
    if (!rtp_detected_ && !ahead_ && !relay_awaited_) {
        refresh_relay_address();
    }
    zlog_status(kModule, __func__, "timeout=%u", timeout_ms);
    zlog_status(kModule, __func__, "%s", "type=RTCP");
    rtcp_detected_ = true;
    processResult();
    if (rtcp_detected_ && !detected_) {
        give_early(rtcp_, rtcp_early_, rtcp_early_given_);
    }
}

void rtp_helper::onLocalConnectInfo(const int& result, const P2PCEConnectInfoList* list) {
    zcl::sys::scoped_guard guard(lock_);
    zlog_status(kModule, __func__, "result=%d", result);
    detected_ = true;
    const host_profile& host = profile_.host_profile_;
    // Here a result of 0 means failure. A missing or empty list counts as failure too, since the
    // first entry is read below.
    if (result == 0 || list == nullptr || list->empty()) {
        zlog_error(kModule, __func__, "relay allocation at %s:%d failed", host.relay_vip_.c_str(),
                   host.relay_port_);
        zlog_status(kModule, __func__, "%s", "calling rotate_relay_ports");
        network_config::rotate_relay_address(host.relay_vip_, host.relay_port_);
        fall_back();
    } else {
        zlog_status(kModule, __func__, "saving port information %d", host.relay_port_);
        network_config::save_relay_port(host.relay_port_);
        const P2PCEConnectInfo_& first = list->front();
        // Only the first entry is used. Its host serves both transports, but the TCP port is the
        // one this end connected to, while the UDP port comes from the answer. With an answered
        // port of 50000, RTP gets UDP 50000 and RTCP 50001.
        rtp_relay_tcp_host_ = rtcp_relay_tcp_host_ = first.host;
        rtp_relay_tcp_port_ = rtcp_relay_tcp_port_ = host.relay_port_;
        rtp_relay_udp_host_ = rtcp_relay_udp_host_ = first.host;
        rtp_relay_udp_port_ = first.port;
        rtcp_relay_udp_port_ = static_cast<uint16_t>(first.port + 1);
        buildChannelLists(true);
    }
    // The connection stays in allocation_ and is not closed here: this runs on its own network
    // thread, which closing would have to join.
    processResult();
}

void rtp_helper::fall_back() {
    // Tests the preference and not relay_only(), so a stream that chose the relay alone by itself
    // still falls back to direct channels.
    if (!network_config::force_relay()) {
        zlog_status(kModule, __func__, "%s", "updating host profile to use non relay connection");
        // Changed before the lists are built, because buildICE reads the choice from the profile.
        profile_.host_profile_.network_choice_ = NC_UdpStun;
        buildChannelLists(false);
    } else {
        relay_failed_ = true;
    }
}

// `allocate` is true only after a successful allocation. The early channels, the fallback and an
// end that does not own the relay all build with false.
void rtp_helper::buildChannelLists(bool allocate) {
    if (profile_.remote_profile_.ice_version_ == ICE_VERSION_3) {
        zlog_status(kModule, __func__, "%s", "remote destination doesnt support ICE");
        buildNonICE(allocate);
    } else {
        zlog_status(kModule, __func__, "%s", "remote end supports ice gathering all canditates");
        buildICE(allocate);
    }
    // For a relay TCP channel localPort carries the relay's UDP port of that component, not a port
    // of this machine.
    if (allocate && allocate_relay_) {
        for (P2PCEChannel_& c : rtp_list_) {
            if (c.channelType == PCT_RelayTcp) {
                c.localPort = rtp_relay_udp_port_;
            }
        }
        for (P2PCEChannel_& c : rtcp_list_) {
            if (c.channelType == PCT_RelayTcp) {
                c.localPort = rtcp_relay_udp_port_;
            }
        }
    }
    // Comes last, so that the early channels replace the finished entries at the front. During
    // build_early the early lists are still empty and this changes nothing.
    take_early();
}

void rtp_helper::build_early() {
    // Marked as built even if the lists turn out empty. A second build would draw new ports and
    // ids that differ from those a component may already be using.
    if (std::exchange(early_built_, true)) {
        return;
    }
    // buildChannelLists writes into the member lists, so their contents are set aside here and put
    // back below when the early ones are taken out.
    P2PCEChannelList rtp = std::move(rtp_list_);
    P2PCEChannelList rtcp = std::move(rtcp_list_);
    buildChannelLists(false);
    const auto relay = [](const P2PCEChannel_& c) {
        return c.channelType == PCT_RelayTcp || c.channelType == PCT_RelayUdp;
    };
    std::erase_if(rtp_list_, relay);
    std::erase_if(rtcp_list_, relay);
    rtp_early_ = std::exchange(rtp_list_, std::move(rtp));
    rtcp_early_ = std::exchange(rtcp_list_, std::move(rtcp));
    for (P2PCEChannelList* list : {&rtp_early_, &rtcp_early_}) {
        // processResult sets the proxy only on the final lists, so the early channels need it
        // here.
        for (P2PCEChannel_& c : *list) {
            c.proxy = proxy_;
        }
    }
}

void rtp_helper::give_early(channel_list_listener* listener, P2PCEChannelList& early, bool& given) {
    // `early` refers to the member list that build_early fills, so it can be tested only after
    // this call.
    build_early();
    if (given || early.empty() || listener == nullptr) {
        return;
    }
    given = true;
    zlog_status(kModule, __func__, "%zu channels while the relay stage goes on", early.size());
    listener->on_build_channel_early(early);
}

void rtp_helper::take_early() {
    early_taken_ = 0;
    const auto begins_with = [](const P2PCEChannelList& list, const P2PCEChannelList& early) {
        // The size test comes first because std::equal reads as many entries of `list` as `early`
        // has.
        return list.size() >= early.size() &&
               std::equal(early.begin(), early.end(), list.begin(),
                          [](const P2PCEChannel_& a, const P2PCEChannel_& b) {
                              return a.channelType == b.channelType;
                          });
    };
    // Both lists must match or neither is changed, since channels at the same position share an
    // id. Early UDP and STUN fit a list of UDP, STUN and relay, giving early_taken_ 2; against a
    // list that starts with the relay the count stays 0 and the new channels stand.
    if (rtp_early_.empty() || rtp_early_.size() != rtcp_early_.size() ||
        !begins_with(rtp_list_, rtp_early_) || !begins_with(rtcp_list_, rtcp_early_)) {
        return;
    }
    std::copy(rtp_early_.begin(), rtp_early_.end(), rtp_list_.begin());
    std::copy(rtcp_early_.begin(), rtcp_early_.end(), rtcp_list_.begin());
    early_taken_ = rtp_early_.size();
}

void rtp_helper::buildICE(bool allocate) {
    const auto config = P2PCEConfig::instance();
    const host_profile& host = profile_.host_profile_;
    const auto choice = static_cast<Enum_P2PCENetworkChoice>(host.network_choice_);
    const std::string& token = profile_.local_profile_.relay_token_;
    rtp_list_ = config->buildChannelList(choice, allocate, token.c_str(),
                                         rtp_relay_tcp_host_.c_str(), rtp_relay_tcp_port_);
    rtcp_list_ = config->buildChannelList(choice, allocate, token.c_str(),
                                          rtcp_relay_tcp_host_.c_str(), rtcp_relay_tcp_port_);
    if (host.stun_vip_.empty() || host.stun_port_ == 0) {
        // No STUN server: its channel would only run out its retries.
        const auto stun = [](const P2PCEChannel_& c) { return c.channelType == PCT_Stun; };
        // Removed from both lists alike, so that equal positions still hold a matching RTP and
        // RTCP channel for the loop below.
        std::erase_if(rtp_list_, stun);
        std::erase_if(rtcp_list_, stun);
    }
    for (size_t i = 0; i < rtp_list_.size() && i < rtcp_list_.size(); ++i) {
        P2PCEChannel_& rtp = rtp_list_[i];
        P2PCEChannel_& rtcp = rtcp_list_[i];
        SetUID(rtp.auth.tid);
        SetUID(rtp.auth.password);
        zlog_status(kModule, __func__, "un=%s", rtp.auth.tid.c_str());
        rtcp.auth.tid = rtp.auth.tid;
        rtcp.auth.password = rtp.auth.password;
        zlog_status(kModule, __func__, "local ip=%s", host.local_ip_.c_str());
        rtp.localHost.clear();
        rtcp.localHost.clear();
        switch (rtp.channelType) {
            // A STUN channel needs the server's address and also local ports, hence the fall
            // through to the local UDP case.
            case PCT_Stun:
                rtp.host = rtcp.host = host.stun_vip_;
                rtp.port = rtcp.port = host.stun_port_;
                [[fallthrough]];
            case PCT_localUdp: {
                // Each channel draws its own pair: with p = 40000, RTP uses 40000 and RTCP 40001.
                // buildNonICE, by contrast, draws one pair per build.
                const unsigned short p = config->getPorts(2, true);
                rtp.localPort = p;
                rtcp.localPort = static_cast<uint16_t>(p + 1);
                break;
            }
            case PCT_RelayTcp:
                // Only an allocated session can be opened; otherwise the channel keeps the relay
                // setting that the configuration gave it.
                if (allocate) {
                    rtp.relayInfo = rtcp.relayInfo = RRT_OpenSession;
                }
                break;
            default:
                break;
        }
    }
}

// Base for every channel of buildNonICE, not just the relay one. Callers must set channelType, and
// a STUN or relay channel also needs its host and port.
P2PCEChannel_ rtp_helper::relay_template() const {
    P2PCEChannel_ c;
    c.relayInfo = RRT_Allocate;
    c.localHost = profile_.host_profile_.local_ip_;
    c.sendBufferSize = kBufferSize;
    c.recvBufferSize = kBufferSize;
    c.delay = false;
    c.localPort = 0;
    return c;
}

void rtp_helper::buildNonICE(bool allocate) {
    const auto config = P2PCEConfig::instance();
    const host_profile& host = profile_.host_profile_;
    const unsigned short p = config->getPorts(2, true);
    zlog_status(kModule, __func__, "local ip=%s", host.local_ip_.c_str());
    rtp_list_.clear();
    rtcp_list_.clear();
    // Has to come before `nat` is read below. The new type stays in the profile and so holds for
    // later builds too.
    if (network_config::force_relay()) {
        profile_.local_profile_.nat_type_ = PNT_Blocked;
    }
    const int nat = profile_.local_profile_.nat_type_;
    auto with_ids = [](P2PCEChannel_ c) {
        SetUID(c.auth.tid);
        SetUID(c.auth.password);
        return c;
    };
    // Both copies carry the same id and key and differ only in the port. A build calls this at
    // most once, as the two NAT cases exclude each other, so p is not given out twice.
    auto add_pair = [&](P2PCEChannel_ c) {
        c.localPort = p;
        rtp_list_.push_back(c);
        c.localPort = static_cast<uint16_t>(p + 1);
        rtcp_list_.push_back(c);
    };
    if (nat == PNT_None) {
        P2PCEChannel_ c = with_ids(relay_template());
        c.channelType = PCT_localUdp;
        add_pair(c);
        // Without NAT the local UDP channel is the whole list, even when a relay session was
        // allocated.
        return;
    }
    // Relies on the cone types being contiguous in the enum, from full cone to port-restricted.
    // Other types get no direct channel, so without an allocated relay both lists stay empty.
    if (nat >= PNT_FullCone && nat <= PNT_PortRestrictedCone) {
        P2PCEChannel_ c = with_ids(relay_template());
        c.channelType = PCT_Stun;
        c.host = host.stun_vip_;
        c.port = host.stun_port_;
        add_pair(c);
    }
    if (allocate) {
        P2PCEChannel_ c = with_ids(relay_template());
        c.channelType = PCT_RelayTcp;
        c.host = rtp_relay_tcp_host_;
        c.port = host.relay_port_;
        // A caller, or an end limited to the relay, opens the session it allocated. A callee that
        // may use other channels leaves this unset.
        c.relayInfo =
            profile_.local_profile_.is_callee_ && !relay_only() ? RRT_None : RRT_OpenSession;
        c.auth.token = profile_.local_profile_.relay_token_;
        // Not added through add_pair: localPort stays 0 until buildChannelLists writes the relay's
        // UDP port into it.
        rtp_list_.push_back(c);
        rtcp_list_.push_back(c);
    }
}

void rtp_helper::processResult() {
    struct side {
        // A reference, so that clearing it below clears the member flag itself.
        bool& requested;
        bool early_given;
        P2PCEChannelList& list;
        channel_list_listener* listener;
        const char* name;
        const std::string& tcp_host;
        uint16_t tcp_port;
        const std::string& udp_host;
        uint16_t udp_port;
    };
    side sides[] = {
        {rtp_detected_, rtp_early_given_, rtp_list_, rtp_, "rtp", rtp_relay_tcp_host_,
         rtp_relay_tcp_port_, rtp_relay_udp_host_, rtp_relay_udp_port_},
        {rtcp_detected_, rtcp_early_given_, rtcp_list_, rtcp_, "rtcp", rtcp_relay_tcp_host_,
         rtcp_relay_tcp_port_, rtcp_relay_udp_host_, rtcp_relay_udp_port_},
    };
    for (side& s : sides) {
        // Makes the function callable after any change of state: it answers just the requests that
        // are due and leaves the others pending.
        if (!s.requested || !detected_) {
            continue;
        }
        // Cleared before the listener is called, so that one request gets one answer.
        s.requested = false;
        if (!relay_failed_) {
            zlog_status(kModule, __func__, "reporting channel info for %s=%p, tcp=%s:%d, udp=%s:%d",
                        s.name, static_cast<void*>(s.listener), s.tcp_host.c_str(), s.tcp_port,
                        s.udp_host.c_str(), s.udp_port);
            for (P2PCEChannel_& c : s.list) {
                c.proxy = proxy_;
            }
            if (s.listener != nullptr) {
                // The count is for channels this component really had early. If RTP waited and got
                // 2 but RTCP asked after the stage was over, RTP hears 2 and RTCP 0, though both
                // lists begin with the same kinds.
                s.listener->on_build_channel_success(s.list, s.early_given ? early_taken_ : 0);
            }
        } else {
            zlog_status(kModule, __func__, "reporting error for %s=%p, error=%d", s.name,
                        static_cast<void*>(s.listener), 1);
            if (s.listener != nullptr) {
                s.listener->on_build_channel_fail(1, "timeout");
            }
        }
    }
}

void rtp_helper::close() {
    std::shared_ptr<P2PCEConnection> allocation;
    {
        zcl::sys::scoped_guard guard(lock_);
        // With the listeners gone and the requests cleared, a result that still arrives before the
        // connection is closed reaches nobody.
        rtp_ = nullptr;
        rtcp_ = nullptr;
        rtp_detected_ = false;
        rtcp_detected_ = false;
        ahead_ = false;
        relay_awaited_ = false;
        // Moved out so that it can be closed after the lock is released. A second call, such as
        // the destructor's after an explicit close, finds it empty.
        allocation = std::move(allocation_);
    }
    if (allocation) {
        // Closing joins the network thread, so the listener is detached only once no callback can
        // be running.
        allocation->close();
        allocation->setListener(nullptr);
    }
}

}  // namespace rm_network

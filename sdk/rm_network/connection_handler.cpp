/*
 * Runs one component's connection from candidate detection to media traffic. Requests go down to
 * the current connection, and its callbacks come back either as events posted to the system's
 * queue or as direct signals to the client. Copies of the channel, local and remote lists are kept
 * under one mutex so that a status callback can look up the addresses in use. startDetection must
 * come first, since it creates the connection; close detaches the system, after which callbacks
 * have nobody to report to.
 */
#include "sdk/rm_network/connection_handler.h"

#include "sdk/include/zcl/callstat.h"
#include "sdk/rm_network/events.h"
#include "sdk/rm_network/names.h"
#include "sdk/rm_network/system.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/smx/event_queue.h"

namespace rm_network {

namespace ev = fsm::event;

// Indexed by the numeric channel type in channelStatus, so the order must follow the enum's
// values.
const char* const P2PCEChannelTypeMap[7] = {"LocalUdp", "LocalTcp", "Stun",    "TurnUdp",
                                            "TurnTcp",  "RelayTcp", "RelayUdp"};

// For kinds 0 and 1, a component that is neither RTP nor RTCP gets the kind itself.
int content_type_of(int media_kind, int component_type) {
    const int rtp = component_type == st_media_component_rtp;
    const int rtcp = component_type == st_media_component_rtcp;
    switch (media_kind) {
        case 0:
            return rtp ? 1 : rtcp ? 2 : 0;
        case 1:
            return rtp ? 3 : rtcp ? 4 : 1;
        default:
            return media_kind;
    }
}

int channel_number_of(int p2p_type) {
    switch (p2p_type) {
        case PCT_localUdp:
            return 1;
        case PCT_Stun:
            return 2;
        case PCT_RelayUdp:
            return 3;
        case PCT_RelayTcp:
            return 4;
        default:
            return -1;
    }
}

connection_handler::connection_handler(system* owner, int component_type, int media_kind,
                                       keep_alive ka)
    : system_(owner),
      component_type_(component_type),
      content_type_(content_type_of(media_kind, component_type)),
      ka_(std::move(ka)) {
    zlog_status(kModule, __func__, "content_type=%d", content_type_);
}

// Inside a destructor the virtual call runs this class's close, not an override. After an earlier
// close it finds no connection and does nothing.
connection_handler::~connection_handler() {
    close();
}

template <class E>
void connection_handler::post(const E& e) {
    // The pointer is loaded once, so the test and the use see the same value even if close clears
    // it in between.
    if (system* s = system_.load()) {
        s->queue().post(e);
    }
}

namespace {

// The socket options a component's channels take.
void set_buffers(P2PCEChannelList& list, int content_type) {
    const uint32_t size = content_type == 3 ? 65536 : 4096;
    zlog_status(kModule, __func__, "setting delay=%d, recv-buf-size=%d, send-buf-size=%d", 0,
                static_cast<int>(size), static_cast<int>(size));
    for (P2PCEChannel_& c : list) {
        c.sendBufferSize = size;
        c.recvBufferSize = size;
        c.delay = false;
    }
}

}  // namespace

// Copies the list, replaces any earlier connection and starts looking for local candidates. The
// outcome normally arrives later through onLocalConnectInfo; only a failure to start is posted
// from here.
bool connection_handler::startDetection(const P2PCEChannelList& list, int timeout_ms, bool more) {
    {
        // The lock ends before the connection is called, because its callbacks take the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(lists_lock_);
        channels_ = list;
        set_buffers(channels_, content_type_);
    }
    bool ok = true;
    auto connection = std::make_shared<P2PCEConnection>();
    // The new connection is published before the old one is closed, so a send from here on no
    // longer picks up the old one.
    std::shared_ptr<P2PCEConnection> old = connection_.exchange(connection);
    if (old) {
        old->close();
    }
    connection->setListener(this);
    // Takes the member list, whose buffer sizes were just set, not the caller's.
    connection->initConnection(&channels_, ok);
    connection->setContentType(content_type_);
    if (more) {
        connection->expectMoreChannels(ok);
    }
    // Whole seconds only: 1500 ms becomes 1, and anything below 1000 becomes 0.
    connection->localConnectInfo(static_cast<unsigned>(timeout_ms / 1000), ok);
    if (!ok) {
        zlog_error(kModule, __func__, "error=%d", 1);
        post(ev::detect_fail());
    }
    return ok;
}

bool connection_handler::addChannels(const P2PCEChannelList& rest) {
    // The sizes are set on a copy, so the stored list and the connection receive the same values.
    P2PCEChannelList added = rest;
    set_buffers(added, content_type_);
    {
        std::lock_guard<std::mutex> lock(lists_lock_);
        // channelStatus searches this list for the relay channel, which may arrive only with this
        // second part.
        channels_.insert(channels_.end(), added.begin(), added.end());
    }
    bool ok = true;
    if (std::shared_ptr<P2PCEConnection> c = connection_.copy()) {
        c->addChannelInfo(&added, ok);
    } else {
        ok = false;
    }
    if (!ok) {
        zlog_error(kModule, __func__, "error=%d", 1);
        post(ev::detect_fail());
    }
    return ok;
}

// Starts connecting to the peer's candidates; success here means only that the attempt was
// accepted, and onConnect reports how it ended.
bool connection_handler::connect(const P2PCEConnectInfoList* remote, bool ice, int timeout_ms) {
    bool ok = true;
    // A null list leaves the remembered remote candidates as they were, and the null itself is
    // passed on to the connection.
    if (remote != nullptr) {
        std::lock_guard<std::mutex> lock(lists_lock_);
        remote_ = *remote;
    }
    if (std::shared_ptr<P2PCEConnection> c = connection_.copy()) {
        c->connect(remote, static_cast<unsigned>(timeout_ms / 1000), ice, ok);
    } else {
        ok = false;
    }
    if (!ok) {
        zlog_error(kModule, __func__, "posting connect error=%d", 1);
        post(ev::connect_fail("UNKNOWN", 1));
        return false;
    }
    zlog_status(kModule, __func__, "%s", "connect called successfuly");
    return true;
}

int connection_handler::send(const tag_rm_network_raw_data& packet) {
    // This copy keeps the connection alive until write returns, even if close runs meanwhile on
    // another thread.
    const std::shared_ptr<P2PCEConnection> c = connection_.copy();
    if (!c) {
        return -1;
    }
    // exchange reads and clears the flag in one step, so several setKeepAlive calls before a
    // packet lead to one keep-alive. Without a connection the flag stays set.
    if (ka_pending_.exchange(false)) {
        c->sendKeepAlive(reinterpret_cast<const char*>(ka_.payload.data()),
                         static_cast<int>(ka_.payload.size()));
    }
    return c->write(packet.data, packet.length);
}

// Sends at once on the caller's thread and leaves a pending keep-alive pending.
void connection_handler::sendKA() {
    if (const std::shared_ptr<P2PCEConnection> c = connection_.copy()) {
        c->sendKeepAlive(reinterpret_cast<const char*>(ka_.payload.data()),
                         static_cast<int>(ka_.payload.size()));
    }
}

void connection_handler::setKeepAlive() {
    // Nothing is sent here; the payload goes out ahead of the next media packet, on the thread
    // that calls send.
    ka_pending_.store(true);
}

void connection_handler::close() {
    // Taking the pointer out makes a second close harmless. The connection is closed, and its
    // network thread joined, before the listener is removed, so no callback is still running when
    // the listener and system are dropped.
    if (std::shared_ptr<P2PCEConnection> c = connection_.exchange(nullptr)) {
        c->close();
        c->setListener(nullptr);
        system_.store(nullptr);
    }
}

void connection_handler::onLocalConnectInfo(const int& result, const P2PCEConnectInfoList* list) {
    zlog_status(kModule, __func__, "result=%d", result);
    if (system_.load() == nullptr) {
        zlog_status(kModule, __func__, "%s", "system_ null; ignoring callback");
        return;
    }
    if (result == 1) {
        if (list != nullptr) {
            // Kept for channelStatus; the event below carries its own copy, so the machine can
            // read it without this lock.
            std::lock_guard<std::mutex> lock(lists_lock_);
            local_ = *list;
        }
        zlog_status(kModule, __func__, "%s", "submitting detect ok");
        // A null list with result 1 still counts as success, with no candidates.
        post(ev::detect_ok(list != nullptr ? *list : P2PCEConnectInfoList()));
        return;
    }
    zlog_error(kModule, __func__, "%s", "posting detect error");
    post(ev::detect_fail());
}

void connection_handler::onConnect(const int& result) {
    if (system_.load() == nullptr) {
        zlog_status(kModule, __func__, "%s", "system_ null; ignoring callback");
        return;
    }
    zlog_status(kModule, __func__, "result=%d", result);
    if (result == 1) {
        zlog_status(kModule, __func__, "%s", "posting connect success");
        post(ev::connect_ok());
        return;
    }
    zlog_error(kModule, __func__, "posting connect error=%d", result);
    // A timeout is the one failure told apart, as reason code 2; all other results become code 1.
    if (result == P2PCEErrors::Timeout) {
        post(ev::connect_fail("TIMEOUT", 2));
    } else {
        post(ev::connect_fail("UNKNOWN", 1));
    }
}

void connection_handler::onDataRcvd(char const* data, int length) {
    // True only for the first packet. Relaxed order is enough because no other data is published
    // through this flag.
    if (!received_.exchange(true, std::memory_order_relaxed)) {
        zcl::call_trace::step(
            component_type_ == st_media_component_rtp ? "rtp-first-in" : "rtcp-first-in", this);
    }
    if (system* s = system_.load()) {
        tag_rm_network_raw_data packet{length, data};
        s->signal(rm_network_cb_data, &packet);
    }
}

// Works out which address pair a channel uses, then reports it to the call statistics and the
// client. The lists are read under the lock, but both reports are made after its release, so
// client code never runs while it is held.
void connection_handler::channelStatus(const int& /*index*/, const P2PCEChannelType& type,
                                       bool connected, bool active) {
    system* s = system_.load();
    if (s == nullptr) {
        return;
    }
    active_comp_info info;
    info.comp = component_type_;
    info.channel = channel_number_of(type);
    // These stay in place when no list holds an entry of the channel's type.
    info.local_ip = "127.0.0.1";
    info.dest_ip = "127.0.0.1";
    info.active = active;
    info.connected = connected;
    {
        std::lock_guard<std::mutex> lock(lists_lock_);
        // The result points into the list, so it may be used only while the lock is held.
        auto first_of = [](const P2PCEConnectInfoList& l, int kind) -> const P2PCEConnectInfo_* {
            for (const P2PCEConnectInfo_& c : l) {
                if (c.channelType == kind) {
                    return &c;
                }
            }
            return nullptr;
        };
        if (type == PCT_localUdp || type == PCT_Stun) {
            if (const P2PCEConnectInfo_* l = first_of(local_, type)) {
                info.local_ip = l->host;
                info.local_port = l->port;
            }
            if (const P2PCEConnectInfo_* r = first_of(remote_, type)) {
                info.dest_ip = r->host;
                info.dest_port = r->port;
            }
        } else {
            // For a relay, both ends are shown as the same address, taken from the first RelayTcp
            // entry. With port 443 and localPort 5000, a RelayTcp channel reports 443 and a
            // RelayUdp one 5000. If the peer's RelayTcp candidate has a non-zero port, say 6000,
            // its host and port replace both.
            for (const P2PCEChannel_& c : channels_) {
                if (c.channelType != PCT_RelayTcp) {
                    continue;
                }
                info.local_ip = info.dest_ip = c.host;
                info.local_port = info.dest_port = c.port;
                if (type == PCT_RelayUdp) {
                    info.local_port = info.dest_port = c.localPort;
                }
                const P2PCEConnectInfo_* r = first_of(remote_, PCT_RelayTcp);
                if (r != nullptr && r->port != 0) {
                    info.local_ip = info.dest_ip = r->host;
                    info.local_port = info.dest_port = r->port;
                }
                break;
            }
        }
    }
    const std::string text = info.getString();
    zlog_status(kModule, __func__, "reporting connect information %s", text.c_str());
    callstat_addstats(s->callstat_handle(), 801, text.c_str());
    if (connected && active && component_type_ == st_media_component_rtp) {
        zlog_status(kModule, __func__, "reporting active connection information %s", text.c_str());
        const int t = static_cast<int>(type);
        callstat_replacestats(s->callstat_handle(), 802,
                              t >= 0 && t < 7 ? P2PCEChannelTypeMap[t] : "UNKNOWN");
    }
    tag_rm_network_channel_status record{};
    record.component = info.comp;
    record.channel = info.channel;
    record.local_address = pod_of(info.local_ip);
    record.local_port = info.local_port;
    record.dest_address = pod_of(info.dest_ip);
    record.dest_port = info.dest_port;
    record.active = info.active ? 1 : 0;
    record.connected = info.connected ? 1 : 0;
    s->signal(rm_network_cb_channel_status, &record);
}

}  // namespace rm_network

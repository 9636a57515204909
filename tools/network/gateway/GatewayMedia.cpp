/*
 * Plays a recorded prompt to a caller: it picks a codec from the caller's offer, makes an RTP and
 * an RTCP component and sends an engine channel's packets through them. The constructor starts the
 * search for local addresses, and callback() records what the network reports on the component
 * concerned. Once ready() holds, localSdp() can describe this side; connect() gives the components
 * the caller's address, and startPrompt() sets the channel sending. Network reports and the
 * prompt's end call wake_, after the state they change has been set.
 */
#include "tools/network/gateway/GatewayMedia.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/media/Codecs.h"
#include "platform/media/Engine.h"
#include "platform/media/FileSource.h"
#include "platform/sip/HeaderNames.h"
#include "platform/sip/Sdp.h"
#include "sdk/include/rm_network/rm_network.h"
#include "sdk/zcl/zelvo_extension_helper.h"

namespace network {

namespace {

// Borrows the characters, so the string must outlive the use. Empty text gives a null pointer,
// which is why pod(std::string()) leaves nothing dangling.
tag_pod_string pod(const std::string& text) {
    return tag_pod_string{static_cast<uint32_t>(text.size()), text.empty() ? nullptr : text.data()};
}

std::string text(const tag_pod_string& p) {
    return p.data == nullptr ? std::string() : std::string(p.data, p.length);
}

const sip::SdpMedium* audioOf(const sip::SdpSession& sdp) {
    for (const sip::SdpMedium& m : sdp.media) {
        // In SDP a port of 0 marks a stream as refused or switched off.
        if (m.name == "audio" && m.port != 0) {
            return &m;
        }
    }
    return nullptr;
}

// The engine's record of an offered codec, with the offer's payload type.
std::optional<GIPS_CodecInst> engineCodec(const GatewayCodec& codec) {
    GIPS_CodecInst wanted{};
    std::snprintf(wanted.plname, sizeof wanted.plname, "%s", codec.name.c_str());
    wanted.plfreq = codec.rate;
    wanted.channels = 1;
    const media::CodecDescription* found = media::findCodec(wanted);
    if (found == nullptr) {
        return std::nullopt;
    }
    GIPS_CodecInst inst = found->inst;
    // The caller knows the codec by the number in its own offer, so that number replaces the
    // engine's before the record is checked.
    inst.pltype = codec.payloadType;
    if (!media::isValidSendCodec(inst)) {
        return std::nullopt;
    }
    return inst;
}

}  // namespace

std::optional<GatewayCodec> chooseCodec(const sip::SdpSession& offer) {
    const sip::SdpMedium* audio = audioOf(offer);
    if (audio == nullptr) {
        return std::nullopt;
    }
    // A telephone line speaks G.711 when the caller offers it; otherwise the
    // first offered that the engine sends, without format parameters of the
    // caller's to read.
    std::optional<GatewayCodec> chosen;
    for (const sip::SdpCodec& c : audio->codecs()) {
        // An offer that gives no rate is taken as 8000 Hz.
        GatewayCodec codec{c.name, c.payloadType, c.rate > 0 ? static_cast<int>(c.rate) : 8000};
        if (!c.parameters.empty() || !engineCodec(codec)) {
            continue;
        }
        const bool lineCodec =
            sip::equalsIgnoreCase(c.name, "PCMU") || sip::equalsIgnoreCase(c.name, "PCMA");
        // Returning here lets G.711 win from any place in the list: G722, PCMA, PCMU gives PCMA.
        // Another codec is kept in `chosen` and returned only when the loop ends without a usable
        // G.711.
        if (lineCodec) {
            return codec;
        }
        if (!chosen) {
            chosen = codec;
        }
    }
    return chosen;
}

// One component of the stream: its service and what it reported.
struct GatewayMedia::Component {
    GatewayMedia* owner = nullptr;
    bool rtp = true;
    tag_service_handle* handle = nullptr;
    tag_service_callback_handle* watch = nullptr;
    // Guards local, address, port and attributes, which callback() writes and ready() and
    // localSdp() read. `connected` is atomic instead, as the sending path reads it without this
    // lock.
    mutable std::mutex mutex;
    bool local = false;
    std::string address;
    uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::atomic<bool> connected{false};
};

// The engine's channel sends through the RTP and RTCP components.
class GatewayMedia::Transport : public GIPS_transport {
  public:
    explicit Transport(GatewayMedia& owner) : owner_(owner) {}
    // sent() runs even when the packet was dropped for want of a path, so packetsSent_ counts
    // attempts and the prompt's end is noticed all the same.
    int SendPacket(int, const void* data, int length) override {
        const int sent = send(owner_.rtp_.get(), data, length);
        owner_.sent();
        return sent;
    }
    int SendRTCPPacket(int, const void* data, int length) override {
        return send(owner_.rtcp_.get(), data, length);
    }

  private:
    static int send(Component* c, const void* data, int length) {
        // Giving back the full length makes the dropped packet look sent to the engine.
        if (c == nullptr || !c->connected) {
            return length;  // not yet a path: the packet is lost, as on a line
        }
        const tag_rm_network_raw_data packet{length, static_cast<const char*>(data)};
        return rm_network_send_data(c->handle, &packet);
    }
    GatewayMedia& owner_;
};

// The prompt's bytes, read by the engine's send thread.
class GatewayMedia::PromptStream : public InStream {
  public:
    // Takes over the file, which the destructor closes.
    explicit PromptStream(FILE* file) : file_(file) {}
    ~PromptStream() override { std::fclose(file_); }
    int Read(void* buffer, int length) override {
        const size_t n = std::fread(buffer, 1, static_cast<size_t>(length), file_);
        // A short last read does not count as the end; the flag is set by the read after it, which
        // yields nothing.
        if (n == 0) {
            ended = true;
        }
        return static_cast<int>(n);
    }
    std::atomic<bool> ended{false};

  private:
    FILE* file_;
};

GatewayMedia::GatewayMedia(media::Engine& engine, const GatewayMediaProfile& profile,
                           const sip::SdpSession& offer, GatewayCodec codec,
                           std::function<void()> wake)
    : engine_(engine), codec_(std::move(codec)), wake_(std::move(wake)) {
    const tag_rm_network_peer_profile local{1, true, pod(profile.relayToken), 7};
    const tag_rm_network_peer_profile remote{1, false, tag_pod_string{0, nullptr}, 7};
    const tag_rm_network_host_profile host{pod(profile.relayHost),    profile.relayPort,
                                           pod(std::string()),        0,
                                           pod(profile.localAddress), 2};
    const tag_rm_network_proxy_profile proxy{0, pod(std::string()), 0, pod(std::string()),
                                             pod(std::string())};
    // Static, so that the pointer handed over stays good after the constructor returns.
    static const uint8_t keepAlive[12] = {};
    tag_rm_network_create_info info{};
    info.thread_priority = 1;
    info.stream_profile = tag_rm_network_stream_profile{local, remote, host, proxy};
    info.keep_alive_length = sizeof keepAlive;
    info.keep_alive_payload = keepAlive;
    info.keep_alive_period = 25000;
    info.media_kind = 0;
    tag_rm_network_handle_list* list = rm_network_create_rtp(&info);
    rtp_ = std::make_unique<Component>();
    rtcp_ = std::make_unique<Component>();
    rtcp_->rtp = false;
    rtp_->handle = list != nullptr ? list->rtp : nullptr;
    rtcp_->handle = list != nullptr ? list->rtcp : nullptr;
    // The list merely carries the two handles, which outlive it until the destructor releases
    // them.
    std::free(list);
    // If just one handle was made, the destructor still releases it, as it looks at each by
    // itself. wake_ is not called for this failure, unlike those callback() reports.
    if (rtp_->handle == nullptr || rtcp_->handle == nullptr) {
        failed_ = true;
        return;
    }

    // The caller's candidates go with the search, as a called client's do.
    zelvo_extension_helper attributes;
    const sip::SdpMedium* audio = audioOf(offer);
    for (const sip::SdpAttribute& a :
         audio != nullptr ? audio->attributes : std::vector<sip::SdpAttribute>()) {
        if (a.name == "candidate" || a.name == "sid1" || a.name == "sid2") {
            (void)attributes.set(a.value, a.name);
        }
    }
    // Address and port stay empty at this stage; connect() fills them in.
    tag_rm_network_remote_dest_info peer{};
    peer.remote_context = 1;
    peer.attributes = attributes.getList();
    for (Component* c : {rtp_.get(), rtcp_.get()}) {
        // The callback reads owner, so it is set before registering, and registering comes before
        // the start so that no early report is missed.
        c->owner = this;
        c->watch = rm_network_register_callback(c->handle, &GatewayMedia::callback, c);
        rm_network_start(c->handle);
        rm_network_get_local_connection_info(c->handle, &peer, profile.timeoutMs);
    }
    // The session's address is the default; a connection line of the audio medium itself takes its
    // place, as SDP has it.
    remoteAddress_ = offer.connection ? offer.connection->address : std::string();
    if (audio != nullptr && !audio->connections.empty()) {
        remoteAddress_ = audio->connections.front().address;
    }
    remotePort_ = audio != nullptr ? audio->port : 0;
    // Moved only after the loop, because `peer` refers to the list taken from it. connect() needs
    // the attributes again.
    remote_ = std::make_unique<zelvo_extension_helper>(std::move(attributes));
    timeoutMs_ = profile.timeoutMs;
}

GatewayMedia::~GatewayMedia() {
    // The sending side is taken down first, so that the channel no longer uses the handles
    // released below.
    if (channel_ >= 0) {
        // Waits for a packet on its way through the transport.
        if (const std::shared_ptr<media::Channel> channel = engine_.channel(channel_)) {
            channel->setTransport(nullptr);
        }
        (void)engine_.stopSend(channel_);
        (void)engine_.deleteChannel(channel_);
    }
    for (Component* c : {rtp_.get(), rtcp_.get()}) {
        if (c != nullptr && c->handle != nullptr) {
            rm_network_stop(c->handle);
            // The registration holds a pointer to the component, which goes with this object, so
            // it is removed while the handle still exists.
            if (c->watch != nullptr) {
                rm_network_unregister_callback(c->handle, c->watch);
            }
            rm_network_release(c->handle);
        }
    }
}

// The context is the Component given at registration, which tells RTP's reports from RTCP's. Other
// codes, and reports without data, are passed over.
void GatewayMedia::callback(int code, void* data, void* context) {
    auto* c = static_cast<Component*>(context);
    if (data == nullptr) {
        return;
    }
    GatewayMedia& self = *c->owner;
    if (code == rm_network_cb_local_info) {
        const auto& r = *static_cast<const tag_rm_network_local_info*>(data);
        // A failed search leaves `local` false, so ready() stays false and failed_ alone tells of
        // it.
        if (r.result != 0) {
            self.failed_ = true;
        } else {
            // The lock ends with this block, before wake_ is called: a wake that asked ready() at
            // once would otherwise lock the same mutex twice.
            std::lock_guard<std::mutex> lock(c->mutex);
            c->local = true;
            c->address = text(r.default_address);
            c->port = r.default_port;
            for (int32_t i = 0; i < r.attributes.count; ++i) {
                c->attributes.emplace_back(text(r.attributes.data[i].key),
                                           text(r.attributes.data[i].value));
            }
        }
        self.wake_();
    } else if (code == rm_network_cb_connection) {
        const auto& r = *static_cast<const tag_rm_network_connection_info*>(data);
        // One component's failure fails the whole, while success has to come from both before
        // connected() holds.
        if (r.reason_code == 0) {
            c->connected = true;
        } else {
            self.failed_ = true;
        }
        self.wake_();
    }
}

// Locks one component at a time; `local` is not reset once set, so a true answer stays true.
bool GatewayMedia::ready() const {
    for (const Component* c : {rtp_.get(), rtcp_.get()}) {
        std::lock_guard<std::mutex> lock(c->mutex);
        if (!c->local) {
            return false;
        }
    }
    return true;
}

bool GatewayMedia::connected() const {
    return rtp_->connected && rtcp_->connected;
}

// Needs ready() first, as the address is empty and the port 0 until then. This is the one place
// that holds both locks; the others take one at a time, so no opposite order can block it.
std::string GatewayMedia::localSdp() const {
    std::lock_guard<std::mutex> rtpLock(rtp_->mutex);
    std::lock_guard<std::mutex> rtcpLock(rtcp_->mutex);
    sip::SdpSession sdp;
    sdp.origin.user = "-";
    sdp.origin.sessionId = 1;
    sdp.origin.sessionVersion = 1;
    sdp.origin.address = rtp_->address;
    sdp.name = "-";
    sip::SdpConnection c;
    c.address = rtp_->address;
    sdp.connection = c;
    sip::SdpMedium audio;
    audio.name = "audio";
    audio.port = rtp_->port;
    // The answer names just the chosen codec, under the payload type of the caller's offer.
    sip::SdpCodec codec;
    codec.name = codec_.name;
    codec.payloadType = codec_.payloadType;
    codec.rate = static_cast<uint32_t>(codec_.rate);
    audio.addCodec(codec);
    // Both components' attributes go into the one audio medium, whose address and port are RTP's.
    for (const Component* comp : {rtp_.get(), rtcp_.get()}) {
        for (const auto& [name, value] : comp->attributes) {
            audio.addAttribute(name, value);
        }
    }
    audio.addAttribute("sendrecv");
    sdp.media.push_back(std::move(audio));
    return sdp.toString();
}

// Needs a constructor that ran to its end, since remote_ is made in its last lines.
void GatewayMedia::connect() {
    tag_rm_network_remote_dest_info peer{};
    peer.remote_context = 1;
    peer.default_address = pod(remoteAddress_);
    peer.default_port = remotePort_;
    peer.attributes = remote_->getList();
    for (Component* c : {rtp_.get(), rtcp_.get()}) {
        rm_network_set_connection_mode(c->handle, 2);
        rm_network_set_remote_dest(c->handle, &peer, timeoutMs_);
    }
}

// A failure after the channel is made leaves it in place for the destructor to delete.
bool GatewayMedia::startPrompt(const std::string& path) {
    const std::optional<GIPS_CodecInst> codec = engineCodec(codec_);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!codec || file == nullptr) {
        if (file != nullptr) {
            std::fclose(file);
        }
        return false;
    }
    // From here the stream owns the file, so the later failures do not close it themselves.
    prompt_ = std::make_unique<PromptStream>(file);
    transport_ = std::make_unique<Transport>(*this);
    if (engine_.createChannel(channel_) != 0) {
        // Tells the destructor that there is no channel to stop or delete.
        channel_ = -1;
        return false;
    }
    const std::shared_ptr<media::Channel> channel = engine_.channel(channel_);
    if (!channel || channel->setSendCodec(*codec) != 0 ||
        channel->startFileAsMicrophone(prompt_.get(), false, media::kFileFormatWav, 1.0f) != 0) {
        return false;
    }
    // Set before sending starts, so that the first packet already has its way out.
    channel->setTransport(transport_.get());
    return engine_.startSend(channel_) == 0;
}

// Called from SendPacket(), so the end of the prompt is noticed only as RTP packets come.
void GatewayMedia::sent() {
    ++packetsSent_;
    // The channel lets the file go once it has sent its last frame.
    if (prompt_ && prompt_->ended && !promptDone_) {
        // The end of the file may be read while its last frames still wait to be sent, so the
        // channel is asked as well.
        const std::shared_ptr<media::Channel> channel = engine_.channel(channel_);
        if (channel && !channel->isPlayingFileAsMicrophone()) {
            // Set before the wake, so that whoever is woken finds it, and later packets do not
            // wake again.
            promptDone_ = true;
            wake_();
        }
    }
}

}  // namespace network

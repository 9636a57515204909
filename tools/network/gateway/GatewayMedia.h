#pragma once
// The media of one call at the telephone gateway: the call's audio stream
// over the media transport (an RTP and an RTCP component, found and kept
// as a calling client's are, through the relay when the offer asks for
// it) and a channel of the gateway's voice engine that sends the prompt in
// place of a microphone, in the codec the answer names.
//
//   GatewayMedia media(engine, profile, offer, wake);
//   ... once ready(): media.localSdp() goes into the answer
//   media.connect();            // to the caller's candidates
//   media.startPrompt(path);    // once connected(), the prompt goes out
//   ... promptDone(): the whole prompt has been sent
//
// Threads: the owner's thread for every call; the transport's and the
// engine's threads set the states and call `wake` (from any thread),
// never the owner's objects. The destructor stops both and returns once
// neither calls back.
//
// Failures: failed() tells a transport that found no local candidate or no
// path to the caller; the owner ends the call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct tag_service_handle;
struct tag_service_callback_handle;
class zelvo_extension_helper;

namespace media {
class Engine;
}
namespace sip {
class SdpSession;
}

namespace network {

// Where the gateway's media goes: the relay and its token, the local address.
struct GatewayMediaProfile {
    std::string relayHost = "127.0.0.1";
    uint16_t relayPort = 0;
    std::string relayToken;
    std::string localAddress = "127.0.0.1";
    // How long finding the candidates and the path may take.
    uint32_t timeoutMs = 10000;
};

// The codec the answer takes from an offer: the first offered that the
// engine sends (in the offer's order), with the offer's payload type.
struct GatewayCodec {
    std::string name;
    int payloadType = 0;
    int rate = 8000;
};
std::optional<GatewayCodec> chooseCodec(const sip::SdpSession& offer);

class GatewayMedia {
  public:
    // Starts the stream's components and their search for local
    // candidates, with the offer's candidates (its first audio medium).
    GatewayMedia(media::Engine& engine, const GatewayMediaProfile& profile,
                 const sip::SdpSession& offer, GatewayCodec codec, std::function<void()> wake);
    ~GatewayMedia();
    GatewayMedia(const GatewayMedia&) = delete;
    GatewayMedia& operator=(const GatewayMedia&) = delete;

    // Both components have their local candidates.
    bool ready() const;
    bool failed() const { return failed_.load(); }
    // Both components have a path to the caller.
    bool connected() const;
    // The answer's SDP: the local candidates, the chosen codec, send and receive.
    std::string localSdp() const;
    // Connects the components to the caller's candidates.
    void connect();
    // Sends the prompt (a WAV file) from its start; false when it cannot be read.
    [[nodiscard]] bool startPrompt(const std::string& path);
    bool promptDone() const { return promptDone_.load(); }
    // The RTP packets sent so far.
    uint64_t packetsSent() const { return packetsSent_.load(); }

  private:
    struct Component;
    class Transport;
    class PromptStream;

    static void callback(int code, void* data, void* context);
    void sent();

    media::Engine& engine_;
    GatewayCodec codec_;
    std::function<void()> wake_;
    std::unique_ptr<Component> rtp_;
    std::unique_ptr<Component> rtcp_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<PromptStream> prompt_;
    int channel_ = -1;
    // The caller's side of the offer.
    std::string remoteAddress_;
    uint16_t remotePort_ = 0;
    std::unique_ptr<zelvo_extension_helper> remote_;
    uint32_t timeoutMs_ = 0;
    std::atomic<bool> failed_{false};
    std::atomic<bool> promptDone_{false};
    std::atomic<uint64_t> packetsSent_{0};
};

}  // namespace network

// The telephone gateway's calls of a caller with balance, for
// networkfuzz::fuzzGatewayCalls.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sip/Builders.h"
#include "platform/sip/StreamFramer.h"
#include "tests/tools/network/fuzz/NetworkFuzzTargets.h"
#include "tools/network/gateway/GatewayService.h"
#include "tools/network/gateway/TelephoneGateway.h"

namespace networkfuzz {

namespace {

constexpr const char* kCallId = "fuzz-call";

// One gateway for the whole run: its voice engine starts once.
struct GatewayState {
    GatewayState() {
        network::GatewaySettings settings;
        settings.promptFile = network::GatewayService::defaultPrompt();
        settings.maxMessageSize = 8192;
        network::GatewayAccounts accounts;
        accounts.balanceCents = [](const std::string& user) -> int64_t {
            return user == "alice" ? 500 : 0;
        };
        gateway = std::make_unique<network::TelephoneGateway>(settings, accounts, nullptr);
    }
    // Every message the gateway sent since the last call; aborts on one
    // that does not read.
    std::vector<sip::Message> taken() {
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bytes = std::move(sent);
            sent.clear();
        }
        std::vector<std::string> texts;
        if (!framer.feed(bytes, texts)) {
            std::abort();
        }
        std::vector<sip::Message> messages;
        for (const std::string& text : texts) {
            auto message = sip::Message::parse(text);
            if (!message) {
                // Only the answer to a request that did not read copies
                // its fields as they were written (sip::Message::refusalAnswer).
                if (text.rfind("SIP/2.0 400 ", 0) != 0 && text.rfind("SIP/2.0 416 ", 0) != 0 &&
                    text.rfind("SIP/2.0 505 ", 0) != 0) {
                    std::abort();  // the gateway wrote what it cannot read itself
                }
                continue;
            }
            messages.push_back(std::move(*message));
        }
        return messages;
    }

    std::unique_ptr<network::TelephoneGateway> gateway;
    std::mutex mutex;  // the gateway's media may wake it from its threads
    std::string sent;
    sip::StreamFramer framer{1 << 20};
};

// Alice's INVITE to a number, as the proxy hands it on.
sip::Message callOfAlice() {
    const auto to = sip::NameAddr::parse("<sip:15551234567@127.0.0.1:5060>");
    const auto from = sip::NameAddr::parse("<sip:alice@127.0.0.1:5060>");
    sip::Message invite = sip::makeRequest("INVITE", *to, *from, *from);
    invite.setCallId(kCallId);
    if (!invite.addHeader("P-Asserted-Identity", "<sip:alice@zelvo.test>") ||
        !invite.setBody("application/sdp",
                        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                        "t=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")) {
        std::abort();
    }
    return invite;
}

}  // namespace

int fuzzGatewayCalls(const uint8_t* data, size_t size) {
    static GatewayState state;
    state.gateway->attach(
        [](const std::string& bytes) {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.sent += bytes;
        },
        [] {});
    const sip::Message invite = callOfAlice();
    state.gateway->received(invite.toString());
    // The call is offered (100): its media is being made.
    std::string input(reinterpret_cast<const char*>(data), size);
    input = replacedAll(replacedAll(input, "$call", kCallId), "$branch", invite.branch());
    // Pieces of 1, 2, 3, ... bytes: messages cut anywhere.
    for (size_t at = 0, piece = 1; at < input.size(); at += piece, ++piece) {
        state.gateway->received(std::string_view(input).substr(at, piece));
        state.gateway->poll();
        (void)state.taken();
    }
    if (state.gateway->calls() > 2) {
        std::abort();  // only alice has balance, and she holds two lines at most
    }
    state.gateway->detach();
    (void)state.taken();
    if (state.gateway->calls() != 0) {
        std::abort();
    }
    return 0;
}

}  // namespace networkfuzz

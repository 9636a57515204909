// The telephone gateway's calls of a caller with balance, for
// networkfuzz::fuzzGatewayCalls (alice's call offered) and
// networkfuzz::fuzzGatewayEstablishedCall (alice's call answered and
// acknowledged).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os/Clock.h"
#include "platform/sip/Builders.h"
#include "platform/sip/StreamFramer.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "tests/tools/network/fuzz/NetworkFuzzTargets.h"
#include "tools/network/gateway/GatewayService.h"
#include "tools/network/gateway/TelephoneGateway.h"

namespace networkfuzz {

namespace {

constexpr const char* kCallId = "fuzz-call";
constexpr size_t kMaxMessageSize = 8192;
// How long the target waits, in real time, for the media of a call on
// loopback to move on: far past what it takes, and short of the gateway's
// own answer timeout.
constexpr auto kAnswerWait = std::chrono::seconds(15);

// The identity of a request's transaction, which its answers repeat.
std::string transactionOf(const sip::Message& message) {
    return message.callId() + '\n' + std::to_string(message.cseq()) + '\n' +
           message.cseqMethodName() + '\n' + message.branch();
}

// The process clock, a manual one: the gateway's deadlines pass only when
// the target moves it (the tests' own, else one installed at first use).
os::ManualClock& manualClock() {
    auto manual = std::dynamic_pointer_cast<os::ManualClock>(os::Clock::sharedPtr());
    if (manual == nullptr) {
        manual = std::make_shared<os::ManualClock>();
        os::Clock::setShared(manual);
    }
    return *manual;  // held by the process clock while installed
}

// Alice's end of the calls' media: two UDP ports of 127.0.0.1 in a row (RTP
// and RTCP), bound for the whole run, that take what the gateway sends so
// that it reaches no one else's.
class AlicePorts {
  public:
    AlicePorts() {
        for (int attempt = 0; attempt < 32 && port_ == 0; ++attempt) {
            const int rtp = bound(0);
            const uint16_t first = portOf(rtp);
            const int rtcp = first != 0 && first < 65535 ? bound(first + 1) : -1;
            if (rtcp >= 0) {
                fds_[0] = rtp;
                fds_[1] = rtcp;
                port_ = first;
            } else if (rtp >= 0) {
                ::close(rtp);
            }
        }
        if (port_ == 0) {
            std::abort();
        }
    }
    ~AlicePorts() {
        for (int fd : fds_) {
            ::close(fd);
        }
    }
    AlicePorts(const AlicePorts&) = delete;
    AlicePorts& operator=(const AlicePorts&) = delete;
    uint16_t port() const { return port_; }

  private:
    static int bound(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd >= 0 &&
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static uint16_t portOf(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return 0;
        }
        return ntohs(address.sin_port);
    }

    int fds_[2] = {-1, -1};
    uint16_t port_ = 0;
};

// One gateway for the whole run: its voice engine starts once.
struct GatewayState {
    GatewayState() {
        network::GatewaySettings settings;
        settings.promptFile = network::GatewayService::defaultPrompt();
        settings.maxMessageSize = kMaxMessageSize;
        network::GatewayAccounts accounts;
        accounts.balanceCents = [](const std::string& user) -> int64_t {
            return user == "alice" ? 500 : 0;
        };
        answerTimeout = settings.answerTimeout;
        gateway = std::make_unique<network::TelephoneGateway>(settings, accounts, nullptr);
    }
    // Attached afresh for each input: what the gateway sends is kept, its
    // media's wakes are counted. The calls' media is made on loopback, as
    // the SDK call tests make it, and their deadlines read the manual clock.
    void attach() {
        P2PCEConfig::instance()->setLocalIp("127.0.0.1");
        (void)manualClock();
        {
            std::lock_guard<std::mutex> lock(mutex);
            sent.clear();
        }
        framer = sip::StreamFramer(1 << 20);
        gateway->attach(
            [this](const std::string& bytes) {
                std::lock_guard<std::mutex> lock(mutex);
                sent += bytes;
            },
            [this] {
                std::lock_guard<std::mutex> lock(mutex);
                ++wakes;
                woken.notify_all();
            });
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
    // Polls the gateway each time its media wakes it, and at least every
    // step, until `done` holds of what it has sent (true) or kAnswerWait
    // has passed in real time (false). The process clock moves on meanwhile
    // as `pace` says: as real time does (the media's timers on its way
    // need it to), or a frame of audio each millisecond (a prompt that
    // plays out on the clock).
    enum class Pace { RealTime, Frames };
    bool await(const std::function<bool(const std::vector<sip::Message>&)>& done, Pace pace) {
        constexpr auto kFrame = std::chrono::milliseconds(10);
        const auto step = pace == Pace::RealTime ? kFrame : std::chrono::milliseconds(1);
        const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
        auto last = std::chrono::steady_clock::now();
        for (;;) {
            size_t seen = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen = wakes;
            }
            gateway->poll();
            if (done(taken())) {
                return true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return false;
            }
            manualClock().advance(pace == Pace::RealTime ? now - last : kFrame);
            last = now;
            std::unique_lock<std::mutex> lock(mutex);
            woken.wait_until(lock, std::min(deadline, now + step), [&] { return wakes != seen; });
        }
    }

    AlicePorts alice;
    os::Duration answerTimeout;
    std::unique_ptr<network::TelephoneGateway> gateway;
    std::mutex mutex;  // the gateway's media may wake it from its threads
    std::condition_variable woken;
    size_t wakes = 0;
    std::string sent;
    sip::StreamFramer framer{1 << 20};
};

GatewayState& state() {
    static GatewayState gatewayState;
    return gatewayState;
}

// Alice's INVITE to a number, as the proxy hands it on: an offer of G.711
// to her ports.
sip::Message callOfAlice() {
    const auto to = sip::NameAddr::parse("<sip:15551234567@127.0.0.1:5060>");
    const auto from = sip::NameAddr::parse("<sip:alice@127.0.0.1:5060>");
    sip::Message invite = sip::makeRequest("INVITE", *to, *from, *from);
    invite.setCallId(kCallId);
    if (!invite.addHeader("P-Asserted-Identity", "<sip:alice@zelvo.test>") ||
        !invite.setBody("application/sdp",
                        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
                        "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                            std::to_string(state().alice.port()) +
                            " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")) {
        std::abort();
    }
    return invite;
}

// The acknowledgement of the gateway's 200, in its own transaction.
sip::Message acknowledgement(const sip::Message& invite, const sip::Message& ok) {
    sip::Message ack = sip::makeFailureAck(invite, ok);
    ack.setBranch(sip::newBranch());
    return ack;
}

// The requests handed to the gateway that it owes an answer, framed and
// read as the gateway frames and reads them; struck off as answers come.
class Ledger {
  public:
    void given(std::string_view bytes) {
        std::vector<std::string> texts;
        if (!framer_.feed(bytes, texts)) {
            framer_ = sip::StreamFramer(kMaxMessageSize);
        }
        for (const std::string& text : texts) {
            const auto message = sip::Message::parse(text);
            // An ACK is answered by no one; a request without the fields an
            // answer repeats is answered 400 where they allow (the answer
            // may not read: GatewayState::taken).
            if (message && message->isRequest() && message->method() != sip::Method::Ack &&
                message->from() && message->to() && !message->callId().empty() &&
                !message->vias().empty()) {
                ++owed_[transactionOf(*message)];
            }
        }
    }
    void answered(const std::vector<sip::Message>& messages) {
        for (const sip::Message& message : messages) {
            const auto it = message.isResponse() ? owed_.find(transactionOf(message)) : owed_.end();
            if (it != owed_.end() && --it->second == 0) {
                owed_.erase(it);
            }
        }
    }
    bool settled() const { return owed_.empty(); }

  private:
    sip::StreamFramer framer_{kMaxMessageSize};
    std::map<std::string, int> owed_;
};

// The input handed to the gateway in pieces of 1, 2, 3, ... bytes
// (messages cut anywhere), each of its requests answered once it has been
// given whole. At each line "--late--" the clock moves on by the gateway's
// answer timeout first, and the gateway plays out what it plays: a call
// without a media path is hung up, one whose prompt is over too, and one
// hung up that long ago ends.
void handOn(const std::string& input) {
    constexpr std::string_view kLate = "\n--late--\n";
    GatewayState& s = state();
    Ledger ledger;
    const auto take = [&](const std::vector<sip::Message>& sent) { ledger.answered(sent); };
    const std::string_view all(input);
    for (size_t start = 0, end = 0; start <= all.size(); start = end + kLate.size()) {
        end = std::min(all.find(kLate, start), all.size());
        // The line ends the bytes before it.
        const std::string_view part = all.substr(start, end - start + (end < all.size() ? 1 : 0));
        if (start > 0) {
            manualClock().advance(s.answerTimeout);
            (void)s.await(
                [&](const std::vector<sip::Message>& sent) {
                    take(sent);
                    return s.gateway->calls() == 0 || s.gateway->nextDue().has_value();
                },
                GatewayState::Pace::Frames);
        }
        for (size_t at = 0, piece = 1; at < part.size(); at += piece, ++piece) {
            const std::string_view bytes = part.substr(at, piece);
            ledger.given(bytes);
            s.gateway->received(bytes);
            s.gateway->poll();
            take(s.taken());
        }
    }
    if (!ledger.settled()) {
        std::abort();  // a request the gateway neither answered nor refused
    }
    if (s.gateway->calls() > 2) {
        std::abort();  // only alice has balance, and she holds two lines at most
    }
}

// Every call ends when the proxy's link goes: nothing outlives an input.
void detach() {
    GatewayState& s = state();
    s.gateway->detach();
    (void)s.taken();
    if (s.gateway->calls() != 0) {
        std::abort();
    }
}

// The input with the call's fields in place of their stand-ins ("$tag" once
// the gateway has given its tag).
std::string replacedFields(std::string input, const sip::Message& invite, const std::string& tag) {
    input = replacedAll(std::move(input), "$call", kCallId);
    input = replacedAll(std::move(input), "$branch", invite.branch());
    return tag.empty() ? input : replacedAll(std::move(input), "$tag", tag);
}

}  // namespace

int fuzzGatewayCalls(const uint8_t* data, size_t size) {
    GatewayState& s = state();
    s.attach();
    const sip::Message invite = callOfAlice();
    s.gateway->received(invite.toString());
    // The call is offered (100): its media is being made.
    handOn(replacedFields(std::string(reinterpret_cast<const char*>(data), size), invite, {}));
    detach();
    return 0;
}

int fuzzGatewayEstablishedCall(const uint8_t* data, size_t size) {
    GatewayState& s = state();
    s.attach();
    const sip::Message invite = callOfAlice();
    s.gateway->received(invite.toString());
    std::optional<sip::Message> ok;
    (void)s.await(
        [&](const std::vector<sip::Message>& sent) {
            for (const sip::Message& message : sent) {
                if (message.isResponse() && message.statusCode() >= 200 &&
                    transactionOf(message) == transactionOf(invite)) {
                    ok = message;
                }
            }
            return ok.has_value();
        },
        GatewayState::Pace::RealTime);
    if (!ok || ok->statusCode() != 200 || ok->toTag().empty()) {
        std::abort();  // a caller with balance and an offer of G.711 is answered
    }
    s.gateway->received(acknowledgement(invite, *ok).toString());
    // Acknowledged, the call finds its path to alice's ports and plays its
    // prompt (no deadline of its is due then); the clock stands still from
    // here on, and so does the prompt.
    if (!s.await(
            [&](const std::vector<sip::Message>&) {
                return s.gateway->calls() == 1 && !s.gateway->nextDue();
            },
            GatewayState::Pace::RealTime)) {
        std::abort();  // the call is established
    }
    handOn(replacedFields(std::string(reinterpret_cast<const char*>(data), size), invite,
                          ok->toTag()));
    detach();
    return 0;
}

}  // namespace networkfuzz

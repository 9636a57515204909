#pragma once
// The network's telephone gateway: the far end of every call to a
// telephone number that no user owns. The SIP proxy hands it such an
// INVITE (SipPeer.h); the gateway answers as the line would and plays a
// recorded prompt to the caller, then hangs up.
//
// - An INVITE from a user whose voice account has no balance is refused
//   with 403 and "Z-PSTN-Info: pstn=yes; reason=\"Payment Required\"" (the
//   calling client's "Add Funds"). The caller is the user the proxy
//   asserts ("P-Asserted-Identity"); an INVITE without one is refused 403.
// - Otherwise: 100, then the call's media is made (GatewayMedia.h) over
//   the offer's candidates; once its local candidates are known, 200 with
//   the answer's SDP and "Z-PSTN-Info: pstn=yes; rate=R; duration=S" (the
//   price of a minute, and the seconds the balance pays for). An offer
//   without an audio codec the engine sends is refused 488; more than
//   `maxCalls` calls at once, or more than `maxCallsPerCaller` of one
//   caller (so that one caller cannot hold every line), 486; media that
//   cannot be made 503.
// - Once the caller has acknowledged the answer and the media has a path,
//   the prompt goes out; when it has all been sent, the gateway hangs up
//   (BYE) and the call ends at the BYE's answer (or `byeTimeout`).
// - The caller may cancel while it is offered (200, then 487), hang up
//   (200 to its BYE), or update the dialog (re-INVITE: 200 with the same
//   answer; UPDATE, INFO: 200). A request of no call is answered 481.
// - The caller's requests in a call keep their order: one whose CSeq is
//   lower than the last the gateway took from the caller (the INVITE's at
//   first), or equal to it but of another request (method or branch), is
//   out of order and refused 500. ACK and CANCEL carry their INVITE's
//   number and are not held to it.
// - A call whose media has no path within `answerTimeout` of the INVITE
//   is ended (503 before the answer, BYE after it).
//
// What the proxy sends is outside input: framed (sip::StreamFramer) and
// parsed (sip::Message), a message that does not read is answered 400
// where its fields allow, and nothing in it names a file or a command.
//
// Threads: the owner's (SipPeer.h). Time: os::Clock::shared().

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/sip/Message.h"
#include "platform/sip/StreamFramer.h"
#include "tools/network/common/NetworkLog.h"
#include "tools/network/common/SipPeer.h"
#include "tools/network/gateway/GatewayMedia.h"

namespace media {
class Engine;
}

namespace network {

struct GatewaySettings {
    // The prompt: a WAV file of 16-bit PCM.
    std::string promptFile;
    // The price of a minute, in hundredths of the account's currency.
    int64_t centsPerMinute = 2;
    // Where the gateway says it is (Via, Contact).
    std::string host = "127.0.0.1";
    GatewayMediaProfile media;
    size_t maxCalls = 16;
    // The lines one caller may hold at once.
    size_t maxCallsPerCaller = 2;
    os::Duration answerTimeout = std::chrono::seconds(20);
    os::Duration byeTimeout = std::chrono::seconds(32);
    size_t maxMessageSize = sip::StreamFramer::kDefaultMaxMessageSize;
};

struct GatewayAccounts {
    // The user's balance in hundredths of the currency.
    std::function<int64_t(const std::string& user)> balanceCents;
};

class TelephoneGateway : public SipPeer {
  public:
    TelephoneGateway(GatewaySettings settings, GatewayAccounts accounts, NetworkLog* log);
    ~TelephoneGateway() override;

    void attach(Send send, std::function<void()> wake) override;
    void received(std::string_view bytes) override;
    void poll() override;
    std::optional<os::MonoTime> nextDue() const override;
    void detach() override;

    // Calls open now.
    size_t calls() const { return calls_.size(); }

  private:
    enum class State { Offered, Answered, Playing, Ending };
    struct Call {
        State state = State::Offered;
        sip::Message invite;
        std::string tag;  // the gateway's
        std::string caller;
        std::string number;
        std::unique_ptr<GatewayMedia> media;
        std::string answer;  // the answer's SDP, once sent
        bool acknowledged = false;
        os::MonoTime deadline;
        // The caller's last request taken in order: its CSeq, method and branch.
        uint32_t remoteCseq = 0;
        std::string remoteRequest;
    };

    void handle(sip::Message message);
    void invite(const sip::Message& request);
    void inDialog(Call& call, const sip::Message& request);
    // Takes the request's CSeq as the caller's last; false when it is out of order.
    static bool inOrder(Call& call, const sip::Message& request);
    void cancel(const sip::Message& request);
    // The call's next step, when its media has moved on or its time is up;
    // false when the call is over.
    bool advance(Call& call);
    bool answer(Call& call);
    void hangUp(Call& call);
    void reply(const sip::Message& request, int status, const std::string& tag = {},
               const std::vector<sip::HeaderField>& extra = {});
    void send(const sip::Message& message);
    media::Engine* engine();
    void note(const std::string& text) const;

    GatewaySettings settings_;
    GatewayAccounts accounts_;
    NetworkLog* log_;
    Send send_;
    std::function<void()> wake_;
    sip::StreamFramer framer_;
    std::unique_ptr<media::Engine> engine_;
    std::map<std::string, Call> calls_;  // by Call-ID
};

}  // namespace network

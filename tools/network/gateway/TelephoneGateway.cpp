/*
 * Plays the called side of telephone calls over SIP: it answers an INVITE, sends a recorded prompt
 * and hangs up. Bytes from the proxy go through received(), which frames and parses them, to
 * handle(), which finds the call by Call-ID and passes the request on. A call is a small state
 * machine in calls_, moved by advance() after an INVITE, an ACK or a poll(), from Offered through
 * Answered and Playing to Ending. advance() only reports that a call is over; its caller erases
 * it. attach() has to come before received(), since answers without a send function are dropped.
 */
#include "tools/network/gateway/TelephoneGateway.h"

#include <algorithm>
#include <cstdio>

#include "platform/media/Engine.h"
#include "platform/sip/Builders.h"
#include "platform/sip/Sdp.h"

namespace network {

namespace {

constexpr const char* kService = "gateway";
constexpr const char* kPstnInfo = "Z-PSTN-Info";

os::MonoTime now() {
    return os::Clock::shared().now();
}

// Hundredths as decimal text: 2 gives "0.02".
std::string amount(int64_t cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    return text;
}

}  // namespace

// The framer reads its limit from settings_, not from the moved-from parameter, so settings_ must
// stay declared before framer_.
TelephoneGateway::TelephoneGateway(GatewaySettings settings, GatewayAccounts accounts,
                                   NetworkLog* log)
    : settings_(std::move(settings)),
      accounts_(std::move(accounts)),
      log_(log),
      framer_(settings_.maxMessageSize) {}

TelephoneGateway::~TelephoneGateway() {
    // The calls go first: their media hold a reference to the engine, which must still be running
    // while they are torn down.
    detach();
    if (engine_) {
        (void)engine_->terminate();
    }
}

void TelephoneGateway::attach(Send send, std::function<void()> wake) {
    send_ = std::move(send);
    wake_ = std::move(wake);
}

void TelephoneGateway::detach() {
    // The calls end here without a BYE. The new framer drops a half-received message, so that it
    // cannot run into the bytes of a later stream.
    calls_.clear();
    framer_ = sip::StreamFramer(settings_.maxMessageSize);
}

void TelephoneGateway::received(std::string_view bytes) {
    std::vector<std::string> messages;
    if (!framer_.feed(bytes, messages)) {
        // The error text is read before the framer is replaced, as it belongs to the old one.
        note("the proxy's stream cannot be framed: " + framer_.error());
        framer_ = sip::StreamFramer(settings_.maxMessageSize);
    }
    for (const std::string& text : messages) {
        std::string why;
        auto message = sip::Message::parse(text, &why);
        if (!message) {
            note("a message that cannot be read (" + why + ")");
            if (const auto refusal = sip::Message::refusalAnswer(text); refusal && send_) {
                send_(*refusal);
            }
            continue;
        }
        handle(std::move(*message));
    }
}

void TelephoneGateway::handle(sip::Message message) {
    const std::string callId = message.callId();
    auto it = calls_.find(callId);
    if (message.isResponse()) {
        // Only the answer to the gateway's own BYE matters.
        if (it != calls_.end() && it->second.state == State::Ending &&
            message.cseqMethod() == sip::Method::Bye && message.statusCode() >= 200) {
            // Any final status ends the call, even an error such as 481; a provisional one leaves
            // it waiting until byeTimeout.
            calls_.erase(it);
        }
        return;
    }
    const sip::Method method = message.method();
    // hangUp() later dereferences From and To of the stored INVITE without a test, so a request
    // lacking them must not get past this point. An ACK is never answered in SIP, not even when
    // malformed.
    if (!message.from() || !message.to() || callId.empty() || message.vias().empty()) {
        if (method != sip::Method::Ack) {
            reply(message, 400);
        }
        return;
    }
    // A CANCEL carries the To of its INVITE, which has no tag yet, so the dialog test below would
    // not match it.
    if (method == sip::Method::Cancel) {
        cancel(message);
        return;
    }
    if (it != calls_.end() && !message.toTag().empty() && message.toTag() == it->second.tag) {
        if (!inOrder(it->second, message)) {
            note("a request out of order in " + it->second.caller + "'s call refused");
            reply(message, 500, it->second.tag);
            return;
        }
        inDialog(it->second, message);
        // The call is erased only after inDialog() has answered with its tag. An ACK can make
        // inDialog() erase the call itself, so the iterator must not be used from here on.
        if (method == sip::Method::Bye) {
            calls_.erase(callId);
        }
        return;
    }
    if (method == sip::Method::Invite && message.toTag().empty() && it == calls_.end()) {
        invite(message);
        return;
    }
    if (method != sip::Method::Ack) {
        reply(message, 481);
    }
}

void TelephoneGateway::invite(const sip::Message& request) {
    const auto asserted = request.header("P-Asserted-Identity");
    const auto identity = asserted ? sip::NameAddr::parse(*asserted) : std::nullopt;
    const auto uri = request.requestUri();
    if (!identity || identity->uri.user.empty() || !uri) {
        note("a call without an asserted caller refused");
        reply(request, 403);
        return;
    }
    const std::string caller = identity->uri.user;
    const int64_t balance = accounts_.balanceCents ? accounts_.balanceCents(caller) : 0;
    if (balance <= 0) {
        note("a call of " + caller + " to a telephone number refused: no balance");
        reply(request, 403, {}, {{kPstnInfo, "pstn=yes; reason=\"Payment Required\""}});
        return;
    }
    // Calls in every state count, also those waiting for the BYE's answer. With a limit of 2, a
    // caller's third call is refused until one of the two has left calls_.
    const auto held = std::count_if(calls_.begin(), calls_.end(),
                                    [&](const auto& c) { return c.second.caller == caller; });
    if (calls_.size() >= settings_.maxCalls ||
        static_cast<size_t>(held) >= settings_.maxCallsPerCaller) {
        note("a call of " + caller + " refused: no line free for it");
        reply(request, 486);
        return;
    }
    const auto offer = sip::SdpSession::parse(request.body());
    const auto codec = offer ? chooseCodec(*offer) : std::nullopt;
    if (!codec) {
        note("a call of " + caller + " refused: no audio codec to answer with");
        reply(request, 488);
        return;
    }
    media::Engine* voice = engine();
    if (voice == nullptr) {
        reply(request, 503);
        return;
    }
    // The entry is made only after every check has passed, so a refused INVITE leaves nothing
    // behind. References into a std::map stay valid while other calls come and go.
    Call& call = calls_[request.callId()];
    call.invite = request;
    call.tag = sip::newTag();
    call.caller = caller;
    call.number = uri->user;
    // One deadline covers the candidates, the ACK and the path; answering does not restart it.
    // With 20 seconds, an answer sent after 8 leaves 12 for the rest.
    call.deadline = now() + settings_.answerTimeout;
    (void)inOrder(call, request);
    reply(request, 100);
    call.media = std::make_unique<GatewayMedia>(*voice, settings_.media, *offer, *codec, wake_);
    note("a call of " + caller + " to " + call.number);
    // The media may already be ready or have failed, so the first step is tried at once instead of
    // waiting for a poll.
    if (!advance(call)) {
        calls_.erase(request.callId());
    }
}

void TelephoneGateway::inDialog(Call& call, const sip::Message& request) {
    switch (request.method()) {
        case sip::Method::Ack:
            // The ACK may be the last thing missing: if the media is already connected, advance()
            // starts the prompt right here.
            call.acknowledged = true;
            if (!advance(call)) {
                calls_.erase(request.callId());
            }
            return;
        case sip::Method::Bye:
            note("the caller " + call.caller + " hung up");
            reply(request, 200, call.tag);
            return;
        case sip::Method::Invite: {
            // The new offer is not read; the stored SDP goes out again and the media stays as it
            // was.
            sip::Message ok = sip::makeResponse(request, 200);
            ok.setToTag(call.tag);
            ok.setContacts({sip::NameAddr(sip::Uri::sip(call.number, settings_.host))});
            if (!ok.setBody("application/sdp", call.answer)) {
                reply(request, 500, call.tag);
                return;
            }
            send(ok);
            return;
        }
        case sip::Method::Update:
        case sip::Method::Info:
        case sip::Method::Options:
            reply(request, 200, call.tag);
            return;
        default:
            reply(request, 405, call.tag);
            return;
    }
}

bool TelephoneGateway::inOrder(Call& call, const sip::Message& request) {
    const sip::Method method = request.method();
    if (method == sip::Method::Ack || method == sip::Method::Cancel) {
        return true;
    }
    // Method and branch tell a repeat from a new request. After a BYE with CSeq 2, the same BYE on
    // the same branch is taken again, an INFO with 2 or 1 is refused, and 5 is accepted, as gaps
    // are allowed. A refused request changes nothing. invite() calls this too, so the INVITE's
    // number is the starting point.
    const std::string identity = request.methodName() + ' ' + request.branch();
    if (!call.remoteRequest.empty() &&
        (request.cseq() < call.remoteCseq ||
         (request.cseq() == call.remoteCseq && identity != call.remoteRequest))) {
        return false;
    }
    call.remoteCseq = request.cseq();
    call.remoteRequest = identity;
    return true;
}

void TelephoneGateway::cancel(const sip::Message& request) {
    auto it = calls_.find(request.callId());
    // Only an unanswered INVITE can be cancelled, and the branch must be that INVITE's own. Once
    // the 200 is out, the caller has to send a BYE.
    if (it == calls_.end() || it->second.state != State::Offered ||
        it->second.invite.branch() != request.branch()) {
        reply(request, 481);
        return;
    }
    // Two requests are open, so two answers go out: 200 for the CANCEL and 487 for the INVITE. The
    // call is erased last because the second answer is built from it.
    reply(request, 200);
    reply(it->second.invite, 487, it->second.tag);
    note("the caller " + it->second.caller + " cancelled");
    calls_.erase(it);
}

void TelephoneGateway::poll() {
    for (auto it = calls_.begin(); it != calls_.end();) {
        it = advance(it->second) ? std::next(it) : calls_.erase(it);
    }
}

bool TelephoneGateway::advance(Call& call) {
    // Taken once, so a call that falls through from Offered to Answered is judged by the same
    // moment in both.
    const bool late = now() >= call.deadline;
    switch (call.state) {
        case State::Offered:
            if (call.media->failed() || (late && !call.media->ready())) {
                note("the media of " + call.caller + "'s call could not be made");
                reply(call.invite, 503, call.tag);
                return false;
            }
            if (!call.media->ready()) {
                return true;
            }
            // answer() sends nothing when it fails, so the 500 is then the INVITE's only final
            // answer.
            if (!answer(call)) {
                reply(call.invite, 500, call.tag);
                return false;
            }
            [[fallthrough]];
        case State::Answered:
            if (call.media->failed() || (late && !(call.acknowledged && call.media->connected()))) {
                note("no media path for " + call.caller + "'s call");
                hangUp(call);
                return true;
            }
            if (!call.acknowledged || !call.media->connected()) {
                return true;
            }
            // Both conditions hold by now; started earlier, the beginning of the prompt would be
            // lost to the caller.
            if (!call.media->startPrompt(settings_.promptFile)) {
                note("the prompt " + settings_.promptFile + " cannot be played");
                hangUp(call);
                return true;
            }
            call.state = State::Playing;
            return true;
        case State::Playing:
            if (call.media->promptDone()) {
                hangUp(call);
            }
            return true;
        case State::Ending:
            // handle() normally removes the call at the BYE's answer; this is the way out when
            // none comes.
            return !late;
    }
    return false;
}

bool TelephoneGateway::answer(Call& call) {
    const int64_t balance = accounts_.balanceCents ? accounts_.balanceCents(call.caller) : 0;
    // Multiplying first keeps parts of a minute: a balance of 1 at 2 a minute gives 1 * 60 / 2 =
    // 30 seconds, where dividing first would give 0. A balance of 150 gives 4500.
    const int64_t seconds =
        settings_.centsPerMinute > 0 ? balance * 60 / settings_.centsPerMinute : 0;
    // Kept in the call, because a re-INVITE is answered with the same text.
    call.answer = call.media->localSdp();
    sip::Message ok = sip::makeResponse(call.invite, 200);
    ok.setToTag(call.tag);
    ok.setContacts({sip::NameAddr(sip::Uri::sip(call.number, settings_.host))});
    const std::string info = "pstn=yes; rate=" + amount(settings_.centsPerMinute) +
                             "; duration=" + std::to_string(seconds);
    if (!ok.addHeader(kPstnInfo, info) || !ok.setBody("application/sdp", call.answer)) {
        note("the answer to " + call.caller + " cannot be written");
        return false;
    }
    send(ok);
    call.media->connect();
    call.state = State::Answered;
    return true;
}

void TelephoneGateway::hangUp(Call& call) {
    const sip::Message& invite = call.invite;
    const auto contacts = invite.contacts();
    // The BYE goes to the caller's Contact, or to its From address when the INVITE named none.
    sip::Uri target = !contacts.empty() ? contacts.front().uri : invite.from()->uri;
    sip::Message bye = sip::Message::request("BYE", target);
    // The gateway was the called side, so the roles swap: the INVITE's To, with the gateway's tag
    // added, becomes From, and its From, with the caller's tag, becomes To.
    sip::NameAddr from = *invite.to();
    from.setTag(call.tag);
    bye.setFrom(from);
    bye.setTo(*invite.from());
    bye.setCallId(invite.callId());
    // Each side of a dialog numbers its own requests, and this is the gateway's first, so the
    // caller's CSeq has no bearing on it.
    bye.setCSeq(1, "BYE");
    bye.setMaxForwards(70);
    sip::Via via;
    via.host = settings_.host;
    via.setBranch(sip::newBranch());
    bye.setVias({via});
    bye.setRoutes(invite.recordRoutes());
    send(bye);
    note("the call of " + call.caller + " to " + call.number + " hung up");
    call.state = State::Ending;
    // The deadline now limits the wait for the BYE's answer. Dropping the media stops the sound;
    // advance() does not touch it in Ending, so the null pointer is not read.
    call.deadline = now() + settings_.byeTimeout;
    call.media.reset();
}

std::optional<os::MonoTime> TelephoneGateway::nextDue() const {
    std::optional<os::MonoTime> next;
    for (const auto& [id, call] : calls_) {
        // A playing call still holds its answer deadline, which no longer counts; including it
        // would make the owner wake for nothing once that had passed.
        if (call.state != State::Playing && (!next || call.deadline < *next)) {
            next = call.deadline;
        }
    }
    return next;
}

void TelephoneGateway::reply(const sip::Message& request, int status, const std::string& tag,
                             const std::vector<sip::HeaderField>& extra) {
    sip::Message response = sip::makeResponse(request, status);
    // A 100 opens no dialog in SIP, so it goes out without the tag even when one is given.
    if (!tag.empty() && status > 100) {
        response.setToTag(tag);
    }
    for (const auto& field : extra) {
        if (!response.addHeader(field.name, field.value)) {
            note("a header of the answer cannot be written");
        }
    }
    send(response);
}

void TelephoneGateway::send(const sip::Message& message) {
    if (send_) {
        send_(message.toString());
    }
}

media::Engine* TelephoneGateway::engine() {
    if (!engine_) {
        media::EngineSettings settings;
        auto made = std::make_unique<media::Engine>(settings);
        // The engine is started by the first call that needs it and kept only if init() succeeds.
        // After a failure the next call tries again, and the destructor never terminates an engine
        // that did not start.
        if (made->init(false) != 0) {
            note("the voice engine cannot start");
            return nullptr;
        }
        engine_ = std::move(made);
    }
    return engine_.get();
}

void TelephoneGateway::note(const std::string& text) const {
    if (log_) {
        log_->note(kService, text);
    }
}

}  // namespace network

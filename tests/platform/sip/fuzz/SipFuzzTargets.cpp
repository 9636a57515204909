#include "tests/platform/sip/fuzz/SipFuzzTargets.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "platform/sip/Log.h"
#include "platform/sip/Message.h"
#include "platform/sip/Sdp.h"
#include "platform/sip/StreamFramer.h"
#include "platform/sip/TransactionEngine.h"

namespace sipfuzz {

namespace {

void exercise(const sip::Message& m) {
    (void)m.methodName();
    (void)m.requestUri();
    (void)m.callId();
    (void)m.cseq();
    (void)m.from();
    (void)m.to();
    (void)m.vias();
    (void)m.contacts();
    (void)m.routes();
    (void)m.recordRoutes();
    (void)m.extensionHeaders();
    (void)m.sessionExpires();
    (void)m.supported();
    (void)m.allow();
    (void)m.expires();
    for (const auto& v : m.headerValues("WWW-Authenticate")) {
        (void)sip::DigestChallenge::parse(v);
    }
    for (const auto& part : m.bodyParts()) {
        if (part.type.is("application", "sdp")) {
            if (auto sdp = sip::SdpSession::parse(part.body)) {
                for (const auto& medium : sdp->media)
                    (void)medium.codecs();
                (void)sdp->toString();
            }
        }
    }
}

}  // namespace

int fuzzMessage(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)sip::redactSecrets(text);
    auto m = sip::Message::parse(text);
    if (!m) {
        // What a refused request gets back is one message of its own.
        if (const auto answer = sip::Message::refusalAnswer(text)) {
            std::vector<std::string> framed;
            sip::StreamFramer framer;
            if (!framer.feed(*answer, framed) || framed.size() != 1) {
                __builtin_trap();
            }
        }
        return 0;
    }
    exercise(*m);
    sip::Message copy = *m;
    copy.removeExtensionHeaders();
    if (!copy.addHeader("Z-Fuzz", "1")) {
        __builtin_trap();  // any message takes a valid header
    }
    const std::string written = copy.toString();
    if (auto again = sip::Message::parse(written)) {
        exercise(*again);
    }
    if (m->isRequest()) {
        // What an answer, an ACK and a CANCEL repeat of the request as read.
        const sip::Message response = sip::makeResponse(*m, 486);
        for (const sip::Message& built :
             {response, sip::makeFailureAck(*m, response), sip::makeCancel(*m)}) {
            if (auto again = sip::Message::parse(built.toString())) {
                exercise(*again);
            }
        }
    }
    // What a proxy changes: its own entries on and off, the others kept.
    using Field = sip::Message::AddressField;
    sip::Message forwarded = *m;
    sip::Via own;
    own.host = "127.0.0.1";
    own.port = 5061;
    own.setBranch("z9hG4bKfuzz");
    forwarded.addTopVia(own);
    forwarded.removeAddresses(Field::Route,
                              [](const sip::NameAddr& r) { return r.uri.host == "127.0.0.1"; });
    forwarded.prependAddress(Field::RecordRoute, sip::NameAddr(sip::Uri::sip("", "127.0.0.1")));
    if (auto again = sip::Message::parse(forwarded.toString())) {
        again->removeTopVia();
        exercise(*again);
    }
    return 0;
}

int fuzzStream(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t chunk = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    sip::StreamFramer framer(4096);
    sip::TransactionEngine engine([](std::string_view) { return true; });
    std::vector<std::string> messages;
    for (size_t i = 0; i < stream.size(); i += chunk) {
        const auto fragment = stream.substr(i, chunk);
        // After an error both start again, as on a new connection.
        if (!framer.feed(fragment, messages)) {
            framer.reset();
        }
        if (!engine.receiveBytes(fragment)) {
            engine.resetStream();
        }
        while (auto in = engine.receiveAny()) {
            if (in->message.isRequest() && in->message.method() != sip::Method::Ack) {
                // Refusing an answer (after a final one) is an outcome like another.
                (void)engine.send(sip::makeResponse(in->message, 200));
            }
        }
    }
    engine.process();
    return 0;
}

}  // namespace sipfuzz

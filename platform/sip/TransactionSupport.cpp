#include "platform/sip/TransactionSupport.h"

#include "platform/sip/OsipSupport.h"
#include "platform/sip/Via.h"

namespace sip::detail {

namespace {

// A branch of RFC 3261: the magic cookie and more (the bare cookie is not one).
bool isRfc3261Branch(std::string_view branch) {
    return branch.size() > kBranchCookie.size() &&
           branch.substr(0, kBranchCookie.size()) == kBranchCookie;
}

std::string uriText(const osip_uri_t* uri) {
    char* out = nullptr;
    if (uri == nullptr || osip_uri_to_str(uri, &out) != 0) {
        osip_free(out);
        return {};
    }
    return takeOsipString(out);
}

std::string tagOf(const osip_from_t* f) {
    osip_generic_param_t* tag = nullptr;
    if (f != nullptr) {
        osip_from_param_get_byname(const_cast<osip_from_t*>(f), const_cast<char*>("tag"), &tag);
    }
    return tag != nullptr && tag->gvalue != nullptr ? tag->gvalue : "";
}

}  // namespace

Message cloneOf(const osip_message_t* raw) {
    osip_message_t* copy = nullptr;
    if (raw == nullptr || osip_message_clone(raw, &copy) != 0) {
        return {};
    }
    return Message::adopt(copy);
}

std::string summary(const Message& m) {
    std::string s;
    if (m.isRequest()) {
        s = m.methodName();
    } else {
        s = std::to_string(m.statusCode()) + " " + m.reasonPhrase() + " (" + m.cseqMethodName() +
            ")";
    }
    s += " call-id=" + m.callId() + " branch=" + m.branch();
    return s;
}

bool wellFormed(const Message& m, std::string& why, std::optional<Via>* top, bool sent) {
    using Field = Message::AddressField;
    const auto addressed = [&] {
        return sent ? m.hasAddress(Field::From) && m.hasAddress(Field::To) : m.from() && m.to();
    };
    std::optional<Via> via;
    if (!m.isRequest() && !m.isResponse()) {
        why = "no start line";
    } else if (!(via = m.topVia())) {
        why = "no Via";
    } else if (m.callId().empty()) {
        why = "no Call-ID";
    } else if (m.cseqMethodName().empty()) {
        why = "no CSeq";
    } else if (!addressed()) {
        why = "no From or To";
    } else if (m.isRequest() && m.cseqMethodName() != m.methodName()) {
        why = "CSeq method differs from the request method";
    } else {
        if (top != nullptr) {
            *top = std::move(via);
        }
        return true;
    }
    return false;
}

std::string serverKey(const Message& m, std::string_view method) {
    return serverKey(m, m.topVia(), method);
}

std::string serverKey(const Message& m, const std::optional<Via>& top, std::string_view method) {
    const std::string branch = m.branch();
    std::string key = branch;
    if (top) {
        key.append("|").append(top->host).append(":").append(std::to_string(top->port));
    }
    key.append("|").append(method);
    if (!isRfc3261Branch(branch)) {
        key.append("|").append(m.callId()).append("|").append(std::to_string(m.cseq()));
        key.append("|").append(m.fromTag());
    }
    return key;
}

std::string serverKey(const Message& m) {
    return serverKey(m, m.cseqMethodName());
}

std::string clientKey(const Message& m) {
    return m.branch() + "|" + m.cseqMethodName();
}

std::string rfc2543Key(const Message& m) {
    return m.callId() + "|" + std::to_string(m.cseq());
}

bool matchesRfc2543(const osip_transaction_t* tr, const osip_message_t* request) {
    const osip_message_t* orig = tr->orig_request;
    if (orig == nullptr || orig->cseq == nullptr || request->cseq == nullptr ||
        orig->call_id == nullptr || request->call_id == nullptr) {
        return false;
    }
    const bool ack =
        request->sip_method != nullptr && std::string_view(request->sip_method) == "ACK";
    if (ack ? std::string_view(orig->cseq->method) != "INVITE"
            : std::string_view(orig->cseq->method) != std::string_view(request->cseq->method)) {
        return false;
    }
    const osip_message_t* toSource = ack ? tr->last_response : orig;
    if (toSource == nullptr || tagOf(toSource->to) != tagOf(request->to) ||
        tagOf(orig->from) != tagOf(request->from) ||
        osip_call_id_match(orig->call_id, request->call_id) != 0 ||
        std::string_view(orig->cseq->number) != std::string_view(request->cseq->number) ||
        uriText(orig->req_uri) != uriText(request->req_uri)) {
        return false;
    }
    auto* via = static_cast<osip_via_t*>(osip_list_get(&request->vias, 0));
    auto* origVia = static_cast<osip_via_t*>(osip_list_get(&orig->vias, 0));
    return via != nullptr && origVia != nullptr && osip_via_match(origVia, via) == 0;
}

}  // namespace sip::detail

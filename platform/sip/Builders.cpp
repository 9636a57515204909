#include "platform/sip/Builders.h"

#include <algorithm>
#include <charconv>

#include "platform/os/Random.h"
#include "platform/sip/HeaderNames.h"

namespace sip {

namespace {

Via newVia(std::string_view sentBy) {
    Via via;
    via.protocol = "TCP";
    const size_t colon = sentBy.rfind(':');
    if (colon != std::string_view::npos && sentBy.find(']') == std::string_view::npos) {
        unsigned port = 0;
        const auto digits = sentBy.substr(colon + 1);
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec == std::errc() && ptr == digits.data() + digits.size() && port <= 65535) {
            via.host = std::string(sentBy.substr(0, colon));
            via.port = static_cast<uint16_t>(port);
        } else {
            via.host = std::string(sentBy);
        }
    } else {
        via.host = std::string(sentBy);
    }
    via.params.push_back(Param{"rport", std::nullopt});
    via.params.push_back(Param{"branch", newBranch()});
    return via;
}

void copyHeaders(const Message& from, Message& to, std::string_view name) {
    for (const auto& v : from.headerValues(name)) {
        (void)to.addHeader(name, v);  // values read from a message are valid ones
    }
}

}  // namespace

std::string newTag() {
    return os::randomHex(8);
}

std::string newBranch() {
    return std::string(kBranchCookie) + os::randomHex(24);
}

std::string newCallId() {
    return os::randomHex(32);
}

Message makeRequest(std::string_view method, const NameAddr& target, const NameAddr& from,
                    const std::optional<NameAddr>& contact, std::string_view sentBy) {
    Message msg = Message::request(method, target.uri);
    NameAddr to = target;
    to.removeTag();
    msg.setVias({newVia(sentBy)});
    msg.setMaxForwards(70);
    msg.setTo(to);
    NameAddr f = from;
    f.setTag(newTag());
    msg.setFrom(f);
    msg.setCallId(newCallId());
    msg.setCSeq(1, method);
    if (contact) {
        msg.setContacts({*contact});
    }
    return msg;
}

Message makeRegister(const NameAddr& to, const NameAddr& from,
                     const std::optional<NameAddr>& contact, std::string_view sentBy) {
    Message msg = makeRequest("REGISTER", to, from, contact, sentBy);
    Uri uri = to.uri;
    uri.user.clear();
    uri.password.clear();
    uri.headers.clear();
    msg.setRequestUri(uri);
    return msg;
}

Message makeResponse(const Message& request, int statusCode, std::string_view reason) {
    using Field = Message::AddressField;
    Message msg = Message::response(statusCode, reason);
    msg.copyVias(request);
    msg.copyAddress(request, Field::From);
    msg.copyAddress(request, Field::To);
    if (statusCode > 100 && msg.toTag().empty()) {
        msg.setToTag(newTag());
    }
    msg.setCallId(request.callId());
    msg.setCSeq(request.cseq(), request.cseqMethodName());
    if (statusCode > 100 && statusCode < 300) {
        msg.copyAddress(request, Field::RecordRoute);
    }
    if (statusCode == 100) {
        copyHeaders(request, msg, "Timestamp");
    }
    return msg;
}

Message makeFailureAck(const Message& request, const Message& response) {
    using Field = Message::AddressField;
    Message ack = Message::request("ACK", request.requestUri().value_or(Uri{}));
    ack.copyTopVia(request);
    ack.copyAddress(request, Field::From);
    ack.copyAddress(response, Field::To);
    ack.setCallId(request.callId());
    ack.setCSeq(request.cseq(), "ACK");
    ack.copyAddress(request, Field::Route);
    return ack;
}

Message makeCancel(const Message& request) {
    using Field = Message::AddressField;
    Message cancel = Message::request("CANCEL", request.requestUri().value_or(Uri{}));
    cancel.copyTopVia(request);
    cancel.setMaxForwards(70);
    cancel.copyAddress(request, Field::From);
    cancel.copyAddress(request, Field::To);
    cancel.setCallId(request.callId());
    cancel.setCSeq(request.cseq(), "CANCEL");
    cancel.copyAddress(request, Field::Route);
    return cancel;
}

std::vector<std::string> unsupportedRequirements(const Message& request,
                                                 const std::vector<std::string>& supported) {
    std::vector<std::string> out;
    const Method method = request.method();
    if (!request.isRequest() || method == Method::Ack || method == Method::Cancel) {
        return out;
    }
    for (const std::string& value : request.headerValues("Require")) {
        for (size_t at = 0; at <= value.size();) {
            const size_t comma = std::min(value.find(',', at), value.size());
            const std::string_view tag = trimBlanks(std::string_view(value).substr(at, comma - at));
            const auto same = [&](const std::string& s) { return equalsIgnoreCase(s, tag); };
            if (!tag.empty() && std::none_of(supported.begin(), supported.end(), same) &&
                std::none_of(out.begin(), out.end(), same)) {
                out.emplace_back(tag);
            }
            at = comma + 1;
        }
    }
    return out;
}

Message makeUnsupportedResponse(const Message& request, const std::vector<std::string>& tags) {
    Message response = makeResponse(request, 420);
    std::string list;
    for (const std::string& tag : tags) {
        list.append(list.empty() ? "" : ", ").append(tag);
    }
    (void)response.setHeader("Unsupported", list);
    return response;
}

}  // namespace sip

#include "tests/app/webservices/fuzz/WebServicesFuzzTargets.h"

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMNotificationReply.h"
#include "app/webservices/ZMPresence.h"
#include "app/webservices/ZMService.h"
#include "app/webservices/ZMSessionLogger.h"
#include "app/webservices/ZTokenAuth.h"
#include "platform/os/Strings.h"
#include "platform/os/URLRequest.h"

namespace webservicesfuzz {

namespace {

// Touches everything it is handed, so the address checker sees a result
// that outlived what it refers to.
struct Toucher : ZMServiceDelegate {
    size_t seen = 0;
    void add(const ZMIdentityRef& id) { seen += id ? id->uid().size() : 1; }
    void messengerServiceDidReceiveMessages(
        ZMService&, const std::vector<std::shared_ptr<ZMMessage>>& messages) override {
        for (const auto& m : messages) {
            seen += m->content().size() + m->externalHash().size();
            add(m->source());
            add(m->target());
        }
    }
    void messengerServiceDidReceivePresenceUpdates(ZMService&, const ZMPresenceUpdates& p,
                                                   const ZMCapabilityUpdates& c) override {
        for (const auto& [id, presence] : p) {
            add(id);
            seen += presence->message().size();
        }
        for (const auto& [id, value] : c) {
            add(id);
            seen += value.description().size();
        }
    }
    void messengerServiceDidReceiveDisplayImageUpdates(ZMService&,
                                                       const ZMDisplayImageUpdates& u) override {
        for (const auto& [id, update] : u) {
            add(id);
            seen += update.size();
        }
    }
    void messengerServiceDidReceiveMessageError(ZMService&, const os::Error& e,
                                                const ZMIdentityRef& id) override {
        add(id);
        seen += e.localizedDescription().size();
    }
    void messengerServiceDidReceiveFileTransferInviteFromIdentity(ZMService&,
                                                                  const ZMIdentityRef& f,
                                                                  const ZMIdentityRef& t,
                                                                  const std::string& sid,
                                                                  const os::Array& files) override {
        add(f);
        add(t);
        seen += sid.size() + files.size();
    }
    void messengerServiceDidReceiveIncomingFileTransferFromIdentity(
        ZMService&, const ZMIdentityRef& f, const ZMIdentityRef& t, const std::string& sid,
        const std::string& name, int64_t, const std::string& relay,
        const std::string& token) override {
        add(f);
        add(t);
        seen += sid.size() + name.size() + relay.size() + token.size();
    }
};

}  // namespace

int fuzzNotificationReply(ZMService& service, const uint8_t* data, size_t size) {
    // Read as the client reads a reply: nested too deep, it is an error.
    const std::string body(reinterpret_cast<const char*>(data), size);
    os::Error error;
    const auto parsed = ZMService::objectForReturnedData(body, &error);
    if (!parsed) {
        return 0;
    }
    const nlohmann::ordered_json& reply = *parsed;
    const uint32_t asked = static_cast<uint32_t>(size * 2654435761u) % 64;
    const ZMNotificationReply read = ZMNotificationReply::read(reply, asked);
    Toucher delegate;
    read.handOver([&](const ZMNotificationReply::Event& e) { e(service, delegate); });
    if (auto next = read.nextSequence(asked); next && *next < asked) {
        std::abort();
    }
    if (read.skipped().size() > 21) {
        std::abort();
    }
    return 0;
}

int fuzzSessionLog(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string body = ZMSessionLogger::loggedBody(text);
    const std::string url = ZMSessionLogger::maskedURL(text);
    if (os::isValidUTF8(text) && (!os::isValidUTF8(body) || !os::isValidUTF8(url))) {
        std::abort();
    }
    return 0;
}

namespace {

// Every dictionary of a contact read, looked at key by key; a read of a
// list keeps no empty entry.
size_t touchContacts(const std::vector<os::Dictionary>& contacts) {
    size_t seen = 0;
    for (const auto& c : contacts) {
        for (const auto& [key, value] : c) {
            seen += key.size() + value.description().size();
        }
    }
    return seen;
}

}  // namespace

int fuzzServiceReply(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    const uint32_t flags = ~0u;
    if (data[0] % 5 == 4) {
        const int status = 200 + data[1] * 2;  // 200 to 710
        os::HTTPURLResponse response;
        response.setStatusCode(status);
        const auto error = ZMService::errorForResponse(response, body);
        if (error && (error->domain() != ZMServiceErrorDomain || error->code() == 0)) {
            std::abort();
        }
        if (status >= 400 && !error) {
            std::abort();
        }
        return 0;
    }
    os::Error error;
    const auto reply = ZMService::objectForReturnedData(body, &error);
    if (!reply) {
        return 0;
    }
    size_t seen = 0;
    switch (data[0] % 5) {
        case 0:
            seen = touchContacts(ZMService::contactsOfReply(*reply, flags));
            break;
        case 1:
            seen = touchContacts({ZMService::infoDictionaryForRawContact(*reply, flags)});
            break;
        case 2:
            seen = touchContacts(ZMService::groupsOfReply(*reply, flags));
            break;
        default:
            seen = touchContacts({ZMService::groupInfoOfReply(*reply, flags)});
            break;
    }
    // Kept where the optimiser cannot drop the reads.
    static volatile size_t looked;
    looked = looked + seen;
    return 0;
}

int fuzzTokenAuthReply(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto token = ZTokenAuth::parseTokenReply(body, "zelvo-fuzz=");
    if (!token.token.empty() && !os::isValidUTF8(body)) {
        std::abort();
    }
    const auto login = ZTokenAuth::parseLoginReply(body);
    if (login.status == 0 &&
        (login.z.empty() || login.t.empty() || login.z.find(';') != std::string::npos ||
         login.t.find(';') != std::string::npos)) {
        std::abort();
    }
    if (!os::isValidUTF8(body) && (login.status != -1 || token.status != -1)) {
        std::abort();
    }
    return 0;
}

}  // namespace webservicesfuzz

// The web API's message, file-transfer signalling and report operations.

#include <nlohmann/json.hpp>

#include "app/webservices/String+URLParamEncoding.h"
#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMNotificationReply.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Bundle.h"
#include "platform/os/JsonText.h"
#include "platform/os/Log.h"

namespace {

using Json = nlohmann::ordered_json;

// The path after "/message/": "sms/<number without its +>" for a
// telephone number, else the identity's own path.
std::optional<std::string> messagePath(const ZMIdentityRef& target) {
    if (!target) {
        return std::nullopt;
    }
    if (target->cloud() != kZMCloudTelephone) {
        return ZMService::pathForIdentity(*target);
    }
    std::string number = target->uid();
    if (!number.empty() && number.front() == '+') {
        number.erase(0, 1);
    }
    if (number.empty() || number == "." || number == "..") {
        return std::nullopt;
    }
    return "sms/" + stringByURLEncodingAsPathSegment(number);
}

constexpr const char* kFileTransferActions[] = {"invite", "accept",  "decline",
                                                "send",   "receive", "cancel"};

// A report's address: an https URL with a host of its own and no query.
bool isReportAddress(const std::string& address) {
    const std::string scheme = "https://";
    if (address.rfind(scheme, 0) != 0) {
        return false;
    }
    const std::string rest = address.substr(scheme.size());
    const auto end = rest.find('/');
    const std::string authority = rest.substr(0, end);
    return !authority.empty() && authority.find_first_of("@?#\\ ") == std::string::npos &&
           address.find_first_of("?#") == std::string::npos;
}

}  // namespace

// ---- messages ----

void ZMService::sendMessage(std::shared_ptr<ZMMessage> message) {
    addOperation([message](ZMService& s) {
        const auto fail = [&](ZMServiceDelegate& d, const os::Error& e) {
            d.messengerServiceDidFailSendMessage(s, message, e);
        };
        const auto path = message ? messagePath(message->target()) : std::nullopt;
        if (!path) {
            s.callDelegate([&](ZMServiceDelegate& d) {
                fail(d, errorWithCode(kZMServiceErrorInvalidArguments));
            });
            return;
        }
        Json body{{"message", message->content()}};
        if (message->source() && !message->source()->uid().empty()) {
            body["sendAs"] = message->source()->uid();
        }
        std::string reply;
        const auto error = s.executeUrl(
            s.requestForUrlString(s.urlStringForPath("/message/" + *path), "POST", body.dump()),
            &reply);
        std::optional<os::Date> networkDate;
        if (!error) {
            const Json answer = os::parseJSON<Json>(reply);
            if (!answer.is_discarded()) {
                networkDate = ZMNotificationReply::networkDateOf(answer);
            }
        }
        s.callDelegate([&](ZMServiceDelegate& d) {
            error ? fail(d, *error) : d.messengerServiceDidSendMessage(s, message, networkDate);
        });
    });
}

// ---- file-transfer signalling ----

void ZMService::sendFileTransferInvitationToIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                                     const std::string& sessionId,
                                                     const os::Array& files) {
    sendFileTransferOperation(kZMFileTransferInvite, to, from, sessionId, files, "", "");
}

void ZMService::sendFileTransferResponseToIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                                   const std::string& sessionId, bool accept) {
    sendFileTransferOperation(accept ? kZMFileTransferAccept : kZMFileTransferDecline, to, from,
                              sessionId, {}, "", "");
}

void ZMService::sendFileTransferToIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                           const std::string& sessionId,
                                           const std::string& fileName) {
    sendFileTransferOperation(kZMFileTransferSend, to, from, sessionId, {}, fileName, "");
}

void ZMService::receiveFileTransferFromIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                                const std::string& sessionId,
                                                const std::string& fileName,
                                                const std::string& token) {
    sendFileTransferOperation(kZMFileTransferReceive, to, from, sessionId, {}, fileName, token);
}

void ZMService::cancelFileTransferToIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                             const std::string& sessionId) {
    sendFileTransferOperation(kZMFileTransferCancel, to, from, sessionId, {}, "", "");
}

std::optional<std::string> ZMService::relayAddress() {
    if (std::string kept = relayServerIpAddress(); !kept.empty()) {
        return kept;
    }
    auto resolved = ipAddressForHostAndPort(relayServerHost());
    if (resolved) {
        setRelayServerIpAddress(*resolved);
    }
    return resolved;
}

void ZMService::sendFileTransferOperation(int code, ZMIdentityRef target, ZMIdentityRef source,
                                          const std::string& sessionId, const os::Array& files,
                                          const std::string& fileName, const std::string& token) {
    addOperation([=](ZMService& s) {
        Json body{{"target", target ? target->uid() : std::string()}, {"ftSessionId", sessionId}};
        if (source) {
            body["sendAs"] = source->uid();
        }
        if (!fileName.empty()) {
            body["fileName"] = fileName;
        }
        if (!token.empty()) {
            body["token"] = token;
        }
        if (!files.empty()) {
            Json list = Json::array();
            for (const auto& f : files) {
                const os::Dictionary* d = f.getDictionary();
                if (d) {
                    list.push_back({{"fileName", d->stringFor(ZMServiceFileInfoNameKey)},
                                    {"fileSize", d->integerFor(ZMServiceFileInfoSizeKey)}});
                }
            }
            body["files"] = std::move(list);
        }
        if (code >= kZMFileTransferInvite && code <= kZMFileTransferCancel) {
            body["action"] = kFileTransferActions[code];
        }
        if (code == kZMFileTransferSend) {
            if (auto relay = s.relayAddress()) {
                body["relayIP"] = *relay;
            }
        } else if (code == kZMFileTransferReceive) {
            body["relayIP"] = "0.0.0.0";
            body["transferType"] = 3;
        }
        const auto fail = [&](ZMServiceDelegate& d, const os::Error& e) {
            switch (code) {
                case kZMFileTransferInvite:
                    d.messengerServiceDidFailSendFileTransferInvitationToIdentity(
                        s, target, source, sessionId, files, e);
                    break;
                case kZMFileTransferAccept:
                case kZMFileTransferDecline:
                    d.messengerServiceDidFailSendFileTransferResponseToIdentity(
                        s, target, source, sessionId, code == kZMFileTransferAccept, e);
                    break;
                case kZMFileTransferSend:
                    d.messengerServiceDidFailSendFileTransferToIdentity(s, target, source,
                                                                        sessionId, fileName, e);
                    break;
                case kZMFileTransferReceive:
                    d.messengerServiceDidFailReceiveFileTransferFromIdentity(
                        s, target, source, sessionId, fileName, token, e);
                    break;
                case kZMFileTransferCancel:
                    d.messengerServiceDidFailCancelFileTransferToIdentity(s, target, source,
                                                                          sessionId, e);
                    break;
                default:
                    break;
            }
        };
        s.executeAndReport(
            s.requestForUrlString(s.urlStringForPath("/filetransfer/relay"), "POST", body.dump()),
            nullptr, fail);
    });
}

// ---- reports ----

namespace {

// A report has been taken when the reply's status says so, with or without
// a body.
std::optional<os::Error> reportOutcome(const os::HTTPURLResponse& response,
                                       const std::optional<std::string>& body,
                                       const std::optional<os::Error>& transport) {
    if (transport) {
        return transport;
    }
    if (response.statusCode() >= 200 && response.statusCode() <= 299) {
        return std::nullopt;
    }
    auto error = ZMService::errorForResponse(response, body.value_or(""));
    return error ? error : ZMService::errorWithCode(kZMServiceErrorHTTPFailure);
}

}  // namespace

void ZMService::reportSpamFrom(ZMIdentityRef spammer, ZMIdentityRef spammedAs,
                               bool initiatedBySpammer,
                               const std::vector<std::shared_ptr<ZMMessage>>& messages) {
    addOperation([=](ZMService& s) {
        Json body{{"spammerId", spammer ? spammer->uid() : std::string()},
                  {"network", spammer ? spammer->cloudIdentifier().value_or("") : std::string()},
                  {"initiatedBy", initiatedBySpammer ? 2 : 1}};
        if (spammedAs && !spammedAs->uid().empty()) {
            body["spammedAs"] = spammedAs->uid();
        }
        Json spims = Json::array();
        for (const auto& m : messages) {
            if (!m) {
                continue;
            }
            const bool bySpammer =
                spammer && m->source() && m->source()->isEqualToIdentity(*spammer);
            Json spim{{"initiatedBy", bySpammer ? 2 : 1}, {"message", m->content()}};
            if (!m->externalHash().empty()) {
                spim["hash"] = m->externalHash();
            }
            spims.push_back(std::move(spim));
        }
        body["spims"] = std::move(spims);
        const Exchange ex = s.exchange(
            s.requestForUrlString(s.urlStringForPath("/abuse/spim"), "POST", body.dump()));
        const auto error = reportOutcome(ex.response, ex.body, ex.error);
        s.callDelegate([&](ZMServiceDelegate& d) {
            if (error) {
                d.messengerServiceDidFailReportSpamFrom(s, spammer, *error);
            } else {
                d.messengerServiceDidReportSpamFrom(s, spammer);
            }
        });
    });
}

void ZMService::reportProblem(const std::string& problem, const std::string& comment) {
    addOperation([problem, comment](ZMService& s) {
        const std::string address = s.problemReportAddress();
        std::optional<os::Error> error;
        if (!isReportAddress(address)) {
            os::log(
                "web service: the problem-report address is not an https address; "
                "the report is not sent");
            error = errorWithCode(kZMServiceErrorInvalidArguments);
        } else {
            const os::Bundle& bundle = os::Bundle::main();
            const std::string build =
                bundle.objectForInfoDictionaryKey("CFBundleShortVersionString") + " (" +
                bundle.objectForInfoDictionaryKey("CFBundleVersion") + ")";
            os::URLRequest request(address + "?intl=us&f=ZelvoMessenger.log&bn=" +
                                       stringByURLEncodingAsStringParameter(build) + "&r=" +
                                       stringByURLEncodingAsStringParameter(comment) + "&vid=507",
                                   30.0);
            // Its own request: no session cookies, no user agent or client id.
            request.setRedirectPolicy(os::URLRedirectPolicy::SameOrigin);
            request.setMaximumReplyLength(kZMServiceMaximumReplyLength);
            request.setHTTPMethod("POST");
            request.setHTTPBody(problem);
            request.setValue("text/plain", "Content-Type");
            const Exchange ex = s.exchange(request);
            error = reportOutcome(ex.response, ex.body, ex.error);
        }
        s.callDelegate([&](ZMServiceDelegate& d) {
            if (error) {
                d.messengerServiceDidFailReportProblem(s, *error);
            } else {
                d.messengerServiceDidReportProblem(s);
            }
        });
    });
}

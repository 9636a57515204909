#include "tests/support/VoiceStandIn.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/MessengerStandIn.h"
#include "tools/network/sip/SipService.h"
#include "tools/network/voice/VoiceRoutes.h"
#include "tools/network/voice/VoiceStore.h"

namespace testsupport {

namespace {

constexpr const char* kFeedPattern = "/zcontent/?";

}  // namespace

VoiceStandIn::VoiceStandIn(MessengerStandIn& web, const std::string& folder) {
    std::string error;
    network::SipSettings settings;
    settings.plainTcp = true;
    sip_ = std::make_unique<network::SipService>(nullptr, settings,
                                                 network::SipService::accountsOf(web.network()));
    if (!sip_->start(&error)) {
        ADD_FAILURE() << "the SIP registrar: " << error;
        return;
    }
    store_ = network::VoiceStore::open(folder, &error);
    if (!store_) {
        ADD_FAILURE() << "the voice store: " << error;
        return;
    }
    routes_ = std::make_unique<network::VoiceRoutes>(*store_, web.network(), nullptr);
    for (const network::WebRoute& route : routes_->routes()) {
        const auto handler = [route](const httplib::Request& req, httplib::Response& res) {
            network::WebAdmission admission;
            if (route.admit(req, res, admission)) {
                route.handle(req, admission, res);
            }
        };
        if (route.method == "GET") {
            web.http().server().Get(route.pattern, handler);
        } else if (route.method == "POST") {
            web.http().server().Post(route.pattern, handler);
        }
        started_ = started_ || route.pattern == kFeedPattern;
    }
    if (!started_) {
        ADD_FAILURE() << "the voice routes have no features feed";
    }
}

VoiceStandIn::~VoiceStandIn() = default;

uint16_t VoiceStandIn::sipPort() const {
    return sip_->port();
}

bool VoiceStandIn::isRegistered(const std::string& user) const {
    return sip_->isRegistered(user);
}

std::string VoiceStandIn::accountInformation(const std::string& user) const {
    return routes_->accountInformation(user);
}

bool VoiceStandIn::setBalance(const std::string& user, int64_t cents) {
    return store_->setBalance(user, cents);
}

std::string VoiceStandIn::voicemailAddress(const std::string& user) const {
    return store_->mailbox(user).selected;
}

bool VoiceStandIn::chooseVoicemailAddress(const std::string& user, const std::string& address) {
    return store_->chooseAddress(user, address, "en");
}

std::optional<std::string> VoiceStandIn::forwardingNumber(const std::string& user) const {
    const network::VoiceForwarding forwarding = store_->forwarding(user);
    return forwarding.enabled ? std::optional<std::string>(forwarding.number) : std::nullopt;
}

bool VoiceStandIn::setForwarding(const std::string& user, bool on, const std::string& number) {
    return store_->setForwarding(user, network::VoiceForwarding{on, number}) ==
           network::VoiceStore::ForwardingChange::Stored;
}

bool VoiceStandIn::setPhoneCalling(bool on) {
    return store_->setPhoneCalling(on);
}

}  // namespace testsupport

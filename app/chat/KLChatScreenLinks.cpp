#include "app/chat/KLChatScreenLinks.h"

namespace {

std::weak_ptr<KLChatScreenServices>& given() {
    static std::weak_ptr<KLChatScreenServices> services;
    return services;
}

}  // namespace

void KLChatScreenLinks::setServices(std::weak_ptr<KLChatScreenServices> services) {
    given() = std::move(services);
}

std::shared_ptr<KLChatScreenServices> KLChatScreenLinks::services() {
    if (auto services = given().lock()) {
        return services;
    }
    static const auto none = std::make_shared<KLChatScreenServices>();
    return none;
}

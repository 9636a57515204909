/*
 * Keeps one process-wide weak reference to the application's services and resolves it afresh on
 * each request, so the application can drop its object at any time.
 */
#include "app/settings/KLSettingsScreenLinks.h"

namespace {

std::weak_ptr<KLSettingsScreenServices>& given() {
    static std::weak_ptr<KLSettingsScreenServices> services;
    return services;
}

}  // namespace

void KLSettingsScreenLinks::setServices(std::weak_ptr<KLSettingsScreenServices> services) {
    given() = std::move(services);
}

std::shared_ptr<KLSettingsScreenServices> KLSettingsScreenLinks::services() {
    if (auto s = given().lock()) {
        return s;
    }
    // Its base-class methods do nothing, which spares callers a null check.
    static const auto none = std::make_shared<KLSettingsScreenServices>();
    return none;
}

ui::ViewController* KLSettingsScreenLinks::presenter(ui::ViewController* fallback) {
    if (auto* visible = services()->visibleViewController()) {
        return visible;
    }
    return fallback;
}

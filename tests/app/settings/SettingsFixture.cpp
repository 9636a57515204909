#include "tests/app/settings/SettingsFixture.h"

#include "app/model/KLIdentityIM.h"
#include "app/model/controllers/KLChatController.h"
#include "app/settings/KLAccountSettingsViewController.h"
#include "app/settings/KLAvailabilityBarController.h"
#include "app/settings/KLBuddyAuthorizationController.h"
#include "app/settings/KLReportAbuseViewController.h"
#include "app/settings/KLSettingsReportProblemViewController.h"
#include "app/settings/KLSettingsTabNavigationController.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/webservices/ZTokenAuth.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/Reachability.h"
#include "platform/ui/AlertButton.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"

namespace settingstest {

namespace {

// Searches depth first and matches only alert buttons by their normal-state title. The returned
// pointer belongs to the view tree, so it is good only while the alert exists.
ui::Button* alertButton(ui::View& view, const std::string& title) {
    for (const auto& sub : view.subviews()) {
        if (auto* button = dynamic_cast<ui::detail::AlertButton*>(sub.get());
            button && button->titleForState(ui::ControlStateNormal) == title) {
            return button;
        }
        if (auto* inner = alertButton(*sub, title)) {
            return inner;
        }
    }
    return nullptr;
}

// Looks only at the direct subviews of each window and returns the first alert in window order, so
// with several alerts up the others are not seen.
std::shared_ptr<ui::AlertView> alertOnScreen() {
    for (const auto& window : ui::Application::sharedApplication().windows()) {
        for (const auto& view : window->subviews()) {
            if (auto alert = std::dynamic_pointer_cast<ui::AlertView>(view)) {
                return alert;
            }
        }
    }
    return nullptr;
}

}  // namespace

void SettingsFixture::SetUp() {
    BackendTrafficFixture::SetUp();
    const std::string https = "https://" + standIn->host();
    // The services are mapped to a bare host, but the two report entries are full https addresses,
    // since reports to plain http are refused.
    writeTable("URLs", {{ZTokenAuth::defaultLoginServer(), standIn->host()},
                        {"rest.messenger.zelvo.com", standIn->host()},
                        {"displayimage.messenger.zelvo.com", standIn->host()},
                        {"img.msg.zelvo.com", standIn->host()},
                        {kKLReportAbuseDefaultAddress, https + "/app/abuse/1.0/report"},
                        {kKLProblemReportDefaultAddress, https + "/upload"}});
    // Every host is reported reachable, so the tests do not depend on the machine's own network.
    os::Reachability::setProbe(
        [](const std::string&) { return static_cast<uint32_t>(os::kReachabilityFlagsReachable); });
    host = std::make_unique<ui::OffscreenHost>(1);
    settings = std::make_shared<FakeSettingsServices>();
    KLSettingsScreenLinks::setServices(settings);
}

void SettingsFixture::TearDown() {
    // The windows go first, because they hold the screens. The pump follows the disposals so that
    // work they left queued runs while the host and the fake services are still in place.
    windows.clear();
    KLSettingsTabNavigationController::dispose();
    KLAvailabilityBarController::dispose();
    KLBuddyAuthorizationController::dispose();
    pump();
    host.reset();
    KLSettingsScreenLinks::setServices({});
    os::Reachability::setProbe(nullptr);
    BackendTrafficFixture::TearDown();
}

std::shared_ptr<KLBackendIMZelvo> SettingsFixture::signInShared(const std::string& user) {
    auto shared = backend();
    // Both links are made before signing in, so the model and the connector already have this
    // backend when the session's first results arrive.
    KLChatController::sharedController()->setBackend(shared);
    KLConnectorIMZelvo::setBackend(shared);
    signIn(user, shared);
    // The shared backend is let go by the backend fixture, not with the others.
    backends.pop_back();
    KLConnectorIMZelvo::sharedZelvoIMController()->setMe(
        std::dynamic_pointer_cast<KLIdentityIM>(zim(user)));
    return shared;
}

std::shared_ptr<ui::Window> SettingsFixture::showController(
    std::shared_ptr<ui::ViewController> root) {
    auto w = std::make_shared<ui::Window>();
    w->setRootViewController(std::move(root));
    w->makeKeyAndVisible();
    // The window is kept until TearDown, so a second call in one test adds a window and leaves the
    // first one alive.
    windows.push_back(w);
    host->update();
    return w;
}

bool SettingsFixture::waitForRequestTo(const std::string& path, size_t already) {
    // The stand-in records a request when its head arrives and its body
    // once read: wait for both.
    return pumpUntil([&] {
        const auto requests = standIn->requestsTo(path);
        // The argument serves as count and index: with already at 1, two requests must exist and
        // the second must have its body. A request with an empty body never satisfies the wait.
        return requests.size() > already && !requests[already].body.empty();
    });
}

std::string SettingsFixture::topAlert() const {
    auto alert = alertOnScreen();
    // No alert gives an empty string, whereas an alert without texts gives a lone bar.
    return alert ? alert->title() + "|" + alert->message() : "";
}

bool SettingsFixture::tapAlertButton(const std::string& title) {
    auto alert = alertOnScreen();
    ui::Button* button = alert ? alertButton(*alert, title) : nullptr;
    if (!button) {
        return false;
    }
    // The action is sent straight to the button, without a touch position. The pump then lets its
    // effects happen before the caller checks them.
    button->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    pump();
    return true;
}

void SettingsFixture::copyImagesIntoBundle(const std::vector<std::string>& names) {
    os::Bundle::setMainResourcePath("");
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : names) {
        // All paths are looked up before the resource path returns to the test's bundle;
        // afterwards the lookup would search the very directory being filled.
        files.emplace_back(name, os::Bundle::main().pathForResource(name, ""));
    }
    os::Bundle::setMainResourcePath(bundle);
    for (const auto& [name, path] : files) {
        ASSERT_TRUE(
            os::writeFileAtomically(os::joinPath(bundle, name), os::readFile(path).value_or("")))
            << name;
    }
}

std::vector<std::string> SettingsFixture::iconsOnTheBorder(ui::TableView& table, int section) {
    std::vector<std::string> rows;
    for (int row = 0; row < table.numberOfRowsInSection(section); ++row) {
        const ui::IndexPath ip(section, row);
        // A row outside the visible area may have no cell, so each one is scrolled to the middle
        // and laid out before it is measured.
        table.scrollToRowAtIndexPath(ip, ui::TableViewScrollPosition::Middle, false);
        host->update();
        auto* cell = table.cellForRowAtIndexPath(ip);
        // A missing cell or icon is reported as well, so an empty result means that every row has
        // an icon clear of the border.
        if (!cell || !cell->imageView().image()) {
            rows.push_back("row " + std::to_string(row) + " without its icon");
            continue;
        }
        cell->layoutIfNeeded();
        const ui::View& icon = cell->imageView();
        const ui::Rect inGroup = icon.convertRectToView(icon.bounds(), &cell->contentView());
        // The border and its shade take the group's first points.
        if (inGroup.x() < 6) {
            rows.push_back(cell->textLabel().text() + " at " + std::to_string(inGroup.x()));
        }
    }
    return rows;
}

}  // namespace settingstest

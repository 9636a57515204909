#include "app/main/ZelvoProgram.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

#include "app/main/KLAppDelegate.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "app/shell/KLApplication.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLZMSGURLHandler.h"
#include "app/webservices/ZTokenAuth.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/RunLoop.h"
#include "platform/os/URLConnection.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationBackground.h"
#include "platform/ui/Device.h"
#include "platform/ui/OffscreenHost.h"

namespace {

constexpr const char* kURLsTable = "URLs";

// "HOST:PORT" with a host of letters, digits, "." and "-" and a port 1 to 65535.
bool isAddress(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size() ||
        address.size() - colon > 6) {
        return false;
    }
    const std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    if (host.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
            std::string::npos ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int n = std::stoi(port);
    return n > 0 && n <= 65535;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

ZelvoProgram::ZelvoProgram() = default;

ZelvoProgram::~ZelvoProgram() {
    if (delegate_) {
        delegate_->uninstall();
    }
    if (installedBundle_) {
        os::Bundle::setMainResourcePath(*installedBundle_);
    }
}

namespace {

// The words of --orientation.
constexpr std::array<std::pair<std::string_view, ui::DeviceOrientation>, 4> kOrientations = {{
    {"portrait", ui::DeviceOrientation::Portrait},
    {"landscape-left", ui::DeviceOrientation::LandscapeLeft},
    {"landscape-right", ui::DeviceOrientation::LandscapeRight},
    {"upside-down", ui::DeviceOrientation::PortraitUpsideDown},
}};

}  // namespace

std::string ZelvoProgram::usage() {
    return "usage: zelvo [--network HOST:PORT] [--certificate FILE] [--scale 1|2] "
           "[--orientation portrait|landscape-left|landscape-right|upside-down] "
           "[--screenshots DIR]";
}

std::optional<ZelvoProgram::Options> ZelvoProgram::parse(const std::vector<std::string>& arguments,
                                                         std::string* error) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (i + 1 >= arguments.size()) {
            *error =
                word.rfind("--", 0) == 0 ? word + " needs a value" : "unexpected \"" + word + "\"";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (word == "--network") {
            std::string address = value;
            if (address.rfind("https://", 0) == 0) {
                address = address.substr(8);
            }
            if (!address.empty() && address.back() == '/') {
                address.pop_back();
            }
            if (!isAddress(address)) {
                *error = "--network takes HOST:PORT";
                return std::nullopt;
            }
            options.network = address;
        } else if (word == "--certificate") {
            options.certificate = value;
        } else if (word == "--scale") {
            if (value != "1" && value != "2") {
                *error = "--scale takes 1 or 2";
                return std::nullopt;
            }
            options.scale = value == "2" ? 2 : 1;
        } else if (word == "--orientation") {
            const auto found = std::find_if(kOrientations.begin(), kOrientations.end(),
                                            [&](const auto& o) { return value == o.first; });
            if (found == kOrientations.end()) {
                *error =
                    "--orientation takes portrait, landscape-left, landscape-right or "
                    "upside-down";
                return std::nullopt;
            }
            options.orientation = found->second;
        } else if (word == "--screenshots") {
            options.screenshots = value;
        } else {
            *error = "unknown option " + word;
            return std::nullopt;
        }
    }
    return options;
}

const std::vector<std::string>& ZelvoProgram::networkHostKeys() {
    static const std::vector<std::string> keys = {ZTokenAuth::defaultLoginServer(),
                                                  "rest.messenger.zelvo.com",
                                                  "displayimage.messenger.zelvo.com",
                                                  "img.msg.zelvo.com",
                                                  "content.messenger.zelvo.com",
                                                  "relay.msg.zelvo.com",
                                                  "calllog.voice.zelvo.com",
                                                  kZMediaVoiceWebHostKey,
                                                  kKLReachabilityHostKey};
    return keys;
}

std::vector<std::pair<std::string, std::string>> ZelvoProgram::networkTable(
    const std::string& address) {
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& key : networkHostKeys()) {
        table.emplace_back(key, address);
    }
    const std::string base = "https://" + address;
    table.emplace_back(kKLConnectorIMZelvoAvatarAddress, base + "/v1/displayImage/avatar");
    table.emplace_back(kZMediaVoiceServiceDomainKey, address.substr(0, address.rfind(':')));
    table.emplace_back(kZMediaVoicemailURLKey, base + kZMediaVoicemailPath);
    table.emplace_back(kZMediaCallForwardingURLKey, base + kZMediaCallForwardingPath);
    return table;
}

bool ZelvoProgram::pointAtNetwork(const std::string& address, std::string* error) {
    namespace fs = std::filesystem;
    // A bundle of the program's own in the data root: every resource of
    // the installed bundle linked in, and a server table of the network.
    const fs::path original = os::Bundle::main().resourcePath();
    const fs::path bundle = fs::path(os::temporaryDirectory()) / "network-bundle";
    std::error_code ec;
    fs::remove_all(bundle, ec);
    if (!fs::create_directories(bundle, ec)) {
        *error = "cannot make " + bundle.string() + ": " + ec.message();
        return false;
    }
    const auto network = networkTable(address);
    std::string table;
    for (const auto& entry : fs::directory_iterator(original, ec)) {
        if (entry.path().filename() == std::string(kURLsTable) + ".strings") {
            // The installed table's other entries are kept.
            const auto text = os::readFile(entry.path().string());
            if (auto entries = os::Bundle::parseStringTable(text.value_or(""))) {
                for (const auto& [key, value] : *entries) {
                    const bool replaced =
                        std::any_of(network.begin(), network.end(),
                                    [&key = key](const auto& n) { return n.first == key; });
                    if (!replaced) {
                        table += quoted(key) + " = " + quoted(value) + ";\n";
                    }
                }
            }
            continue;
        }
        fs::create_symlink(entry.path(), bundle / entry.path().filename(), ec);
        if (ec) {
            *error = "cannot link " + entry.path().string() + ": " + ec.message();
            return false;
        }
    }
    for (const auto& [key, value] : network) {
        table += quoted(key) + " = " + quoted(value) + ";\n";
    }
    if (!os::writeFileAtomically((bundle / (std::string(kURLsTable) + ".strings")).string(),
                                 table)) {
        *error = "cannot write the server table";
        return false;
    }
    installedBundle_ = original.string();
    os::Bundle::setMainResourcePath(bundle.string());
    return true;
}

bool ZelvoProgram::launch(const Options& options, std::string* error) {
    if (!options.certificate.empty()) {
        const auto pem = os::readFile(options.certificate);
        if (!pem) {
            *error = "cannot read " + options.certificate;
            return false;
        }
        os::URLConnection::setAdditionalTrustedCertificates(*pem, true);
    }
    if (!options.network.empty() && !pointAtNetwork(options.network, error)) {
        return false;
    }
    delegate_ = std::make_shared<KLAppDelegate>();
    delegate_->install();
    auto& app = ui::Application::sharedApplication();
    // Links of the application's own scheme come from outside the program.
    std::weak_ptr<KLAppDelegate> weak = delegate_;
    app.setOpenURLHandler([weak](const std::string& url) {
        auto d = weak.lock();
        return d && d->handleOpenURL(url, KLURLOrigin::Outside);
    });
    app.setCanOpenURLHandler(
        [](const std::string& url) { return KLZMSGURLHandler::parseURL(url).has_value(); });
    ui::ApplicationBackground::setSuspendHook(&KLApplication::applicationSuspend);
    delegate_->didFinishLaunchingWithOptions();
    app.finishLaunching();
    // The phone as it is held; the interface follows where its screen allows.
    ui::Device::currentDevice().setOrientation(options.orientation);
    return true;
}

std::vector<std::string> ZelvoProgram::writeScreenshots(const std::string& folder, double scale) {
    std::vector<std::string> written;
    if (!delegate_ || !os::ensureDirectory(folder)) {
        return written;
    }
    auto& app = ui::Application::sharedApplication();
    // Each picture shows its screen once the screen's animations (and what
    // their completions start) have ended: they end at once meanwhile.
    auto& animator = ui::Animator::shared();
    const auto mode = animator.mode();
    animator.setMode(ui::Animator::Mode::Immediate);
    const auto write = [&](const std::string& name) {
        for (int pass = 0; pass < 3; ++pass) {
            os::RunLoop::main().runUntilIdle();
            app.updateNow();
        }
        const std::string path = os::joinPath(folder, name + ".png");
        if (auto image = ui::renderScreenImage(scale); image && image->writePNG(path)) {
            written.push_back(path);
        }
    };
    auto* tabs = delegate_->tabBarController();
    if (!tabs || delegate_->window()->rootViewController() != tabs) {
        write("sign-in");
        animator.setMode(mode);
        return written;
    }
    const int selected = tabs->selectedIndex();
    for (size_t i = 0; i < kKLAppTabs.size(); ++i) {
        tabs->setSelectedIndex(static_cast<int>(i));
        std::string name = kKLAppTabs[i].title;
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        write(std::to_string(i) + "-" + name);
    }
    tabs->setSelectedIndex(selected);
    animator.setMode(mode);
    return written;
}

void ZelvoProgram::quit() {
    if (!delegate_) {
        return;
    }
    ui::Application::sharedApplication().terminate();
    delegate_->uninstall();
    delegate_.reset();
    if (installedBundle_) {
        os::Bundle::setMainResourcePath(*installedBundle_);
        installedBundle_.reset();
    }
}

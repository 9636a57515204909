/*
 * Turns the command line into options, launches the messenger with them and undoes the launch at
 * the end. The parser hands each word and its value to a reader found in a table, then checks the
 * options that depend on one another. The launch works in a fixed order: certificate, a private
 * resource bundle whose server tables name the given network, SDK defaults, sound and camera
 * devices, and then the delegate, which starts with these in place. The delegate and the
 * remembered bundle path are the state kept between calls: screenshots need the delegate, and
 * quitting or destruction lets go of both.
 */
#include "app/main/ZelvoProgram.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>

#include "app/main/KLAppDelegate.h"
#include "app/mediakit/ZMediaController.h"
#include "app/mediakit/ZMediaDevice.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/settings/KLAccountSettingsViewController.h"
#include "app/settings/KLReportAbuseViewController.h"
#include "app/settings/KLSettingsLegalViewController.h"
#include "app/settings/KLSettingsReportProblemViewController.h"
#include "app/shell/KLApplication.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerAIM.h"
#include "app/shell/KLZMSGURLHandler.h"
#include "app/webservices/ZTokenAuth.h"
#include "platform/media/video/engine/VideoEngineImpl.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/Locale.h"
#include "platform/os/RunLoop.h"
#include "platform/os/URLConnection.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationBackground.h"
#include "platform/ui/Device.h"
#include "platform/ui/OffscreenHost.h"
#include "sdk/rmc_audio/audio_devices.h"
#include "sdk/rmc_audio/gips_engine_manager.h"

namespace {

// With ".strings" added this is the table's file name in the bundle. It differs from the content
// server's table only in case, so the two are separate files, and the file system has to tell case
// apart.
constexpr const char* kURLsTable = "URLs";
// The content server's table.
constexpr const char* kContentTable = "URLS";

// "HOST:PORT" with a host of letters, digits, "." and "-" and a port 1 to 65535.
bool isAddress(const std::string& address) {
    // The last colon splits host from port. In "a:b:80" the host part becomes "a:b", which the
    // letter check below then refuses because of its colon.
    const auto colon = address.rfind(':');
    // Refuses a missing colon, an empty host, an empty port and a port of more than five digits:
    // for "h:65535" the size less the colon's place is 7 - 1 = 6, the longest allowed.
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
    // At most five digits are left here, so the value is 99999 at the highest and std::stoi can't
    // overflow or throw. "70000" gets this far and is refused by the range.
    const int n = std::stoi(port);
    return n > 0 && n <= 65535;
}

// A port number 1 to 65535, else 0.
int portNumber(const std::string& text) {
    // The length limit comes before the conversion, so std::stoi can't throw on a long run of
    // digits.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    const int n = std::stoi(text);
    // "65536" gives 0 like a malformed text does, and so does "0" itself. Callers can therefore
    // use 0 both for a bad port and for a port not given.
    return n <= 65535 ? n : 0;
}

// Writes a text as a quoted entry of a strings table. A backslash goes before each quote and
// backslash, so a"b becomes "a\"b" and the quote inside doesn't end the entry early.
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

// Covers the ways out that never reach quit(), such as a launch that failed after the bundle was
// switched. It uninstalls the delegate without terminating the application. After quit() both
// members are empty and just the locale watch is left to stop.
ZelvoProgram::~ZelvoProgram() {
    os::Locale::stopWatchingSystem();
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

// "<prefix><something>".
bool hasPath(const std::string& value, std::string_view prefix) {
    // The size has to be greater than the prefix's, so a bare "file:" with nothing after it is
    // refused.
    return value.size() > prefix.size() && value.compare(0, prefix.size(), prefix) == 0;
}

// "pulse" alone and "pulse:NAME" are both taken, but "pulse:" is not, since hasPath wants
// something after the prefix. Whether the device or file exists isn't looked at here.
bool isAudioDevice(const std::string& value) {
    return value == "null" || value == "pulse" || hasPath(value, "pulse:") ||
           hasPath(value, "file:");
}

// "--network": "HOST:PORT", or "https://HOST:PORT/".
std::string readNetwork(const std::string&, const std::string& value,
                        ZelvoProgram::Options& options) {
    std::string address = value;
    if (address.rfind("https://", 0) == 0) {
        address = address.substr(8);
    }
    if (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    if (!isAddress(address)) {
        return "--network takes HOST:PORT";
    }
    // From here on the rest of the code counts on the stored text having a host, a colon and a
    // port, and splits it at the last colon without checking again.
    options.network = address;
    return "";
}

// "--sip" (plain TCP) and "--sip-tls": one of them, once.
std::string readSip(const std::string& word, const std::string& value,
                    ZelvoProgram::Options& options) {
    // A port already set means that either word was read before, so "--sip 5060 --sip-tls 5061" is
    // an error, and so is the same word twice. The later one doesn't quietly win.
    if (options.sipPort != 0) {
        return "--sip and --sip-tls name one port";
    }
    options.sipPort = portNumber(value);
    if (options.sipPort == 0) {
        return word + " takes a port number";
    }
    // One reader serves both rows of the table, and the word tells which transport was meant.
    options.sipOverTcp = word == "--sip";
    return "";
}

std::string readRelay(const std::string&, const std::string& value,
                      ZelvoProgram::Options& options) {
    // The failed value 0 is stored too, but parse drops the whole set of options on an error.
    // Given twice, the last port counts.
    options.relayPort = portNumber(value);
    return options.relayPort == 0 ? "--relay takes a port number" : "";
}

std::string readCertificate(const std::string&, const std::string& value,
                            ZelvoProgram::Options& options) {
    // The path is taken as it is; launch opens the file and reports one that can't be read.
    options.certificate = value;
    return "";
}

std::string readScale(const std::string&, const std::string& value,
                      ZelvoProgram::Options& options) {
    // The text itself is compared, so "2.0" or "02" is refused although it names the same number.
    if (value != "1" && value != "2") {
        return "--scale takes 1 or 2";
    }
    options.scale = value == "2" ? 2 : 1;
    return "";
}

std::string readOrientation(const std::string&, const std::string& value,
                            ZelvoProgram::Options& options) {
    // An exact match on the word, case included; nothing is stored when none is found, and the
    // phone stays in portrait unless this option is given.
    const auto found = std::find_if(kOrientations.begin(), kOrientations.end(),
                                    [&](const auto& o) { return value == o.first; });
    if (found == kOrientations.end()) {
        return "--orientation takes portrait, landscape-left, landscape-right or upside-down";
    }
    options.orientation = found->second;
    return "";
}

std::string readScreenshots(const std::string&, const std::string& value,
                            ZelvoProgram::Options& options) {
    // The folder isn't touched yet: writeScreenshots makes it when the pictures are due.
    options.screenshots = value;
    return "";
}

// "--audio-input" and "--audio-output".
std::string readAudioDevice(const std::string& word, const std::string& value,
                            ZelvoProgram::Options& options) {
    // The word goes into the error text because this reader serves both directions.
    if (!isAudioDevice(value)) {
        return word + " takes null, pulse, pulse:NAME or file:PATH";
    }
    (word == "--audio-input" ? options.audioInput : options.audioOutput) = value;
    return "";
}

std::string readCamera(const std::string&, const std::string& value,
                       ZelvoProgram::Options& options) {
    // The value is kept with its "file:" prefix, which chooseDevices relies on twice: it cuts the
    // prefix off for the file's path and compares the whole text with the camera's identifier.
    if (value != "pattern" && !hasPath(value, "file:")) {
        return "--camera takes pattern or file:PATH";
    }
    options.camera = value;
    return "";
}

// "--window-position X,Y": two whole numbers of desktop pixels, each at
// most five digits, either of them negative (a screen left of or above the
// first one).
std::string readWindowPosition(const std::string&, const std::string& value,
                               ZelvoProgram::Options& options) {
    const auto coordinate = [](std::string_view text) -> std::optional<int> {
        // The sign is taken off before the length and digit checks, so it doesn't count towards
        // the five digits. "-" alone leaves an empty text, and "--5" leaves "-5", whose sign isn't
        // a digit; both are refused.
        const bool negative = !text.empty() && text.front() == '-';
        text.remove_prefix(negative ? 1 : 0);
        if (text.empty() || text.size() > 5 ||
            text.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        const int n = std::stoi(std::string(text));
        return negative ? -n : n;
    };
    // Splitting at the first comma leaves any other in the second part, where the digit check
    // refuses it: "1,2,3" gives "1" and "2,3". "-1920,0" gives -1920 and 0.
    const size_t comma = value.find(',');
    const std::string_view text(value);
    const auto x = comma == std::string::npos ? std::nullopt : coordinate(text.substr(0, comma));
    const auto y = comma == std::string::npos ? std::nullopt : coordinate(text.substr(comma + 1));
    if (!x || !y) {
        return "--window-position takes X,Y";
    }
    options.windowPosition = std::pair(*x, *y);
    return "";
}

// An option of the command line: its word, what the usage shows of it (a
// row that shares the bracket of the row before shows nothing), and how
// its value is read: an empty text when it is taken, else the error.
struct OptionRow {
    // Compared whole with the argument, dashes included; there are no abbreviations and no
    // "--word=value" form.
    std::string_view word;
    std::string_view usage;
    // All readers share this signature so that parse can call any of them alike. The word is
    // passed on for those that serve two rows. A reader may leave the options half changed when it
    // returns an error, since they are then thrown away.
    std::string (*read)(const std::string& word, const std::string& value,
                        ZelvoProgram::Options& options);
};

// In the order of the usage.
constexpr OptionRow kOptions[] = {
    {"--network", "[--network HOST:PORT]", readNetwork},
    {"--sip-tls", "[--sip-tls PORT | --sip PORT]", readSip},
    {"--sip", "", readSip},
    {"--relay", "[--relay PORT]", readRelay},
    {"--certificate", "[--certificate FILE]", readCertificate},
    {"--scale", "[--scale 1|2]", readScale},
    {"--window-position", "[--window-position X,Y]", readWindowPosition},
    {"--orientation", "[--orientation portrait|landscape-left|landscape-right|upside-down]",
     readOrientation},
    {"--screenshots", "[--screenshots DIR]", readScreenshots},
    {"--audio-input", "[--audio-input DEVICE]", readAudioDevice},
    {"--audio-output", "[--audio-output DEVICE]", readAudioDevice},
    {"--camera", "[--camera pattern|file:PATH]", readCamera},
};

}  // namespace

// Built from the table that parse searches, so a new row shows up in both. The "--sip" row has an
// empty usage and is skipped, as the bracket of "--sip-tls" already shows it.
std::string ZelvoProgram::usage() {
    std::string text = "usage: zelvo";
    for (const OptionRow& row : kOptions) {
        if (!row.usage.empty()) {
            text.append(" ").append(row.usage);
        }
    }
    return text;
}

// `error` is written without a check, so it must not be null; it is left alone on success. No
// arguments at all is a valid command line and gives the default options.
std::optional<ZelvoProgram::Options> ZelvoProgram::parse(const std::vector<std::string>& arguments,
                                                         std::string* error) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Each option takes exactly one value, so a word in last place is wrong whatever it is.
        // This comes before the table is searched: an unknown "--x" in last place is told that it
        // needs a value.
        if (i + 1 >= arguments.size()) {
            *error =
                word.rfind("--", 0) == 0 ? word + " needs a value" : "unexpected \"" + word + "\"";
            return std::nullopt;
        }
        // Moves on to the value, and the loop's own step then moves to the next word. The argument
        // is taken as the value even if it starts with dashes, and the reader decides whether it
        // will do.
        const std::string& value = arguments[++i];
        const auto row = std::find_if(std::begin(kOptions), std::end(kOptions),
                                      [&](const OptionRow& r) { return r.word == word; });
        if (row == std::end(kOptions)) {
            *error = "unknown option " + word;
            return std::nullopt;
        }
        if (std::string why = row->read(word, value, options); !why.empty()) {
            *error = std::move(why);
            return std::nullopt;
        }
    }
    // Checked after the loop, so the order on the command line doesn't matter: "--sip 5060" may
    // stand before "--network". The ports are used only when launch points the SDK at a network,
    // so without one they would do nothing.
    if (options.sipPort != 0 && options.network.empty()) {
        *error = "--sip and --sip-tls need --network";
        return std::nullopt;
    }
    if (options.relayPort != 0 && options.network.empty()) {
        *error = "--relay needs --network";
        return std::nullopt;
    }
    return options;
}

// Made on the first call and kept, so the reference stays good until the program ends. These are
// the keys, not the new values: networkTable gives each the same HOST:PORT.
const std::vector<std::string>& ZelvoProgram::networkHostKeys() {
    static const std::vector<std::string> keys = {ZTokenAuth::defaultLoginServer(),
                                                  "rest.messenger.zelvo.com",
                                                  "displayimage.messenger.zelvo.com",
                                                  "img.msg.zelvo.com",
                                                  "content.messenger.zelvo.com",
                                                  "relay.msg.zelvo.com",
                                                  "calllog.voice.zelvo.com",
                                                  kZMediaVoiceWebHostKey,
                                                  kKLReachabilityHostKey,
                                                  kKLCredentialManagerAIMBuiltInHost};
    return keys;
}

// Each text is both the key and the source of the value, since networkTable passes it through
// atNetwork. The login server is here as a whole URL and in networkHostKeys as a bare host, as the
// two are separate keys.
const std::vector<std::string>& ZelvoProgram::networkPageKeys() {
    static const std::vector<std::string> keys = {
        kKLProblemReportDefaultAddress,
        kKLReportAbuseDefaultAddress,
        "https://" + ZTokenAuth::defaultLoginServer(),
        kKLAccountSettingsRegistrationPage,
        kKLLegalTermsOfServicePage,
        kKLLegalPrivacyPolicyPage,
        kKLLegalCopyrightPage,
    };
    return keys;
}

std::string ZelvoProgram::atNetwork(const std::string& url, const std::string& address) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    const auto rest = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, scheme + 3) + address +
           (rest == std::string::npos ? "" : url.substr(rest));
}

std::vector<std::pair<std::string, std::string>> ZelvoProgram::networkTable(
    const std::string& address) {
    std::vector<std::pair<std::string, std::string>> table;
    for (const auto& key : networkHostKeys()) {
        table.emplace_back(key, address);
    }
    // Has no slash at its end, so whatever is joined to it has to begin with one.
    const std::string base = "https://" + address;
    table.emplace_back(kKLConnectorIMZelvoAvatarAddress, base + "/v1/displayImage/avatar");
    // "localhost:8443" gives "localhost". The domain entries below take the host alone; a SIP port
    // goes to the SDK by way of networkSdkSettings.
    const std::string host = address.substr(0, address.rfind(':'));
    table.emplace_back(kZMediaVoiceServiceDomainKey, host);
    // The SIP domains of the two server environments (the SDK's SIP server).
    table.emplace_back("voice.zelvo.com", host);
    table.emplace_back("beta.voice.zelvo.com", host);
    table.emplace_back(kZMediaVoicemailURLKey, base + kZMediaVoicemailPath);
    table.emplace_back(kZMediaCallForwardingURLKey, base + kZMediaCallForwardingPath);
    for (const auto& page : networkPageKeys()) {
        table.emplace_back(page, atNetwork(page, address));
    }
    return table;
}

std::vector<std::pair<std::string, std::string>> ZelvoProgram::networkContentTable(
    const std::string& address) {
    // This key is also in networkHostKeys, so the content server is set in both tables.
    return {{"content.messenger.zelvo.com", address}};
}

std::vector<std::pair<std::string, std::string>> ZelvoProgram::networkSdkSettings(
    const Options& options) {
    // The port in `network` is dropped here, as the SDK gets its SIP and relay ports from options
    // of their own.
    const std::string host = options.network.substr(0, options.network.rfind(':'));
    std::vector<std::pair<std::string, std::string>> settings = {
        {"CsUserSipDomain", host}, {"CsUserSipDomainProxy", host}, {"CsTurnServer", host},
        {"CsStunServer", host},    {"CsBwServer", host},
    };
    // Nothing is set for a port of 0, transport included, so what the SDK uses by itself stays in
    // force.
    if (options.sipPort != 0) {
        settings.emplace_back("CsServerPortStr", std::to_string(options.sipPort));
        settings.emplace_back("SipSignalingTransport", options.sipOverTcp ? "TCP" : "TLS");
    }
    if (options.relayPort != 0) {
        settings.emplace_back("CsTurnPortStr", std::to_string(options.relayPort));
    }
    return settings;
}

// Launch calls this before it makes the delegate, so the settings are there before any of the
// application's own start-up runs.
void ZelvoProgram::pointSdkAtNetwork(const Options& options) {
    os::Dictionary defaults;
    for (const auto& [key, value] : networkSdkSettings(options)) {
        defaults.set(key, value);
    }
    os::UserDefaults::standard().registerDefaults(defaults);
}

namespace {

// The table's text: the installed table's entries that `network` does not
// replace (kept as they are), then those of `network`.
std::string mergedTable(const std::optional<std::string>& installed,
                        const std::vector<std::pair<std::string, std::string>>& network) {
    // Without an installed table, or with one that can't be parsed, the result holds the network's
    // entries alone.
    std::string table;
    if (installed) {
        if (auto entries = os::Bundle::parseStringTable(*installed)) {
            for (const auto& [key, value] : *entries) {
                // Leaving replaced keys out keeps a key from standing in the file twice with
                // different values. The lambda captures `key` by an initializer because C++17
                // doesn't let a structured binding be captured directly.
                const bool replaced =
                    std::any_of(network.begin(), network.end(),
                                [&key = key](const auto& n) { return n.first == key; });
                if (!replaced) {
                    table += quoted(key) + " = " + quoted(value) + ";\n";
                }
            }
        }
    }
    for (const auto& [key, value] : network) {
        table += quoted(key) + " = " + quoted(value) + ";\n";
    }
    return table;
}

}  // namespace

// Builds the bundle completely before switching to it, so a failure leaves the main bundle as it
// was. It is meant to run once per program: on a second call the main path would already be this
// folder, which the first step deletes.
bool ZelvoProgram::pointAtNetwork(const std::string& address, std::string* error) {
    namespace fs = std::filesystem;
    // A bundle of the program's own in the data root: every resource of
    // the installed bundle linked in, and a server table of the network.
    const fs::path original = os::Bundle::main().resourcePath();
    const fs::path bundle = fs::path(os::temporaryDirectory()) / "network-bundle";
    std::error_code ec;
    // Clears what an earlier run left. The removal deletes symbolic links without following them,
    // so the installed resources they point to stay. It has to come first, because
    // create_directories also returns false for a folder that is already there.
    fs::remove_all(bundle, ec);
    if (!fs::create_directories(bundle, ec)) {
        *error = "cannot make " + bundle.string() + ": " + ec.message();
        return false;
    }
    // The server table, and the content server's.
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> tables[] = {
        {kURLsTable, networkTable(address)}, {kContentTable, networkContentTable(address)}};
    std::map<std::string, std::string> installed;
    // Goes through the top level only; a folder inside the bundle is linked as a whole. The links
    // hold the entry's path as it is, so the resource path has to be absolute for them to resolve.
    for (const auto& entry : fs::directory_iterator(original, ec)) {
        const std::string name = entry.path().filename().string();
        if (std::any_of(std::begin(tables), std::end(tables),
                        [&](const auto& t) { return name == std::string(t.first) + ".strings"; })) {
            // The two tables are read and set aside, not linked, because the new bundle needs
            // merged files of its own under these names.
            installed[name] = os::readFile(entry.path().string()).value_or("");
            continue;
        }
        fs::create_symlink(entry.path(), bundle / entry.path().filename(), ec);
        if (ec) {
            *error = "cannot link " + entry.path().string() + ": " + ec.message();
            return false;
        }
    }
    for (const auto& [name, network] : tables) {
        const std::string file = std::string(name) + ".strings";
        const auto found = installed.find(file);
        // A table the installed bundle lacks is still written, with the network's entries alone,
        // so the new bundle has both files either way.
        const std::optional<std::string> text =
            found == installed.end() ? std::nullopt : std::optional(found->second);
        if (!os::writeFileAtomically((bundle / file).string(), mergedTable(text, network))) {
            *error = "cannot write the server table " + file;
            return false;
        }
    }
    // Remembered for quit() and the destructor. It is set last, so that a value here means that
    // the main path really was switched.
    installedBundle_ = original.string();
    os::Bundle::setMainResourcePath(bundle.string());
    return true;
}

// The steps that can fail come before the delegate is made, so after false there is no delegate
// and quit() does nothing. A bundle already switched is put back by the destructor.
bool ZelvoProgram::launch(const Options& options, std::string* error) {
    if (!options.certificate.empty()) {
        const auto pem = os::readFile(options.certificate);
        if (!pem) {
            *error = "cannot read " + options.certificate;
            return false;
        }
        os::URLConnection::setAdditionalTrustedCertificates(*pem, true);
    }
    if (!options.network.empty()) {
        // Before the delegate exists, so that its first look at a server address already finds the
        // network's tables.
        if (!pointAtNetwork(options.network, error)) {
            return false;
        }
        pointSdkAtNetwork(options);
    }
    if (!chooseDevices(options, error)) {
        return false;
    }
    delegate_ =
        std::make_shared<KLAppDelegate>(KLAppScreenFactories::standard(), KLAppCalling::standard());
    delegate_->install();
    auto& app = ui::Application::sharedApplication();
    // Links of the application's own scheme come from outside the program.
    std::weak_ptr<KLAppDelegate> weak = delegate_;
    // The handler holds the delegate weakly, because the application object outlives it. A strong
    // pointer would keep it alive after quit(), whereas this way a late link is answered with
    // false.
    app.setOpenURLHandler([weak](const std::string& url) {
        auto d = weak.lock();
        return d && d->handleOpenURL(url, KLURLOrigin::Outside);
    });
    // Only parses the link and needs no delegate, so it captures nothing.
    app.setCanOpenURLHandler(
        [](const std::string& url) { return KLZMSGURLHandler::parseURL(url).has_value(); });
    ui::ApplicationBackground::setSuspendHook(&KLApplication::applicationSuspend);
    // The dates shown follow the desktop's region format where its locale
    // service reports a change.
    os::Locale::startWatchingSystem();
    // The link handlers, the suspend hook and the locale watch are set up by now, so what the
    // delegate starts here can count on them.
    delegate_->didFinishLaunchingWithOptions();
    app.finishLaunching();
    // The phone as it is held; the interface follows where its screen allows.
    ui::Device::currentDevice().setOrientation(options.orientation);
    return true;
}

// Changes settings of the whole process, not of one object. On a camera not found they stay
// changed, so the caller should give up, as launch does.
bool ZelvoProgram::chooseDevices(const Options& options, std::string* error) {
    if (!options.audioInput.empty() || !options.audioOutput.empty()) {
        // The media control's own devices stand for whichever sound device
        // the SDK is given.
        rmc_audio::engine_devices::settings devices;
        // One direction chosen is enough to replace both, so the other falls to "null":
        // "--audio-input pulse" alone records from pulse and plays to nothing.
        devices.capture_name = options.audioInput.empty() ? "null" : options.audioInput;
        devices.rendering_name = options.audioOutput.empty() ? "null" : options.audioOutput;
        rmc_audio::engine_environment environment;
        environment.devices = std::make_shared<rmc_audio::engine_devices>(devices);
        rmc_audio::set_engine_environment(std::move(environment));
    }
    // Without a camera option the engine's settings and the camera count aren't touched.
    if (options.camera.empty()) {
        return true;
    }
    media::video::EngineSettings video = media::video::defaultEngineSettings();
    // Turns off the system's cameras and any files set before, so that the choice isn't mixed with
    // others. For "pattern" no file is added, and the search below has to find the engine's own
    // device.
    video.useV4l2 = false;
    video.videoFiles.clear();
    if (options.camera != "pattern") {
        // Cuts off the five characters of "file:", so "file:/tmp/a.y4m" gives "/tmp/a.y4m". The
        // readers have made sure that the prefix is there; options filled in by hand must keep to
        // that.
        video.videoFiles.push_back(options.camera.substr(5));
    }
    media::video::setDefaultEngineSettings(video);
    // Asked for after the new engine settings are in place, as the device list has to reflect them
    // for the chosen camera to be found.
    const std::shared_ptr<ZMediaController> controller = ZMediaController::sharedController();
    for (const ZMediaDevicePtr& camera : controller->videoDevices()) {
        if (camera->deviceUID() == options.camera) {
            controller->setDefaultVideoDevice(camera);
            // The chosen camera is the device's only one: video calls are offered.
            UIDeviceKLAdditions::setProgramCameraCount(1);
            return true;
        }
    }
    *error = "no camera " + options.camera;
    return false;
}

// Gives an empty list when there is no delegate, thus before launch or after quit(), or when the
// folder can't be made.
std::vector<std::string> ZelvoProgram::writeScreenshots(const std::string& folder, double scale) {
    std::vector<std::string> written;
    if (!delegate_ || !os::ensureDirectory(folder)) {
        return written;
    }
    auto& app = ui::Application::sharedApplication();
    // Each picture shows its screen once the screen's animations (and what
    // their completions start) have ended: they end at once meanwhile.
    auto& animator = ui::Animator::shared();
    // The mode belongs to the shared animator, so it is put back on both ways out below.
    const auto mode = animator.mode();
    animator.setMode(ui::Animator::Mode::Immediate);
    const auto write = [&](const std::string& name) {
        // Running the queued work can change the screen, and updating the screen can queue more
        // work. Three rounds let such follow-up work settle before the picture is taken.
        for (int pass = 0; pass < 3; ++pass) {
            os::RunLoop::main().runUntilIdle();
            app.updateNow();
        }
        const std::string path = os::joinPath(folder, name + ".png");
        // A picture that can't be drawn or written is left out of the result, and the others still
        // go on. A caller can tell by counting the paths.
        if (auto image = ui::renderScreenImage(scale); image && image->writePNG(path)) {
            written.push_back(path);
        }
    };
    auto* tabs = delegate_->tabBarController();
    // The tab bar has to be the window's root as well as exist; otherwise the screen in view is
    // taken as the sign-in screen and is the one picture written.
    if (!tabs || delegate_->window()->rootViewController() != tabs) {
        write("sign-in");
        animator.setMode(mode);
        return written;
    }
    // Each tab has to be selected to be drawn, so the user's selection is kept and set again after
    // the loop.
    const int selected = tabs->selectedIndex();
    for (size_t i = 0; i < kKLAppTabs.size(); ++i) {
        tabs->setSelectedIndex(static_cast<int>(i));
        std::string name = kKLAppTabs[i].title;
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        // The index in front keeps the files in tab order when sorted by name: a tab titled
        // "Friends" in second place would give "1-friends.png".
        write(std::to_string(i) + "-" + name);
    }
    tabs->setSelectedIndex(selected);
    animator.setMode(mode);
    return written;
}

// A second call does nothing, since the first one empties the delegate.
void ZelvoProgram::quit() {
    if (!delegate_) {
        return;
    }
    // Termination comes while the delegate is still installed, so that it can save its state. The
    // bundle is switched back last, so the saving still runs with the same resources as the
    // session did.
    ui::Application::sharedApplication().terminate();
    delegate_->uninstall();
    delegate_.reset();
    if (installedBundle_) {
        os::Bundle::setMainResourcePath(*installedBundle_);
        installedBundle_.reset();
    }
}

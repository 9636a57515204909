#pragma once
// The program a user runs, `zelvo`: the messenger on the phone's screen in
// a desktop window, its data in the data root ($ZELVO_HOME, else the
// user's XDG data folder).
//
//   zelvo [--network HOST:PORT] [--sip-tls PORT | --sip PORT] [--certificate FILE]
//         [--scale 1|2] [--window-position X,Y]
//         [--orientation portrait|landscape-left|landscape-right|upside-down]
//         [--screenshots DIR] [--audio-input DEVICE] [--audio-output DEVICE]
//         [--camera pattern|file:PATH]
//
// --network points every server of the messenger network at one address
// (the network stand-in, tools/network), and the calling SDK's SIP server,
// relay and voice hosts at its host; --sip-tls (or --sip, plain TCP) names
// the port of the network's SIP registrar, which the SDK's own ports take
// the place of otherwise; --certificate trusts that
// network's certificate authority besides the system's; --scale 2 draws
// the window at twice the size; --window-position puts the window's top
// left corner at that point of the desktop (where no window manager places
// windows, two programs would open one over the other); --orientation holds the phone turned from
// the start (the window host's F6 and F7 turn it later); --screenshots writes a picture of what
// each tab shows (or of the sign-in screen) as PNG files and ends.
// --audio-input and --audio-output choose the calls' microphone and
// loudspeaker among the voice engine's devices ("null", "pulse",
// "pulse:NAME", "file:PATH": a WAV file read, or written as it plays);
// --camera the calls' camera: the engine's moving test pattern, or a
// YUV4MPEG2 file. They become the SDK's default devices ("null" for a
// direction not chosen; without --camera the cameras found).
//
// This class does everything but the window: it reads the command line,
// points the bundle's server table at the network, makes and launches the
// application delegate, writes the screenshots and saves the state at
// the end. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Device.h"

class KLAppDelegate;

class ZelvoProgram {
  public:
    struct Options {
        // "HOST:PORT"; empty for the network's own servers.
        std::string network;
        // The port of the network's SIP registrar (0: the SDK's own), and
        // whether it speaks plain TCP rather than TLS.
        int sipPort = 0;
        bool sipOverTcp = false;
        // The TCP port of the network's media relay (0: the SDK's own).
        int relayPort = 0;
        std::string certificate;
        double scale = 1;
        // The window's top left corner on the desktop; none: the window
        // system's choice.
        std::optional<std::pair<int, int>> windowPosition;
        ui::DeviceOrientation orientation = ui::DeviceOrientation::Portrait;
        std::string screenshots;
        std::string audioInput;
        std::string audioOutput;
        std::string camera;
    };

    ZelvoProgram();
    ~ZelvoProgram();
    ZelvoProgram(const ZelvoProgram&) = delete;
    ZelvoProgram& operator=(const ZelvoProgram&) = delete;

    // None with `error` set for a command line that is wrong.
    static std::optional<Options> parse(const std::vector<std::string>& arguments,
                                        std::string* error);
    static std::string usage();
    // The server keys of the bundle's "URLs" table that --network replaces
    // with its HOST:PORT.
    static const std::vector<std::string>& networkHostKeys();
    // The built-in addresses of the "URLs" table that name a whole URL (the
    // problem and abuse reports, the sign-in, registration and legal pages):
    // --network keeps their scheme and road and puts its HOST:PORT in place
    // of their host, so nothing the program reaches leaves the network.
    static const std::vector<std::string>& networkPageKeys();
    // `url` with `address` in place of its host (and port); `url` itself
    // when it names no scheme.
    static std::string atNetwork(const std::string& url, const std::string& address);
    // Every entry of the "URLs" table that --network sets for the address
    // HOST:PORT: the hosts and pages above, and the URLs and the domain of the
    // services that are named so (the avatars, the voice web services, the
    // SIP domains).
    static std::vector<std::pair<std::string, std::string>> networkTable(
        const std::string& address);
    // The entries of the "URLS" table that --network sets: the content server.
    static std::vector<std::pair<std::string, std::string>> networkContentTable(
        const std::string& address);
    // The calling SDK's settings for the network: its SIP server, relay,
    // STUN and bandwidth hosts at the network's host, the registrar's port
    // and road when given. Registered as defaults, never stored.
    static std::vector<std::pair<std::string, std::string>> networkSdkSettings(
        const Options& options);

    // Makes the devices of the options the SDK's defaults (launch does it
    // first); false with `error` when the camera chosen is not found.
    [[nodiscard]] static bool chooseDevices(const Options& options, std::string* error);
    // Points the bundle at the network and launches; false with `error`
    // when the network's bundle or the certificate cannot be prepared.
    [[nodiscard]] bool launch(const Options& options, std::string* error);
    // Writes "<index>-<tab>.png" for each tab, or "sign-in.png", into
    // `folder`, at `scale`; the paths written.
    std::vector<std::string> writeScreenshots(const std::string& folder, double scale);
    // Termination: the delegate saves the state; the delegate is let go
    // and the installed bundle is the main one again.
    void quit();

    KLAppDelegate* delegate() const { return delegate_.get(); }

  private:
    [[nodiscard]] bool pointAtNetwork(const std::string& address, std::string* error);
    static void pointSdkAtNetwork(const Options& options);

    std::shared_ptr<KLAppDelegate> delegate_;
    // The bundle before the network's took its place; restored at the end.
    std::optional<std::string> installedBundle_;
};

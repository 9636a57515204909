#pragma once
// The one router of the application's own URLs, "zmsgr:<command>?<arguments>"
// and "xx-zmsgr:<command>?<arguments>" (scheme with case, command without):
// other programs, links, push notifications and the application itself
// open conversations and fill the status entry through it.
//
// Arguments are items separated by "&": "key=value" sets the key (value
// decoded: "+" is a blank, then percent escapes), an item without "="
// is the bare argument ("defaultRaw" as written, "default" decoded). They
// are decoded once, here, and checked before a command runs: IDs are IDs
// (no blanks at their ends, no control characters, none of the URL's own
// delimiters, bounded), networks are known networks, texts are bounded
// and free of control characters other than line ends. A URL whose
// arguments fail is refused (answer false) and nothing runs.
//
// Where a command comes from matters: a URL from outside the program (a
// link in a message or a status, another program) that opens a
// conversation with a text asks the user first (KLZMSGURLHandlerScreens::
// confirm); only when the user agrees does it run, as if the application
// had opened it. URLs the application builds itself run at once.
//
// Commands of the messenger network (or MSN) that arrive before the sign-in
// has completed run at once and are kept; when the sign-in succeeds for
// the user that was signing in when they arrived, they run again in order;
// a sign-in of another user, or the end of the session, drops them.
//
// Main thread only. One shared instance (dispose() lets it go); the
// screens it drives are given by the application (not owned).

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/NotificationCenter.h"

// Who opened a URL.
enum class KLURLOrigin {
    // Built by the application itself (a tapped push notification, the screen to reopen).
    Application,
    // Another program, a link in a message or a status.
    Outside,
};

// What the router asks of the screens; every call has a default for a
// program without them (nothing shown; a question is answered "no").
class KLZMSGURLHandlerScreens {
  public:
    virtual ~KLZMSGURLHandlerScreens() = default;
    // Puts the text into the input bar of the conversation shown now, unsent.
    virtual void setConversationText(const std::string& text) {}
    // The tab bar's selected index (0 contacts, 1 chats, 2 calls, 3 settings).
    virtual int selectedTabIndex() { return 0; }
    virtual void selectTab(int index) {}
    // Shows the text in the availability bar's status entry for the user to confirm.
    virtual void setStatusMessageText(const std::string& text) {}
    // Asks the user; `answer` gets true only when the user agreed.
    virtual void confirm(const std::string& title, const std::string& message,
                         std::function<void(bool agreed)> answer) {
        answer(false);
    }
};

// A URL taken apart: the command in lower case and its decoded arguments.
struct KLZMSGURLCommand {
    std::string command;
    std::map<std::string, std::string> arguments;
    // The bare argument as written ("defaultRaw") and decoded ("default").
    std::optional<std::string> defaultRaw;
    std::optional<std::string> defaultValue;

    // The argument's value; empty when missing.
    std::string argument(const std::string& key) const;
};

class KLZMSGURLHandler {
  public:
    struct Settings {
        // The mail domains whose addresses are IDs of the messenger network
        // (the maker's own mail service, then its partners); any other
        // domain makes an MSN ID.
        std::vector<std::string> zelvoMailDomains = {
            "zelvo.com",   "zelvomail.com", "mail.zelvo.com", "zelvo.co.uk",  "zelvo.fr",
            "zelvo.de",    "zelvo.it",      "zelvo.es",       "zelvo.ca",     "zelvo.com.au",
            "zelvo.co.jp", "zelvo.com.br",  "zelvo.co.in",    "zelvo.com.mx", "zelvo.se",
            "zelvo.dk",    "zelvo.no",      "zelvo.co.nz",    "zelvo.ie"};
        // The longest ID and text (bytes) a command takes.
        static constexpr size_t kDefaultMaximumIDLength = 128;
        static constexpr size_t kDefaultMaximumTextLength = 4096;
        // The most URLs kept for replay; later ones are not kept.
        static constexpr size_t kDefaultMaximumPendingURLs = 32;
        size_t maximumIDLength = kDefaultMaximumIDLength;
        size_t maximumTextLength = kDefaultMaximumTextLength;
        size_t maximumPendingURLs = kDefaultMaximumPendingURLs;
    };

    static std::shared_ptr<KLZMSGURLHandler> sharedHandler();
    static void dispose();

    KLZMSGURLHandler();
    explicit KLZMSGURLHandler(Settings settings);
    ~KLZMSGURLHandler();
    KLZMSGURLHandler(const KLZMSGURLHandler&) = delete;
    KLZMSGURLHandler& operator=(const KLZMSGURLHandler&) = delete;

    const Settings& settings() const { return settings_; }
    void setScreens(std::weak_ptr<KLZMSGURLHandlerScreens> screens) {
        screens_ = std::move(screens);
    }

    // True when the URL has the application's scheme and form and its
    // arguments pass their checks, whatever the command word; the command
    // runs (or its question is asked) before it returns.
    bool handleURL(const std::string& url, KLURLOrigin origin = KLURLOrigin::Outside);

    // The URL taken apart; none when it is not one of the application's.
    static std::optional<KLZMSGURLCommand> parseURL(const std::string& url);
    // The network of a command: "n", else guessed from the bare argument.
    std::string networkForCommand(const KLZMSGURLCommand& command) const;
    // "xx-zmsgr:sendim?<ID>&m=<text>" (no "&m=" for an empty text), both
    // escaped so that neither can add arguments.
    static std::string sendIMURL(const std::string& userID, const std::string& text = "");

    // The URLs kept for replay by network, and the user they were kept for.
    const std::map<std::string, std::vector<std::string>>& pendingURLs() const {
        return pendingURLs_;
    }
    const std::optional<std::string>& pendingURLsOwner() const { return pendingURLsOwner_; }

    // Notification handlers.
    void authenticationSuccessZelvo();
    void connectorIMZelvoDisconnected();

  private:
    enum class Effect { Conversation, Status, Nothing };
    struct CommandEntry;
    static const CommandEntry& entryFor(const std::string& command);

    // Checks the arguments the command reads; false refuses the URL.
    bool argumentsPass(const CommandEntry& entry, const KLZMSGURLCommand& command,
                       const std::string& network) const;
    // Steps after the checks: keep for replay, then carry out.
    void run(const std::string& url, const KLZMSGURLCommand& command, const std::string& network);
    void openConversation(const KLZMSGURLCommand& command, const std::string& network);
    void showStatus(const KLZMSGURLCommand& command);
    std::string confirmationMessage(const KLZMSGURLCommand& command) const;
    std::shared_ptr<KLZMSGURLHandlerScreens> screens() const { return screens_.lock(); }

    Settings settings_;
    std::weak_ptr<KLZMSGURLHandlerScreens> screens_;
    std::map<std::string, std::vector<std::string>> pendingURLs_;
    std::optional<std::string> pendingURLsOwner_;
    std::vector<os::ObserverToken> tokens_;
    // Answers to questions that come after this handler is gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

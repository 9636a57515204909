#pragma once
// The stand-in of the messenger network's web services, as routes of an
// HTTPS server: the token login ("/config/pwtoken_get", "/config/
// pwtoken_login"; an unknown ID and a wrong password get the same answer,
// 1212, in the same time, and repeated failures of one ID or one address
// are slowed: a try within its wait is answered 1213 unchecked), the web API under "/v1" (session,
// presence, preferences, push alerts, notifications, contacts, groups, buddy requests, the ignore
// list, messages, file-transfer signalling, abuse reports, display images), the application's
// abuse-report form
// ("/app/abuse/1.0/report", WebServiceAbuseForm.cpp), the file relay ("/relay" upload, "/"
// download), the problem-report upload ("/upload") and the partner-credential API
// ("/api/1.0", PartnerCredentialRoutes.h). State lives in a
// WebServiceStore.
//
// A request whose path, query, form or content type holds text that is not
// UTF-8, or whose JSON body cannot be read or nests deeper than
// jsonNestingLimit, is refused (400, -1005 for the web API) before anything
// else. Every request is checked as the network checks it, and a failed check
// is answered 400 with the network's error body {"error": {"code": <n>}}:
// no or unknown cookies 4, a session that is not open (or another user's)
// 28, a wrong crumb -1002; bad arguments -1005, an unknown user 3, and the
// codes of the operations' own failures (group exists 8, invalid group 32,
// user is buddy 12, ignore list full 10, ...). A change that would leave
// the caller's own record (buddy list, address books, preferences, ...)
// past userDataLimit is refused whole (413, -1005). Problem reports, which
// anyone may send, are taken at most reportsPerAddressHourly an hour from
// one address and reportsHourly from all (more are answered 503 before
// their body is read).
//
// Threads: the server's threads; every change goes through the store's lock.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <vector>

#include "platform/os/Clock.h"
#include "tools/network/common/NetworkLog.h"
#include "tools/network/web/WebLoginThrottle.h"
#include "tools/network/web/WebServer.h"
#include "tools/network/web/WebServiceStore.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace network {

struct WebServiceSettings {
    // The client identifier the token service expects as "src".
    std::string clientIdentifier = "qbtrnk";
    WebLoginThrottleSettings loginThrottle;
    // The cookies' lifetime the token login names, in seconds.
    long cookieLifetime = 1209600;
    // The largest relayed file, display image and problem report, in bytes.
    int64_t relayFileLimit = 52428800;
    int64_t displayImageLimit = 1 << 20;
    int64_t reportLimit = 1 << 20;
    // The largest body of a web API request (JSON or a form), in bytes.
    int64_t requestLimit = 256 * 1024;
    // The longest message text, in bytes.
    size_t messageLimit = 64 * 1024;
    // The deepest nesting of a JSON body.
    size_t jsonNestingLimit = 32;
    // The most notifications kept for one user (the oldest go first).
    size_t notificationLimit = 1000;
    size_t maxBuddies = 500;
    size_t maxGroups = 100;
    size_t maxIgnored = 100;
    // The most one user's own record may take, in bytes (as JSON).
    size_t userDataLimit = 1 << 20;
    size_t reportsPerAddressHourly = 5;
    size_t reportsHourly = 100;
};

class WebServiceRoutes {
  public:
    WebServiceRoutes(WebServiceStore& store, NetworkLog* log, WebServiceSettings settings = {});

    // Every route. Each is admitted on its head alone: its texts must be
    // UTF-8 and, when it checks its caller, the session's cookies must be
    // a user's, before any of the body is read; each takes a body of at most
    // its own size (requestLimit for the web API, the limits below for
    // images, reports and relayed files; uploads go to a file).
    std::vector<WebRoute> routes();
    // Adds every route to the stand-in's server.
    void mount(WebServer& server);
    // Adds every route to a cpp-httplib server (tests: it reads each body
    // before the route sees the request) and sets its upload limit; with a
    // log, also the server's logger.
    void mount(httplib::Server& server);
    // Sees every request that reaches a route of a cpp-httplib server, with
    // its body, before the route does; a true answer means it has answered
    // the request itself. Set before mount().
    using Hook = std::function<bool(const httplib::Request&, httplib::Response&)>;
    void setHook(Hook hook) { hook_ = std::move(hook); }

    struct Credentials {
        std::string userID;
        std::string token;
        std::string z;
        std::string t;
        std::string crumb;
        // The expiry line's seconds; none writes no expiry line.
        std::optional<long> expiration;
    };
    // Adds a user with new credentials, or gives an existing user the
    // password (keeping the credentials). The ID is normalised.
    Credentials addUser(const std::string& userID, const std::string& password);
    std::optional<Credentials> credentials(const std::string& userID) const;
    // Changes what a token login answers for the user (crumb, expiry).
    void setCredentials(const Credentials& credentials);

    struct Session {
        std::string sessionId;
        std::string userID;
        std::string crumb;
    };
    // A session of the user, as a login opens it.
    Session openSession(const std::string& userID);
    std::optional<Session> session(const std::string& sessionId) const;
    void closeSession(const std::string& sessionId);
    // The crumb of the user's open session when `z` and `t` are the user's
    // cookies; nothing otherwise (the SIP registrar's login check).
    std::optional<std::string> sessionCrumb(const std::string& userID, const std::string& z,
                                            const std::string& t) const;

    // A relay token for one file from `sender` to `receiver`, as the
    // "send" of the file-transfer signalling makes it (without notifying
    // anyone); nothing when the state cannot be written.
    std::optional<std::string> offerRelay(const std::string& sender, const std::string& receiver,
                                          const std::string& sessionId, const std::string& fileName,
                                          const std::string& host);

    // The pictures the image server sends for an identity without one of
    // its own: the placeholder avatar of a size word, and the blank picture
    // (a display or custom image that is not there).
    static std::string placeholderPicture(const std::string& size);
    static std::string blankPicture();

    // The checks before a web API request is answered.
    enum class Check { None, Cookies, Crumb, Session };
    struct Caller {
        std::string userID;
        std::string sessionId;
    };
    // The network's error code when the request fails the check, or none
    // with `caller` filled in.
    std::optional<int> check(const httplib::Request& request, Check check, Caller* caller) const;

  private:
    using Json = WebServiceStore::Json;
    struct Call;
    using Handler = void (WebServiceRoutes::*)(Call&);
    using RawHandler = void (WebServiceRoutes::*)(const httplib::Request&, httplib::Response&);
    using UploadCheck = bool (WebServiceRoutes::*)(const httplib::Request&,
                                                   httplib::Response&) const;
    using UploadHandler = void (WebServiceRoutes::*)(const httplib::Request&,
                                                     const std::string& file, httplib::Response&);
    WebRoute apiRoute(const char* method, const std::string& pattern, Check check, Handler handler,
                      int64_t bodyLimit);
    WebRoute rawRoute(const char* method, const std::string& pattern, RawHandler handler);
    // A POST whose body goes to a file of the store's; `check` (when set)
    // refuses before the body.
    WebRoute uploadRoute(const std::string& pattern, int64_t bodyLimit, UploadCheck check,
                         UploadHandler handler);

    // Token login.
    void tokenGet(const httplib::Request& req, httplib::Response& res);
    void tokenLogin(const httplib::Request& req, httplib::Response& res);
    // Session, presence, preferences, push alerts, notifications.
    void sessionGet(Call& call);
    void login(Call& call);
    void logout(Call& call);
    void keepAlive(Call& call);
    void presenceSet(Call& call);
    void presenceGet(Call& call);
    void subscribe(Call& call);
    void pushRegister(Call& call);
    void preferencesSet(Call& call);
    void preferencesGet(Call& call);
    void summaries(Call& call);
    void notifications(Call& call);
    // Contacts, groups, buddy requests, the ignore list.
    void contactsGet(Call& call);
    void contactGet(Call& call);
    void contactSet(Call& call);
    void contactDelete(Call& call);
    void buddyAdd(Call& call);
    void buddyRemove(Call& call);
    void groupsGet(Call& call);
    void groupGet(Call& call);
    void groupCreate(Call& call);
    void groupDelete(Call& call);
    void groupRename(Call& call);
    void requestAccept(Call& call);
    void requestDeny(Call& call);
    void ignoreListGet(Call& call);
    void ignoreAdd(Call& call);
    void ignoreDelete(Call& call);
    // Messages, file transfers, reports, display images.
    void message(Call& call);
    void fileTransfer(Call& call);
    void abuseReport(Call& call);
    void abuseForm(Call& call);
    void imageGet(Call& call);
    void imageUpload(Call& call);
    bool admitRelayUpload(const httplib::Request& req, httplib::Response& res) const;
    // Counts a problem report against its address's and everyone's hour.
    bool admitProblemReport(const httplib::Request& req, httplib::Response& res) const;
    void relayUpload(const httplib::Request& req, const std::string& file, httplib::Response& res);
    void relayDownload(const httplib::Request& req, httplib::Response& res);
    // Answers 200 with a kept file, read from disk piece by piece as the
    // client takes it; false when there is no such file.
    bool answerWithFile(const std::string& name, const std::string& type,
                        httplib::Response& res) const;
    void problemReport(const httplib::Request& req, const std::string& file,
                       httplib::Response& res);

    // Records a relay token in the state.
    static std::string relayToken(WebServiceStore::Change& state, const std::string& sender,
                                  const std::string& receiver, const std::string& sessionId,
                                  const std::string& fileName, const std::string& host);
    // Writes a change; a store that cannot write answers "general failure".
    bool change(Call& call, const std::function<bool(WebServiceStore::Change&)>& f);
    // The network's time of a message taken now: {"timeStamp": seconds,
    // "timeStampMs": milliseconds} since 1970, the milliseconds later than
    // those of every message taken before (so that both sides of a
    // conversation order it alike). Called inside a change only.
    Json stampMessage();

    WebServiceStore& store_;
    NetworkLog* log_;
    WebServiceSettings settings_;
    WebLoginThrottle throttle_;
    Hook hook_;
    // The times of the problem reports taken in the last hour, per address
    // and in all.
    mutable std::mutex reportsLock_;
    mutable std::map<std::string, std::deque<os::MonoTime>> reportsOf_;
    mutable std::deque<os::MonoTime> reports_;
    // The milliseconds of the last message taken; read and written inside
    // a change of the store only (under its lock).
    uint64_t lastMessageMs_ = 0;
};

}  // namespace network

#pragma once
// The voice services of the network stand-in, as routes of the web
// services' HTTPS server. Every route but the features feed needs the
// session cookies Z and T of a user ("Cookie"), checked as the web API
// checks them; bodies are bounded (kBodyLimit) and read as what they claim
// to be, never trusted further.
//
// - Features feed, GET "/zcontent/": <content><feed name="feature">
//   <feature><pstn enabled="1|0"/></feature></feed></content>, telephone
//   calling as the store says.
// - Call log, POST "/ws/archiveretrieval/v1/jsonrpc?wssid=<id>": JSON-RPC
//   {"id", "method", "params": [{...}]} with "ListMessages" (the newest
//   "listMsgNum" lines, 1 to 100) and "SearchMessages" ("search" with
//   "startDate" and "endDate", seconds since 1970). A wssid that is not
//   the user's current one is answered with the error
//   "Client.ClientRedirect.SessionIdReissue" whose "detail"."url" carries
//   the current one (made when the user has none); the body is read within
//   the nesting bound of JSON from outside (os::parseJSON); a result is {"message": [{"msgId",
//   "record": ["4^$<caller>
//   ^$5^$<callee>^$15^$<time>^$16002^$<duration>^$16003^$<event>^$16004^$
//   <kind>[^$16005^$AV]"]}]}. Bad cookies are answered 401, a request that
//   cannot be read 400, each with a JSON-RPC error.
// - Voicemail, GET and POST "/go/voicelogs/api/xml": <response result="0">
//   <crumb/><vmdest><email selected="true|false">address</email>...
//   </vmdest></response>. A POST (crumb, em, pl) chooses an address:
//   result -1 a language not known, -2 an address not offered, -3 a crumb
//   not given to the user, -4 bad cookies.
// - Call forwarding, "/callforward/": GET "api.php" (<cfwd status="1|0">
//   <destination>number</destination></cfwd>), GET "justcrumb.php",
//   POST "api.php?_method=set" (crumb, dest) and "api.php?_method=off"
//   (crumb): result -1 bad cookies, -2 a crumb not given to the user, -3 an
//   account that is not active, -4 no balance, -5 a number that is not
//   "+" and 8 to 15 digits, -6 one of the user's own numbers, -7 another
//   method, -8 a change that cannot be written, -9 a number whose calls
//   would come back to the user (its owner forwards to the user, or to one
//   who does, and so on), with an <error> that says so.
// Every reply carries a new crumb; a crumb serves for one change.
//
// Threads: the web server's workers, several at once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/network/common/NetworkLog.h"
#include "tools/network/web/WebServer.h"
#include "tools/network/web/WebServiceRoutes.h"

namespace network {

class VoiceStore;

class VoiceRoutes {
  public:
    static constexpr size_t kBodyLimit = 16 * 1024;

    VoiceRoutes(VoiceStore& store, WebServiceRoutes& web, NetworkLog* log);

    std::vector<WebRoute> routes();
    // Forgets every call-log session id: the next request of each user is
    // answered with a reissue.
    void forgetSessionIds();
    // The account information of the user's billing NOTIFY.
    std::string accountInformation(const std::string& user) const;

  private:
    using Handler = void (VoiceRoutes::*)(const httplib::Request&, const std::string& user,
                                          httplib::Response&);
    // A route whose caller must bring the cookies of a user (else
    // `refusal` answers it).
    WebRoute route(const char* method, const std::string& pattern, Handler handler,
                   void (*refusal)(httplib::Response&));
    void features(const httplib::Request& req, httplib::Response& res);
    void callLog(const httplib::Request& req, const std::string& user, httplib::Response& res);
    void voicemailGet(const httplib::Request& req, const std::string& user, httplib::Response& res);
    void voicemailSet(const httplib::Request& req, const std::string& user, httplib::Response& res);
    void forwardingGet(const httplib::Request& req, const std::string& user,
                       httplib::Response& res);
    void crumbGet(const httplib::Request& req, const std::string& user, httplib::Response& res);
    void forwardingSet(const httplib::Request& req, const std::string& user,
                       httplib::Response& res);

    std::string newCrumb(const std::string& user);
    // Whether the crumb was given to the user; it serves once.
    bool takeCrumb(const std::string& user, const std::string& crumb);
    bool isSessionId(const std::string& user, const std::string& wssid);
    // The user's current call-log session id, made when there is none.
    std::string sessionIdOf(const std::string& user);
    void note(const std::string& text) const;

    VoiceStore& store_;
    WebServiceRoutes& web_;
    NetworkLog* log_;
    std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> crumbs_;
    std::map<std::string, std::string> sessionIds_;  // by user
};

}  // namespace network

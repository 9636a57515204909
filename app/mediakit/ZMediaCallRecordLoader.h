#pragma once
// The call history from the voice service's call-log server, a JSON-RPC
// service over HTTPS: "ListMessages" for the newest records and
// "SearchMessages" for those since a date, with the messenger session's
// cookies and the service's session id ("wssid"), which the server may
// reissue: a reply with the error "Client.ClientRedirect.SessionIdReissue"
// names a new id in its detail's URL, and the request is sent again with
// it, at most kMaxReissues times in a row; the id then stays for the
// loader's later requests.
//
// Failure policy: a reply that is no JSON, or whose "result" is not of
// the expected form, a server error, or too many reissues is reported to
// the delegate with the reply's HTTP status as the code and the server's
// message as the failure reason; a transport failure with code 0 and the
// transport's error underneath. The delegate's records are replaced only
// by a good reply. The log gets sizes and status codes, never the body,
// the cookies or the session id.
//
// Main thread: the connections report on the main loop.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/mediakit/ZMediaCallRecord.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "platform/os/Error.h"

namespace os {
class URLConnection;
}

class ZMediaCallRecordLoaderDelegate {
  public:
    virtual ~ZMediaCallRecordLoaderDelegate() = default;
    virtual void recordLoaderWillBeginUpdatingCallRecords(const std::string& method) = 0;
    virtual void recordLoaderDidUpdateCallRecords(const std::vector<ZMediaCallRecord>& records) = 0;
    virtual void recordLoaderDidFailUpdatingCallRecords(const os::Error& error) = 0;
};

class ZMediaCallRecordLoader {
  public:
    static constexpr int kMaxReissues = 2;

    // The delegate is not owned and must outlive the loader's loads.
    ZMediaCallRecordLoader(ZMediaVoiceCredentialSource credentials,
                           ZMediaCallRecordLoaderDelegate* delegate);
    ~ZMediaCallRecordLoader();
    ZMediaCallRecordLoader(const ZMediaCallRecordLoader&) = delete;
    ZMediaCallRecordLoader& operator=(const ZMediaCallRecordLoader&) = delete;

    void loadCallRecordsWithLimit(int limit);
    // From `since` (seconds since 1970) until now.
    void loadCallRecordSinceDate(double since);
    void requestCallRecordsWithBody(const nlohmann::json& body);

    // The call-log host: the user default "CallLogServer", else the built-in one.
    static std::string callLogHost();
    bool isLoading() const { return connection_ != nullptr; }

    // What a reply body says: the records of a good reply, else the new
    // session id of a reissue, else the failure's message.
    struct Reply {
        std::optional<std::vector<ZMediaCallRecord>> records;
        std::optional<std::string> reissuedSessionId;
        std::string failure;
    };
    static Reply readReply(const std::string& body);

  private:
    class Delegate;
    void send();
    void finished(const std::string& body, int status);
    void failed(const os::Error& error);
    void fail(int status, const std::string& message);
    // The session id a reissue error names, if it is one.
    static std::optional<std::string> reissuedSessionId(const nlohmann::json& error);

    ZMediaVoiceCredentialSource credentials_;
    ZMediaCallRecordLoaderDelegate* delegate_;
    nlohmann::json currentBody_;
    std::string wssid_;
    int reissues_ = 0;
    std::shared_ptr<os::URLConnection> connection_;
    std::shared_ptr<Delegate> connectionDelegate_;
};

#pragma once
// The client of the messenger network's web API: REST requests with JSON
// bodies under "/v1" on the messenger server, authenticated by the session
// cookies "Z" and "T" and, once known, the crumb ("c") and session id ("sid").
//
// The owner calls the request operations on the main thread; each queues a
// work item on the client's queue (several run at once). A work item builds
// its request, performs it synchronously (resent at once on a 5xx reply
// when sending it again cannot have a second effect), turns failures into
// errors of ZMServiceErrorDomain and hands its result to the delegate on the
// main thread, waiting until the delegate has returned. Work items keep the
// client alive until they end; the client is always released on the main
// thread. Make clients with std::make_shared.
//
// The client's fields (the session's among them) are one record read and
// written whole under one lock, from any thread. Requests go over HTTPS
// with certificate checks: they carry the session's cookies and crumb. So
// each request follows no redirect to another origin (that is an error),
// ends within the client's time-out, and accepts a reply of at most
// kZMServiceMaximumReplyLength bytes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/webservices/ZMServiceDelegate.h"
#include "app/webservices/ZMSessionLogger.h"
#include "platform/os/Error.h"
#include "platform/os/Guarded.h"
#include "platform/os/OperationQueue.h"
#include "platform/os/URLRequest.h"
#include "platform/os/Value.h"

class ZMIdentity;
class ZMMessage;
class ZMPresence;

inline constexpr const char* ZMServiceErrorDomain = "ZMServiceErrorDomain";
// The domain of a JSON reader's failure (the code is the reader's own, or
// kZMServiceJSONReaderNestingError for a reply nested past os::kJSONNestingLimit).
inline constexpr const char* ZMServiceJSONReaderErrorDomain = "ZMServiceJSONReaderErrorDomain";
inline constexpr int kZMServiceJSONReaderNestingError = 1;

// The longest reply body a request of the client accepts.
inline constexpr int64_t kZMServiceMaximumReplyLength = 4 << 20;

// The client's own error codes (the server's are above 0 and -1000 to -1006).
enum : int {
    kZMServiceErrorUnexpectedObjectType = -1,
    kZMServiceErrorObjectNotFound = -2,
    kZMServiceErrorHTTPFailure = -3,
};

// Client capabilities, by their wire texts (the key "clientCapability").
enum : uint32_t {
    kZMClientCapabilityRichText = 0x1,
    kZMClientCapabilitySmiley = 0x2,
    kZMClientCapabilityJolt = 0x4,
    kZMClientCapabilityContactsDisplayImage = 0x8,  // sent only
    kZMClientCapabilityInterop = 0x20,
    kZMClientCapabilityFileXfer = 0x8000,
    kZMClientCapabilityVoice = 0x10000,
    kZMClientCapabilityVideo = 0x400000,
    kZMClientCapabilityVideoDevice = 0x1000000,
};

// Contact-information flags: the optional parts of contact records.
enum : uint32_t {
    kZMContactInfoFlagContacts = 0x1,  // group requests only
    kZMContactInfoFlagGroups = 0x2,
    kZMContactInfoFlagAddressBook = 0x4,
    kZMContactInfoFlagPresence = 0x8,
    kZMContactInfoFlagClientCapabilities = 0x10,
};

// Keys of contact-information dictionaries and results.
inline constexpr const char* ZMServiceContactsKey = "ZMServiceContactsKey";
inline constexpr const char* ZMServiceIdentityKey = "ZMServiceIdentityKey";
inline constexpr const char* ZMServiceAuthorizedKey = "ZMServiceAuthorizedKey";
inline constexpr const char* ZMServicePresenceKey = "ZMServicePresenceKey";
inline constexpr const char* ZMServiceCapabilitiesKey = "ZMServiceCapabilitiesKey";
inline constexpr const char* ZMServiceAddressBookIdKey = "ZMServiceAddressBookIdKey";
inline constexpr const char* ZMServiceFirstNameKey = "ZMServiceFirstNameKey";
inline constexpr const char* ZMServiceLastNameKey = "ZMServiceLastNameKey";
inline constexpr const char* ZMServiceNickNameKey = "ZMServiceNickNameKey";
inline constexpr const char* ZMServiceMobilePhoneKey = "ZMServiceMobilePhoneKey";
inline constexpr const char* ZMServiceHomePhoneKey = "ZMServiceHomePhoneKey";
inline constexpr const char* ZMServiceWorkPhoneKey = "ZMServiceWorkPhoneKey";
inline constexpr const char* ZMServiceEmailKey = "ZMServiceEmailKey";
inline constexpr const char* ZMServiceGroupsKey = "ZMServiceGroupsKey";
inline constexpr const char* ZMServiceLastModifiedKey = "ZMServiceLastModifiedKey";
inline constexpr const char* ZMServiceGroupNameKey = "ZMServiceGroupNameKey";
inline constexpr const char* ZMServiceProfileLoginIdsKey = "ZMServiceProfileLoginIdsKey";
inline constexpr const char* ZMServicePrimaryLoginIdKey = "ZMServicePrimaryLoginIdKey";

// Keys of the preferences dictionaries.
inline constexpr const char* ZMServiceDisplayImagePreferenceKey = "preferenceDisplayImage";
inline constexpr const char* ZMServiceFilterIMNonBuddiesPreferenceKey = "filterIMNonBuddies";
// Keys of a file of a file transfer.
inline constexpr const char* ZMServiceFileInfoNameKey = "fileName";
inline constexpr const char* ZMServiceFileInfoSizeKey = "fileSize";

// File-transfer signalling codes.
enum : int {
    kZMFileTransferInvite = 0,
    kZMFileTransferAccept = 1,
    kZMFileTransferDecline = 2,
    kZMFileTransferSend = 3,
    kZMFileTransferReceive = 4,
    kZMFileTransferCancel = 5,
};

// A server code the client also gives itself, for an operation whose
// arguments name no resource (an identity without a uid, an empty group
// name): nothing is sent.
inline constexpr int kZMServiceErrorInvalidArguments = -1005;

// How many unreadable replies in a row the poll takes for one sequence
// before it skips that sequence.
inline constexpr uint32_t kZMServiceUnreadablePollRetries = 3;

// Keys of the session record.
inline constexpr const char* kZMServiceSessionServerKey = "srv";
inline constexpr const char* kZMServiceSessionIdKey = "sid";
inline constexpr const char* kZMServiceSessionSequenceKey = "seq";
inline constexpr const char* kZMServiceSessionCrumbKey = "crumb";

class ZMService : public std::enable_shared_from_this<ZMService> {
  public:
    // initWithCookies: the queue, the cookies, a 30 s time-out, the
    // built-in default server, 3 sends at most, the device identifier and
    // the session log's handle; writes the client line to the session log.
    explicit ZMService(const os::Dictionary& cookies);
    ~ZMService();
    ZMService(const ZMService&) = delete;
    ZMService& operator=(const ZMService&) = delete;

    // The built-in default server: "URLs" table entry of the built-in host.
    static std::string defaultServer();

    // Not retained; called on the main thread.
    ZMServiceDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(ZMServiceDelegate* delegate) { delegate_.store(delegate); }
    os::OperationQueue& queue() { return *queue_; }

    os::Dictionary cookies() const { return fields_.get(&Fields::cookies); }
    // Also rebuilds cookiesString().
    void setCookies(const os::Dictionary& cookies);
    // "Z=<z>; T=<t>"
    std::string cookiesString() const { return fields_.get(&Fields::cookiesString); }
    // Seconds one send of a request may take in all.
    double timeout() const { return fields_.get(&Fields::timeout); }
    void setTimeout(double seconds) { fields_.set(&Fields::timeout, seconds); }
    std::string server() const { return fields_.get(&Fields::server); }
    // Also sets baseUrl() to "https://<host>/v1".
    void setServer(const std::string& host);
    std::string baseUrl() const { return fields_.get(&Fields::baseUrl); }
    // Empty for none.
    std::string crumb() const { return fields_.get(&Fields::crumb); }
    void setCrumb(const std::string& crumb) { fields_.set(&Fields::crumb, crumb); }
    std::string sessionId() const { return fields_.get(&Fields::sessionId); }
    void setSessionId(const std::string& sessionId) { fields_.set(&Fields::sessionId, sessionId); }
    uint32_t sequence() const { return fields_.get(&Fields::sequence); }
    void setSequence(uint32_t sequence) { fields_.set(&Fields::sequence, sequence); }
    uint32_t retryCount() const { return fields_.get(&Fields::retryCount); }
    void setRetryCount(uint32_t count) { fields_.set(&Fields::retryCount, count); }
    std::string userAgent() const { return fields_.get(&Fields::userAgent); }
    void setUserAgent(const std::string& agent) { fields_.set(&Fields::userAgent, agent); }
    std::string deviceUUID() const { return fields_.get(&Fields::deviceUUID); }
    void setDeviceUUID(const std::string& uuid) { fields_.set(&Fields::deviceUUID, uuid); }
    std::string relayServerIpAddress() const { return fields_.get(&Fields::relayServerIpAddress); }
    void setRelayServerIpAddress(const std::string& address) {
        fields_.set(&Fields::relayServerIpAddress, address);
    }
    // Where problem reports go: an HTTPS address ("URLs" table entry of the
    // built-in address by default). Reports go nowhere else.
    std::string problemReportAddress() const { return fields_.get(&Fields::problemReportAddress); }
    void setProblemReportAddress(const std::string& address) {
        fields_.set(&Fields::problemReportAddress, address);
    }
    // The file-transfer relay's host name with an optional port ("URLs"
    // table entry of the built-in host by default), resolved into
    // relayServerIpAddress() with its port kept.
    std::string relayServerHost() const { return fields_.get(&Fields::relayServerHost); }
    void setRelayServerHost(const std::string& host) {
        fields_.set(&Fields::relayServerHost, host);
    }
    // The session log's handle, for the owner's own lines; may be null.
    std::shared_ptr<ZMSessionLogger::FileHandle> logFileHandle() const { return logFileHandle_; }

    // {"srv", "sid", "seq", "crumb"}; nothing until both the session id and
    // the crumb are known.
    std::optional<os::Dictionary> sessionInfo() const;
    // Without a server in the record, the built-in default server. The
    // whole record is set at once: no reader sees part of it.
    void setSessionInfo(const os::Dictionary& info);

    // A request for the URL: local caches ignored, the client's time-out,
    // no redirect to another origin, the client's reply limit, the Cookie header, the method when
    // given (GET otherwise), the body with its JSON content type when given, "User-Agent" and
    // "X-Client-ID" when known.
    os::URLRequest requestForUrlString(const std::string& url, const std::string& method = "",
                                       const std::string& body = "") const;

    // The parsed JSON of the reply; nothing for an empty or non-UTF-8
    // body, or with `error` set on failure (only then).
    [[nodiscard]] std::optional<nlohmann::ordered_json> fetchObjectForRequest(
        const os::URLRequest& request, os::Error* error);
    // The reply when it is a JSON object; another kind gives
    // kZMServiceErrorUnexpectedObjectType.
    [[nodiscard]] std::optional<nlohmann::ordered_json> fetchDictionaryForRequest(
        const os::URLRequest& request, os::Error* error);
    // For write operations: nothing on success, else the error.
    // With `reply`, the body of an answer that is no error is kept there.
    [[nodiscard]] std::optional<os::Error> executeUrl(const os::URLRequest& request,
                                                      std::string* reply = nullptr);

    // The error a reply stands for, or nothing for a good reply.
    static std::optional<os::Error> errorForResponse(const os::HTTPURLResponse& response,
                                                     const std::string& data,
                                                     const os::Error* underlyingError = nullptr);
    // Nothing for an empty or non-UTF-8 body (no error); a parse failure or
    // a body nested too deep sets `error` (ZMServiceJSONReaderErrorDomain).
    static std::optional<nlohmann::ordered_json> objectForReturnedData(const std::string& data,
                                                                       os::Error* error);
    static std::optional<std::string> descriptionForErrorCode(int64_t code);
    // The dotted IPv4 text of the host's first address, or nothing; looked
    // up within a bound (os::Reachability::ipv4AddressOf), so that a
    // resolver that does not answer holds the operation that asks (a
    // file's send) for no longer.
    static std::optional<std::string> ipAddressForHost(const std::string& host);
    // The same for "HOST" or "HOST:PORT" (a relay's address), the port kept
    // as given; nothing for an unknown host or a port that is no number
    // from 1 to 65535.
    static std::optional<std::string> ipAddressForHostAndPort(const std::string& address);

    // One entry of a contacts reply as a dictionary of the keys above.
    static os::Dictionary infoDictionaryForRawContact(const nlohmann::ordered_json& rawContact,
                                                      uint32_t contactInfoFlags);
    // The replies of the contact reads: the entries of a reply's
    // "contacts" list (of the group's, for a group's reply), and each
    // group of a "groups" list with its name and contacts.
    static std::vector<os::Dictionary> contactsOfReply(const nlohmann::ordered_json& reply,
                                                       uint32_t contactInfoFlags);
    static os::Dictionary groupInfoOfReply(const nlohmann::ordered_json& reply,
                                           uint32_t contactInfoFlags);
    static std::vector<os::Dictionary> groupsOfReply(const nlohmann::ordered_json& reply,
                                                     uint32_t contactInfoFlags);
    // The "addressbook" object of a request from such a dictionary.
    static nlohmann::ordered_json rawContactForInfoDictionary(const os::Dictionary& info);

    // The bits of capability wire texts found in a reply's list of
    // {"clientCapability": <text>} objects.
    static uint32_t capabilitiesForRawList(const nlohmann::ordered_json& list);
    // The wire text of one capability bit (none for other bits).
    static std::optional<std::string> identifierForCapability(uint32_t capability);

    // The URL of an operation: the base URL, the path, "?c=<crumb>&sid=<sid>",
    // the operation's own parameters (each beginning with "&") and
    // randParameter().
    std::string urlStringForPath(const std::string& path, const std::string& parameters = "") const;
    // The query parameters that ask for the parts of contact records the
    // flags select ("&fields=%2Bgroups", ...), in the order of the bits.
    static std::string fieldsParametersForContactInfoFlags(uint32_t contactInfoFlags);
    // "&.rand=<seconds since 1970>l": makes every URL unique.
    static std::string randParameter();
    // "<network>/<uid>" for the path of a resource of an identity, each
    // escaped as a path segment. Nothing for an identity that names no
    // resource: no uid, a network without a wire text, or a uid that is
    // (or normalises to) "." or "..".
    static std::optional<std::string> pathForIdentity(const ZMIdentity& identity);

    // Whether a request may be sent again after a 5xx reply: only when a
    // second delivery has no further effect (GET, HEAD, PUT, DELETE,
    // OPTIONS); never a POST, which may carry a message or a report.
    static bool isSafeToResend(const os::URLRequest& request);

    // An error of ZMServiceErrorDomain with the code's text when it has one.
    static os::Error errorWithCode(int64_t code);
    // Whether the web API server a login reply names may take the session:
    // a host name (with an optional port) that is the current server or a
    // host of the same domain (its last two labels); never a text that
    // could add a path, a user or another scheme to the base URL.
    static bool isAcceptableSessionServer(const std::string& current, const std::string& offered);

    // ---- session, presence, preferences and push alerts ----
    // POST "/session": fetches a crumb first when none is held; adopts the
    // reply's server (when acceptable) and session id.
    void loginWithPresence(std::shared_ptr<ZMPresence> presence, uint32_t contactInfoFlags,
                           uint32_t clientCapabilities);
    void checkForExistingLogin();
    void requestLoginInfo();
    // After the DELETE, whatever its result, the session is forgotten.
    void logout(bool synchronous = false);
    void sendKeepAlive();
    void setPresence(std::shared_ptr<ZMPresence> presence, bool synchronous = false);
    void requestPresence();
    void subscribePresenceWithRefresh(bool refresh);
    // The device token's bytes, sent as lower-case hexadecimal.
    void registerForNotifications(const std::string& deviceToken);
    // {ZMServiceDisplayImagePreferenceKey: 1 avatar, 2 custom, other none;
    //  ZMServiceFilterIMNonBuddiesPreferenceKey: bool}, either may be missing.
    void setPreferences(const os::Dictionary& preferences);
    // An empty category is "general"; an empty key asks for all.
    void requestPreferencesForCategory(const std::string& category, const std::string& key);
    void requestAllPreferences() { requestPreferencesForCategory("", ""); }
    void requestSummaries();

    // ---- notifications ----
    // One poll from sequence(): see ZMNotificationReply.h for the reply;
    // the sequence moves on only after the results have been handed over.
    // An unreadable reply is reported as a failure and asked for again by
    // the next poll; after kZMServiceUnreadablePollRetries of them in a row
    // for one sequence, that sequence is skipped (and the skip logged).
    void requestNotificationsWithMaxCount(uint32_t count);

    // ---- contacts, groups, buddy requests and the ignore list ----
    void requestContacts(const std::optional<os::Date>& changedSince, uint32_t contactInfoFlags);
    void requestContactInfo(ZMIdentityRef identity, uint32_t contactInfoFlags);
    void setContactInfo(const std::optional<os::Dictionary>& info, ZMIdentityRef identity);
    void deleteBuddy(ZMIdentityRef identity);
    // Success is reported for buddies on the messenger network only.
    void addBuddy(ZMIdentityRef buddy, ZMIdentityRef from, const std::string& groupName,
                  const std::string& message, const std::optional<os::Dictionary>& contactInfo);
    void deleteBuddyFromGroupName(ZMIdentityRef identity, const std::string& groupName);
    void requestGroups(const std::vector<std::string>& groupNames, uint32_t contactInfoFlags);
    void requestGroupInfo(const std::string& groupName, uint32_t contactInfoFlags);
    void createGroupName(const std::string& groupName);
    void deleteGroupName(const std::string& groupName);
    void renameGroupName(const std::string& groupName, const std::string& newName);
    // `user` (the ID the request was addressed to) and `reason` may be none.
    void acceptBuddyAuthorization(ZMIdentityRef requester, ZMIdentityRef user,
                                  const std::string& reason);
    void denyBuddyAuthorization(ZMIdentityRef requester, ZMIdentityRef user,
                                const std::string& reason);
    void requestIgnoreList();
    void addToIgnoreList(ZMIdentityRef identity);
    void deleteFromIgnoreList(ZMIdentityRef identity);

    // ---- messages, file-transfer signalling, reports ----
    void sendMessage(std::shared_ptr<ZMMessage> message);
    // files: dictionaries of ZMServiceFileInfoNameKey and ZMServiceFileInfoSizeKey.
    void sendFileTransferInvitationToIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                              const std::string& sessionId, const os::Array& files);
    void sendFileTransferResponseToIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                            const std::string& sessionId, bool accept);
    void sendFileTransferToIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                    const std::string& sessionId, const std::string& fileName);
    void receiveFileTransferFromIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                         const std::string& sessionId, const std::string& fileName,
                                         const std::string& token);
    void cancelFileTransferToIdentity(ZMIdentityRef to, ZMIdentityRef from,
                                      const std::string& sessionId);
    // The one worker of the five above, by its code (kZMFileTransfer...).
    void sendFileTransferOperation(int code, ZMIdentityRef target, ZMIdentityRef source,
                                   const std::string& sessionId, const os::Array& files,
                                   const std::string& fileName, const std::string& token);
    void reportSpamFrom(ZMIdentityRef spammer, ZMIdentityRef spammedAs, bool initiatedBySpammer,
                        const std::vector<std::shared_ptr<ZMMessage>>& messages);
    // To problemReportAddress() over HTTPS, without the session's cookies;
    // the outcome is reported.
    void reportProblem(const std::string& problem, const std::string& comment);

    // A read of `url`: its reply object goes to `succeed`, a failure to
    // `fail`, on the main thread.
    void fetchAndReport(
        const std::string& url,
        const std::function<void(ZMServiceDelegate&, const nlohmann::ordered_json&)>& succeed,
        const std::function<void(ZMServiceDelegate&, const os::Error&)>& fail);
    // A write; `succeed` may be empty (nothing reported on success).
    void executeAndReport(const os::URLRequest& request,
                          const std::function<void(ZMServiceDelegate&)>& succeed,
                          const std::function<void(ZMServiceDelegate&, const os::Error&)>& fail);
    // The calling pattern of the operations: `work` runs as a work item on
    // the queue, holding the client until it ends.
    void addOperation(std::function<void(ZMService&)> work);
    // Runs `call` with the delegate on the main thread and returns once it
    // has returned (at once in place on the main thread); nothing when
    // there is no delegate by then.
    void callDelegate(const std::function<void(ZMServiceDelegate&)>& call);

  private:
    struct Exchange {
        os::HTTPURLResponse response;
        std::optional<std::string> body;
        std::optional<os::Error> error;
    };
    // Sends, resends on 5xx as allowed, and writes the exchange to the log.
    Exchange exchange(const os::URLRequest& request);

    // The workers of the operations (run on the queue, or in place for the
    // synchronous forms).
    void operationLogin(const std::shared_ptr<ZMPresence>& presence, uint32_t flags,
                        uint32_t capabilities);
    // The crumb request: whether the reply says the cookies' user is logged in.
    bool operationRequestCrumb(os::Error* error);
    void operationRequestLoginInfo();
    void operationLogout();
    void operationSetPresence(const std::shared_ptr<ZMPresence>& presence);
    void operationSubscribePresence(bool refresh);
    void operationRequestNotifications(uint32_t count);
    // The relay server's address for a "send" (its port kept), resolved once and kept.
    std::optional<std::string> relayAddress();

    std::atomic<ZMServiceDelegate*> delegate_{nullptr};
    std::unique_ptr<os::OperationQueue> queue_;
    std::shared_ptr<ZMSessionLogger> logger_;
    std::shared_ptr<ZMSessionLogger::FileHandle> logFileHandle_;

    // Everything that requests read while the owner or other workers may set it.
    struct Fields {
        os::Dictionary cookies;
        std::string cookiesString;
        double timeout = 30.0;
        std::string server;
        std::string baseUrl;
        std::string crumb;
        std::string sessionId;
        uint32_t sequence = 0;
        uint32_t retryCount = 3;
        std::string userAgent;
        std::string deviceUUID;
        std::string relayServerIpAddress;
        std::string relayServerHost;
        std::string problemReportAddress;
        // Unreadable poll replies in a row for the current sequence.
        uint32_t unreadablePolls = 0;
    };
    os::Guarded<Fields> fields_;
};

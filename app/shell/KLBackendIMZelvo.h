#pragma once
// The one object that holds the messenger session with the Zelvo network.
// It owns the three web-service clients (messenger, display images, file
// transfers), made afresh at each sign-in and released with the next, and
// is the delegate of all three.
//
// Session: signIn() takes the saved-session road (the saved cookies and
// session record, checked with the server) while the saved cookies last
// more than 12 days, and the token road (a token login of the messenger
// credential manager, then a session login) otherwise. The connection
// state goes 0 disconnected, 1 authenticating, 2 logging in, 3 connected;
// every change of session is announced by the notifications below.
// While connected, the backend polls the notification resource (4 s after
// a reply at first, growing by 2 s to 30 s, back to 4 s on the user's
// activity and on push alerts) and sends a keep-alive every hour; when the
// cookies come within 10 days of their expiry, a fresh token login runs.
// The network counts as lost when a poll or a message finds no server, when
// a poll goes unanswered for 10 s, or when a reachability monitor reports
// that nothing can be reached; while it is lost the polls come every 4 s,
// and the first one answered brings the session back.
//
// The saved session's cookies and session record live in the keychain
// (through KLAppPreferences), never in the user defaults or the logs.
// The record keeps the client capabilities the session was opened with
// (kKLBackendIMZelvoSessionCapabilitiesKey): a saved session taken up with
// other capabilities (a camera added meanwhile), or with a record that
// does not name them, posts the session login again with the device's
// capabilities, as a fresh sign-in does, so that the buddies learn them.
//
// Threads: main thread only. The clients deliver every result on the main
// thread, their worker waiting until the delegate method returns; every
// timer is a main run-loop timer, so the manual clock drives them in tests.
// Ownership: one shared instance for the life of the process (dispose()
// lets tests start over); it holds the clients and its timers.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/controllers/KLContactImportOperation.h"
#include "app/model/controllers/KLMessengerSessionNotifications.h"
#include "app/shell/KLBackendIMZelvo+DisplayImages.h"
#include "app/shell/KLBackendIMZelvo+Messages.h"
#include "app/shell/KLMessengerNetworkBackend.h"
#include "app/webservices/ZMDisplayImageService.h"
#include "app/webservices/ZMFileTransferService.h"
#include "app/webservices/ZMService.h"
#include "app/webservices/ZMServiceDelegate.h"
#include "platform/gfx/Image.h"
#include "platform/os/Clock.h"
#include "platform/os/Date.h"
#include "platform/os/Error.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/OperationQueue.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Value.h"

class KLIdentity;
class KLInstantMessage;
class KLInstantMessageDocument;
class KLCredentialManagerZelvo;
class ZMPresence;

// Notifications (object none).
inline constexpr const char* KLConnectorIMZelvoConnectingNotification =
    "KLConnectorIMZelvoConnecting";
inline constexpr const char* KLConnectorIMZelvoConnectedNotification =
    "connectorIMZelvoConnectedSuccessfully";
// User info {kKLSilentlyRefreshCookiesKey: true} when the backend signs in
// again by itself; none when the application should show the sign-in screen.
inline constexpr const char* KLConnectorIMZelvoDisconnectedNotification =
    kKLConnectorIMZelvoDisconnectedNotification;

// The key of the saved session record under which the capabilities its
// login posted are kept (an integer of the web API's capability bits).
inline constexpr const char* kKLBackendIMZelvoSessionCapabilitiesKey = "clientCapabilities";

enum : int {
    kKLBackendIMZelvoStateDisconnected = 0,
    kKLBackendIMZelvoStateAuthenticating = 1,
    kKLBackendIMZelvoStateLoggingIn = 2,
    kKLBackendIMZelvoStateConnected = 3,
};

// The session's timing, with the network's values as defaults.
struct KLBackendIMZelvoSettings {
    // Saved cookies that last longer than this take the saved-session road.
    static constexpr double kDefaultSavedSessionMinimumLifetime = 1'036'800.0;  // 12 days
    // Cookies that last less than this are replaced by a fresh token login.
    static constexpr double kDefaultNewLoginThreshold = 864'000.0;  // 10 days
    static constexpr uint32_t kDefaultFirstPollInterval = 4;
    static constexpr uint32_t kDefaultPollIntervalGrowth = 2;
    // The interval grows while it is at most this (so it ends at 30 s).
    static constexpr uint32_t kDefaultPollIntervalGrowthLimit = 29;
    static constexpr uint32_t kDefaultMaximumNotificationsPerPoll = 100;
    static constexpr double kDefaultKeepAlivePeriod = 3600.0;
    // A poll unanswered for this long counts as the network lost (the poll
    // itself goes on until the client's own time-out).
    static constexpr double kDefaultPollAnswerLimit = 10.0;

    double savedSessionMinimumLifetime = kDefaultSavedSessionMinimumLifetime;
    double newLoginThreshold = kDefaultNewLoginThreshold;
    uint32_t firstPollInterval = kDefaultFirstPollInterval;
    uint32_t pollIntervalGrowth = kDefaultPollIntervalGrowth;
    uint32_t pollIntervalGrowthLimit = kDefaultPollIntervalGrowthLimit;
    uint32_t maximumNotificationsPerPoll = kDefaultMaximumNotificationsPerPoll;
    double keepAlivePeriod = kDefaultKeepAlivePeriod;
    double pollAnswerLimit = kDefaultPollAnswerLimit;
};

class KLBackendIMZelvo : public std::enable_shared_from_this<KLBackendIMZelvo>,
                         public KLMessengerNetworkBackend,
                         public ZMServiceDelegate,
                         public ZMDisplayImageServiceDelegate,
                         public ZMFileTransferServiceDelegate {
  public:
    // Shows an alert (title, message, the one button's title); empty
    // message for none. By default an alert view.
    using AlertPresenter = std::function<void(const std::string& title, const std::string& message,
                                              const std::string& button)>;
    // Asks the platform for push alerts of the types (bit mask: 1 badge,
    // 2 sound, 4 alert). By default nothing is asked.
    using RemoteNotificationRegistrar = std::function<void(int types)>;

    static std::shared_ptr<KLBackendIMZelvo> sharedBackend();
    // Ends the shared instance's session and timers and lets it go.
    static void dispose();

    KLBackendIMZelvo();
    ~KLBackendIMZelvo() override;
    KLBackendIMZelvo(const KLBackendIMZelvo&) = delete;
    KLBackendIMZelvo& operator=(const KLBackendIMZelvo&) = delete;

    const KLBackendIMZelvoSettings& settings() const { return settings_; }
    void setSettings(const KLBackendIMZelvoSettings& settings) { settings_ = settings; }
    static void setAlertPresenter(AlertPresenter presenter);
    static void setRemoteNotificationRegistrar(RemoteNotificationRegistrar registrar);

    // ---- the clients ----
    os::OperationQueue& queue() { return *queue_; }
    const std::shared_ptr<ZMService>& messengerService() const { return messengerService_; }
    const std::shared_ptr<ZMDisplayImageService>& displayImageService() const {
        return displayImageService_;
    }
    const std::shared_ptr<ZMFileTransferService>& fileTransferService() const {
        return fileTransferService_;
    }

    // ---- sign-in and session ----
    // Nothing while connected.
    void signIn() override;
    // Ends the session; a silent sign-out logs out at once and posts nothing.
    void signOut(bool silent = false) override;
    // Ends the session and forgets the stored credentials.
    void signOutAndReset();
    // Drops the session and signs in again silently with the stored token.
    void refreshCookies();
    // Connected, and the network answering: while polls fail for want of
    // the network (see hasLostTheNetwork) the session is not connected to
    // the user, though it lasts.
    bool isConnected() const override {
        return connectionState_ == kKLBackendIMZelvoStateConnected && !networkLost_;
    }
    int connectionState() const { return connectionState_; }
    // The session lasts, but the network is not there: a poll or a message
    // reached no server (not a refusal of the server), a poll went
    // unanswered past the settings' limit, or a reachability monitor
    // (kReachabilityChangedNotification) found nothing reachable. A message
    // that never reached the server goes back to the pending list in its
    // place. The user is told as at a sign-in
    // (KLConnectorIMZelvoConnectingNotification): contacts show no
    // availability, own status is offline, messages wait in the pending
    // list. The polls go on; the first one answered brings the session back
    // (KLConnectorIMZelvoConnectedNotification), the messages that waited
    // go out and the buddy list with its presence is fetched anew.
    bool hasLostTheNetwork() const { return networkLost_; }
    void setConnectionState(int state) { connectionState_ = state; }
    // Saves the messenger client's session record, with the capabilities
    // its login posted, for the next start.
    void saveSessionState();

    void verifyExistingLogin();
    void authenticate();
    void logIntoNetworks();
    void authenticationSuccessZelvo();
    void authenticationFailureZelvo();

    // The presence sent at login from the saved availability and status.
    static std::shared_ptr<ZMPresence> loginPresence();
    // Whether a failed session login refused the account itself (only
    // then is the stored login token removed).
    static bool isAuthenticationError(const os::Error& error);
    // The client capabilities of the session login for the device features.
    static uint32_t clientCapabilitiesForDeviceFeatures(int32_t deviceFeatures);
    // Those of the device as it is now.
    static uint32_t deviceClientCapabilities();

    // ---- polling and keep-alive ----
    void beginPeriodicals();
    void endPeriodicals();
    void pollForNotifications();
    void scheduleNextPoll();
    void resetPollingScheduleForActivityEvent();
    void resetPollingScheduleForPushNotification();
    void performPeriodicals();
    [[nodiscard]] bool validateSessionCookiesAge();
    void didReceiveRemoteNotification(const os::Dictionary& payload);
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token);
    void didFailToRegisterForRemoteNotificationsWithError(const os::Error& error);
    // Seconds to wait after the current poll.
    uint32_t pollInterval() const { return pollInterval_; }
    void setPollInterval(uint32_t seconds) { pollInterval_ = seconds; }
    // Whether the next poll is armed (none while a poll is under way or
    // polling is stopped), and when it fires.
    bool hasPollTimer() const { return pollTimer_.isValid(); }
    std::optional<os::MonoTime> pollFireTime() const;
    bool hasKeepAliveTimer() const { return keepAliveTimer_.isValid(); }
    // When the last poll started.
    std::optional<os::MonoTime> pollDate() const { return pollDate_; }
    // A load that reached no server: no answer at all, as opposed to the
    // network's own errors and replies that could not be read; and, of
    // those, one whose request never left (so it was surely not taken).
    static bool meansNoNetwork(const os::Error& error);
    static bool neverReachedTheServer(const os::Error& error);

    // ---- ZMServiceDelegate: session ----
    void messengerServiceDidBeginLogin(ZMService&, const os::Dictionary& result) override;
    void messengerServiceDidFailBeginLogin(ZMService&, const os::Error&) override;
    void messengerServiceDidReceiveLoginInfo(ZMService&, const os::Dictionary& info) override;
    void messengerServiceDidFailReceiveLoginInfo(ZMService&, const os::Error&) override;
    void messengerServiceDidReceiveCrumb(ZMService&, const std::string& crumb) override;
    void messengerServiceDidFailReceiveContacts(ZMService&, const os::Error&) override;
    // ---- ZMServiceDelegate: polling ----
    void messengerServiceDidReceiveNotifications(ZMService&) override;
    void messengerServiceDidFailReceiveNotifications(ZMService&, const os::Error&) override;

    // ---- messages, presence and the buddy list (KLBackendIMZelvo+Messages.cpp) ----
    // Queues the message; while connected sends the queue, oldest first.
    // The queue is sent whenever the session connects, and at its end (a
    // sign-out, an expired session) its messages are announced as failed:
    // nothing handed over for one account goes out under another.
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) override;
    // Hands every queued message to the web client: an instant or text
    // message with its sounds, a document as a file-transfer offer.
    void sendPendingMessages();
    // Empties the queue, each text as a KLBackendIMZelvoSendIMFailure and
    // each document with the failed status.
    void failPendingMessages();
    // The messages handed to the current web client whose answer has not
    // come, each announced as a KLBackendIMZelvoSendIMFailure: the client
    // is being let go, and its answers would reach nobody.
    void failUnansweredMessages();
    const std::vector<std::shared_ptr<KLInstantMessage>>& pendingMessages() const {
        return pendingMessages_;
    }
    // The user's own availability and status text.
    void setPresence(int64_t availability, const std::string& message) override;
    void setContactInfo(const os::Dictionary& info,
                        const std::shared_ptr<KLIdentity>& identity) override;
    void ignoreUser(const std::shared_ptr<KLIdentity>& identity) override;
    void unignoreUser(const std::shared_ptr<KLIdentity>& identity) override;
    void denyBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                const std::shared_ptr<KLIdentity>& sender,
                                const std::string& message) override;
    void acceptBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                  const std::shared_ptr<KLIdentity>& sender) override;
    // From the group, or from every group when none is given.
    void removeBuddy(const std::shared_ptr<KLIdentity>& buddy,
                     const std::optional<std::string>& group) override;
    void addBuddy(const std::shared_ptr<KLIdentity>& buddy,
                  const std::shared_ptr<KLIdentity>& sender, const std::string& group,
                  const std::string& message,
                  const std::optional<os::Dictionary>& contactInfo) override;
    // Only the messages with an external hash are reported.
    void reportSpamFrom(const std::shared_ptr<KLIdentity>& spammer,
                        const std::shared_ptr<KLIdentity>& spammedAs,
                        const std::vector<std::shared_ptr<KLInstantMessage>>& messages);
    void updateFilterNonBuddyIMsPreference();
    void updateDisplayImagePreference();
    // The buddy list of a login or a contacts reply: to the messenger
    // connector, then to the contact controller.
    void handleContacts(const std::vector<os::Dictionary>& contacts);
    // The buddy list of a login's result (ZMServiceContactsKey).
    static std::vector<os::Dictionary> loginContacts(const os::Dictionary& result);

    void messengerServiceDidReceiveMessages(
        ZMService&, const std::vector<std::shared_ptr<ZMMessage>>& messages) override;
    void messengerServiceDidReceiveMessageError(ZMService&, const os::Error&,
                                                const ZMIdentityRef& sender) override;
    void messengerServiceDidReceiveSMSError(ZMService&, const os::Error&,
                                            const ZMIdentityRef& sender) override;
    // The message the user wrote is dated with the network's time and
    // announced (kKLInstantMessageSentNotification).
    void messengerServiceDidSendMessage(ZMService&, const std::shared_ptr<ZMMessage>&,
                                        const std::optional<os::Date>& networkDate) override;
    void messengerServiceDidFailSendMessage(ZMService&, const std::shared_ptr<ZMMessage>&,
                                            const os::Error&) override;
    void messengerServiceDidReceivePresenceUpdates(ZMService&, const ZMPresenceUpdates&,
                                                   const ZMCapabilityUpdates&) override;
    void messengerServiceDidReceiveContacts(ZMService&,
                                            const std::vector<os::Dictionary>& contacts) override;
    void messengerServiceDidReceiveAddRequestFromIdentity(ZMService&,
                                                          const ZMIdentityRef& requester,
                                                          const ZMIdentityRef& user) override;
    void messengerServiceDidAddBuddy(ZMService&, const ZMIdentityRef& buddy,
                                     const ZMIdentityRef& from,
                                     const std::string& groupName) override;
    void messengerServiceDidFailAddBuddy(ZMService&, const ZMIdentityRef& buddy,
                                         const ZMIdentityRef& from, const std::string& groupName,
                                         const os::Error&) override;
    void messengerServiceDidReceivePreferences(ZMService&, const os::Dictionary&) override;

    // ---- file transfers (KLBackendIMZelvo+FileTransfers.cpp) ----
    // The user's answer to a buddy's offer.
    void sendResponse(bool accept,
                      const std::shared_ptr<KLInstantMessageDocument>& document) override;

    void messengerServiceDidReceiveFileTransferInviteFromIdentity(ZMService&,
                                                                  const ZMIdentityRef& from,
                                                                  const ZMIdentityRef& to,
                                                                  const std::string& sessionId,
                                                                  const os::Array& files) override;
    void messengerServiceDidReceiveFileTransferCancelFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId) override;
    void messengerServiceDidReceiveFileTransferAcceptFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId) override;
    void messengerServiceDidReceiveFileTransferDeclineFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId) override;
    void messengerServiceDidReceiveIncomingFileTransferFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId, const std::string& fileName, int64_t type,
        const std::string& relayServer, const std::string& token) override;
    void messengerServiceDidReceiveIncomingFileTransferErrorFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId, int64_t error) override;
    void messengerServiceDidReceiveOutgoingFileTransferFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId, const std::string& fileName, int64_t type,
        const std::string& token) override;
    void messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId, int64_t error) override;
    void messengerServiceDidFailSendFileTransferInvitationToIdentity(
        ZMService&, const ZMIdentityRef& target, const ZMIdentityRef& source,
        const std::string& sessionId, const os::Array& files, const os::Error&) override;
    void messengerServiceDidFailSendFileTransferResponseToIdentity(
        ZMService&, const ZMIdentityRef& target, const ZMIdentityRef& source,
        const std::string& sessionId, bool accept, const os::Error&) override;
    void messengerServiceDidFailSendFileTransferToIdentity(ZMService&, const ZMIdentityRef& target,
                                                           const ZMIdentityRef& source,
                                                           const std::string& sessionId,
                                                           const std::string& fileName,
                                                           const os::Error&) override;
    void messengerServiceDidFailReceiveFileTransferFromIdentity(
        ZMService&, const ZMIdentityRef& target, const ZMIdentityRef& source,
        const std::string& sessionId, const std::string& fileName, const std::string& token,
        const os::Error&) override;
    void fileTransferServiceTransferFailedWithError(ZMFileTransferService&, const os::Error& error,
                                                    const std::string& sessionId) override;
    void fileTransferServiceTransferCompleteForSession(
        ZMFileTransferService&, const std::string& sessionId,
        const std::optional<std::string>& path) override;
    void fileTransferServiceUpdateTransferProgress(ZMFileTransferService&, float progress,
                                                   const std::string& sessionId) override;

    // ---- display images (KLBackendIMZelvo+DisplayImages.cpp) ----
    // The stored image (possibly expired, or null); one missing from the
    // store or expired is downloaded unless it is being downloaded already.
    gfx::ImagePtr displayImageForIdentity(const std::shared_ptr<KLIdentity>& identity) override;
    // The user's own images, answered from the store for 2 days; the avatar
    // and the custom image are downloaded as above, the previous image never.
    gfx::ImagePtr myAvatarImage();
    gfx::ImagePtr myCustomImage();
    gfx::ImagePtr myPreviousImage();
    void setMyPreviousImage(const gfx::ImagePtr& image);
    // Uploads the image as PNG (null: removes the custom image).
    void setMyCustomImage(const gfx::ImagePtr& image);
    // Downloads the user's own display image unless it is being downloaded.
    void downloadOwnDisplayImage();
    // Forgets the own custom and avatar images, on the backend's queue.
    void resetSelfDisplayImages();
    // Forgets the stored images of the identities (those not being
    // downloaded now), on the backend's queue; each is announced with
    // KLBackendIMZelvoDisplayImageUpdateNotification.
    void resetDisplayImageForIdentities(const std::vector<ZMIdentityRef>& identities);

    // From now on, no download of the current display-image client is
    // stored: one storing now has finished when this returns (the stores
    // may be closed and made afresh afterwards). The next session's
    // clients store again. Main thread.
    void endDisplayImageWrites();

    void messengerServiceDidReceiveDisplayImageUpdates(ZMService&,
                                                       const ZMDisplayImageUpdates&) override;
    // On the display-image client's workers: stored, then announced on the
    // main thread (waiting for the delivery).
    void displayImageServiceDownloadedAvatarImageData(ZMDisplayImageService&,
                                                      const std::optional<std::string>& data,
                                                      const ZMIdentityRef& identity, int size,
                                                      const std::optional<os::Error>&) override;
    void displayImageServiceDownloadedCustomImageData(ZMDisplayImageService&,
                                                      const std::optional<std::string>& data,
                                                      const ZMIdentityRef& identity,
                                                      const std::optional<os::Error>&) override;
    void displayImageServiceDownloadedDisplayImageData(ZMDisplayImageService&,
                                                       const std::optional<std::string>& data,
                                                       const ZMIdentityRef& identity,
                                                       const std::optional<os::Error>&) override;

  private:
    void post(const char* name, std::optional<os::Dictionary> userInfo = std::nullopt);
    // Makes the three clients with the cookies; the messenger client's
    // server is `server` when given.
    void makeClients(const os::Dictionary& cookies, const std::optional<std::string>& server);
    // Stops being the delegate of the current clients.
    void leaveClients();
    void clearSavedSession();
    void stopObservingCredentialManager();
    // Leaves the session after a poll error: state 0, no timers, the saved
    // session cleared.
    void dropSession();
    // A poll went unanswered for want of the network; one was answered.
    void networkWentAway();
    void networkCameBack();
    // A reachability monitor's report: nothing reachable loses the
    // network; reachable again polls at once while it is lost.
    void reachabilityChanged(const os::Notification& n);
    // A poll ended, answered or not: its answer limit is off.
    void pollEnded();
    void playSignOnSound();
    // The saved availability to the contact controller for the own
    // identity, and the chat controller's own status brought up to date.
    void announceOwnAvailability();
    void registerForPushNotifications();
    void appendToSessionLog(const std::string& line);
    static void showAlert(const std::string& title, const std::string& message,
                          const std::string& button);
    // The shared messenger credential manager.
    static std::shared_ptr<KLCredentialManagerZelvo> credentialManager();

    KLBackendIMZelvoSettings settings_;
    std::unique_ptr<os::OperationQueue> queue_;
    std::shared_ptr<ZMService> messengerService_;
    std::shared_ptr<ZMDisplayImageService> displayImageService_;
    // Held by a worker while it stores a download, and while the
    // display-image client's delegate is let go.
    std::mutex imageWrites_;
    std::shared_ptr<ZMFileTransferService> fileTransferService_;
    os::TimerHandle keepAliveTimer_;
    os::TimerHandle pollTimer_;
    // Armed while a poll is under way: its answer limit.
    os::TimerHandle pollAnswerTimer_;
    os::ObserverToken reachabilityObserver_;
    std::optional<os::MonoTime> pollDate_;
    int connectionState_ = kKLBackendIMZelvoStateDisconnected;
    // The capabilities the session's login posted; none when unknown (a
    // saved record that did not name them).
    std::optional<uint32_t> sessionCapabilities_;
    bool networkLost_ = false;
    uint32_t pollInterval_ = KLBackendIMZelvoSettings::kDefaultFirstPollInterval;
    os::ObserverToken loginSuccessObserver_;
    os::ObserverToken loginFailureObserver_;

    // ---- messages, presence, buddy list, file transfers and display images ----
    // The messenger connector's own identity.
    std::shared_ptr<KLIdentity> messengerMe() const;
    void informMessengerConnector(const KLPresenceUpdates& updates);
    void announceSendFailure(const std::shared_ptr<KLInstantMessage>& message,
                             const os::Error& error);
    // A message on its way: the web message, the message the user wrote
    // that it was made from, and the place of its hand-over among all.
    struct SentMessage {
        std::shared_ptr<ZMMessage> web;
        std::shared_ptr<KLInstantMessage> original;
        uint64_t order = 0;
    };
    // The entry of the web message, taken off the list of messages on
    // their way; none when unknown.
    std::optional<SentMessage> takeSentMessage(const std::shared_ptr<ZMMessage>& message);
    // Puts a message whose send reached no server back into the pending
    // list, before those written since and in hand-over order among those
    // that came back.
    void returnToPendingMessages(const SentMessage& sent);
    // A message or text-message error of the web API to the chat controller.
    void handleDeliveryError(const os::Error& error, const ZMIdentityRef& buddy, bool sms);
    void sendFileTransferInvitation(const std::shared_ptr<KLInstantMessageDocument>& document);
    void setTransferStatus(const std::string& sessionId, int32_t status);
    gfx::ImagePtr ownImage(const char* type);
    // Stores a download of `service` unless the backend has let go of it.
    void storeDownloadedImage(ZMDisplayImageService& service,
                              const std::optional<std::string>& data, const ZMIdentityRef& web,
                              const char* type, const char* notification);

    std::vector<std::shared_ptr<KLInstantMessage>> pendingMessages_;
    // The hand-over places of the messages at the front of the pending list
    // that came back from a send that reached no server, in order.
    std::vector<uint64_t> returnedOrders_;
    // Messages handed to the web client and not yet answered.
    std::vector<SentMessage> sentMessages_;
    uint64_t handOvers_ = 0;
};

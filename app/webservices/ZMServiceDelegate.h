/*
 * Turns the outcomes of messenger web-service operations into virtual calls on an owner object,
 * which overrides the ones it cares about. Results of requests come back one at a time, mostly as
 * a success and failure pair, while a notification poll makes a run of calls closed by an
 * end-of-poll call. The interface holds no state, so an owner links related calls through the
 * arguments handed back: an identity, a group name, a message or a file-transfer session id.
 * Pairing is not complete: a crumb has no failure method, and presence subscription and several
 * file-transfer steps report failure alone.
 */
#pragma once
// What the web-service client reports to its owner: one success and one
// failure method per operation, each taking the client first and the
// failure methods the error last. Every method is optional (empty here).
// All are called on the main thread while the worker that made the result
// waits. Identities are shared and may be null where the operation allows
// none (a sender that was not given).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/webservices/ZMIdentityMap.h"
#include "platform/os/Date.h"
#include "platform/os/Error.h"
#include "platform/os/Value.h"

// Forward declarations are enough because these types appear here only behind references, shared
// pointers and alias templates. An override that looks inside one of them must include that type's
// own header.
class ZMService;
class ZMIdentity;
class ZMMessage;
class ZMPresence;

using ZMIdentityRef = std::shared_ptr<ZMIdentity>;
using ZMPresenceUpdates = ZMIdentityMap<std::shared_ptr<ZMPresence>>;
// The reply's capability value as it is (the number 0 for a buddy gone offline).
using ZMCapabilityUpdates = ZMIdentityMap<os::Value>;
// {"preferenceDisplayImage", "checksum", "avatarHash"}, each when known.
using ZMDisplayImageUpdates = ZMIdentityMap<os::Dictionary>;

// With the worker waiting for the call to return, a slow override holds up both the main thread
// and that worker, and an override that itself waits for the same worker never returns. Arguments
// passed by const reference are promised for the duration of the call, so copy whatever must
// outlive it. Mark implementations with override: the empty defaults mean that a misspelt name or
// a changed parameter still compiles and the event is silently dropped.
class ZMServiceDelegate {
  public:
    // Virtual so that deleting an owner through a ZMServiceDelegate pointer also runs the derived
    // destructor.
    virtual ~ZMServiceDelegate() = default;

    // ---- session ----
    // {ZMServiceContactsKey, ZMServiceProfileLoginIdsKey, ZMServicePrimaryLoginIdKey}
    virtual void messengerServiceDidBeginLogin(ZMService&, const os::Dictionary& result) {}
    virtual void messengerServiceDidFailBeginLogin(ZMService&, const os::Error&) {}
    // A false loggedIn is a completed check that found no login, which is a different outcome from
    // a check that could not be made.
    virtual void messengerServiceDidCheckForExistingLogin(ZMService&, bool loggedIn) {}
    // Carries no loggedIn value, so an override learns nothing here about whether a login exists
    // and must not read the call as logged out.
    virtual void messengerServiceDidFailCheckForExistingLogin(ZMService&, const os::Error&) {}
    // Empty when the reply named no crumb.
    virtual void messengerServiceDidReceiveCrumb(ZMService&, const std::string& crumb) {}
    // {ZMServiceProfileLoginIdsKey, ZMServicePrimaryLoginIdKey}
    virtual void messengerServiceDidReceiveLoginInfo(ZMService&, const os::Dictionary& info) {}
    // The login info has the same two login id keys as the result of
    // messengerServiceDidBeginLogin, without the contacts. Code shared by both must therefore not
    // expect ZMServiceContactsKey.
    virtual void messengerServiceDidFailReceiveLoginInfo(ZMService&, const os::Error&) {}
    virtual void messengerServiceDidLogout(ZMService&) {}
    virtual void messengerServiceDidFailLogout(ZMService&, const os::Error&) {}

    // ---- presence, push alerts, preferences ----
    virtual void messengerServiceDidSetPresence(ZMService&, const std::shared_ptr<ZMPresence>&) {}
    // The name ends in State although the success method does not, so an override named by analogy
    // with messengerServiceDidSetPresence would never be called. The presence that was refused is
    // not handed back.
    virtual void messengerServiceDidFailSetPresenceState(ZMService&, const os::Error&) {}
    // Delivers a single presence with no identity beside it, whereas
    // messengerServiceDidReceivePresenceUpdates delivers a map keyed by identity.
    virtual void messengerServiceDidReceivePresence(ZMService&,
                                                    const std::shared_ptr<ZMPresence>&) {}
    virtual void messengerServiceDidFailReceivePresence(ZMService&, const os::Error&) {}
    // Subscribing has no success method, so an owner cannot wait for a confirmation through this
    // interface.
    virtual void messengerServiceDidFailSubscribePresence(ZMService&, const os::Error&) {}
    // The device token's bytes as given.
    virtual void messengerServiceDidRegisterForNotifications(ZMService&,
                                                             const std::string& deviceToken) {}
    // The device token is not repeated on failure; an owner that wants to try again must have kept
    // it.
    virtual void messengerServiceDidFailRegisterForNotifications(ZMService&, const os::Error&) {}
    virtual void messengerServiceDidSetPreferences(ZMService&, const os::Dictionary&) {}
    virtual void messengerServiceDidFailSetPreferences(ZMService&, const os::Error&) {}
    virtual void messengerServiceDidReceivePreferences(ZMService&, const os::Dictionary&) {}
    virtual void messengerServiceDidFailReceivePreferences(ZMService&, const os::Error&) {}

    // ---- notifications (one poll: the immediate callbacks in order, then
    // messages, presence, display images, then the end of the poll) ----
    virtual void messengerServiceDidReceiveMessages(
        ZMService&, const std::vector<std::shared_ptr<ZMMessage>>&) {}
    // Presence and capabilities are two separate maps, so look an identity up in each and allow
    // for it being in just one. A capability is a general os::Value, so check its kind before
    // reading it as a number.
    virtual void messengerServiceDidReceivePresenceUpdates(ZMService&, const ZMPresenceUpdates&,
                                                           const ZMCapabilityUpdates&) {}
    // Test for each key before reading it: a missing key means the value is not known, which
    // differs from an empty value.
    virtual void messengerServiceDidReceiveDisplayImageUpdates(ZMService&,
                                                               const ZMDisplayImageUpdates&) {}
    // Has no data of its own. An owner that collects changes from the earlier callbacks of a poll
    // can apply them together here, since the batches have been delivered by then.
    virtual void messengerServiceDidReceiveNotifications(ZMService&) {}
    virtual void messengerServiceDidFailReceiveNotifications(ZMService&, const os::Error&) {}
    // The error stands before the sender here and in the SMS method below, unlike in the request
    // failure methods, where it is last. Check sender for null before using it.
    virtual void messengerServiceDidReceiveMessageError(ZMService&, const os::Error&,
                                                        const ZMIdentityRef& sender) {}
    virtual void messengerServiceDidReceiveSMSError(ZMService&, const os::Error&,
                                                    const ZMIdentityRef& sender) {}
    // Both identities have the same type, so swapping requester and user in an override compiles
    // without a warning.
    virtual void messengerServiceDidReceiveAddRequestFromIdentity(ZMService&,
                                                                  const ZMIdentityRef& requester,
                                                                  const ZMIdentityRef& user) {}
    // answer: 1 accepted, 2 declined.
    virtual void messengerServiceDidReceiveAddRequestResponse(ZMService&, int answer,
                                                              const ZMIdentityRef& buddy,
                                                              const ZMIdentityRef& user) {}
    // files: {"fileName", "fileSize"} dictionaries as the notification gave them.
    virtual void messengerServiceDidReceiveFileTransferInviteFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId, const os::Array& files) {}
    // Cancel, accept and decline share one parameter list and give no file names; sessionId is
    // what ties them to the invitation and its files.
    virtual void messengerServiceDidReceiveFileTransferCancelFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId) {}
    virtual void messengerServiceDidReceiveFileTransferAcceptFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId) {}
    virtual void messengerServiceDidReceiveFileTransferDeclineFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId) {}
    // The peer's file is ready on the relay named by relayServer.
    virtual void messengerServiceDidReceiveIncomingFileTransferFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId, const std::string& fileName, int64_t type,
        const std::string& relayServer, const std::string& token) {}
    // The error is a plain number here, not an os::Error, so it cannot go straight to a handler
    // written for the request failure methods.
    virtual void messengerServiceDidReceiveIncomingFileTransferErrorFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId, int64_t error) {}
    // The relay is ready for the user's file.
    virtual void messengerServiceDidReceiveOutgoingFileTransferFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId, const std::string& fileName, int64_t type,
        const std::string& token) {}
    // Has the same parameters as the incoming error method, so the method called is the only sign
    // of which direction failed.
    virtual void messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef& to,
        const std::string& sessionId, int64_t error) {}

    // ---- contacts and groups ----
    virtual void messengerServiceDidReceiveContacts(ZMService&,
                                                    const std::vector<os::Dictionary>& contacts) {}
    virtual void messengerServiceDidFailReceiveContacts(ZMService&, const os::Error&) {}
    // The info comes before the identity, while the failure method below has the identity first
    // and no info.
    virtual void messengerServiceDidReceiveContactInfo(ZMService&, const os::Dictionary& info,
                                                       const ZMIdentityRef&) {}
    virtual void messengerServiceDidFailReceiveContactInfo(ZMService&, const ZMIdentityRef&,
                                                           const os::Error&) {}
    virtual void messengerServiceDidSetContactInfo(ZMService&, const os::Dictionary& info,
                                                   const ZMIdentityRef&) {}
    // Hands back the info that was not stored, so an owner can undo or repeat the change without
    // keeping its own copy.
    virtual void messengerServiceDidFailSetContactInfo(ZMService&, const os::Dictionary& info,
                                                       const ZMIdentityRef&, const os::Error&) {}
    virtual void messengerServiceDidDeleteBuddy(ZMService&, const ZMIdentityRef&) {}
    virtual void messengerServiceDidFailDeleteBuddy(ZMService&, const ZMIdentityRef&,
                                                    const os::Error&) {}
    virtual void messengerServiceDidAddBuddy(ZMService&, const ZMIdentityRef& buddy,
                                             const ZMIdentityRef& from,
                                             const std::string& groupName) {}
    // Repeats all three arguments of the success method, so an entry shown early can be found
    // again by buddy and group and withdrawn.
    virtual void messengerServiceDidFailAddBuddy(ZMService&, const ZMIdentityRef& buddy,
                                                 const ZMIdentityRef& from,
                                                 const std::string& groupName, const os::Error&) {}
    // Names the group concerned, so an owner can tell this from messengerServiceDidDeleteBuddy,
    // which names none.
    virtual void messengerServiceDidDeleteBuddyFromGroupName(ZMService&, const ZMIdentityRef&,
                                                             const std::string& groupName) {}
    virtual void messengerServiceDidFailDeleteBuddyFromGroupName(ZMService&, const ZMIdentityRef&,
                                                                 const std::string& groupName,
                                                                 const os::Error&) {}
    // {ZMServiceGroupNameKey, ZMServiceContactsKey} per group.
    virtual void messengerServiceDidReceiveGroups(ZMService&,
                                                  const std::vector<os::Dictionary>& groups) {}
    virtual void messengerServiceDidFailReceiveGroups(ZMService&, const os::Error&) {}
    virtual void messengerServiceDidReceiveGroupInfo(ZMService&, const os::Dictionary& info,
                                                     const std::string& groupName) {}
    // The group name is the only link to the request, since no info dictionary comes with a
    // failure.
    virtual void messengerServiceDidFailReceiveGroupInfo(ZMService&, const std::string& groupName,
                                                         const os::Error&) {}
    virtual void messengerServiceDidCreateGroup(ZMService&, const std::string& groupName) {}
    virtual void messengerServiceDidFailCreateGroup(ZMService&, const std::string& groupName,
                                                    const os::Error&) {}
    virtual void messengerServiceDidDeleteGroup(ZMService&, const std::string& groupName) {}
    virtual void messengerServiceDidFailDeleteGroup(ZMService&, const std::string& groupName,
                                                    const os::Error&) {}
    // Both names are plain strings, so their order matters: renaming "Work" to "Office" gives from
    // = "Work" and to = "Office". A list keyed by name must look up from and store under to.
    virtual void messengerServiceDidRenameGroup(ZMService&, const std::string& from,
                                                const std::string& to) {}
    virtual void messengerServiceDidFailRenameGroup(ZMService&, const std::string& from,
                                                    const std::string& to, const os::Error&) {}

    // ---- buddy requests and the ignore list ----
    virtual void messengerServiceDidAcceptBuddyAuthorization(ZMService&, const ZMIdentityRef&) {}
    virtual void messengerServiceDidFailAcceptBuddyAuthorization(ZMService&, const ZMIdentityRef&,
                                                                 const os::Error&) {}
    virtual void messengerServiceDidDenyBuddyAuthorization(ZMService&, const ZMIdentityRef&) {}
    virtual void messengerServiceDidFailDenyBuddyAuthorization(ZMService&, const ZMIdentityRef&,
                                                               const os::Error&) {}
    // An empty vector is a valid answer, meaning that nobody is ignored; a list that could not be
    // fetched goes to the failure method instead.
    virtual void messengerServiceDidReceiveIgnoreList(ZMService&,
                                                      const std::vector<ZMIdentityRef>& ignored) {}
    virtual void messengerServiceDidFailReceiveIgnoreList(ZMService&, const os::Error&) {}
    virtual void messengerServiceDidAddToIgnoreList(ZMService&, const ZMIdentityRef&) {}
    virtual void messengerServiceDidFailAddToIgnoreList(ZMService&, const ZMIdentityRef&,
                                                        const os::Error&) {}
    virtual void messengerServiceDidDeleteFromIgnoreList(ZMService&, const ZMIdentityRef&) {}
    virtual void messengerServiceDidFailDeleteFromIgnoreList(ZMService&, const ZMIdentityRef&,
                                                             const os::Error&) {}

    // ---- messages, file-transfer signalling, reports ----
    // The network took the message; the time it gave it, when its answer
    // names one (ZMNotificationReply::networkDateOf).
    virtual void messengerServiceDidSendMessage(ZMService&, const std::shared_ptr<ZMMessage>&,
                                                const std::optional<os::Date>& networkDate) {}
    // This call, not a missing networkDate, is the sign of a failed send: a message sent without a
    // known network time still goes to the success method.
    virtual void messengerServiceDidFailSendMessage(ZMService&, const std::shared_ptr<ZMMessage>&,
                                                    const os::Error&) {}
    // Identities run target then source in these request failures, the reverse of the from and to
    // order in the notification callbacks. The types match, so a handler shared by both groups
    // must swap them itself.
    virtual void messengerServiceDidFailSendFileTransferInvitationToIdentity(
        ZMService&, const ZMIdentityRef& target, const ZMIdentityRef& source,
        const std::string& sessionId, const os::Array& files, const os::Error&) {}
    // Covers both answers: accept is true when an acceptance could not be sent and false for a
    // refusal. The peer's own answers arrive through two separate methods.
    virtual void messengerServiceDidFailSendFileTransferResponseToIdentity(
        ZMService&, const ZMIdentityRef& target, const ZMIdentityRef& source,
        const std::string& sessionId, bool accept, const os::Error&) {}
    virtual void messengerServiceDidFailSendFileTransferToIdentity(
        ZMService&, const ZMIdentityRef& target, const ZMIdentityRef& source,
        const std::string& sessionId, const std::string& fileName, const os::Error&) {}
    // Keeps the target and source order despite the From in its name. It returns the token but not
    // the relay server, which an owner must have kept from the incoming notification to use again.
    virtual void messengerServiceDidFailReceiveFileTransferFromIdentity(
        ZMService&, const ZMIdentityRef& target, const ZMIdentityRef& source,
        const std::string& sessionId, const std::string& fileName, const std::string& token,
        const os::Error&) {}
    // No file name is given, so the transfer has to be found by sessionId.
    virtual void messengerServiceDidFailCancelFileTransferToIdentity(ZMService&,
                                                                     const ZMIdentityRef& target,
                                                                     const ZMIdentityRef& source,
                                                                     const std::string& sessionId,
                                                                     const os::Error&) {}
    virtual void messengerServiceDidReportSpamFrom(ZMService&, const ZMIdentityRef& spammer) {}
    // The spammer is handed back on failure too, so that several reports under way can be told
    // apart.
    virtual void messengerServiceDidFailReportSpamFrom(ZMService&, const ZMIdentityRef& spammer,
                                                       const os::Error&) {}
    virtual void messengerServiceDidReportProblem(ZMService&) {}
    // Neither outcome of a problem report identifies the report, so two sent at once cannot be
    // told apart here.
    virtual void messengerServiceDidFailReportProblem(ZMService&, const os::Error&) {}
};

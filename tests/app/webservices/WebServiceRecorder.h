#pragma once
// A delegate of the web-service client that writes down each call it gets
// as a short line ("didCreateGroup Friends", "didFailAddBuddy bob 3"),
// with the last error and what the poll handed over.

#include <optional>
#include <string>
#include <vector>

#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMPresence.h"
#include "app/webservices/ZMService.h"

namespace testsupport {

class WebServiceRecorder : public ZMServiceDelegate {
  public:
    std::vector<std::string> calls;
    os::Error lastError;
    os::Dictionary lastResult;
    std::vector<std::shared_ptr<ZMMessage>> messages;
    // The network's time of each message sent, in the order of the answers.
    std::vector<std::optional<os::Date>> sentMessageDates;
    ZMPresenceUpdates presence;
    ZMCapabilityUpdates capabilities;
    ZMDisplayImageUpdates images;
    // The client's sequence when the poll's end was handed over.
    uint32_t sequenceAtEnd = 0;
    std::function<void()> onFirstCall;

    std::string last() const { return calls.empty() ? "" : calls.back(); }

    void messengerServiceDidBeginLogin(ZMService&, const os::Dictionary& r) override {
        lastResult = r;
        note("didBeginLogin");
    }
    void messengerServiceDidFailBeginLogin(ZMService&, const os::Error& e) override {
        fail("didFailBeginLogin", e);
    }
    void messengerServiceDidCheckForExistingLogin(ZMService&, bool loggedIn) override {
        note(std::string("didCheckForExistingLogin ") + (loggedIn ? "yes" : "no"));
    }
    void messengerServiceDidFailCheckForExistingLogin(ZMService&, const os::Error& e) override {
        fail("didFailCheckForExistingLogin", e);
    }
    void messengerServiceDidReceiveLoginInfo(ZMService&, const os::Dictionary& r) override {
        lastResult = r;
        note("didReceiveLoginInfo");
    }
    void messengerServiceDidFailReceiveLoginInfo(ZMService&, const os::Error& e) override {
        fail("didFailReceiveLoginInfo", e);
    }
    void messengerServiceDidLogout(ZMService&) override { note("didLogout"); }
    void messengerServiceDidFailLogout(ZMService&, const os::Error& e) override {
        fail("didFailLogout", e);
    }
    void messengerServiceDidSetPresence(ZMService&, const std::shared_ptr<ZMPresence>& p) override {
        note("didSetPresence " + std::to_string(p->state()));
    }
    void messengerServiceDidFailSetPresenceState(ZMService&, const os::Error& e) override {
        fail("didFailSetPresenceState", e);
    }
    void messengerServiceDidReceivePresence(ZMService&,
                                            const std::shared_ptr<ZMPresence>& p) override {
        note("didReceivePresence " + std::to_string(p->state()) + " " + p->message());
    }
    void messengerServiceDidFailSubscribePresence(ZMService&, const os::Error& e) override {
        fail("didFailSubscribePresence", e);
    }
    void messengerServiceDidRegisterForNotifications(ZMService&, const std::string&) override {
        note("didRegisterForNotifications");
    }
    void messengerServiceDidSetPreferences(ZMService&, const os::Dictionary&) override {
        note("didSetPreferences");
    }
    void messengerServiceDidReceivePreferences(ZMService&, const os::Dictionary& r) override {
        lastResult = r;
        note("didReceivePreferences");
    }
    void messengerServiceDidReceiveMessages(
        ZMService&, const std::vector<std::shared_ptr<ZMMessage>>& m) override {
        messages = m;
        note("didReceiveMessages " + std::to_string(m.size()));
    }
    void messengerServiceDidReceivePresenceUpdates(ZMService&, const ZMPresenceUpdates& p,
                                                   const ZMCapabilityUpdates& c) override {
        presence = p;
        capabilities = c;
        note("didReceivePresenceUpdates " + std::to_string(p.size()));
    }
    void messengerServiceDidReceiveDisplayImageUpdates(ZMService&,
                                                       const ZMDisplayImageUpdates& u) override {
        images = u;
        note("didReceiveDisplayImageUpdates " + std::to_string(u.size()));
    }
    void messengerServiceDidReceiveNotifications(ZMService& s) override {
        sequenceAtEnd = s.sequence();
        note("didReceiveNotifications");
    }
    void messengerServiceDidFailReceiveNotifications(ZMService&, const os::Error& e) override {
        fail("didFailReceiveNotifications", e);
    }
    void messengerServiceDidReceiveMessageError(ZMService&, const os::Error& e,
                                                const ZMIdentityRef& who) override {
        lastError = e;
        note("didReceiveMessageError " + who->uid() + " " + std::to_string(e.code()));
    }
    void messengerServiceDidReceiveSMSError(ZMService&, const os::Error& e,
                                            const ZMIdentityRef& who) override {
        lastError = e;
        note("didReceiveSMSError " + who->uid() + " " + std::to_string(who->cloud()));
    }
    void messengerServiceDidReceiveAddRequestFromIdentity(ZMService&, const ZMIdentityRef& from,
                                                          const ZMIdentityRef& to) override {
        note("didReceiveAddRequest " + from->uid() + " " + (to ? to->uid() : ""));
    }
    void messengerServiceDidReceiveAddRequestResponse(ZMService&, int answer,
                                                      const ZMIdentityRef& buddy,
                                                      const ZMIdentityRef&) override {
        note("didReceiveAddRequestResponse " + std::to_string(answer) + " " + buddy->uid());
    }
    void messengerServiceDidReceiveFileTransferInviteFromIdentity(ZMService&,
                                                                  const ZMIdentityRef& from,
                                                                  const ZMIdentityRef&,
                                                                  const std::string& sid,
                                                                  const os::Array& files) override {
        note("didReceiveFileTransferInvite " + from->uid() + " " + sid + " " +
             std::to_string(files.size()));
    }
    void messengerServiceDidReceiveFileTransferCancelFromIdentity(ZMService&,
                                                                  const ZMIdentityRef& from,
                                                                  const ZMIdentityRef&,
                                                                  const std::string& sid) override {
        note("didReceiveFileTransferCancel " + from->uid() + " " + sid);
    }
    void messengerServiceDidReceiveFileTransferAcceptFromIdentity(ZMService&,
                                                                  const ZMIdentityRef& from,
                                                                  const ZMIdentityRef&,
                                                                  const std::string& sid) override {
        note("didReceiveFileTransferAccept " + from->uid() + " " + sid);
    }
    void messengerServiceDidReceiveFileTransferDeclineFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef&,
        const std::string& sid) override {
        note("didReceiveFileTransferDecline " + from->uid() + " " + sid);
    }
    void messengerServiceDidReceiveIncomingFileTransferFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef&, const std::string& sid,
        const std::string& name, int64_t type, const std::string& relay,
        const std::string& token) override {
        note("didReceiveIncomingFileTransfer " + from->uid() + " " + sid + " " + name + " " +
             std::to_string(type) + " " + relay + " " + token);
    }
    void messengerServiceDidReceiveIncomingFileTransferErrorFromIdentity(ZMService&,
                                                                         const ZMIdentityRef& from,
                                                                         const ZMIdentityRef&,
                                                                         const std::string& sid,
                                                                         int64_t error) override {
        note("didReceiveIncomingFileTransferError " + from->uid() + " " + sid + " " +
             std::to_string(error));
    }
    void messengerServiceDidReceiveOutgoingFileTransferFromIdentity(
        ZMService&, const ZMIdentityRef& from, const ZMIdentityRef&, const std::string& sid,
        const std::string& name, int64_t type, const std::string& token) override {
        note("didReceiveOutgoingFileTransfer " + from->uid() + " " + sid + " " + name + " " +
             std::to_string(type) + " " + token);
    }
    void messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentity(ZMService&,
                                                                         const ZMIdentityRef& from,
                                                                         const ZMIdentityRef&,
                                                                         const std::string& sid,
                                                                         int64_t error) override {
        note("didReceiveOutgoingFileTransferError " + from->uid() + " " + sid + " " +
             std::to_string(error));
    }
    void messengerServiceDidReceiveContacts(ZMService&,
                                            const std::vector<os::Dictionary>& c) override {
        lastResult = c.empty() ? os::Dictionary{} : c.front();
        note("didReceiveContacts " + std::to_string(c.size()));
    }
    void messengerServiceDidFailReceiveContacts(ZMService&, const os::Error& e) override {
        fail("didFailReceiveContacts", e);
    }
    void messengerServiceDidReceiveContactInfo(ZMService&, const os::Dictionary& info,
                                               const ZMIdentityRef& who) override {
        lastResult = info;
        note("didReceiveContactInfo " + who->uid());
    }
    void messengerServiceDidFailReceiveContactInfo(ZMService&, const ZMIdentityRef&,
                                                   const os::Error& e) override {
        fail("didFailReceiveContactInfo", e);
    }
    void messengerServiceDidSetContactInfo(ZMService&, const os::Dictionary&,
                                           const ZMIdentityRef& who) override {
        note("didSetContactInfo " + who->uid());
    }
    void messengerServiceDidFailSetContactInfo(ZMService&, const os::Dictionary&,
                                               const ZMIdentityRef&, const os::Error& e) override {
        fail("didFailSetContactInfo", e);
    }
    void messengerServiceDidDeleteBuddy(ZMService&, const ZMIdentityRef& who) override {
        note("didDeleteBuddy " + who->uid());
    }
    void messengerServiceDidFailDeleteBuddy(ZMService&, const ZMIdentityRef&,
                                            const os::Error& e) override {
        fail("didFailDeleteBuddy", e);
    }
    void messengerServiceDidAddBuddy(ZMService&, const ZMIdentityRef& who, const ZMIdentityRef&,
                                     const std::string& group) override {
        note("didAddBuddy " + who->uid() + " " + group);
    }
    void messengerServiceDidFailAddBuddy(ZMService&, const ZMIdentityRef&, const ZMIdentityRef&,
                                         const std::string&, const os::Error& e) override {
        fail("didFailAddBuddy", e);
    }
    void messengerServiceDidDeleteBuddyFromGroupName(ZMService&, const ZMIdentityRef& who,
                                                     const std::string& group) override {
        note("didDeleteBuddyFromGroupName " + who->uid() + " " + group);
    }
    void messengerServiceDidFailDeleteBuddyFromGroupName(ZMService&, const ZMIdentityRef&,
                                                         const std::string&,
                                                         const os::Error& e) override {
        fail("didFailDeleteBuddyFromGroupName", e);
    }
    void messengerServiceDidReceiveGroups(ZMService&,
                                          const std::vector<os::Dictionary>& g) override {
        lastResult = g.empty() ? os::Dictionary{} : g.front();
        note("didReceiveGroups " + std::to_string(g.size()));
    }
    void messengerServiceDidReceiveGroupInfo(ZMService&, const os::Dictionary& info,
                                             const std::string& name) override {
        lastResult = info;
        note("didReceiveGroupInfo " + name);
    }
    void messengerServiceDidFailReceiveGroupInfo(ZMService&, const std::string&,
                                                 const os::Error& e) override {
        fail("didFailReceiveGroupInfo", e);
    }
    void messengerServiceDidCreateGroup(ZMService&, const std::string& name) override {
        note("didCreateGroup " + name);
    }
    void messengerServiceDidFailCreateGroup(ZMService&, const std::string&,
                                            const os::Error& e) override {
        fail("didFailCreateGroup", e);
    }
    void messengerServiceDidDeleteGroup(ZMService&, const std::string& name) override {
        note("didDeleteGroup " + name);
    }
    void messengerServiceDidFailDeleteGroup(ZMService&, const std::string&,
                                            const os::Error& e) override {
        fail("didFailDeleteGroup", e);
    }
    void messengerServiceDidRenameGroup(ZMService&, const std::string& from,
                                        const std::string& to) override {
        note("didRenameGroup " + from + " " + to);
    }
    void messengerServiceDidFailRenameGroup(ZMService&, const std::string&, const std::string&,
                                            const os::Error& e) override {
        fail("didFailRenameGroup", e);
    }
    void messengerServiceDidAcceptBuddyAuthorization(ZMService&,
                                                     const ZMIdentityRef& who) override {
        note("didAcceptBuddyAuthorization " + who->uid());
    }
    void messengerServiceDidFailAcceptBuddyAuthorization(ZMService&, const ZMIdentityRef&,
                                                         const os::Error& e) override {
        fail("didFailAcceptBuddyAuthorization", e);
    }
    void messengerServiceDidDenyBuddyAuthorization(ZMService&, const ZMIdentityRef& who) override {
        note("didDenyBuddyAuthorization " + who->uid());
    }
    void messengerServiceDidFailDenyBuddyAuthorization(ZMService&, const ZMIdentityRef&,
                                                       const os::Error& e) override {
        fail("didFailDenyBuddyAuthorization", e);
    }
    void messengerServiceDidReceiveIgnoreList(ZMService&,
                                              const std::vector<ZMIdentityRef>& list) override {
        std::string text = "didReceiveIgnoreList";
        for (const auto& i : list) {
            text += " " + i->uid() + "@" + std::to_string(i->cloud());
        }
        note(text);
    }
    void messengerServiceDidAddToIgnoreList(ZMService&, const ZMIdentityRef& who) override {
        note("didAddToIgnoreList " + who->uid());
    }
    void messengerServiceDidFailAddToIgnoreList(ZMService&, const ZMIdentityRef&,
                                                const os::Error& e) override {
        fail("didFailAddToIgnoreList", e);
    }
    void messengerServiceDidDeleteFromIgnoreList(ZMService&, const ZMIdentityRef& who) override {
        note("didDeleteFromIgnoreList " + who->uid());
    }
    void messengerServiceDidFailDeleteFromIgnoreList(ZMService&, const ZMIdentityRef&,
                                                     const os::Error& e) override {
        fail("didFailDeleteFromIgnoreList", e);
    }
    void messengerServiceDidSendMessage(ZMService&, const std::shared_ptr<ZMMessage>& m,
                                        const std::optional<os::Date>& networkDate) override {
        note("didSendMessage " + m->content());
        sentMessageDates.push_back(networkDate);
    }
    void messengerServiceDidFailSendMessage(ZMService&, const std::shared_ptr<ZMMessage>&,
                                            const os::Error& e) override {
        fail("didFailSendMessage", e);
    }
    void messengerServiceDidFailSendFileTransferInvitationToIdentity(
        ZMService&, const ZMIdentityRef&, const ZMIdentityRef&, const std::string&,
        const os::Array&, const os::Error& e) override {
        fail("didFailSendFileTransferInvitation", e);
    }
    void messengerServiceDidReportSpamFrom(ZMService&, const ZMIdentityRef& who) override {
        note("didReportSpamFrom " + who->uid());
    }
    void messengerServiceDidFailReportSpamFrom(ZMService&, const ZMIdentityRef&,
                                               const os::Error& e) override {
        fail("didFailReportSpamFrom", e);
    }
    void messengerServiceDidReportProblem(ZMService&) override { note("didReportProblem"); }
    void messengerServiceDidFailReportProblem(ZMService&, const os::Error& e) override {
        fail("didFailReportProblem", e);
    }

  private:
    void note(const std::string& line) {
        if (calls.empty() && onFirstCall) {
            onFirstCall();
        }
        calls.push_back(line);
    }
    void fail(const std::string& what, const os::Error& e) {
        lastError = e;
        note(what + " " + std::to_string(e.code()));
    }
};

}  // namespace testsupport

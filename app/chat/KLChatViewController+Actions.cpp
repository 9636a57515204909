// The conversation screen's actions and prompts: the contact options and
// safety sheets, ignoring and reporting, adding the contact or a
// text-message number, the swipe menu's buttons, file offers and buddy
// requests, failed messages, opening received documents and sending picked
// photos and movies.

#include <algorithm>

#include "app/chat/KLChatBackgroundView.h"
#include "app/chat/KLChatDocViewController.h"
#include "app/chat/KLChatMediaPlayerViewController.h"
#include "app/chat/KLChatSpamReport.h"
#include "app/chat/KLChatViewController.h"
#include "app/chat/KLChatViewNotifications.h"
#include "app/chat/KLChatsNavigationController.h"
#include "app/chat/KLSavedPhotosAlbum.h"
#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/contacts/KLNavigationController.h"
#include "app/model/KLChat.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/KLInstantMessageDocument.h"
#include "app/model/KLInstantMessagePhoto.h"
#include "app/model/KLNumberAdditions.h"
#include "app/model/UIImage+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/shell/KLBackendIMZelvo+Messages.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/NSString+KLAdditions.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/Bundle.h"
#include "platform/os/Error.h"
#include "platform/os/Strings.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

namespace {

// The extensions of received files played as movies.
bool isMovieFile(const std::string& path) {
    // The text after the last dot decides, in lower case and without the dot: "a.b.MP4" gives
    // "mp4" and counts as a movie. A dot in a folder name does no harm, since "x.y/clip" gives
    // "y/clip", which matches none of the four.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string ext = os::asciiLowercase(path.substr(dot + 1));
    return ext == "mov" || ext == "mp4" || ext == "mpv" || ext == "3gp";
}

}  // namespace

// ---- sheets and alerts ----

void KLChatViewController::showSheet(int tag, std::vector<std::string> titles,
                                     bool destructiveFirst) {
    // The first title moves to the destructive button and the rest keep their order. The click
    // handler relies on this: its action tables follow the order of the titles passed here, with
    // the destructive one at index 0. Titles arrive as untranslated keys and are localized here,
    // so callers must not localize them first.
    std::string destructive;
    if (destructiveFirst && !titles.empty()) {
        destructive = titles.front();
        titles.erase(titles.begin());
    }
    std::vector<std::string> localized;
    for (const auto& t : titles) {
        localized.push_back(os::localized(t));
    }
    sheet_ = std::make_shared<ui::ActionSheet>("", this, os::localized("Cancel"),
                                               os::localized(destructive), std::move(localized));
    // The tag is what actionSheetClickedButtonAtIndex uses to choose its action table, so it is
    // set before the sheet can be tapped. The flag raised here stays up until that handler lowers
    // it.
    sheet_->setTag(tag);
    isActionSheetUp_ = true;
    sheet_->showInView(background_.get());
}

// Unlike showSheet, this takes texts that are already localized. The new alert replaces the one in
// alert_, and chatDidReceiveFileTransferInvite reads alert_ straight after the call to link the
// alert to its document.
void KLChatViewController::showAlert(int tag, const std::string& title, const std::string& message,
                                     const std::string& cancel, std::vector<std::string> others) {
    alert_ = std::make_shared<ui::AlertView>(title, message, this, cancel, std::move(others));
    alert_->setTag(tag);
    alert_->show();
}

// Picks one of three sheets. A buddy gets the short one even when the chat holds reportable
// messages; otherwise one message with an external hash is enough to add the Report Spam row. The
// order of titles in each sheet must match the action table for its tag in
// actionSheetClickedButtonAtIndex, so change both together.
void KLChatViewController::showContactOptions() {
    const auto im = chat_->remoteIdentityIM();
    const bool buddy = im && KLContactController::sharedController()->isIdentityInBuddyList(im);
    const auto& messages = chat_->instantMessages();
    const bool reportable = std::any_of(messages.begin(), messages.end(),
                                        [](const auto& m) { return !m->externalHash().empty(); });
    if (buddy) {
        showSheet(kSheetContactOptionsBuddy,
                  {"Clear Conversation", "Contact Details", "Send Photo", "Report Abuse"}, true);
    } else if (reportable) {
        showSheet(kSheetContactOptionsReportable,
                  {"Clear Conversation", "Add to Contact List", "Add to Ignore List", "Send Photo",
                   "Report Abuse", "Report Spam"},
                  true);
    } else {
        showSheet(kSheetContactOptions,
                  {"Clear Conversation", "Add to Contact List", "Add to Ignore List", "Send Photo",
                   "Report Abuse"},
                  true);
    }
}

// No title is destructive here, so the three rows keep the indexes 0, 1 and 2 that the handler
// maps to spam, abuse and ignore.
void KLChatViewController::showSafetyOptions() {
    showSheet(kSheetSafetyOptions, {"Report Spam", "Report Abuse", "Ignore User"}, false);
}

void KLChatViewController::showIgnoreUserOptions() {
    showSheet(kSheetIgnoreConfirmation, {"Ignore User"}, true);
    // showSheet takes no title and puts a new object in sheet_, so the title can be set only after
    // that call; set earlier, it would land on the previous sheet.
    sheet_->setTitle(
        os::localized("This person will no longer be able to contact you using Zelvo! Messenger."));
}

void KLChatViewController::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) {
    // Lowered before the action runs, not after: Add to Ignore List and Ignore User open the
    // confirmation sheet from inside this handler, which raises the flag again. Lowering it at the
    // end would report no sheet while that one is showing.
    isActionSheetUp_ = false;
    switch (sheet.tag()) {
        case kSheetContactOptionsBuddy: {
            // The table follows the titles of the buddy sheet in showContactOptions: index 2, for
            // example, is Send Photo. An index outside the table does nothing.
            const std::function<void()> actions[] = {
                [this] { clearChat(); }, [this] { showContactDetails(); },
                [this] { showSendPhoto(); }, [this] { reportAbuse(); }};
            if (index >= 0 && index < 4) {
                actions[index]();
            }
            break;
        }
        case kSheetContactOptions:
        case kSheetContactOptionsReportable: {
            const std::function<void()> actions[] = {[this] { clearChat(); },
                                                     [this] { addContact(); },
                                                     [this] { showIgnoreUserOptions(); },
                                                     [this] { showSendPhoto(); },
                                                     [this] { reportAbuse(); },
                                                     [this] { reportSpam(); }};
            // Both sheets share one table because their first five rows are the same. Report Spam
            // is the sixth, so index 5 is accepted for the reportable sheet and ignored for the
            // plain one. A new row must go in at the same place in both sheets, or the shared
            // table no longer fits.
            const int count = sheet.tag() == kSheetContactOptionsReportable ? 6 : 5;
            if (index >= 0 && index < count) {
                actions[index]();
            }
            break;
        }
        case kSheetSafetyOptions: {
            const std::function<void()> actions[] = {[this] { reportSpam(); },
                                                     [this] { reportAbuse(); },
                                                     [this] { showIgnoreUserOptions(); }};
            if (index >= 0 && index < 3) {
                actions[index]();
            }
            break;
        }
        case kSheetIgnoreConfirmation:
            // The confirmation sheet has the single row Ignore User at index 0; any other index
            // leaves the person as they were.
            if (index == 0) {
                ignoreUser();
            }
            break;
        default:
            break;
    }
}

void KLChatViewController::alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) {
    switch (alert.tag()) {
        case kAlertFileTransfer: {
            auto chats = KLChatController::sharedController();
            // Several offers can be waiting at once, so the answer is matched to its document by
            // the identity of the alert that was tapped, as linked in
            // chatDidReceiveFileTransferInvite. An alert that no transfer is linked to gets no
            // response.
            for (const auto& document : chats->fileTransfers()) {
                if (document->alertView().get() == static_cast<const void*>(&alert)) {
                    // A copy of the pointer holds the document through the response, even if the
                    // controller drops it from the list meanwhile. The break below then leaves the
                    // loop without stepping on through a list that may have changed.
                    const auto keep = document;
                    // The first other button is Accept, so the comparison gives true for Accept
                    // and false for Decline.
                    chats->sendResponse(index == alert.firstOtherButtonIndex(), keep);
                    keep->setAlertView(nullptr);
                    break;
                }
            }
            break;
        }
        case kAlertSpamReportSent:
            if (index == alert.firstOtherButtonIndex()) {
                ignoreUser();
            }
            break;
        default:
            break;
    }
}

// ---- contact actions ----

void KLChatViewController::clearChat() {
    chatView_->clearChat();
    KLChatController::sharedController()->deleteAllMessagesForChat(chat_);
    // Comes last so that the actions bar is set up for a conversation already emptied, both on
    // screen and in the model.
    chatView_->configureActionsViewWithAnimation(false);
}

// Reached from the confirmation sheet, the alert after a spam report and the abuse report screen.
// A chat with a telephone number, or without a remote identity, is left alone, and so is
// everything when there is no connector; the user is told nothing in these cases.
void KLChatViewController::ignoreUser() {
    const auto im = chat_->remoteIdentityIM();
    if (!im || im->isKindOfClass(KLIdentityTelephone::classObject())) {
        return;
    }
    if (auto connector = KLConnectorIMZelvo::sharedZelvoIMController()) {
        connector->ignoreUser(im);
    }
}

std::vector<std::shared_ptr<KLInstantMessage>> KLChatViewController::spamReportMessages(
    const KLChat& chat) {
    // Collects in chat order what the remote identity sent. A message must be both not local and
    // from an equal sender, so messages without a sender are left out too.
    std::vector<std::shared_ptr<KLInstantMessage>> theirs;
    const auto im = chat.remoteIdentityIM();
    if (!im) {
        return theirs;
    }
    for (const auto& m : chat.instantMessages()) {
        if (!m->isLocal() && m->sender() && m->sender()->isEqual(*im)) {
            theirs.push_back(m);
        }
    }
    // Trims from the front, which keeps the messages at the end of the chat. Were the limit 10, 14
    // collected messages would lose their first 4. The size test is needed, because with fewer
    // messages than the limit the end of the erased range would lie before its beginning.
    if (theirs.size() > kSpamReportMessageLimit) {
        theirs.erase(theirs.begin(),
                     theirs.end() - static_cast<std::ptrdiff_t>(kSpamReportMessageLimit));
    }
    return theirs;
}

void KLChatViewController::reportSpam() {
    const auto local = chat_->localIdentity();
    const auto im = chat_->remoteIdentityIM();
    // Only what the reported party sent, and only the latest of it; the
    // user's own messages never leave in a report.
    if (local && std::dynamic_pointer_cast<KLIdentityIM>(local) && im) {
        KLChatSendSpamReport(im, local, spamReportMessages(*chat_));
    }
    // The answer arrives in alertViewClickedButtonAtIndex, where Ignore goes straight to
    // ignoreUser without the confirmation sheet.
    showAlert(kAlertSpamReportSent, os::localized("Spam Report Sent"),
              os::localized("Add this person to your Ignore List?"), os::localized("No"),
              {os::localized("Ignore")});
}

void KLChatViewController::reportAbuse() {
    const auto im = chat_->remoteIdentityIM();
    if (!im) {
        return;
    }
    // The report screen gets this controller as its delegate and ends through one of the two
    // methods below, which pop back to this screen.
    auto report =
        KLChatScreenLinks::services()->abuseReportScreen(im, chat_->instantMessages(), *this);
    // Checked before the keyboard is put away, so the conversation stays as it is when the report
    // screen cannot be shown.
    if (!report || !navigationController()) {
        return;
    }
    putKeyboardAway();
    navigationController()->pushViewController(report, true);
}

void KLChatViewController::reportAbuseViewControllerIgnoreUser() {
    // Returns to the conversation first and then ignores the user; the ignoring goes ahead even
    // when there is no navigation controller to pop.
    if (auto* nav = navigationController()) {
        nav->popToViewController(this, true);
    }
    ignoreUser();
}

void KLChatViewController::reportAbuseViewControllerCancelAnimated(bool animated) {
    if (auto* nav = navigationController()) {
        nav->popToViewController(this, animated);
    }
}

void KLChatViewController::addContact() {
    const auto remote = chat_->remoteIdentity();
    // The contact may be null, when the chat has no remote identity for example, and the screen is
    // asked for all the same.
    const auto contact =
        remote ? KLContactController::sharedController()->coalescedContactWithIdentity(remote)
               : nullptr;
    auto screen = KLChatScreenLinks::services()->addContactScreen(contact);
    if (!screen) {
        return;
    }
    putKeyboardAway();
    // The modal screen is presented from the navigation controller when there is one, and from
    // this controller otherwise.
    if (auto* chats = chatsNavigationController()) {
        chats->presentModalViewController(screen, true);
    } else {
        presentModalViewController(screen, true);
    }
}

// Prefers the shared chats controller and falls back to the one this screen is in. The result can
// be null, so callers have to check it.
ui::NavigationController* KLChatViewController::chatsNavigationController() const {
    if (auto* chats = KLChatsNavigationController::sharedController()) {
        return chats;
    }
    return navigationController();
}

void KLChatViewController::showContactDetails() {
    const auto remote = chat_->remoteIdentity();
    const auto* tabs = tabBarController();
    ui::NavigationController* target = chatsNavigationController();
    // With the first tab selected, the details belong on the contacts stack rather than the chats
    // one. A details screen already on that stack is brought back instead of pushing a second one,
    // and the method returns right after the pop so the loop does not go on over a changed stack.
    if (tabs && tabs->selectedIndex() == 0) {
        auto contactsTab = KLContactsNavigationController::sharedController();
        for (const auto& vc : contactsTab->viewControllers()) {
            if (dynamic_cast<KLContactDetailsViewController*>(vc.get())) {
                contactsTab->popToViewController(vc.get(), true);
                return;
            }
        }
        target = contactsTab.get();
    }
    if (!target) {
        return;
    }
    auto details = std::make_shared<KLContactDetailsViewController>();
    details->setCurrentContact(
        remote ? KLContactController::sharedController()->coalescedContactWithIdentity(remote)
               : nullptr);
    target->pushViewController(details, true);
}

void KLChatViewController::showSendPhoto() {
    inputBar_->showSendPhoto();
}

// ---- text-message number ----

void KLChatViewController::addSmsNumber() {
    shouldDismissKeyboard();
    // The form is presented from a later turn of the run loop, by which time this controller may
    // be gone. The weak pointer expires with alive_, so the block returns before it touches any
    // member.
    std::weak_ptr<bool> alive = alive_;
    os::RunLoop::main().performSoon([this, alive] {
        if (!alive.lock()) {
            return;
        }
        smsForm_ = std::make_shared<KLStringFormViewController>(os::localized("Add SMS"), this);
        smsForm_->setPlaceholder(os::localized("SMS Number"));
        smsForm_->setPhoneNumber(true);
        presentModalViewController(std::make_shared<KLNavigationController>(smsForm_), true);
    });
}

void KLChatViewController::stringFormSaveValue(KLStringFormViewController&,
                                               const std::string& value) {
    // A number with other characters makes no identity: the form stays up
    // and says so, and the bar keeps its networks.
    auto number = KLIdentityTelephone::identityWithIdentifier(value);
    // Each failure below returns before the bar is changed or the form dismissed, so the user can
    // correct the number and save again.
    if (!number) {
        showAlert(-1, os::localized("Invalid SMS Number"),
                  os::localized("A number may hold only digits, blanks, parentheses, dashes, "
                                "full stops and the plus sign."),
                  os::localized("OK"), {});
        return;
    }
    number->setLabel(kKLIdentityLabelMobile);
    // The number is stored with the other party's contact; without one
    // there is no recipient to send text messages to, and the bar stays.
    const auto remote = chat_->remoteIdentity();
    auto& contacts = *KLContactController::sharedController();
    const auto contact = remote ? contacts.coalescedContactWithIdentity(remote) : nullptr;
    // The number is saved before SMS is switched on in the bar. The stored contact's own identity
    // tells the controller which contact the number joins.
    if (!contact || !contacts.addIdentity(number, contact->identity())) {
        showAlert(-1, os::localized("Add SMS"), os::localized("The number could not be saved."),
                  os::localized("OK"), {});
        return;
    }
    // The conversation keeps its own local identity: the number is the
    // other party's.
    inputBar_->setActiveNetworks(inputBar_->activeNetworks() | KLChatInputBar::kNetworkSMS);
    // The order matters: SMS is first added to the networks already active, then the bar is set up
    // from that set, and only then is SMS selected, so the selection names a network the bar
    // already has.
    inputBar_->setupForActiveNetworks();
    inputBar_->setSelectedNetwork(KLChatInputBar::kNetworkSMS);
    dismissModalViewControllerAnimated(true);
    smsForm_.reset();
}

void KLChatViewController::stringFormCancelWithAnimation(KLStringFormViewController&,
                                                         bool animated) {
    // Nothing has been stored at this point, so cancelling only takes the form down and leaves the
    // bar's networks alone.
    dismissModalViewControllerAnimated(animated);
    smsForm_.reset();
}

// ---- swipe menu ----

void KLChatViewController::voiceButtonPressed() {
    placeCall(false);
}

void KLChatViewController::videoButtonPressed() {
    placeCall(true);
}

void KLChatViewController::placeCall(bool video) {
    // Posted before the identities are checked, so the chat view's observers hear of the button
    // even when no call follows. The sender is passed without ownership.
    os::NotificationCenter::defaultCenter().post(KLChatViewShouldDisplayFullyNotification,
                                                 os::unowned(this));
    const auto remote = chat_->remoteIdentity();
    const auto local = chat_->localIdentity();
    if (!remote) {
        return;
    }
    auto services = KLChatScreenLinks::services();
    // A missing local identity does not stop the call; the service then gets an empty caller ID. A
    // missing remote identity does stop it, above.
    const std::string from = local ? local->rawID() : std::string();
    if (video) {
        services->makeVideoCall(remote->rawID(), from);
    } else {
        services->makeVoiceCall(remote->rawID(), from);
    }
}

void KLChatViewController::smsButtonPressed() {
    inputBar_->openTextInput();
    inputBar_->changeSelectedNetwork();
}

void KLChatViewController::pictureButtonPressed() {
    inputBar_->closeTextInput();
    inputBar_->showSendPhoto();
}

// ---- prompts ----

void KLChatViewController::chatDidAddMessage(KLChat&,
                                             const std::shared_ptr<KLInstantMessage>& message) {
    // The chat can report messages while there is no view; the event is then ignored here. The
    // actions bar is set up again after each message, as a new message can change what it should
    // offer.
    if (chatView_) {
        chatView_->addInstantMessage(message);
        chatView_->configureActionsViewWithAnimation(false);
    }
}

void KLChatViewController::chatDidUpdateMessage(KLChat&,
                                                const std::shared_ptr<KLInstantMessage>& message) {
    if (chatView_) {
        chatView_->instantMessageDidChange(message);
    }
}

void KLChatViewController::chatDidReceiveFileTransferInvite(
    KLChat& chat, const std::shared_ptr<KLInstantMessageDocument>& invite) {
    // The name comes from the first participant and stays empty when the chat has none.
    std::string name;
    if (!chat.participants().empty()) {
        name = (*chat.participants().begin())->displayName();
    }
    // The localized text has three placeholders, and each call fills one: the sender's name, then
    // the file name, then the size. A translation has to keep them in that order.
    std::string message =
        stringWithFormatValue(os::localized("%@ would like to send you %@ (%@)."), name);
    message = stringWithFormatValue(message, invite->name());
    message = stringWithFormatValue(message, fileSizeFromBytes(invite->size()));
    showAlert(kAlertFileTransfer, os::localized("Incoming File Transfer"), message,
              os::localized("Decline"), {os::localized("Accept")});
    // Must directly follow showAlert, which has just put this offer's alert in alert_. The link is
    // how the alert handler finds the document later, when another alert may have taken its place
    // in alert_.
    invite->setAlertView(alert_);
}

void KLChatViewController::chatDidReceiveAuthorizationRequest(
    KLChat&, const std::shared_ptr<KLInstantMessageAuthorization>& request) {
    KLChatScreenLinks::services()->addAuthorizationRequest(*request);
}

void KLChatViewController::checkUnreadMessages() {
    // Walks back from the newest message for as many messages as are unread. With 10 messages and
    // 3 unread it looks at indexes 9, 8 and 7. Every message passed uses up one of the count,
    // whether or not it leads to a prompt, and the loop also ends at the start of the chat if the
    // count is larger than the chat.
    const auto& messages = chat_->instantMessages();
    size_t left = chat_->numberOfUnreadMessages();
    for (auto it = messages.rbegin(); it != messages.rend() && left > 0; ++it, --left) {
        if (auto request = std::dynamic_pointer_cast<KLInstantMessageAuthorization>(*it)) {
            chatDidReceiveAuthorizationRequest(*chat_, request);
        } else if (auto document = std::dynamic_pointer_cast<KLInstantMessageDocument>(*it)) {
            // A photo is also a document, so it has to be excluded by a cast of its own. Of the
            // rest, only received documents with status 0 bring up the offer; the user's own files
            // do not.
            if (!std::dynamic_pointer_cast<KLInstantMessagePhoto>(document) &&
                document->status() == 0 && !document->isLocal()) {
                chatDidReceiveFileTransferInvite(*chat_, document);
            }
        }
    }
}

void KLChatViewController::handleError(const os::Error& error) {
    // The failure reason becomes the title and the description the text. The alert has a single
    // button, and its tag has no case in the alert handler, so tapping it has no further effect.
    showAlert(kAlertTextMessageError, error.localizedFailureReason(), error.localizedDescription(),
              os::localized("Continue"), {});
}

// ---- failed messages ----

void KLChatViewController::outgoingMessageHasFailed(const os::Notification& n) {
    const os::Value* value = n.userInfo.get(kKLBackendIMZelvoSendIMFailureMessageKey);
    auto message = value ? value->getObjectAs<KLInstantMessage>() : nullptr;
    // The failure may concern another conversation. It is taken up only if this chat holds that
    // very message object; pointers are compared, so an equal copy would not count. A notification
    // without a message is ignored.
    if (message && std::find(chat_->instantMessages().begin(), chat_->instantMessages().end(),
                             message) != chat_->instantMessages().end()) {
        addFailedMessage(message);
    }
}

void KLChatViewController::addFailedMessage(const std::shared_ptr<KLInstantMessage>& message) {
    if (chatView_) {
        // This controller goes along as the delegate, so the envelope's Resend and Delete come
        // back to resendMessages and deleteMessages below. Those act on the model, while the
        // envelope has the view remove it.
        chatView_->markInstantMessageAsFailed(message, this);
    }
}

void KLChatViewController::resendMessages(
    const std::vector<std::shared_ptr<KLInstantMessage>>& messages) {
    KLChatController::sharedController()->resendFailedMessages(messages);
}

void KLChatViewController::deleteMessages(
    const std::vector<std::shared_ptr<KLInstantMessage>>& messages) {
    KLChatController::sharedController()->deleteFailedMessages(messages);
}

// ---- documents ----

void KLChatViewController::displayDocumentForMessage(
    const std::shared_ptr<KLInstantMessageDocument>& message, double x, double y) {
    if (!message) {
        return;
    }
    auto* nav = navigationController();
    // Photos are tested first because they are documents too and would otherwise go on to the path
    // checks. They are shown from the image in memory, so a photo needs no path.
    if (auto photo = std::dynamic_pointer_cast<KLInstantMessagePhoto>(message)) {
        // The static cast checks nothing at run time: whatever the photo holds must really be a
        // gfx::Image.
        auto image = std::static_pointer_cast<gfx::Image>(photo->image());
        if (!image || !nav) {
            return;
        }
        // The conversation is drawn into an image before the push, while it is still the current
        // screen, and serves as the viewer's backdrop. The push is not animated, and the viewer is
        // told the point x, y to start from.
        const ui::Size size = background_->frame().size;
        gfx::ImageContext snapshot(size);
        background_->renderInContext(snapshot.context());
        auto viewer = std::make_shared<KLChatMediaPlayerViewController>();
        viewer->setBackgroundImage(snapshot.makeImage());
        viewer->setDisplayedImage(image);
        viewer->setTitle(message->name());
        viewer->setStartPoint({x, y});
        // Saving is offered for received photos and not for those the user sent.
        viewer->setShouldAllowSaving(!message->isLocal());
        nav->pushViewController(viewer, false);
        return;
    }
    if (message->path().empty()) {
        return;
    }
    // Movies go to the service with this controller as delegate and need no navigation controller.
    // Other files open in the document screen, which is pushed and so is not shown without one.
    if (isMovieFile(message->path())) {
        KLChatScreenLinks::services()->playMovie(message->path(), *this);
        return;
    }
    if (nav) {
        nav->pushViewController(
            std::make_shared<KLChatDocViewController>(message->name(), message->path()), true);
    }
}

// ---- picked media ----

void KLChatViewController::imagePickerDidFinishPickingMedia(const KLPickedMedia* media) {
    // An image wins over a movie path when both are set, and null or empty media sends nothing.
    if (media && media->image) {
        // A picture just taken is written to the album as it came from the camera, before the copy
        // to send is scaled down. The result of the write is dropped on purpose, so a failed save
        // does not hold up sending. Pictures from other sources are not written.
        if (media->fromCamera) {
            (void)KLSavedPhotosAlbum::writeImage(media->image);
        }
        KLChatController::sharedController()->sendPhoto(
            UIImageKLAdditions::imageScaledToMaximumSize(*media->image,
                                                         {kPhotoMaximumSide, kPhotoMaximumSide}),
            chat_);
    } else if (media && !media->moviePath.empty()) {
        KLChatController::sharedController()->sendMovie(media->moviePath, chat_);
    }
}

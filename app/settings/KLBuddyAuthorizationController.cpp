/*
 * Keeps a queue of people who want the user as a buddy and turns the user's answers into calls to
 * the messenger backend. addRequestFromIdentity appends to requests_ and calls processNextRequest,
 * which shows an alert for the front entry. The click handler answers that entry, removes it,
 * clears alertView_ and calls processNextRequest again, so the queue drains one alert after
 * another. The front of requests_ must stay the request on screen, which is why new entries go to
 * the back.
 */
#include "app/settings/KLBuddyAuthorizationController.h"

#include <algorithm>

#include "app/contacts/KLLocalization.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/controllers/KLContactController.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Bundle.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/SharedInstance.h"

namespace {

os::SharedInstance<KLBuddyAuthorizationController>& buddyAuthorizationInstance() {
    static os::SharedInstance<KLBuddyAuthorizationController> instance;
    return instance;
}

// "first last", the one name given, or empty.
std::string joinedNames(const std::string& first, const std::string& last) {
    if (!first.empty() && !last.empty()) {
        return first + " " + last;
    }
    return first.empty() ? last : first;
}

}  // namespace

std::shared_ptr<KLBuddyAuthorizationController> KLBuddyAuthorizationController::sharedController() {
    return buddyAuthorizationInstance().get();
}

void KLBuddyAuthorizationController::dispose() {
    buddyAuthorizationInstance().dispose();
}

KLBuddyAuthorizationController::~KLBuddyAuthorizationController() {
    // The alert can outlive this object and was given it as its delegate, so the link is cut here
    // to stop a late click from reaching a destroyed controller.
    if (auto alert = alertView_.lock()) {
        alert->setDelegate(nullptr);
    }
}

void KLBuddyAuthorizationController::addRequestFromIdentity(const std::shared_ptr<KLIdentity>& from,
                                                            const std::shared_ptr<KLIdentity>& to,
                                                            const std::string& firstName,
                                                            const std::string& lastName,
                                                            const std::string& message) {
    if (!from) {
        return;
    }
    // Only the requester is compared, so a second request from the same identity to a different
    // toIdentity is dropped too. The null check above is what makes the dereference valid for
    // queued entries.
    const bool waiting = std::any_of(requests_.begin(), requests_.end(), [&](const Request& r) {
        return r.fromIdentity->isEqual(*from);
    });
    if (waiting) {
        return;
    }
    requests_.push_back(Request{from, to, firstName, lastName, message});
    processNextRequest();
}

std::string KLBuddyAuthorizationController::promptForRequest(const Request& request) {
    const std::string id = request.fromIdentity ? request.fromIdentity->rawID() : "";
    const std::string names = joinedNames(request.firstName, request.lastName);
    // First name "Jo", no last name and ID "jo7" give "Jo (jo7)"; without names the ID stands
    // alone.
    const std::string shown = names.empty() ? id : names + " (" + id + ")";
    return KLLocalizedFormat("%@ would like to add you to his or her Messenger List.", shown);
}

void KLBuddyAuthorizationController::processNextRequest() {
    // While an alert is alive the new request just waits; the click handler calls this method
    // again for it.
    if (alertView_.lock() || requests_.empty()) {
        return;
    }
    // Accept comes after Decline and so has index 1, the value the click handler tests. Swapping
    // the two would swap the answers.
    auto alert = std::make_shared<ui::AlertView>("", promptForRequest(requests_.front()), this,
                                                 os::localized("Decline"),
                                                 std::vector<std::string>{os::localized("Accept")});
    alertView_ = alert;
    alert->show();
}

std::string KLBuddyAuthorizationController::groupForNewBuddy(
    const std::vector<std::string>& groups) {
    const std::string friends = os::localized("Friends");
    if (groups.empty() || std::find(groups.begin(), groups.end(), friends) != groups.end()) {
        return friends;
    }
    // Capitals sort before small letters in byte order, so of "family" and "Work" the result is
    // "Work".
    return *std::min_element(groups.begin(), groups.end());
}

void KLBuddyAuthorizationController::accept(const Request& request) {
    auto backend = KLBackendIMZelvo::sharedBackend();
    backend->acceptBuddyAuthorization(request.fromIdentity, request.toIdentity);
    auto contacts = KLContactController::sharedController();
    bool created = false;
    if (!contacts->contactWithIdentity(request.fromIdentity, false, false)) {
        os::Dictionary information;
        if (!request.firstName.empty()) {
            information.set(kKLContactInfoFirstName, os::Value(request.firstName));
        }
        if (!request.lastName.empty()) {
            information.set(kKLContactInfoLastName, os::Value(request.lastName));
        }
        const std::string names = joinedNames(request.firstName, request.lastName);
        // The display name is filled in either way: the joined names, or the raw ID when the
        // request carried none.
        information.set(kKLContactInfoDisplayName,
                        os::Value(names.empty() ? request.fromIdentity->rawID() : names));
        // The contact starts as an empty master identity. It is added first, so that the
        // requester's identity has a contact to be attached to.
        auto master = std::make_shared<KLIdentityContact>();
        (void)contacts->addContactWithIdentity(master, information);
        (void)contacts->addIdentity(request.fromIdentity, master);
        created = true;
        os::NotificationCenter::defaultCenter().post(KLContactWasCreatedNotification, nullptr);
    }
    // A requester already on the buddy list needs no more than the acceptance, and the contact if
    // that was lacking.
    if (contacts->isIdentityInBuddyList(request.fromIdentity)) {
        return;
    }
    const std::set<std::string> names = contacts->messengerGroupNames();
    const std::string group = groupForNewBuddy({names.begin(), names.end()});
    os::Dictionary info;
    // The request's names go to the service only with a contact created just now; for an existing
    // contact both are sent empty.
    info.set(ZMServiceFirstNameKey, os::Value(created ? request.firstName : std::string()));
    info.set(ZMServiceLastNameKey, os::Value(created ? request.lastName : std::string()));
    // Group names are recorded only for an identity that is a KLIdentityIM; with another kind the
    // cast gives null, and addBuddy still runs.
    if (auto im = std::dynamic_pointer_cast<KLIdentityIM>(request.fromIdentity)) {
        contacts->setMessengerGroupNames(std::optional(std::vector<std::string>{group}), im);
    }
    backend->addBuddy(request.fromIdentity, request.toIdentity, group, "", info);
}

void KLBuddyAuthorizationController::alertViewClickedButtonAtIndex(ui::AlertView& alert,
                                                                   int index) {
    // Ignores a click from an alert other than the tracked one, which would otherwise answer the
    // wrong request.
    if (alertView_.lock().get() != &alert || requests_.empty()) {
        return;
    }
    // A copy, because the erase below destroys the queue's entry and an append to the vector could
    // move it.
    const Request request = requests_.front();
    if (index == 1) {
        accept(request);
    } else {
        KLBackendIMZelvo::sharedBackend()->denyBuddyAuthorization(request.fromIdentity,
                                                                  request.toIdentity, "");
    }
    requests_.erase(requests_.begin());
    // The clicked alert is still alive during this call, so without the reset processNextRequest
    // would take it as showing and stop.
    alertView_.reset();
    processNextRequest();
}

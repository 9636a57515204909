#pragma once
// Asks the user about other messenger users' requests to add the user to
// their buddy lists, one at a time, in an alert with "Decline" and
// "Accept". Accepting tells the messenger service, makes sure the
// requester is a contact and, when the requester is not yet a buddy, adds
// the requester to a group of the user's own buddy list; declining tells
// the service. Requests wait in memory, oldest first; a second request of
// a requester already waiting is dropped.
//
// Main thread only. One shared instance, made on first use (dispose()
// lets tests start over); the alert it shows keeps itself alive while it
// is up and tells this controller, which is its delegate.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertView.h"

class KLIdentity;

inline constexpr const char* kBuddyAuthorizationFromIdentityKey = "fromIdentity";
inline constexpr const char* kBuddyAuthorizationToIdentityKey = "toIdentity";
inline constexpr const char* kBuddyAuthorizationFirstNameKey = "firstName";
inline constexpr const char* kBuddyAuthorizationLastNameKey = "lastName";
inline constexpr const char* kBuddyAuthorizationMessageKey = "message";

class KLBuddyAuthorizationController : public ui::AlertViewDelegate {
  public:
    // One waiting request (the names and message are empty when not given).
    struct Request {
        std::shared_ptr<KLIdentity> fromIdentity;
        std::shared_ptr<KLIdentity> toIdentity;
        std::string firstName;
        std::string lastName;
        std::string message;
    };

    static std::shared_ptr<KLBuddyAuthorizationController> sharedController();
    static void dispose();

    KLBuddyAuthorizationController() = default;
    ~KLBuddyAuthorizationController() override;

    // Queues the request (none without a requester, none for a requester
    // already waiting) and asks about the oldest one.
    void addRequestFromIdentity(const std::shared_ptr<KLIdentity>& from,
                                const std::shared_ptr<KLIdentity>& to, const std::string& firstName,
                                const std::string& lastName, const std::string& message);
    // Shows the alert of the oldest request unless one is shown.
    void processNextRequest();
    const std::vector<Request>& requests() const { return requests_; }
    // The alert shown now; null for none.
    std::shared_ptr<ui::AlertView> alertView() const { return alertView_.lock(); }

    // The alert's message for a request.
    static std::string promptForRequest(const Request& request);
    // The buddy-list group a new buddy goes to: "Friends" when the user has
    // no group or one of that name, else the first name in byte order.
    static std::string groupForNewBuddy(const std::vector<std::string>& groups);

    // ui::AlertViewDelegate: 1 accepts, any other button declines.
    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) override;

  private:
    void accept(const Request& request);

    std::vector<Request> requests_;
    std::weak_ptr<ui::AlertView> alertView_;
};

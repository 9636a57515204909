/*
 * Passes each call request unchanged to the shared KLMediaControllerDelegate, which is fetched
 * anew for every call, so that callers need only this small header and not the delegate's.
 */
#include "app/calls/KLCallCoordinator.h"

#include "app/mediakit/KLMediaControllerDelegate.h"

namespace KLCallCoordinator {

void makePstnCallFor(const std::string& number) {
    KLMediaControllerDelegate::sharedDelegate()->makePstnCallFor(number);
}

void makeVoiceCallFor(const std::string& userID, const std::string& localID) {
    KLMediaControllerDelegate::sharedDelegate()->makeVoiceCallFor(userID, localID);
}

void makeVideoCallFor(const std::string& userID, const std::string& localID) {
    KLMediaControllerDelegate::sharedDelegate()->makeVideoCallFor(userID, localID);
}

}  // namespace KLCallCoordinator

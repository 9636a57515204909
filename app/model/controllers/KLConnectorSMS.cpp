/*
 * Connects telephone identities to the messenger backend and to the chat and contact controllers.
 * Outgoing messages go straight to the backend given by setBackend(), while opening a chat first
 * looks up the identity's contact.
 */
#include "app/model/controllers/KLConnectorSMS.h"

#include "app/model/KLContact.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/SharedInstance.h"

namespace {

// A function-local static is built on the first call, so it does not depend on the initialisation
// order of other files' statics.
os::SharedInstance<KLConnectorSMS>& smsConnectorInstance() {
    static os::SharedInstance<KLConnectorSMS> h;
    return h;
}

}  // namespace

const KLIdentityClass* KLConnectorSMS::classIdentityClass() {
    return &KLIdentityTelephone::classObject();
}

std::shared_ptr<KLConnectorSMS> KLConnectorSMS::sharedConnector() {
    return smsConnectorInstance().get();
}

void KLConnectorSMS::dispose() {
    smsConnectorInstance().dispose();
}

KLConnectorSMS::KLConnectorSMS() {
    setCapabilities({kKLCapabilitySendInstantMessage});
}

std::shared_ptr<KLIdentityTelephone> KLConnectorSMS::me() {
    if (!me_) {
        me_ = KLIdentityTelephone::initWithIdentifier("0");
        // A null identity is not kept as a result: the caller gets null and the next call tries
        // again.
        if (me_) {
            me_->setLabel(kKLIdentityLabelMobile);
        }
    }
    return me_;
}

void KLConnectorSMS::sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) {
    // The lock keeps the backend alive during the call; with none set, or once it is gone, the
    // message is dropped without notice.
    if (auto backend = backend_.lock()) {
        backend->sendInstantMessage(message);
    }
}

void KLConnectorSMS::performCapability(const std::string& capability,
                                       const std::shared_ptr<KLIdentity>& identity) {
    if (capability != kKLCapabilitySendInstantMessage || !identity) {
        return;
    }
    if (auto contact = KLContactController::sharedController()->contactWithIdentity(identity)) {
        KLChatController::sharedController()->chatWithContact(contact);
    }
}

os::Value KLConnectorSMS::contactInformationValueForKey(
    const std::string& key, const std::shared_ptr<KLIdentity>& identity) {
    // The null check must precede the class check, which dereferences the identity; other keys and
    // classes get an empty value.
    if (key == kKLContactInfoDisplayName && identity &&
        identity->isKindOfClass(KLIdentityTelephone::classObject())) {
        return identity->rawID();
    }
    return {};
}

#include "app/contacts/KLBeginChatWithIdentity.h"

#include "app/contacts/KLContactsScreenLinks.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLContactController.h"

void KLBeginChatWithIdentity(const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return;
    }
    auto chats = KLChatController::sharedController();
    if (identity->isMemberOfClass(KLIdentityTelephone::classObject())) {
        KLContactSet contacts;
        if (auto contact =
                KLContactController::sharedController()->coalescedContactWithIdentity(identity)) {
            contacts.insert(contact);
        }
        chats->chatAsIdentity(KLConnectorSMS::sharedConnector()->me(), contacts, true, true, false);
        return;
    }
    KLIdentitySet participants;
    participants.insert(identity);
    chats->chatAsIdentity(KLContactsScreenLinks::services()->meOfConnectorForCapability(
                              identity->defaultCapability()),
                          participants, true, true, false);
}

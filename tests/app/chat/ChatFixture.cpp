/*
 * Prepares the chat tests' shared state and builds their sample data. SetUp names the user whose
 * stores are used and sends both routes for opening URLs into one list; TearDown undoes this and
 * disposes of the shared controllers and caches. The sample builders go through those same
 * controllers, so they are to be called between the two. Messages and chats are made from the
 * identities `ann` and `me`, which SetUp fills in.
 */
#include "tests/app/chat/ChatFixture.h"

#include "app/model/KLContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLURLsParser.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactSelf.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/model/store/KLCoreDataManager.h"
#include "app/model/store/KLDataCache.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/shell/KLAppPreferences.h"
#include "platform/ui/Application.h"

namespace chattest {

void ChatFixture::SetUp() {
    UiFixture::SetUp();
    KLDataCache::setUserNameProvider([] { return std::string("bob"); });
    ann = KLIdentityZIM::identityWithIdentifier("ann");
    me = KLIdentityZIM::identityWithIdentifier("bob");
    auto record = [this](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    KLURLsParser::setURLOpener(record);
    ui::Application::sharedApplication().setOpenURLHandler(record);
}

void ChatFixture::TearDown() {
    KLURLsParser::setURLOpener(nullptr);
    ui::Application::sharedApplication().setOpenURLHandler(nullptr);
    // Work still queued runs here, while the controllers it may use exist; after the disposals it
    // could bring them back.
    pump();
    KLChatController::dispose();
    KLContactSelf::dispose();
    KLContactController::dispose();
    KLGroupController::dispose();
    KLDataCacheContacts::dispose();
    KLDataCacheImages::dispose();
    KLCoreDataManager::sharedManager().dispose();
    KLAppPreferences::dispose();
    KLDataCache::setUserNameProvider(nullptr);
    UiFixture::TearDown();
}

std::shared_ptr<KLInstantMessage> ChatFixture::message(const std::string& text, bool own,
                                                       double at) {
    auto m = std::make_shared<KLInstantMessage>(text, own ? me : ann, own ? ann : me, own);
    // `at` orders messages in time: 90 gives 800000090 seconds after the reference date.
    m->setDate(os::Date::fromReferenceDate(800000000 + at));
    KLChatController::interrogateInstantMessageForParsedContent(*m);
    return m;
}

std::shared_ptr<KLContact> ChatFixture::addContact(const std::string& displayName,
                                                   const KLIdentitySet& identities) {
    os::Dictionary info;
    info.set(kKLContactInfoDisplayName, displayName);
    // The name is split at its first blank: "Ann Lee" gives "Ann" and "Lee". Without a blank the
    // whole name is the first name and no last name is set.
    const size_t blank = displayName.find(' ');
    info.set(kKLContactInfoFirstName, displayName.substr(0, blank));
    if (blank != std::string::npos) {
        info.set(kKLContactInfoLastName, displayName.substr(blank + 1));
    }
    info.set(kKLContactInfoOtherIdentities, KLContact::valueForIdentities(identities));
    // The set must not be empty, as its first identity is read unchecked. An IM identity takes
    // precedence as primary, the last one if there are several.
    std::shared_ptr<KLIdentity> primary = *identities.begin();
    for (const auto& identity : identities) {
        if (identity->isKindOfClass(KLIdentityIM::classObject())) {
            primary = identity;
        }
    }
    return KLContactController::sharedController()->addContactWithIdentity(primary, info);
}

std::shared_ptr<KLChat> ChatFixture::chatWith(
    const std::vector<std::shared_ptr<KLInstantMessage>>& messages) {
    auto contact = KLContactController::sharedController()->contactWithIdentity(ann);
    auto chat = KLChat::chatAsIdentity(me, contact);
    for (const auto& m : messages) {
        chat->addInstantMessage(m, false);
    }
    return chat;
}

}  // namespace chattest

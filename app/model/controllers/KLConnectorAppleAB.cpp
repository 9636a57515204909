#include "app/model/controllers/KLConnectorAppleAB.h"

#include "app/model/KLContact.h"
#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityAppleAB.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactImportOperation.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"
#include "platform/os/Strings.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"

namespace {

constexpr int32_t kFeatureCallsThroughService = 1;
constexpr int32_t kDeviceFeatureTelephony = 1;

std::shared_ptr<KLIdentity> identityForAccount(const os::ABInstantMessage& account) {
    if (account.service == os::kABPersonInstantMessageServiceZelvo) {
        return KLIdentityZIM::initWithIdentifier(account.username);
    }
    if (account.service == os::kABPersonInstantMessageServiceAIM ||
        account.service == os::kABPersonInstantMessageServiceICQ) {
        return KLIdentityAIM::initWithIdentifier(account.username);
    }
    if (account.service == os::kABPersonInstantMessageServiceMSN) {
        return KLIdentityMSN::initWithIdentifier(account.username);
    }
    return nullptr;
}

// The person's telephone identities, then its IM identities, in the book's order.
os::Value otherIdentities(const os::ABRecord& person) {
    std::vector<std::shared_ptr<KLIdentity>> found;
    auto add = [&found](std::shared_ptr<KLIdentity> identity, const std::string& label) {
        if (!identity) {
            return;  // an entry the identity class refuses
        }
        identity->setLabel(os::AddressBook::localizedLabel(label));
        for (const auto& known : found) {
            if (known->isEqual(*identity)) {
                return;
            }
        }
        found.push_back(std::move(identity));
    };
    for (const auto& entry : person.phones.entries()) {
        add(KLIdentityTelephone::initWithIdentifier(entry.value), entry.label);
    }
    for (const auto& entry : person.instantMessages.entries()) {
        add(identityForAccount(entry.value), entry.label);
    }
    os::Array array;
    for (auto& identity : found) {
        array.emplace_back(std::move(identity));
    }
    return os::Value(std::move(array));
}

// A URL argument that cannot add parameters or parts to the URL.
std::string urlArgument(const std::string& text) {
    return os::addingPercentEscapes(text, "?&=/;: ");
}

}  // namespace

class KLConnectorAppleAB::Reading {
  public:
    explicit Reading(KLConnectorAppleAB& connector) : connector_(connector) {
        if (!connector_.addressBook_) {
            connector_.addressBook_ = os::AddressBook::create({connector_.path_});
            opened_ = true;
        }
    }
    ~Reading() {
        if (opened_) {
            connector_.addressBook_.reset();
        }
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    os::AddressBook& book() { return *connector_.addressBook_; }

  private:
    KLConnectorAppleAB& connector_;
    bool opened_ = false;
};

const KLIdentityClass* KLConnectorAppleAB::classIdentityClass() {
    return &KLIdentityAppleAB::classObject();
}

KLConnectorAppleAB::KLConnectorAppleAB() {
    setCapabilities({kKLCapabilitySendEmail, kKLCapabilityCallTelephone});
}

KLConnectorAppleAB::~KLConnectorAppleAB() = default;

bool KLConnectorAppleAB::isActive() const {
    return os::UserDefaults::standard()
        .booleanValue(kKLConnectorAppleABActivePreference)
        .value_or(true);
}

KLIdentitySet KLConnectorAppleAB::allUniqueIdentities() {
    KLIdentitySet identities;
    if (!isActive()) {
        return identities;
    }
    Reading reading(*this);
    reading.book().forEachPerson([&](const os::ABRecord& person) {
        if (auto identity =
                KLIdentityAppleAB::initWithIdentifier(std::to_string(person.recordID))) {
            identities.insert(std::move(identity));
        }
    });
    return identities;
}

std::set<std::string> KLConnectorAppleAB::allGroups() {
    std::set<std::string> names;
    if (!isActive()) {
        return names;
    }
    Reading reading(*this);
    for (const auto& group : reading.book().groups()) {
        names.insert(group.groupName);
    }
    return names;
}

size_t KLConnectorAppleAB::numberOfUniqueIdentities() {
    if (!isActive()) {
        return 0;
    }
    Reading reading(*this);
    return reading.book().personCount();
}

size_t KLConnectorAppleAB::numberOfGroups() {
    if (!isActive()) {
        return 0;
    }
    Reading reading(*this);
    return reading.book().groupCount();
}

const os::ABRecord* KLConnectorAppleAB::personFor(Reading& reading,
                                                  const std::shared_ptr<KLIdentity>& identity) {
    auto* ab = dynamic_cast<KLIdentityAppleAB*>(identity.get());
    if (!ab) {
        return nullptr;
    }
    const os::ABRecord* record = reading.book().findRecord(ab->recordID());
    return record && record->type == os::ABRecordType::Person ? record : nullptr;
}

void KLConnectorAppleAB::reportDeleted(const std::shared_ptr<KLIdentity>& identity) {
    if (import_) {
        import_->identityWasDeleted(identity);
    }
}

KLIdentitySet KLConnectorAppleAB::updatedIdentitiesSinceDate(std::optional<os::Date> date) {
    KLIdentitySet identities;
    if (!date || !isActive()) {
        return identities;
    }
    Reading reading(*this);
    reading.book().forEachPerson([&](const os::ABRecord& person) {
        if (!person.modificationDate || *person.modificationDate > *date) {
            if (auto identity =
                    KLIdentityAppleAB::initWithIdentifier(std::to_string(person.recordID))) {
                identities.insert(std::move(identity));
            }
        }
    });
    // The importing controller, which may be ending: the shared one would
    // be made afresh then.
    std::shared_ptr<KLContactController> shared;
    KLContactController& controller =
        import_ ? import_->controller() : *(shared = KLContactController::sharedController());
    const auto held = controller.allIdentitiesOfClass(KLIdentityAppleAB::classObject());
    for (const auto& identity : held) {
        if (!personFor(reading, identity)) {
            identities.insert(identity);
        }
    }
    return identities;
}

std::optional<os::Dictionary> KLConnectorAppleAB::contactInformationForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity || !identity->isMemberOfClass(KLIdentityAppleAB::classObject())) {
        return std::nullopt;
    }
    Reading reading(*this);  // one opening for the three reads
    if (!personFor(reading, identity)) {
        reportDeleted(identity);
    }
    os::Dictionary information{{kKLContactInfoPreferredIdentity, identity}};
    for (const char* key :
         {kKLContactInfoFirstName, kKLContactInfoLastName, kKLContactInfoOtherIdentities}) {
        os::Value value = contactInformationValueForKey(key, identity);
        if (!value.isNull()) {
            information.set(key, std::move(value));
        }
    }
    return information;
}

os::Value KLConnectorAppleAB::contactInformationValueForKey(
    const std::string& key, const std::shared_ptr<KLIdentity>& identity) {
    Reading reading(*this);
    const os::ABRecord* person = personFor(reading, identity);
    if (!person) {
        return {};
    }
    if (key == kKLContactInfoFirstName && !person->firstName.empty()) {
        return person->firstName;
    }
    if (key == kKLContactInfoLastName && !person->lastName.empty()) {
        return person->lastName;
    }
    if (key == kKLContactInfoOtherIdentities) {
        return otherIdentities(*person);
    }
    return {};
}

std::optional<os::Dictionary> KLConnectorAppleAB::updatedContactInformationForIdentity(
    const std::shared_ptr<KLIdentity>& identity, std::optional<os::Date> sinceDate) {
    if (!sinceDate) {
        return contactInformationForIdentity(identity);
    }
    if (!identity || !identity->isKindOfClass(KLIdentityAppleAB::classObject())) {
        return std::nullopt;
    }
    Reading reading(*this);
    const os::ABRecord* person = personFor(reading, identity);
    if (!person) {
        // Gone from the book: the import removes its contact once it knows
        // that the book was read whole.
        reportDeleted(identity);
        return std::nullopt;
    }
    if (person->modificationDate && *person->modificationDate <= *sinceDate) {
        return std::nullopt;
    }
    return contactInformationForIdentity(identity);
}

void KLConnectorAppleAB::willParticipateInOperation(os::Operation& operation) {
    if (!addressBook_) {
        addressBook_ = os::AddressBook::create({path_});
    }
    import_ = dynamic_cast<KLContactImportOperation*>(&operation);
    // A book without its file, or one read only in part, cannot tell that
    // a person was deleted.
    readable_ = os::fileExists(addressBook_->path()) && addressBook_->lastReadComplete();
}

void KLConnectorAppleAB::setChangeDelegate(KLContactAsynchronousDataDelegate* delegate) {
    changeDelegate_ = delegate;
    if (!delegate) {
        watchToken_ = os::ObserverToken();
        watchedBook_.reset();
        return;
    }
    if (watchedBook_) {
        return;
    }
    os::AddressBook::Settings watching{path_};
    watching.readsRecords = false;  // the imports read the book
    watchedBook_ = os::AddressBook::create(std::move(watching));
    watchToken_ = watchedBook_->registerExternalChangeCallback([this] {
        if (changeDelegate_ && isActive()) {
            changeDelegate_->dataSourceInformOfIdentities(*this, {});
        }
    });
}

void KLConnectorAppleAB::didParticipateInOperation(os::Operation&) {
    addressBook_.reset();
    import_ = nullptr;
}

std::string KLConnectorAppleAB::urlForIcon(os::Data* icon,
                                           const std::shared_ptr<KLIdentity>& identity) {
    if (icon) {
        *icon = os::Data();
    }
    auto* ab = dynamic_cast<KLIdentityAppleAB*>(identity.get());
    if (!ab) {
        return "";
    }
    Reading reading(*this);
    if (const os::ABRecord* person = personFor(reading, identity); person && icon) {
        *icon = person->image;
    }
    std::string url = kKLConnectorAppleABIconURLFormat;
    url.replace(url.find("%@"), 2, identity->className());
    url.replace(url.find("%d"), 2, std::to_string(ab->recordID()));
    return url;
}

void KLConnectorAppleAB::performCapability(const std::string& capability,
                                           const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return;
    }
    if (capability == kKLCapabilitySendEmail) {
        ui::Application::sharedApplication().openURL("mailto:" + urlArgument(identity->rawID()));
    } else if (capability == kKLCapabilityCallTelephone) {
        numberToCall_ = identity->rawID();
        chooseZelvoVoiceOrPhone();
    }
}

void KLConnectorAppleAB::chooseZelvoVoiceOrPhone() {
    auto links = links_.lock();
    std::vector<KLConnectorAppleABAction> choices;
    if (links && (links->features() & kFeatureCallsThroughService) != 0) {
        choices.push_back(
            {os::localized("Zelvo! Voice"), KLConnectorAppleABAction::kCallThroughService});
    }
    if (UIDeviceKLAdditions::capabilityForFeature(kDeviceFeatureTelephony) == 1) {
        choices.push_back({os::localized("Phone"), KLConnectorAppleABAction::kCallThroughPhone});
    }
    if (choices.empty()) {
        auto alert = std::make_shared<ui::AlertView>(
            os::localized("Phone calls not supported"),
            os::localized("This device is not capable of making phone calls."), nullptr,
            os::localized("OK"));
        alert->show();
        return;
    }
    std::vector<std::string> titles;
    for (const auto& choice : choices) {
        titles.push_back(choice.actionName);
    }
    auto sheet = std::make_shared<ui::ActionSheet>(
        os::Bundle::main().localizedString("Call using", "Call using..."), this,
        os::localized("Cancel"), "", std::move(titles));
    actionSheetButtons_ = std::move(choices);
    sheet->showFromTabBar(links ? links->tabBar() : nullptr);
}

void KLConnectorAppleAB::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) {
    const int choice = index - sheet.firstOtherButtonIndex();
    if (index != sheet.cancelButtonIndex() && choice >= 0 &&
        size_t(choice) < actionSheetButtons_.size() && !numberToCall_.empty()) {
        if (actionSheetButtons_[size_t(choice)].actionType ==
            KLConnectorAppleABAction::kCallThroughService) {
            if (auto links = links_.lock()) {
                links->makePstnCallFor(numberToCall_);
            }
        } else {
            ui::Application::sharedApplication().openURL("tel://" + urlArgument(numberToCall_));
        }
    }
    actionSheetButtons_.clear();
    numberToCall_.clear();
}

/*
 * Links the label row to the IM network in both directions: the typed text can choose the label,
 * and on Save the label chooses the identity class. Saving sets the class first and then runs the
 * base's saveIdentity, which calls back into validateIdentity here before it changes anything. The
 * order of the labels in the constructor carries meaning, because the detection and the class
 * lookup both work by position.
 */
#include "app/contacts/KLEditIdentityIMViewController.h"

#include <algorithm>
#include <array>

#include "app/model/KLIdentity.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/Bundle.h"

namespace {

// The free mail service of the MSN network in nine countries, and six
// further domains of the network.
constexpr std::array<const char*, 15> kMSNMailDomains = {
    "hotmail.com", "hotmail.co.uk", "hotmail.fr", "hotmail.de",     "hotmail.it",
    "hotmail.es",  "hotmail.co.jp", "hotmail.ca", "hotmail.com.au", "msn.com",
    "live.com",    "live.co.uk",    "live.fr",    "passport.com",   "windowslive.com",
};

}  // namespace

KLEditIdentityIMViewController::KLEditIdentityIMViewController()
    : KLEditIdentityViewController(Configuration{&KLIdentityZIM::classObject(),
                                                 ui::KeyboardType::EmailAddress,
                                                 "IM Account",
                                                 "Edit IM",
                                                 {"Zelvo!", "Windows Live (MSN)"}}) {}

bool KLEditIdentityIMViewController::doesItLookLikeMSNId(const std::string& text) {
    const auto at = text.find('@');
    if (at == std::string::npos) {
        return false;
    }
    const std::string domain = text.substr(at + 1);
    return std::any_of(kMSNMailDomains.begin(), kMSNMailDomains.end(),
                       [&](const char* known) { return domain == known; });
}

const KLIdentityClass* KLEditIdentityIMViewController::classForCurrentLabel() const {
    const auto& offered = labels();
    // Compares displayed texts, as labels() and currentLabel() both hold the translated form.
    const auto it = std::find(offered.begin(), offered.end(), currentLabel());
    if (it == offered.end()) {
        return nullptr;
    }
    return it == offered.begin() ? &KLIdentityZIM::classObject() : &KLIdentityMSN::classObject();
}

void KLEditIdentityIMViewController::saveIdentity() {
    // The class has to be in place before the base runs, since the base makes the new identity
    // from it.
    if (const auto* chosen = classForCurrentLabel()) {
        setIdentityClass(chosen);
    }
    KLEditIdentityViewController::saveIdentity();
}

bool KLEditIdentityIMViewController::validateIdentity() {
    const auto* chosen = classForCurrentLabel();
    const std::string text = valueText();
    auto identity = chosen && !text.empty() ? chosen->identityWithIdentifier(text) : nullptr;
    if (!identity) {
        // Empty text or text the class refuses passes here; the base then fails to make the
        // identity too and shows its own alert.
        return true;
    }
    // The account being changed is on the list already: only its label changes.
    if (currentIdentity() && currentIdentity()->isEqual(*identity)) {
        return true;
    }
    if (KLContactController::sharedController()->isIdentityInBuddyList(identity)) {
        showAlert(os::localized("Duplicate IM Address"),
                  os::localized("This Zelvo! ID is already in your Messenger List, and cannot be "
                                "added to another contact."));
        return false;
    }
    return true;
}

void KLEditIdentityIMViewController::textFieldDidChange() {
    KLEditIdentityViewController::textFieldDidChange();
    const unsigned detected = doesItLookLikeMSNId(valueText()) ? 1 : 0;
    if (detected != currentLabelIndex_ && detected < labels().size()) {
        currentLabelIndex_ = detected;
        populateEditLabelCellWithText(labels()[detected]);
    }
}

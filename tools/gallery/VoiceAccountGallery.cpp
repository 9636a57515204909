// The gallery's entries for the voice account screen, with and without
// Farline calling, over an account of the gallery's own (no loader runs:
// its settings are given, not loaded).

#include <memory>

#include "app/calls/ZVoiceAccountTableViewController.h"
#include "app/mediakit/ZMediaAccount.h"
#include "tools/gallery/GalleryEntries.h"

namespace gallery {

namespace {

std::shared_ptr<ZMediaAccount>& held() {
    static std::shared_ptr<ZMediaAccount> account;
    return account;
}

std::shared_ptr<ZMediaAccount> sampleAccount() {
    if (!held()) {
        auto account = std::make_shared<ZMediaAccount>(nullptr);
        account->updateWithAccountInformation(
            "<accountinfo><account>Active</account><farline><balance><currency>$</currency>"
            "<amount>12.50</amount></balance></farline><nearline><numbers/></nearline>"
            "</accountinfo>");
        account->setVoicemailInfo(
            os::Array{os::Dictionary{{ZMediaAccount::kVoicemailInfoEmailKey, "ann.lee@zelvo.test"},
                                     {ZMediaAccount::kVoicemailInfoSelectedKey, true}},
                      os::Dictionary{{ZMediaAccount::kVoicemailInfoEmailKey, "ann@example.test"},
                                     {ZMediaAccount::kVoicemailInfoSelectedKey, false}}});
        account->setCallForwardingInfo(
            os::Dictionary{{ZMediaAccount::kCallForwardingInfoFlagKey, true},
                           {ZMediaAccount::kCallForwardingInfoNumberKey, "+14085551212"}});
        held() = account;
    }
    return held();
}

Entry voiceAccountEntry(const char* name, bool farline) {
    return Entry{name, [farline](ui::NavigationController& nav, bool animated) {
                     nav.pushViewController(
                         std::make_shared<ZVoiceAccountTableViewController>(
                             ui::TableViewStyle::Grouped, sampleAccount(), farline),
                         animated);
                 }};
}

}  // namespace

std::vector<Entry> voiceAccountEntries() {
    return {voiceAccountEntry("Voice Settings", true),
            voiceAccountEntry("Voice Settings Without Farline", false)};
}

void disposeVoiceAccountEntries() {
    held().reset();
}

}  // namespace gallery

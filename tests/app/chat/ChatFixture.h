#pragma once
// The base of the chat screens' tests: the view layer's fixture (manual
// clock, fresh data root, offscreen host), the stores of the user "bob",
// URL openings recorded instead of performed, and the shared controllers
// let go after each test. Samples of identities and messages.

#include <memory>
#include <string>
#include <vector>

#include "app/model/KLChat.h"
#include "app/model/KLIdentity.h"
#include "app/model/KLInstantMessage.h"
#include "tests/platform/ui/UiFixture.h"

namespace chattest {

class ChatFixture : public uitest::UiFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A message to or from the messenger user "ann", parsed as the chat
    // controller parses messages, dated `at` seconds after a fixed start.
    std::shared_ptr<KLInstantMessage> message(const std::string& text, bool own, double at = 0);
    // A contact of the contacts store with the name and identities.
    std::shared_ptr<KLContact> addContact(const std::string& displayName,
                                          const KLIdentitySet& identities);
    // A chat with "ann" holding the messages.
    std::shared_ptr<KLChat> chatWith(
        const std::vector<std::shared_ptr<KLInstantMessage>>& messages);

    std::shared_ptr<KLIdentity> ann;
    std::shared_ptr<KLIdentity> me;
    // The URLs the application was asked to open, in order.
    std::vector<std::string> opened;
};

}  // namespace chattest

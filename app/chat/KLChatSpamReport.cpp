#include "app/chat/KLChatSpamReport.h"

#include "app/shell/KLBackendIMZelvo.h"

void KLChatSendSpamReport(const std::shared_ptr<KLIdentity>& spammer,
                          const std::shared_ptr<KLIdentity>& spammedAs,
                          const std::vector<std::shared_ptr<KLInstantMessage>>& messages) {
    if (auto backend = KLBackendIMZelvo::sharedBackend()) {
        backend->reportSpamFrom(spammer, spammedAs, messages);
    }
}

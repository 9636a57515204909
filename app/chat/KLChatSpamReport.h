#pragma once
// Hands a spam report to the messenger backend: the reported party, the
// user's own identity it wrote to, and the messages the report carries.
// Main thread.

#include <memory>
#include <vector>

class KLIdentity;
class KLInstantMessage;

void KLChatSendSpamReport(const std::shared_ptr<KLIdentity>& spammer,
                          const std::shared_ptr<KLIdentity>& spammedAs,
                          const std::vector<std::shared_ptr<KLInstantMessage>>& messages);

#pragma once
// Starts and shows the conversation with the identity the new-message
// recipient picker handed over: a telephone number's chat goes from the
// user's own text-message identity to the number's contact, any other
// identity's chat from the own identity of the connector of its default
// capability. Nothing for a null identity. Main thread.

#include <memory>

class KLIdentity;

void KLBeginChatWithIdentity(const std::shared_ptr<KLIdentity>& identity);

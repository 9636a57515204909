#pragma once
// A request of another user to add the user to his buddy list: always an
// incoming message; its text is the request's message text. Its type
// (kKLInstantMessageTypeAuthorizationRequest, beside the web message types
// 0 to 2) tells the chat archive to restore it as a request.

#include <string>

#include "app/model/KLInstantMessage.h"

inline constexpr int32_t kKLInstantMessageTypeAuthorizationRequest = 100;

class KLInstantMessageAuthorization : public KLInstantMessage {
  public:
    // initWithText:fromSender:toRecipient:firstName:lastName:
    KLInstantMessageAuthorization(std::string text, std::shared_ptr<KLIdentity> sender,
                                  std::shared_ptr<KLIdentity> recipient, std::string firstName,
                                  std::string lastName)
        : KLInstantMessage(std::move(text), std::move(sender), std::move(recipient), false),
          firstName_(std::move(firstName)),
          lastName_(std::move(lastName)) {
        setType(kKLInstantMessageTypeAuthorizationRequest);
    }

    const std::string& firstName() const { return firstName_; }
    void setFirstName(std::string name) { firstName_ = std::move(name); }
    const std::string& lastName() const { return lastName_; }
    void setLastName(std::string name) { lastName_ = std::move(name); }

  private:
    std::string firstName_;
    std::string lastName_;
};

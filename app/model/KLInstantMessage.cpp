#include "app/model/KLInstantMessage.h"

#include <cstring>

#include "app/model/KLIdentity.h"
#include "loomkit/LKAttributedString.h"

KLInstantMessage::KLInstantMessage(std::string text, std::shared_ptr<KLIdentity> sender,
                                   std::shared_ptr<KLIdentity> recipient, bool isLocal)
    : KLInstantMessage(std::move(text), std::move(sender), std::move(recipient), isLocal,
                       os::Date::now()) {}

KLInstantMessage::KLInstantMessage(std::string text, std::shared_ptr<KLIdentity> sender,
                                   std::shared_ptr<KLIdentity> recipient, bool isLocal,
                                   os::Date date)
    : text_(std::move(text)),
      sender_(std::move(sender)),
      recipient_(std::move(recipient)),
      date_(date),
      isLocal_(isLocal) {}

KLInstantMessage::~KLInstantMessage() = default;

void KLInstantMessage::setAttributedText(const std::shared_ptr<LKAttributedString>& text) {
    attributedText_ = text ? text->copy() : nullptr;
}

bool KLInstantMessage::isJolt() const {
    const std::string t = text();
    return t.size() == std::strlen(kKLInstantMessageZelvoJoltText) &&
           t == kKLInstantMessageZelvoJoltText;
}

std::string KLInstantMessage::description() const {
    const auto& other = isLocal_ ? recipient_ : sender_;
    return std::string("<KLInstantMessage ") + (isLocal_ ? "to " : "from ") +
           (other ? other->identifier() : std::string("(none)")) + ": \"" + text() + "\">";
}

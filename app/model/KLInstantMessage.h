#pragma once
// One message of a chat: its text (with an optional styled form), who sent
// it to whom and when, and the parsed content of the text (the places of
// emoticons, links and the like, as attribute dictionaries that the chat
// controller fills). Messages are held by shared pointer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Date.h"
#include "platform/os/Object.h"
#include "platform/os/Value.h"

class KLIdentity;
class LKAttributedString;

// The text of a jolt.
inline constexpr const char* kKLInstantMessageZelvoJoltText = "<ding>";

// Posted by the messenger when the network has taken a message the user
// wrote (object: the KLInstantMessage, no longer pending and dated with the
// network's time when it gave one). Main thread.
inline constexpr const char* kKLInstantMessageSentNotification = "KLInstantMessageSent";

class KLInstantMessage : public os::Object, public std::enable_shared_from_this<KLInstantMessage> {
  public:
    // initWithText:fromSender:toRecipient:isLocal: the date is now, the
    // type 0 and the attribute list empty.
    KLInstantMessage(std::string text, std::shared_ptr<KLIdentity> sender,
                     std::shared_ptr<KLIdentity> recipient, bool isLocal);
    // The same with its date given (a message read back from an archive).
    KLInstantMessage(std::string text, std::shared_ptr<KLIdentity> sender,
                     std::shared_ptr<KLIdentity> recipient, bool isLocal, os::Date date);
    ~KLInstantMessage() override;
    KLInstantMessage(const KLInstantMessage&) = delete;
    KLInstantMessage& operator=(const KLInstantMessage&) = delete;

    virtual std::string text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    // Set as a copy of the given text.
    const std::shared_ptr<LKAttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(const std::shared_ptr<LKAttributedString>& text);
    const std::shared_ptr<KLIdentity>& sender() const { return sender_; }
    void setSender(std::shared_ptr<KLIdentity> sender) { sender_ = std::move(sender); }
    const std::shared_ptr<KLIdentity>& recipient() const { return recipient_; }
    void setRecipient(std::shared_ptr<KLIdentity> recipient) { recipient_ = std::move(recipient); }
    os::Date date() const { return date_; }
    void setDate(os::Date date) { date_ = date; }
    // The parsed content of the text (see KLInstantMessageInterrogator.h).
    const std::vector<os::Dictionary>& attributes() const { return attributes_; }
    void setAttributes(std::vector<os::Dictionary> attributes) {
        attributes_ = std::move(attributes);
    }
    // The identifier the messenger service gave the message.
    const std::string& externalHash() const { return externalHash_; }
    void setExternalHash(std::string hash) { externalHash_ = std::move(hash); }
    // 0 for messages made here; a received message keeps the web message's type.
    int32_t type() const { return type_; }
    void setType(int32_t type) { type_ = type; }
    // True for messages the user wrote.
    bool isLocal() const { return isLocal_; }
    void setIsLocal(bool isLocal) { isLocal_ = isLocal; }
    // True from its hand-over to the messenger until the network has taken
    // it or it has failed: the conversation shows it as waiting to be sent.
    bool isPending() const { return isPending_; }
    void setPending(bool pending) { isPending_ = pending; }

    // The message's row in the chat archive (the contacts store); 0 while
    // it is not archived. The archive deletes a message by this row.
    int64_t archiveRowID() const { return archiveRowID_; }
    void setArchiveRowID(int64_t row) { archiveRowID_ = row; }

    // True when the text is exactly kKLInstantMessageZelvoJoltText.
    bool isJolt() const;

    std::string description() const override;

  private:
    std::string text_;
    std::shared_ptr<LKAttributedString> attributedText_;
    std::shared_ptr<KLIdentity> sender_;
    std::shared_ptr<KLIdentity> recipient_;
    os::Date date_;
    std::vector<os::Dictionary> attributes_;
    std::string externalHash_;
    int32_t type_ = 0;
    int64_t archiveRowID_ = 0;
    bool isLocal_ = false;
    bool isPending_ = false;
};

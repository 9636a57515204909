// The contacts store's archive of chats and messages.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheContactsRows.h"
#include "app/model/store/KLDataCacheStatement.h"
#include "platform/os/Bundle.h"

using kl_contacts_rows::identityFromRow;

// --- Chats ---

int64_t KLDataCacheContacts::_rowIDForChatID(const std::string& chatID) {
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "SELECT id FROM chats WHERE chat_id = ? ORDER BY id LIMIT 1");
    s.bindText(chatID);
    return s.step() ? s.integer(0) : kKLDataCacheRowNotFound;
}

bool KLDataCacheContacts::archiveChatWithID(
    const std::string& chatID, bool active,
    const std::vector<std::shared_ptr<KLIdentity>>& participants,
    const std::shared_ptr<KLIdentity>& localIdentity) {
    if (chatID.empty()) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    KLDataCacheStatement s(*this,
                           "INSERT INTO chats (chat_id, is_active, local_id) VALUES (?, ?, ?) "
                           "ON CONFLICT (chat_id) DO UPDATE SET is_active = excluded.is_active, "
                           "local_id = excluded.local_id");
    s.bindText(chatID).bindInt(active ? 1 : 0);
    s.bindIdentifier(localIdentity);
    if (!transaction.check(s.run())) {
        return transaction.end();
    }
    const int64_t row = _rowIDForChatID(chatID);
    if (!transaction.check(row != kKLDataCacheRowNotFound)) {
        return transaction.end();
    }
    for (const auto& participant : participants) {
        if (!participant) {
            continue;
        }
        KLDataCacheStatement p(
            *this, "INSERT INTO chat_participants (chat_row, identifier) VALUES (?, ?)");
        p.bindInt(row).bindText(participant->identifier());
        if (!transaction.check(p.run())) {
            break;
        }
    }
    return transaction.end();
}

bool KLDataCacheContacts::updateChatWithID(const std::string& chatID, bool active) {
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "UPDATE chats SET is_active = ? WHERE chat_id = ?");
    s.bindInt(active ? 1 : 0).bindText(chatID);
    return s.run();
}

bool KLDataCacheContacts::markAllChatsInactive() {
    std::lock_guard lock(*sqlLock());
    return execute("UPDATE chats SET is_active=0");
}

bool KLDataCacheContacts::deleteChatWithID(const std::string& chatID) {
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    const int64_t row = _rowIDForChatID(chatID);
    if (row == kKLDataCacheRowNotFound) {
        return transaction.end();
    }
    // The chat's row first, so that the message triggers find no chat to update.
    for (const char* sql :
         {"DELETE FROM chats WHERE id = ?", "DELETE FROM chat_participants WHERE chat_row = ?",
          "DELETE FROM messages WHERE associated_chat = ?"}) {
        KLDataCacheStatement s(*this, sql);
        s.bindInt(row);
        if (!transaction.check(s.run())) {
            break;
        }
    }
    return transaction.end();
}

bool KLDataCacheContacts::deleteAllChats() {
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    for (const char* sql :
         {"DELETE FROM chats", "DELETE FROM chat_participants", "DELETE FROM messages"}) {
        if (!transaction.check(execute(sql))) {
            break;
        }
    }
    return transaction.end();
}

std::set<std::string> KLDataCacheContacts::archivedChatIDs() {
    std::set<std::string> result;
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "SELECT chat_id FROM chats WHERE is_active=1");
    while (s.step()) {
        if (auto id = s.text(0)) {
            result.insert(std::move(*id));
        }
    }
    return result;
}

std::vector<os::Dictionary> KLDataCacheContacts::archivedChats() {
    std::vector<os::Dictionary> result;
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(
        *this,
        "SELECT c.chat_id, c.last_message, c.last_date, l.classname, c.local_id FROM chats AS c "
        "INNER JOIN (SELECT DISTINCT identifier, classname FROM identities_im UNION "
        "SELECT DISTINCT identifier, classname FROM identities_phone) AS l "
        "ON l.identifier = c.local_id WHERE c.is_active = 1 ORDER BY c.id");
    while (s.step()) {
        os::Dictionary chat;
        chat.set(kKLDataCacheChatIDKey, s.string(0));
        if (auto last = s.text(1)) {
            chat.set(kKLDataCacheLastMessageKey, std::move(*last));
            chat.set(kKLDataCacheLastMessageDateKey, os::Date::fromReferenceDate(s.real(2)));
            if (auto local = identityFromRow(s.text(3), s.text(4))) {
                chat.set(kKLDataCacheLocalIDKey, os::Value(local));
            }
        }
        result.push_back(std::move(chat));
    }
    return result;
}

KLIdentitySet KLDataCacheContacts::participantsForChatWithID(const std::string& chatID) {
    KLIdentitySet result;
    std::lock_guard lock(*sqlLock());
    const int64_t row = _rowIDForChatID(chatID);
    if (row == kKLDataCacheRowNotFound) {
        return result;
    }
    KLDataCacheStatement s(
        *this,
        "SELECT i.classname, i.identifier, i.label FROM chat_participants AS p INNER JOIN "
        "(SELECT identifier, classname, label FROM identities_im UNION ALL "
        "SELECT identifier, classname, label FROM identities_phone) AS i "
        "ON i.identifier = p.identifier WHERE p.chat_row = ?");
    s.bindInt(row);
    while (s.step()) {
        if (auto identity = identityFromRow(s.text(0), s.text(1))) {
            identity->setLabel(s.string(2));
            result.insert(std::move(identity));
        }
    }
    return result;
}

// --- Messages ---

bool KLDataCacheContacts::archiveInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                                                const std::string& chatID) {
    if (!message) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    // One statement, so that a message on its own is one commit: the chat's
    // row (kKLDataCacheRowNotFound without one) is found inside it.
    KLDataCacheStatement s(*this,
                           "INSERT INTO messages (sender_id, text, recipient_id, date, "
                           "message_type, associated_chat, is_local) VALUES (?, ?, ?, ?, ?, "
                           "IFNULL((SELECT id FROM chats WHERE chat_id = ?), 2147483647), ?)");
    static_assert(kKLDataCacheRowNotFound == 2147483647);
    s.bindIdentifier(message->sender())
        .bindText(message->text())
        .bindIdentifier(message->recipient())
        .bindDouble(message->date().timeIntervalSinceReferenceDate())
        .bindInt(message->type())
        .bindText(chatID)
        .bindInt(message->isLocal() ? 1 : 0);
    if (!s.run()) {
        return false;
    }
    message->setArchiveRowID(lastInsertRowID());
    return true;
}

bool KLDataCacheContacts::archiveInstantMessages(const std::vector<ChatMessage>& messages) {
    const bool stored = writeEachInBatch(messages, [this](const ChatMessage& entry) {
        return archiveInstantMessage(entry.first, entry.second);
    });
    if (!stored) {
        // Rolled back: the rows the messages learnt are not there.
        for (const auto& [message, chatID] : messages) {
            if (message) {
                message->setArchiveRowID(0);
            }
        }
    }
    return stored;
}

bool KLDataCacheContacts::deleteInstantMessage(const std::shared_ptr<KLInstantMessage>& message) {
    if (!message || message->archiveRowID() <= 0) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    KLDataCacheStatement s(*this, "DELETE FROM messages WHERE id = ?");
    s.bindInt(message->archiveRowID());
    if (!s.run()) {
        return false;
    }
    message->setArchiveRowID(0);
    return true;
}

bool KLDataCacheContacts::updateDateOfInstantMessage(
    const std::shared_ptr<KLInstantMessage>& message) {
    if (!message || message->archiveRowID() <= 0) {
        return false;
    }
    std::lock_guard lock(*sqlLock());
    Transaction transaction(*this);
    KLDataCacheStatement s(*this, "UPDATE messages SET date = ? WHERE id = ?");
    s.bindDouble(message->date().timeIntervalSinceReferenceDate()).bindInt(message->archiveRowID());
    if (!transaction.check(s.run())) {
        return transaction.end();
    }
    // The chat's latest message as the delete trigger finds it.
    KLDataCacheStatement latest(
        *this,
        "UPDATE chats SET "
        "last_message = (SELECT text FROM messages WHERE associated_chat = chats.id "
        "ORDER BY date DESC, id DESC LIMIT 1), "
        "last_date = (SELECT date FROM messages WHERE associated_chat = chats.id "
        "ORDER BY date DESC, id DESC LIMIT 1) "
        "WHERE id = (SELECT associated_chat FROM messages WHERE id = ?)");
    latest.bindInt(message->archiveRowID());
    (void)transaction.check(latest.run());
    return transaction.end();
}

bool KLDataCacheContacts::deleteAllMessagesForChatWithID(const std::string& chatID) {
    std::lock_guard lock(*sqlLock());
    const int64_t row = _rowIDForChatID(chatID);
    if (row == kKLDataCacheRowNotFound) {
        return database() != nullptr;
    }
    KLDataCacheStatement s(*this, "DELETE FROM messages WHERE associated_chat=?");
    s.bindInt(row);
    return s.run();
}

namespace {

// Maps keyed by text, looked up by a view of it.
struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class Value>
using ViewMap = std::unordered_map<std::string, Value, ViewHash, std::equal_to<>>;

// The parties of the messages of one read. A sender's class is that of its
// messenger identity, else that of its telephone identity; none when it is
// stored in neither. Each sender's class is looked up once, and each raw
// identifier is made into an identity of a class once: the messages of one
// answer share the identities of one party, as those of a live chat do.
class Parties {
  public:
    explicit Parties(KLDataCache& store) : store_(store) {}

    struct Sender {
        bool stored = false;                    // in one of the identity tables
        const KLIdentityClass* kind = nullptr;  // null: not a class of identities
    };

    const Sender& senderOf(std::string_view sender) {
        // Rows of one sender mostly follow each other: the last one first.
        if (lastSender_ && lastSender_->first == sender) {
            return lastSender_->second;
        }
        auto it = senders_.find(sender);
        if (it != senders_.end()) {
            lastSender_ = &*it;
            return it->second;
        }
        Sender found;
        KLDataCacheStatement s(
            store_,
            "SELECT COALESCE((SELECT classname FROM identities_im WHERE identifier = ?1 "
            "LIMIT 1), (SELECT classname FROM identities_phone WHERE identifier = ?1 "
            "LIMIT 1))");
        s.bindText(sender);
        if (s.step()) {
            if (const auto className = s.text(0)) {
                found.stored = true;
                const KLIdentityClass* c = KLIdentityClass::classNamed(*className);
                found.kind = c == &KLIdentity::classObject() ? nullptr : c;
            }
        }
        lastSender_ = &*senders_.emplace(std::string(sender), found).first;
        return lastSender_->second;
    }

    // The identity of `rawID` as one of class `kind` (labelled mobile for a
    // telephone); null when it is none.
    const std::shared_ptr<KLIdentity>& identity(const KLIdentityClass& kind,
                                                std::string_view rawID) {
        // A chat's rows name the same two parties again and again: the two
        // made last are looked at before the tables.
        for (const Recent& r : recent_) {
            if (r.kind == &kind && r.made && r.made->first == rawID) {
                return r.made->second;
            }
        }
        auto& made = identities_[&kind];
        auto it = made.find(rawID);
        if (it == made.end()) {
            auto identity = kind.identityWithRawIdentifier(std::string(rawID));
            if (identity && &kind == &KLIdentityTelephone::classObject()) {
                identity->setLabel(kKLIdentityLabelMobile);
            }
            it = made.emplace(std::string(rawID), std::move(identity)).first;
        }
        nextRecent_ ^= 1;
        recent_[nextRecent_] = Recent{&kind, &*it};
        return it->second;
    }

  private:
    using Made = std::pair<const std::string, std::shared_ptr<KLIdentity>>;
    // An identity made, with its class; the maps' nodes stay where they are.
    struct Recent {
        const KLIdentityClass* kind = nullptr;
        const Made* made = nullptr;
    };

    KLDataCache& store_;
    ViewMap<Sender> senders_;
    const std::pair<const std::string, Sender>* lastSender_ = nullptr;
    Recent recent_[2];
    size_t nextRecent_ = 0;
    std::unordered_map<const KLIdentityClass*, ViewMap<std::shared_ptr<KLIdentity>>> identities_;
};

// The shapes of the query of archived messages, each text made once.
struct MessagesQuery {
    bool narrowed = false;  // by chat, date or count; else every row in any order
    bool onlyActive = false;
    bool byChat = false;
    bool beforeDate = false;
    bool ascending = false;
};

std::string messagesQueryText(const MessagesQuery& q) {
    std::string sql =
        "SELECT m.id, m.sender_id, m.text, m.recipient_id, m.date, m.is_local, m.message_type "
        "FROM messages AS m";
    if (!q.narrowed) {
        return sql;
    }
    if (q.onlyActive) {
        sql += " INNER JOIN chats ON chats.id = m.associated_chat";
    }
    sql += " WHERE 1";
    if (q.onlyActive) {
        sql += " AND chats.is_active = 1";
    }
    if (q.byChat) {
        sql +=
            " AND m.associated_chat = (SELECT id FROM chats WHERE chat_id = ? ORDER BY id LIMIT 1)";
    } else if (q.beforeDate) {
        sql += " AND m.date < ?";
    }
    // Date order, messages of one date in the order they were stored.
    sql += q.ascending ? " ORDER BY m.date ASC, m.id ASC" : " ORDER BY m.date DESC, m.id DESC";
    return sql;
}

const std::string& messagesQuery(const MessagesQuery& q) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (unsigned bits = 0; bits < 32; ++bits) {
            all.push_back(messagesQueryText({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                             (bits & 8) != 0, (bits & 16) != 0}));
        }
        return all;
    }();
    return texts[(q.narrowed ? 1 : 0) | (q.onlyActive ? 2 : 0) | (q.byChat ? 4 : 0) |
                 (q.beforeDate ? 8 : 0) | (q.ascending ? 16 : 0)];
}

}  // namespace

std::vector<std::shared_ptr<KLInstantMessage>>
KLDataCacheContacts::archivedInstantMessagesForChatID(const std::optional<std::string>& chatID,
                                                      std::optional<os::Date> sinceDate,
                                                      int32_t maxCount, bool ascending,
                                                      bool onlyActive) {
    std::vector<std::shared_ptr<KLInstantMessage>> result;
    std::lock_guard lock(*sqlLock());
    // One statement: a chat's row is found inside it (a chat that is not
    // archived has no messages). Messages of senders stored in neither
    // identity table are not answered and do not count towards the
    // maximum; the rows are stepped only until it is reached.
    const bool narrowed = chatID || sinceDate || maxCount >= 0;
    const MessagesQuery shape = {narrowed, narrowed && onlyActive, narrowed && chatID.has_value(),
                                 narrowed && !chatID && sinceDate.has_value(), ascending};
    KLDataCacheStatement s(*this, messagesQuery(shape));
    if (chatID) {
        s.bindText(*chatID);
    } else if (sinceDate) {
        s.bindDouble(sinceDate->timeIntervalSinceReferenceDate());
    }
    const size_t limit = narrowed && maxCount > 0 ? static_cast<size_t>(maxCount) : SIZE_MAX;
    result.reserve(std::min<size_t>(limit, 1024));
    size_t counted = 0;
    Parties parties(*this);
    const std::string addRequest = os::localized("Add Request");
    while (counted < limit && s.step()) {
        const auto senderID = s.textView(1);
        if (!senderID) {
            continue;
        }
        const Parties::Sender& party = parties.senderOf(*senderID);
        if (!party.stored) {
            continue;
        }
        ++counted;
        const auto text = s.textView(2);
        const auto recipientID = s.textView(3);
        if (!party.kind || !text || !recipientID) {
            continue;
        }
        const auto& sender = parties.identity(*party.kind, *senderID);
        const auto& recipient = parties.identity(*party.kind, *recipientID);
        if (!sender || !recipient) {
            continue;
        }
        const os::Date date = os::Date::fromReferenceDate(s.real(4));
        std::shared_ptr<KLInstantMessage> message;
        // A request is known by its type; rows of before the type was read
        // by the bare request text.
        if (s.integer(6) == kKLInstantMessageTypeAuthorizationRequest || *text == addRequest) {
            message = std::make_shared<KLInstantMessageAuthorization>(std::string(*text), sender,
                                                                      recipient, "", "");
            message->setDate(date);
        } else {
            message = std::make_shared<KLInstantMessage>(std::string(*text), sender, recipient,
                                                         s.integer(5) != 0, date);
        }
        message->setArchiveRowID(s.integer(0));
        result.push_back(std::move(message));
    }
    return result;
}

#pragma once
// The state of the stand-in's voice services, in "<folder>/voice.db"
// (SQLite, through WebServiceDatabase): each user's voice account (status,
// the Farline balance and its currency, the Nearline numbers), the
// voicemail addresses and the one chosen with its language, call
// forwarding, the call log, and the network's own settings (telephone
// calling on or off). A user's account is made, active with a balance of
// 0.00 and no numbers, the first time anything asks for it.
//
// Threads: any; every call takes the store's lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/network/common/NetworkService.h"

namespace network {

class WebServiceDatabase;

struct VoiceAccount {
    std::string status = "Active";
    std::string currency = "$";
    // Hundredths of the currency.
    int64_t balanceCents = 0;
    std::vector<std::string> numbers;
};

struct VoiceMailbox {
    // The addresses the user may choose from, and the one chosen ("" for none).
    std::vector<std::string> addresses;
    std::string selected;
    std::string language;
};

struct VoiceForwarding {
    bool enabled = false;
    std::string number;
};

// One line of a user's call log.
struct VoiceCallRecord {
    int64_t id = 0;
    std::string caller;
    std::string callee;
    int64_t time = 0;  // seconds since 1970
    int64_t duration = 0;
    std::string event;  // "INCOMING", "OUTGOING" or "MISSED"
    std::string kind;   // "PC2PC", "PC2PSTN" or "PSTN2PC"
    bool video = false;
};

class VoiceStore {
  public:
    // The store of `folder` (made when missing); nothing with `error` set.
    static std::unique_ptr<VoiceStore> open(const std::string& folder, std::string* error);
    ~VoiceStore();

    VoiceAccount account(const std::string& user);
    [[nodiscard]] bool setBalance(const std::string& user, int64_t cents);
    [[nodiscard]] bool setStatus(const std::string& user, const std::string& status);
    // Gives the number to the user (taken from whoever had it); false when
    // it cannot be written.
    [[nodiscard]] bool addNumber(const std::string& user, const std::string& number);
    std::optional<std::string> numberOwner(const std::string& number);

    VoiceMailbox mailbox(const std::string& user);
    [[nodiscard]] bool chooseAddress(const std::string& user, const std::string& address,
                                     const std::string& language);
    VoiceForwarding forwarding(const std::string& user);
    enum class ForwardingChange {
        Stored,
        // Refused: the calls would come back to the user, the number's
        // owner forwarding to the user, or to one who does, and so on (or
        // the chain of forwardings is past kMaxForwardingChain).
        Loop,
        Failed,  // it cannot be written
    };
    static constexpr size_t kMaxForwardingChain = 8;
    [[nodiscard]] ForwardingChange setForwarding(const std::string& user,
                                                 const VoiceForwarding& forwarding);
    // The number the user's calls go to while forwarding is on; none
    // otherwise (asking makes no account).
    std::optional<std::string> forwardedTo(const std::string& user);

    // Writes the two lines of a relayed call: the caller's and the callee's
    // (the caller's alone for a call that left the network: no callee).
    [[nodiscard]] bool recordCall(const NetworkCall& call);
    // The user's newest lines, newest first, at most `limit`; with a range,
    // those from `since` to `until` (seconds since 1970), oldest first.
    std::vector<VoiceCallRecord> calls(const std::string& user, size_t limit);
    std::vector<VoiceCallRecord> callsBetween(const std::string& user, int64_t since, int64_t until,
                                              size_t limit);

    bool phoneCalling();
    [[nodiscard]] bool setPhoneCalling(bool on);

  private:
    explicit VoiceStore(std::unique_ptr<WebServiceDatabase> db);
    void ensureAccount(const std::string& user);
    // The same as the public ones, under the lock.
    std::optional<std::string> ownerOf(const std::string& number);
    std::optional<std::string> forwardedToLocked(const std::string& user);
    bool forwardingLoops(const std::string& user, std::string number);
    bool insertCall(const VoiceCallRecord& r, const std::string& user);

    std::mutex mutex_;
    std::unique_ptr<WebServiceDatabase> db_;
};

}  // namespace network

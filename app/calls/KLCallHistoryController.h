#pragma once
// The Recents list's rows: the media controller's call records folded into
// one row (KLCallHistoryRecord) per own identity, partner, call kind and
// missed-or-not, each with the partner's contact.
//
//   auto history = KLCallHistoryController::sharedController();
//   history->setDelegate(screen);
//   ... "callRecords" of the media controller changes:
//       screen->callHistoryControllerDidUpdate(*history, rows)
//
// Folding keeps the list's order: a row stands where the first of its
// calls stands, and calls with one partner fold together wherever they
// stand. Video calls are left out on a device without video calls
// (KLCallScreenServices::deviceFeatures), and so are records that name no
// direction (no partner to call back).
//
// The shared controller observes the shared media controller from when it
// is made; the rows are rebuilt on the thread of the change (the media
// controller changes them on the main thread). Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "app/mediakit/ZMediaCallRecord.h"
#include "platform/os/NotificationCenter.h"

class KLContact;
class KLIdentity;
class ZMediaController;

class KLCallHistoryRecord {
  public:
    // 1 for a row of missed calls, 0 for a row of other calls.
    static constexpr int kMissedCalls = 1;
    static constexpr int kOtherCalls = 0;

    std::shared_ptr<KLIdentity> localIdentity;
    std::shared_ptr<KLIdentity> remoteIdentity;
    std::shared_ptr<KLContact> contact;
    // Seconds since 1970; the distant past while the row has no calls.
    double latestRecordDate = -1e300;
    std::vector<ZMediaCallRecord> callRecords;
    int callRecordType = kOtherCalls;

    // The row's kind from a record's type: missed gives kMissedCalls.
    void setCallHistoryRecordType(ZMediaCallRecord::RecordType type);
    // A missed record belongs only to rows of missed calls, any other
    // record only to rows of other calls.
    bool isOfCallRecordType(ZMediaCallRecord::RecordType type) const;
    // The kind of the row's first call; any kind for an empty row.
    bool isOfCallType(ZMediaCallRecord::CallType type) const;
    // The kind of the row's first call (PCToPC for an empty row).
    ZMediaCallRecord::CallType callType() const;
};

class KLCallHistoryController;

class KLCallHistoryControllerDelegate {
  public:
    virtual ~KLCallHistoryControllerDelegate() = default;
    virtual void didBeginLoadingCallRecords() = 0;
    virtual void callHistoryControllerDidUpdate(
        KLCallHistoryController& controller,
        const std::vector<std::shared_ptr<KLCallHistoryRecord>>& rows) = 0;
};

class KLCallHistoryController {
  public:
    static std::shared_ptr<KLCallHistoryController> sharedController();
    static void dispose();

    // Observes `media` (none: no rows until updateCallHistoryRecords).
    explicit KLCallHistoryController(std::shared_ptr<ZMediaController> media);
    ~KLCallHistoryController();
    KLCallHistoryController(const KLCallHistoryController&) = delete;
    KLCallHistoryController& operator=(const KLCallHistoryController&) = delete;

    // Not retained.
    void setDelegate(KLCallHistoryControllerDelegate* delegate) { delegate_ = delegate; }
    KLCallHistoryControllerDelegate* delegate() const { return delegate_; }

    const std::vector<std::shared_ptr<KLCallHistoryRecord>>& callRecords() const { return rows_; }

    // The own and partner identities of a record; both null for a record
    // of unknown direction or kind. A phone call's partner is a telephone
    // number, any other partner and the own side are messenger IDs.
    static void identitiesForCallRecord(const ZMediaCallRecord& record,
                                        std::shared_ptr<KLIdentity>* selfIdentity,
                                        std::shared_ptr<KLIdentity>* remoteIdentity);
    // The rows of `records` for a device with the `deviceFeatures` bits.
    static std::vector<std::shared_ptr<KLCallHistoryRecord>> foldCallRecords(
        const std::vector<ZMediaCallRecord>& records, int32_t deviceFeatures);

    // Rebuilds the rows from the records and tells the delegate.
    void updateCallHistoryRecords(const std::vector<ZMediaCallRecord>& records);

  private:
    void loadingChanged();

    std::shared_ptr<ZMediaController> media_;
    KLCallHistoryControllerDelegate* delegate_ = nullptr;
    std::vector<std::shared_ptr<KLCallHistoryRecord>> rows_;
    std::vector<os::ObserverToken> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

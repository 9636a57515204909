/*
 * Turns the media controller's flat list of calls into grouped rows and hands them to one
 * delegate. A change of the records runs updateCallHistoryRecords(), which folds the whole list
 * afresh, replaces the rows and then tells the delegate. A change of the loading flag takes a
 * separate path, deferred to the main run loop. The shared instance lives in a function-local
 * static that sharedController() fills on demand and dispose() empties.
 */
#include "app/calls/KLCallHistoryController.h"

#include <algorithm>

#include "app/calls/KLCallScreenLinks.h"
#include "app/mediakit/ZMediaController.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "platform/os/RunLoop.h"

namespace {

// Returns a reference to the pointer itself, so that sharedController() can fill it and dispose()
// can reset it.
std::shared_ptr<KLCallHistoryController>& shared() {
    static std::shared_ptr<KLCallHistoryController> instance;
    return instance;
}

}  // namespace

void KLCallHistoryRecord::setCallHistoryRecordType(ZMediaCallRecord::RecordType type) {
    callRecordType = type == ZMediaCallRecord::Missed ? kMissedCalls : kOtherCalls;
}

bool KLCallHistoryRecord::isOfCallRecordType(ZMediaCallRecord::RecordType type) const {
    // Compares two yes-or-no answers: an incoming record fits a row of other calls (false ==
    // false), while a missed record does not (true == false).
    return (type == ZMediaCallRecord::Missed) == (callRecordType == kMissedCalls);
}

bool KLCallHistoryRecord::isOfCallType(ZMediaCallRecord::CallType type) const {
    // foldCallRecords() adds a record to a new row before it looks at the next one, so its search
    // meets no empty rows.
    return callRecords.empty() || callRecords.front().callType() == type;
}

ZMediaCallRecord::CallType KLCallHistoryRecord::callType() const {
    return callRecords.empty() ? ZMediaCallRecord::PCToPC : callRecords.front().callType();
}

std::shared_ptr<KLCallHistoryController> KLCallHistoryController::sharedController() {
    if (!shared()) {
        shared() = std::make_shared<KLCallHistoryController>(ZMediaController::sharedController());
    }
    return shared();
}

void KLCallHistoryController::dispose() {
    // Drops only this reference: a screen that still holds the controller keeps it alive, and the
    // next sharedController() makes a different one.
    shared().reset();
}

KLCallHistoryController::KLCallHistoryController(std::shared_ptr<ZMediaController> media)
    : media_(std::move(media)) {
    // Without a media controller nothing is observed, so loadingChanged(), which uses media_
    // unchecked, is not reached.
    if (!media_) {
        return;
    }
    observers_.push_back(media_->addObserver(
        kZMediaControllerCallRecordsKey,
        [this](const std::string&, const os::PropertyChange&) {
            updateCallHistoryRecords(media_->callRecords());
        },
        true));
    observers_.push_back(media_->addObserver(
        kZMediaControllerLoadingCallRecordsKey,
        [this](const std::string&, const os::PropertyChange&) { loadingChanged(); }, true));
}

KLCallHistoryController::~KLCallHistoryController() {
    // The observers' callbacks capture this and write rows_, so their tokens are let go before the
    // rows.
    observers_.clear();
    rows_.clear();
}

void KLCallHistoryController::loadingChanged() {
    // Only the start of loading is passed on; the delegate learns of new rows through
    // callHistoryControllerDidUpdate().
    if (!media_->loadingCallRecords()) {
        return;
    }
    // The queued block may outlive the controller. It holds the flag weakly, so once the
    // controller is gone lock() fails and this is not touched. The delegate is read when the block
    // runs, so one cleared in the meantime is not called.
    std::weak_ptr<bool> alive = alive_;
    os::RunLoop::main().performSoon([this, alive] {
        if (alive.lock() && delegate_ != nullptr) {
            delegate_->didBeginLoadingCallRecords();
        }
    });
}

void KLCallHistoryController::identitiesForCallRecord(const ZMediaCallRecord& record,
                                                      std::shared_ptr<KLIdentity>* selfIdentity,
                                                      std::shared_ptr<KLIdentity>* remoteIdentity) {
    *selfIdentity = nullptr;
    *remoteIdentity = nullptr;
    const std::string* own = nullptr;
    const std::string* partner = nullptr;
    // Own side and partner swap with the direction: the user is the sender of an outgoing call and
    // the recipient of an incoming or missed one.
    if (record.recordType() == ZMediaCallRecord::Outgoing) {
        own = &record.sender();
        partner = &record.recipient();
    } else if (record.recordType() == ZMediaCallRecord::Incoming ||
               record.recordType() == ZMediaCallRecord::Missed) {
        own = &record.recipient();
        partner = &record.sender();
    } else {
        return;
    }
    switch (record.callType()) {
        case ZMediaCallRecord::Phone:
            *selfIdentity = KLIdentityZIM::identityWithIdentifier(*own);
            *remoteIdentity = KLIdentityTelephone::identityWithIdentifier(*partner);
            break;
        case ZMediaCallRecord::PCToPC:
        case ZMediaCallRecord::Video:
            *selfIdentity = KLIdentityZIM::identityWithIdentifier(*own);
            *remoteIdentity = KLIdentityZIM::identityWithIdentifier(*partner);
            break;
    }
}

std::vector<std::shared_ptr<KLCallHistoryRecord>> KLCallHistoryController::foldCallRecords(
    const std::vector<ZMediaCallRecord>& records, int32_t deviceFeatures) {
    std::vector<std::shared_ptr<KLCallHistoryRecord>> rows;
    const std::shared_ptr<KLCallScreenServices> services = KLCallScreenLinks::services();
    for (const ZMediaCallRecord& record : records) {
        if (record.callType() == ZMediaCallRecord::Video &&
            (deviceFeatures & kKLDeviceFeatureVideo) == 0) {
            continue;
        }
        std::shared_ptr<KLIdentity> own;
        std::shared_ptr<KLIdentity> partner;
        identitiesForCallRecord(record, &own, &partner);
        // Skips records for which no identity pair came back; the code below dereferences both.
        if (!own || !partner) {
            continue;
        }
        // A row must match in all four respects. An outgoing and an incoming voice call with one
        // partner share a row, while a missed one from the same partner opens a second.
        auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            return r->localIdentity->isEqual(*own) && r->isOfCallRecordType(record.recordType()) &&
                   r->isOfCallType(record.callType()) && r->remoteIdentity->isEqual(*partner);
        });
        if (row == rows.end()) {
            auto made = std::make_shared<KLCallHistoryRecord>();
            made->localIdentity = own;
            made->remoteIdentity = partner;
            // The contact is looked up once per row, not once per call.
            made->contact = services->contactForIdentity(partner);
            made->setCallHistoryRecordType(record.recordType());
            rows.push_back(made);
            // push_back may move the vector's storage and invalidate the iterator, so it is taken
            // again from the new end.
            row = rows.end() - 1;
        }
        (*row)->latestRecordDate = std::max((*row)->latestRecordDate, record.date());
        (*row)->callRecords.push_back(record);
    }
    return rows;
}

void KLCallHistoryController::updateCallHistoryRecords(
    const std::vector<ZMediaCallRecord>& records) {
    // The rows are replaced before the delegate is told, because a listener may read them back
    // through callRecords(). Old row objects live on while a cell still holds them.
    rows_ = foldCallRecords(records, KLCallScreenLinks::services()->deviceFeatures());
    if (delegate_ != nullptr) {
        delegate_->callHistoryControllerDidUpdate(*this, rows_);
    }
}

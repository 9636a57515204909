// The controller's side of the call log: it owns the loader, keeps the
// records as its observable list and answers the loader.

#include "app/mediakit/ZMediaCallRecordLoader.h"
#include "app/mediakit/ZMediaController.h"
#include "platform/os/Log.h"

// Feeds the controller's call log from a loader built on first use. refreshCallLogs asks the
// loader for records, and the delegate turns its answers into controller state: the loading flag
// goes up when an update begins and comes down on success or failure, a success replaces
// callRecords_ whole, and observers hear of it under the call-records key. A failure leaves the
// old records in place and also goes to the controller's own delegate.
class ZMediaController::RecordLoaderDelegate : public ZMediaCallRecordLoaderDelegate {
  public:
    explicit RecordLoaderDelegate(ZMediaController& owner) : owner_(owner) {}

    void recordLoaderWillBeginUpdatingCallRecords(const std::string&) override {
        owner_.setLoadingCallRecords(true);
    }
    void recordLoaderDidUpdateCallRecords(const std::vector<ZMediaCallRecord>& records) override {
        os::log("Adding " + std::to_string(records.size()) + " callRecords");
        owner_.setLoadingCallRecords(false);
        owner_.callRecords_ = records;
        owner_.didChangeValue(kZMediaControllerCallRecordsKey);
    }
    void recordLoaderDidFailUpdatingCallRecords(const os::Error& error) override {
        os::log("Failed to update call records with error " + std::to_string(error.code()));
        owner_.setLoadingCallRecords(false);
        // Reported although the list is unchanged, so an observer must not take the key to mean
        // new records.
        owner_.didChangeValue(kZMediaControllerCallRecordsKey);
        if (const std::shared_ptr<ZMediaControllerDelegate> delegate = owner_.delegate()) {
            delegate->mediaControllerDidFailWithError(owner_, error);
        }
    }

  private:
    ZMediaController& owner_;
};

ZMediaCallRecordLoader& ZMediaController::callRecordLoader() {
    if (!callRecordLoader_) {
        // Created before the loader, which is handed only a raw pointer to it;
        // recordLoaderDelegate_ keeps the object alive and must not be reset while the loader can
        // still report.
        recordLoaderDelegate_ = std::make_shared<RecordLoaderDelegate>(*this);
        // The loader asks for the credentials of each request as it sends it.
        callRecordLoader_ = std::make_shared<ZMediaCallRecordLoader>(
            [this] {
                // A credential that is not set goes out as an empty string.
                return ZMediaVoiceCredentials{loginCredentials_.username.value_or(""),
                                              loginCredentials_.zCookie.value_or(""),
                                              loginCredentials_.tCookie.value_or("")};
            },
            recordLoaderDelegate_.get());
    }
    return *callRecordLoader_;
}

void ZMediaController::refreshCallLogs(int limit) {
    callRecordLoader().loadCallRecordsWithLimit(limit);
}

void ZMediaController::clearCallRecords() {
    callRecords_.clear();
    didChangeValue(kZMediaControllerCallRecordsKey);
}

#pragma once
// The operations of the contact controller's import queue (a serial queue;
// each runs on the queue's worker thread).
//
// KLContactImportOperation imports one data source in one mode:
//   0 (full)              all of the source's identities, full information;
//   1 (new and updated)   the identities updated since the last import and
//                         those the store does not hold yet, full information;
//   2 (updated)           the identities updated since the last import, with
//                         the information updated since then.
// Two import operations are equal when they import the same source, so the
// controller keeps at most one pending operation per source. While it
// runs, the source may report identities that it found deleted
// (identityWasDeleted); their contacts are removed after the import, and
// only when the source tells that it could read its identities, so that a
// source that could not be read never deletes anything.
//
// KLContactOperationInitialImport runs once the imports it depends on have
// finished: it records the initial import as complete and posts
// KLContactInitialImportCompletedNotification. KLContactOperationStartupSync
// and KLContactOperationInstantMessageProcessEvents are the other two kinds
// the queue can run.
//
// An operation is made for one controller, which outlives it (the
// controller's queue waits for its running operation when it ends).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/model/KLIdentity.h"
#include "platform/os/OperationQueue.h"
#include "platform/os/Value.h"

class KLContactController;
class KLContactDataSource;
class KLIdentityIM;

enum KLContactImportMode : int32_t {
    kKLContactImportModeFull = 0,
    kKLContactImportModeNewAndUpdated = 1,
    kKLContactImportModeUpdated = 2,
};

class KLContactImportOperation : public os::Operation {
  public:
    static std::shared_ptr<KLContactImportOperation> importOperationForDataSource(
        std::shared_ptr<KLContactDataSource> dataSource, int32_t mode,
        KLContactController& controller);
    KLContactImportOperation(std::shared_ptr<KLContactDataSource> dataSource, int32_t mode,
                             KLContactController& controller);

    const std::shared_ptr<KLContactDataSource>& dataSource() const { return dataSource_; }
    int32_t mode() const { return mode_; }

    // Same source (both operations being import operations).
    bool isEqual(const KLContactImportOperation& other) const;
    size_t hash() const;
    // "<class:address source title>".
    std::string description() const;

    // Called by the source while the operation runs.
    void identityWasDeleted(const std::shared_ptr<KLIdentity>& identity);

    void main() override;

    // The controller the operation imports for.
    KLContactController& controller() const { return controller_; }

  protected:
    virtual const char* className() const { return "KLContactImportOperation"; }

  private:
    std::shared_ptr<KLContactDataSource> dataSource_;
    int32_t mode_;
    KLContactController& controller_;
    std::mutex deletedMutex_;
    std::vector<std::shared_ptr<KLIdentity>> deleted_;
};

class KLContactOperationInitialImport : public KLContactImportOperation {
  public:
    explicit KLContactOperationInitialImport(KLContactController& controller);
    void main() override;

  protected:
    const char* className() const override { return "KLContactOperationInitialImport"; }
};

class KLContactOperationStartupSync : public KLContactImportOperation {
  public:
    using KLContactImportOperation::KLContactImportOperation;
    void main() override;

  protected:
    const char* className() const override { return "KLContactOperationStartupSync"; }
};

// Presence and groups of messenger identities, in the order reported.
using KLPresenceUpdates = std::vector<std::pair<std::shared_ptr<KLIdentityIM>, os::Dictionary>>;
// The updates as notification user info: each identity's identifier with
// its information.
os::Dictionary KLPresenceUserInfo(const KLPresenceUpdates& updates);

class KLContactOperationInstantMessageProcessEvents : public os::Operation {
  public:
    explicit KLContactOperationInstantMessageProcessEvents(KLContactController& controller)
        : controller_(controller) {}
    const KLPresenceUpdates& userInfoDictionary() const { return userInfo_; }
    void setUserInfoDictionary(KLPresenceUpdates userInfo) { userInfo_ = std::move(userInfo); }
    void main() override;

  private:
    KLContactController& controller_;
    KLPresenceUpdates userInfo_;
};

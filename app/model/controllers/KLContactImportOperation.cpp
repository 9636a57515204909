#include "app/model/controllers/KLContactImportOperation.h"
#include "platform/os/Object.h"

#include <cstdio>

#include "app/model/KLContactDataSource.h"
#include "app/model/KLContactPreferences.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/controllers/KLContactController.h"
#include "platform/os/Memory.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Application.h"

namespace {

void setIdleTimerDisabled(bool disabled) {
    os::performOnMainThread(
        [disabled] { ui::Application::sharedApplication().setIdleTimerDisabled(disabled); }, false);
}

}  // namespace

os::Dictionary KLPresenceUserInfo(const KLPresenceUpdates& updates) {
    os::Dictionary userInfo;
    for (const auto& [identity, info] : updates) {
        if (identity) {
            userInfo.set(identity->identifier(), info);
        }
    }
    return userInfo;
}

std::shared_ptr<KLContactImportOperation> KLContactImportOperation::importOperationForDataSource(
    std::shared_ptr<KLContactDataSource> dataSource, int32_t mode,
    KLContactController& controller) {
    return std::make_shared<KLContactImportOperation>(std::move(dataSource), mode, controller);
}

KLContactImportOperation::KLContactImportOperation(std::shared_ptr<KLContactDataSource> dataSource,
                                                   int32_t mode, KLContactController& controller)
    : dataSource_(std::move(dataSource)), mode_(mode), controller_(controller) {}

bool KLContactImportOperation::isEqual(const KLContactImportOperation& other) const {
    return this == &other || dataSource_ == other.dataSource_;
}

size_t KLContactImportOperation::hash() const {
    return std::hash<const void*>()(dataSource_.get());
}

std::string KLContactImportOperation::description() const {
    const std::string address = os::addressText(this);
    return std::string("<") + className() + ":" + address + " " +
           (dataSource_ ? dataSource_->title() : "(null)") + ">";
}

void KLContactImportOperation::identityWasDeleted(const std::shared_ptr<KLIdentity>& identity) {
    std::lock_guard lock(deletedMutex_);
    if (identity) {
        deleted_.push_back(identity);
    }
}

void KLContactImportOperation::main() {
    if (!dataSource_) {
        return;
    }
    auto& center = os::NotificationCenter::defaultCenter();
    center.post(kKLContactImportOperationDidStartNotification, shared_from_this());
    KLContactDataSource& source = *dataSource_;
    source.willParticipateInOperation(*this);
    const auto last = controller_.lastImportDate(source);
    switch (mode_) {
        case kKLContactImportModeFull: {
            const KLIdentitySet identities = source.allUniqueIdentities();
            setIdleTimerDisabled(true);
            (void)controller_._collectIdentities(identities, source, mode_);
            setIdleTimerDisabled(false);
            break;
        }
        case kKLContactImportModeNewAndUpdated: {
            KLIdentitySet identities = source.updatedIdentitiesSinceDate(last);
            KLIdentitySet held;
            if (const KLIdentityClass* identityClass = source.identityClass()) {
                held = controller_.allIdentitiesOfClass(*identityClass);
            }
            for (const auto& identity : source.allUniqueIdentities()) {
                if (!held.count(identity)) {
                    identities.insert(identity);
                }
            }
            (void)controller_._collectIdentities(identities, source, mode_);
            break;
        }
        case kKLContactImportModeUpdated:
            (void)controller_._collectIdentities(source.updatedIdentitiesSinceDate(last), source,
                                                 mode_);
            break;
        default:
            break;
    }
    source.didParticipateInOperation(*this);
    std::vector<std::shared_ptr<KLIdentity>> deleted;
    {
        std::lock_guard lock(deletedMutex_);
        deleted.swap(deleted_);
    }
    if (source.couldReadIdentities()) {
        for (const auto& identity : deleted) {
            (void)controller_.removeContactWithIdentity(identity);
        }
    }
    // What the import read and let go stays resident otherwise.
    os::releaseFreeMemory();
    center.post(kKLContactImportOperationDidStopNotification, shared_from_this());
}

KLContactOperationInitialImport::KLContactOperationInitialImport(KLContactController& controller)
    : KLContactImportOperation(nullptr, kKLContactImportModeFull, controller) {}

void KLContactOperationInitialImport::main() {
    auto preferences = KLContactPreferences::shared();
    preferences->setBool(true, kKLContactControllerInitialImportStatus);
    (void)preferences->synchronize();
    os::NotificationCenter::defaultCenter().post(KLContactInitialImportCompletedNotification);
}

void KLContactOperationStartupSync::main() {
    os::NotificationCenter::defaultCenter().post(KLContactStartupSyncCompletedNotification);
}

void KLContactOperationInstantMessageProcessEvents::main() {
    controller_.processPresenceAndGroupsForIdentities(userInfo_);
    os::NotificationCenter::defaultCenter().postOnMainThread(
        os::Notification{KLContactPresenceValuesChangedNotification, nullptr,
                         KLPresenceUserInfo(userInfo_)},
        true);
}

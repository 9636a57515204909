#pragma once
// The phone's own address book (os::AddressBook) as a contact data source:
// its people as KLIdentityAppleAB identities (the record ID in decimal),
// their names and their telephone and instant-messaging entries as other
// identities, whether a person changed since a date, a person's picture;
// and the two actions of address-book identities, writing an e-mail and
// calling a number (through the calling service or the phone, as the user
// chooses on a sheet). The preference "kKLConnectorAppleABActive" (YES
// unless set) switches the listing of people and groups off.
//
// While a change delegate is set (the contact controller sets itself), the
// book's file is watched (os::AddressBook's change callback): a change of
// the file tells the delegate, whose import then takes the people added,
// changed or removed by another program.
//
// The address book is open while the connector takes part in an import
// (will/didParticipateInOperation); the reading calls open it for their
// own time when it is not. A person asked for during an import but missing
// from the book is reported deleted to the import, which removes its
// contact only when the book could be read whole (couldReadIdentities):
// a damaged or missing file deletes nothing.
//
// Main thread, except the data-source calls of an import, which run on
// the import's worker one at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/model/KLContactAsynchronousDataDelegate.h"
#include "app/model/KLContactDataSource.h"
#include "app/model/KLContactImageSource.h"
#include "app/model/controllers/KLConnector.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/ui/ActionSheet.h"

class KLContactImportOperation;

inline constexpr const char* kKLConnectorAppleABActivePreference = "kKLConnectorAppleABActive";
// The address of a person's picture: class name and record ID.
inline constexpr const char* kKLConnectorAppleABIconURLFormat = "--kiteLink://userIcon/%@/%d";

// What the call choice needs of the calling front end and the shell.
class KLConnectorAppleABLinks {
  public:
    virtual ~KLConnectorAppleABLinks() = default;
    // The features manager's flags (bit value 1: calls through the service).
    virtual int64_t features() = 0;
    // Places a telephone call through the calling service.
    virtual void makePstnCallFor(const std::string& number) = 0;
    // The application's tab bar, the sheet is shown from; null for none.
    virtual ui::TabBar* tabBar() = 0;
};

struct KLConnectorAppleABAction {
    enum Type : int32_t { kCallThroughService = 1, kCallThroughPhone = 2 };
    std::string actionName;
    int32_t actionType = 0;
};

class KLConnectorAppleAB : public KLConnector,
                           public KLContactDataSource,
                           public KLContactImageSource,
                           public ui::ActionSheetDelegate {
  public:
    static std::string classTitle() { return "iPhone Contacts"; }
    static const KLIdentityClass* classIdentityClass();

    KLConnectorAppleAB();
    ~KLConnectorAppleAB() override;

    void setLinks(std::weak_ptr<KLConnectorAppleABLinks> links) { links_ = std::move(links); }
    // Where the book is read from (tests); empty for the data root's file.
    void setAddressBookPath(std::string path) { path_ = std::move(path); }
    bool isActive() const;

    // ---- KLConnector ----
    std::string title() const override { return classTitle(); }
    const KLIdentityClass* identityClass() const override { return classIdentityClass(); }
    // kKLCapabilitySendEmail opens "mailto:", kKLCapabilityCallTelephone
    // offers the call choice for the identity's number.
    void performCapability(const std::string& capability,
                           const std::shared_ptr<KLIdentity>& identity) override;

    // ---- KLContactDataSource ----
    unsigned importOptions() const override { return kKLContactImportOptionNoOverlapInFullImport; }
    KLIdentitySet allUniqueIdentities() override;
    std::set<std::string> allGroups() override;
    size_t numberOfUniqueIdentities() override;
    size_t numberOfGroups() override;
    std::optional<os::Dictionary> contactInformationForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override;
    os::Value contactInformationValueForKey(const std::string& key,
                                            const std::shared_ptr<KLIdentity>& identity) override;
    std::optional<os::Dictionary> updatedContactInformationForIdentity(
        const std::shared_ptr<KLIdentity>& identity, std::optional<os::Date> sinceDate) override;
    void willParticipateInOperation(os::Operation& operation) override;
    void didParticipateInOperation(os::Operation& operation) override;
    // The people changed after the date, and the address-book identities of
    // the contacts whose person is gone (so that an incremental import
    // learns of the deletion); nothing without a date.
    KLIdentitySet updatedIdentitiesSinceDate(std::optional<os::Date> date) override;
    bool couldReadIdentities() const override { return readable_.load(); }
    void setChangeDelegate(KLContactAsynchronousDataDelegate* delegate) override;
    void startLoading() override {}

    // ---- KLContactImageSource ----
    // `icon` receives the person's picture data when there is one.
    std::string urlForIcon(os::Data* icon, const std::shared_ptr<KLIdentity>& identity) override;

    // ---- the call choice ----
    void chooseZelvoVoiceOrPhone();
    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;
    const std::string& numberToCall() const { return numberToCall_; }
    const std::vector<KLConnectorAppleABAction>& actionSheetButtons() const {
        return actionSheetButtons_;
    }

  private:
    // Opens the book for the caller's time when it is not open.
    class Reading;

    // The identity's person in the open book, without a copy; null when
    // there is none.
    const os::ABRecord* personFor(Reading& reading, const std::shared_ptr<KLIdentity>& identity);
    // Tells the running import that the identity's person is gone.
    void reportDeleted(const std::shared_ptr<KLIdentity>& identity);

    std::string path_;
    std::unique_ptr<os::AddressBook> addressBook_;
    // The file watched for changes on the main thread, while a delegate is
    // set (a book that holds no records).
    std::unique_ptr<os::AddressBook> watchedBook_;
    os::ObserverToken watchToken_;
    KLContactAsynchronousDataDelegate* changeDelegate_ = nullptr;
    KLContactImportOperation* import_ = nullptr;
    // Set by each import on its worker; read by it and, between imports
    // (which a change of the file may start at any time), by anyone.
    std::atomic<bool> readable_{true};
    std::weak_ptr<KLConnectorAppleABLinks> links_;
    std::string numberToCall_;
    std::vector<KLConnectorAppleABAction> actionSheetButtons_;
};

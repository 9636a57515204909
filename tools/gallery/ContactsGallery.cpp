// The gallery's entries for the contact screens, over a small sample
// address book: a buddy list in two groups with availabilities and status
// messages, a contact with several identities, and a few address-book
// contacts for the chooser. The sample lives in the stores of the user
// "gallery" under the current data root.

#include <cmath>
#include <map>

#include "app/calls/KLSwipeMenuViewController.h"
#include "app/contacts/KLAddContactNavigationController.h"
#include "app/contacts/KLContactChooserMergeIntoTableViewController.h"
#include "app/contacts/KLContactChooserTableViewController.h"
#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLContactMergeViewController.h"
#include "app/contacts/KLContactsScreenLinks.h"
#include "app/contacts/KLContactsTableViewController.h"
#include "app/contacts/KLEditIdentityContactViewController.h"
#include "app/contacts/KLEditIdentityLabelViewController.h"
#include "app/contacts/KLEditIdentityViewController.h"
#include "app/contacts/KLStringFormViewController.h"
#include "app/model/KLAvailability.h"
#include "app/model/KLContactPreferences.h"
#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactSelf.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/model/controllers/KLGroupSmartZMsgr.h"
#include "app/model/store/KLCoreDataManager.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheImages.h"
#include "platform/gfx/ImageContext.h"
#include "tools/gallery/GalleryEntries.h"

namespace gallery {

namespace {

// Display images drawn here: a disc of the buddy's own colour.
class SampleServices : public KLContactsScreenServices {
  public:
    // The ID is the same as the user name whose stores the sample lives in.
    std::shared_ptr<KLIdentity> messengerMe() override { return me; }
    // Keeps one image for each raw ID. The lookup itself adds an empty slot for a new ID, which is
    // then filled through the reference. The identity must not be null.
    gfx::ImagePtr displayImageForIdentity(const std::shared_ptr<KLIdentity>& identity) override {
        auto& image = images[identity->rawID()];
        if (!image) {
            // The colour comes from three base-150 digits of the ID's hash, each raised by 60, so
            // channels lie between 60 and 209. A hash of 22651 has the digits 1, 1, 1 and gives
            // (61, 61, 61). The hash depends on the standard library, so colours may differ
            // between platforms.
            size_t hash = std::hash<std::string>()(identity->rawID());
            gfx::ImageContext ic({48, 48}, 2, true);
            auto& ctx = ic.context();
            ctx.setFillColor(gfx::Color::rgb255(200, 210, 225));
            ctx.fillRect(gfx::Rect(0, 0, 48, 48));
            ctx.setFillColor(gfx::Color::rgb255(60 + static_cast<int>(hash % 150),
                                                60 + static_cast<int>(hash / 150 % 150),
                                                60 + static_cast<int>(hash / 22500 % 150)));
            ctx.fillEllipseInRect(gfx::Rect(8, 8, 32, 32));
            image = ic.makeImage();
        }
        return image;
    }
    std::unique_ptr<KLSwipeMenu> makeSwipeMenu() override {
        return KLSwipeMenuViewController::makeSwipeMenu();
    }
    std::shared_ptr<KLIdentity> me = KLIdentityZIM::identityWithIdentifier("gallery");
    std::map<std::string, gfx::ImagePtr> images;
};

// Says it is connected, so that screens behave as when signed in, and drops whatever is sent
// through it.
class SampleBackend : public KLMessengerBackend {
  public:
    bool isConnected() const override { return true; }
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>&) override {}
    void sendResponse(bool, const std::shared_ptr<KLInstantMessageDocument>&) override {}
    void setPresence(int64_t, const std::string&) override {}
    void signIn() override {}
};

// The string form goes back to the list on Save and Cancel alike.
class FormDelegate : public KLStringFormViewControllerDelegate {
  public:
    // The value entered is not used; saving just leaves the form.
    void stringFormSaveValue(KLStringFormViewController& form, const std::string&) override {
        back(form);
    }
    void stringFormCancelWithAnimation(KLStringFormViewController& form, bool animated) override {
        back(form, animated);
    }

  private:
    static void back(KLStringFormViewController& form, bool animated = true) {
        // A form that is no longer in a navigation controller has nowhere to go back to, so
        // nothing is done.
        if (auto* nav = form.navigationController()) {
            nav->popViewControllerAnimated(animated);
        }
    }
};

// Owns what the contact entries share. The services, the backend and the preferences are also
// registered with the app's links and controllers, which disposeContactsEntries undoes before it
// frees this.
struct ContactsSample {
    std::shared_ptr<KLVolatileContactPreferences> preferences =
        std::make_shared<KLVolatileContactPreferences>();
    std::shared_ptr<SampleServices> services = std::make_shared<SampleServices>();
    std::shared_ptr<SampleBackend> backend = std::make_shared<SampleBackend>();
    // Held by value, and the string form is given its address, so the sample must outlive an open
    // form.
    FormDelegate formDelegate;
    // Ann Lee, set while the buddies are added. The details, edit and merge entries work on this
    // contact.
    std::shared_ptr<KLContact> details;
    // A second contact for the same person, to merge with the first.
    std::shared_ptr<KLContact> twin;
    // The empty contact that the Add Contact entry fills in.
    std::shared_ptr<KLContact> placeholder;
};

// Holds the sample in a function's static, so that disposal can test for it without building it.
std::unique_ptr<ContactsSample>& heldContactsSample() {
    static std::unique_ptr<ContactsSample> sample;
    return sample;
}

// Builds the details from which a contact is added. Names that are empty are left out as keys and
// not stored as empty strings, so "dee", who has neither name, gets just her identities.
os::Dictionary information(const std::string& first, const std::string& last,
                           const KLIdentitySet& identities) {
    os::Dictionary info;
    // The space is put in only between two names: "Ann" and "Lee" give "Ann Lee", "Bo" with no
    // last name gives "Bo", and two empty names give an empty string, which is not stored.
    const std::string display = first.empty() ? last : last.empty() ? first : first + " " + last;
    if (!display.empty()) {
        info.set(kKLContactInfoDisplayName, display);
    }
    if (!first.empty()) {
        info.set(kKLContactInfoFirstName, first);
    }
    if (!last.empty()) {
        info.set(kKLContactInfoLastName, last);
    }
    info.set(kKLContactInfoOtherIdentities, KLContact::valueForIdentities(identities));
    return info;
}

// Sets label and favourite on the identity passed in, not on a copy, and hands it back so it can
// be used inside a list. Leaving out `favourite` clears the mark. The type parameter keeps the
// identity's own class in the result.
template <class T>
std::shared_ptr<T> labelled(std::shared_ptr<T> identity, const char* label,
                            bool favourite = false) {
    identity->setLabel(label);
    identity->setIsFavorite(favourite);
    return identity;
}

// Builds the sample on first use and returns the same one until it is disposed. Preferences, user
// name, services and backend are put in place first, then the buddies, the plain contacts, the
// twin and the placeholder are added through the shared controllers.
ContactsSample& contactsSample() {
    if (heldContactsSample()) {
        return *heldContactsSample();
    }
    heldContactsSample() = std::make_unique<ContactsSample>();
    ContactsSample& s = *heldContactsSample();
    KLContactPreferences::setShared(s.preferences);
    // Set before the controllers are first asked for, since the stores belong to the user named
    // here. Set later, the sample could end up with another user.
    KLDataCache::setUserNameProvider([] { return std::string("gallery"); });
    KLContactsScreenLinks::setServices(s.services);
    KLChatController::sharedController()->setBackend(s.backend);
    auto controller = KLContactController::sharedController();
    // The setters for availability, group names and status used below belong to KLGroupSmartZMsgr.
    // The cast gives null for another class, so the messenger group has to be one.
    auto list =
        std::dynamic_pointer_cast<KLGroupSmartZMsgr>(KLGroupController::zelvoMessengerGroup());

    // One row of the buddy table. An empty string means that the buddy has no such name or status;
    // it is never null, as the loop reads the first character of the status.
    struct Buddy {
        const char* id;
        const char* first;
        const char* last;
        int32_t availability;
        const char* group;
        const char* status;
    };
    // The rows are chosen to differ: with both names, with a first name only and with none; with a
    // long, a short and no status; three in one group and two in the other, over four
    // availabilities.
    const Buddy buddies[] = {
        {"annlee", "Ann", "Lee", kKLAvailabilityAvailable, "Friends", "Out for lunch, back at two"},
        {"bo_r", "Bo", "", kKLAvailabilityIdle, "Friends", ""},
        {"cyfox", "Cy", "Fox", kKLAvailabilityBusy, "Friends",
         "In a meeting until noon; send a text if it cannot wait"},
        {"dee", "", "", kKLAvailabilityAvailable, "Work", ""},
        {"evemarsh", "Eve", "Marsh", kKLAvailabilityInvisible, "Work", "Working from home"},
    };
    // A buddy's state goes to the messenger group under his identity, and the contact is then
    // added with that same identity, which is what ties the two together.
    for (const Buddy& b : buddies) {
        auto zim = KLIdentityZIM::identityWithIdentifier(b.id);
        zim->setFirstName(b.first);
        zim->setLastName(b.last);
        list->setAvailability(b.availability, nullptr, zim);
        list->setMessengerGroupNames(std::optional(std::vector<std::string>{b.group}), zim);
        // Tests for an empty string, so buddies without a status get neither a text nor a time.
        if (*b.status) {
            list->setStatusMessage(std::optional<std::string>(b.status), os::Date::now(), zim);
        }
        list->setClientCapability(0x10000 | 0x400000, zim);
        KLIdentitySet identities{zim};
        // Only Ann gets further identities. The Edit Phone entry takes the first of her phone
        // numbers, so at least one must stay in this list.
        if (std::string(b.id) == "annlee") {
            identities.insert(KLIdentityAIM::identityWithIdentifier("annlee88"));
            identities.insert(labelled(KLIdentityTelephone::identityWithIdentifier("+1 555 0100"),
                                       "mobile", true));
            identities.insert(
                labelled(KLIdentityTelephone::identityWithIdentifier("555 0199"), "work"));
            identities.insert(
                labelled(KLIdentityEmail::identityWithIdentifier("ann@example.org"), "home", true));
        }
        auto contact =
            controller->addContactWithIdentity(zim, information(b.first, b.last, identities));
        // Kept by its ID and not by its place in the table, so rows can be moved, but a row
        // "annlee" has to remain: several entries use this contact.
        if (std::string(b.id) == "annlee") {
            s.details = contact;
        }
    }
    const std::pair<const char*, const char*> people[] = {
        {"Greg", "Hall"}, {"Hana", "Ito"}, {"Zed", "Young"}};
    for (const auto& [first, last] : people) {
        auto mail = KLIdentityEmail::identityWithIdentifier(std::string(first) + "@example.org");
        controller->addContactWithIdentity(mail, information(first, last, {mail}));
    }
    // The twin shares the number "+1 555 0100" with Ann Lee but has another last name, another
    // mail address and a title, so a merge has both common and differing values to show.
    auto twinMail =
        labelled(KLIdentityEmail::identityWithIdentifier("ann.lea@example.com"), "work");
    os::Dictionary twin = information(
        "Ann", "Lea",
        {twinMail, labelled(KLIdentityTelephone::identityWithIdentifier("+1 555 0100"), "mobile")});
    twin.set(kKLContactInfoTitle, "Designer");
    s.twin = controller->addContactWithIdentity(twinMail, twin);
    // A contact without names, marked as a placeholder by the key being there; the value stored
    // under it is empty.
    s.placeholder = controller->addContactWithIdentity(
        std::make_shared<KLIdentityContact>(),
        os::Dictionary{{kKLContactInfoDummyPlaceholder, os::Value()}});
    return s;
}

// Prepares a details screen in editing state by one of two ways. An existing contact is edited
// through beginEditing; in another mode the contact is also set as the placeholder and the mode is
// set directly.
std::shared_ptr<KLContactDetailsViewController> editingDetails(
    int mode, const std::shared_ptr<KLContact>& c) {
    auto details = std::make_shared<KLContactDetailsViewController>();
    details->setCurrentContact(c);
    if (mode == KLContactDetailsViewController::kModeEdit) {
        details->beginEditing();
    } else {
        details->setPlaceholderContact(c);
        details->setMode(mode);
    }
    // The table is switched to editing last, after the screen has its contact and mode.
    details->setEditingOnTableView(true);
    return details;
}

// Opens the merge of Ann Lee with her twin. The first call of contactsSample builds the sample if
// need be, and the second returns the same one.
void openMerge(ui::NavigationController& nav, bool animated, bool preview) {
    auto merge = std::make_shared<KLContactMergeViewController>();
    merge->setCurrentContact(contactsSample().details);
    merge->setOtherContact(contactsSample().twin);
    nav.pushViewController(merge, animated);
    if (preview) {
        // Moving the control and showing the segment are two steps here, so both are given the
        // same index to keep the control in step with what is shown.
        merge->segmentedControl()->setSelectedSegmentIndex(1);
        merge->showSegment(1);
    }
}

}  // namespace

std::vector<Entry> contactsEntries() {
    return {
        {"Contacts",
         [](ui::NavigationController& nav, bool animated) {
             // Called for its effect: the list screen takes its contacts from the shared
             // controllers, which must be filled first.
             contactsSample();
             nav.pushViewController(std::make_shared<KLContactsTableViewController>(), animated);
         }},
        {"Swipe Menu",
         [](ui::NavigationController& nav, bool animated) {
             contactsSample();
             auto list = std::make_shared<KLContactsTableViewController>();
             nav.pushViewController(list, animated);
             // Lays out the list at once, so that the row's rectangle asked for below is that of a
             // table already in place.
             nav.view()->layoutIfNeeded();
             const auto& table = list->tableView();
             // Looks for the first section that has a row and swipes at the centre of that row;
             // empty sections are passed over. With no table or no rows the menu stays closed.
             for (int section = 0; table && section < table->numberOfSections(); ++section) {
                 if (table->numberOfRowsInSection(section) > 0) {
                     const ui::Rect row = table->rectForRowAtIndexPath(ui::IndexPath(section, 0));
                     list->handleSwipeAtPoint(row.center());
                     break;
                 }
             }
         }},
        {"Contact Details",
         [](ui::NavigationController& nav, bool animated) {
             auto details = std::make_shared<KLContactDetailsViewController>();
             details->setMode(KLContactDetailsViewController::kModeDisplay);
             details->setCurrentContact(contactsSample().details);
             nav.pushViewController(details, animated);
         }},
        {"String Form",
         [](ui::NavigationController& nav, bool animated) {
             // The form gets the address of the sample's delegate, which takes it off the
             // navigation stack on both Save and Cancel.
             auto form = std::make_shared<KLStringFormViewController>(
                 "Add SMS", &contactsSample().formDelegate);
             form->setPlaceholder("SMS Number");
             form->setPhoneNumber(true);
             nav.pushViewController(form, animated);
         }},
        {"Contact Chooser",
         [](ui::NavigationController& nav, bool animated) {
             contactsSample();
             auto chooser = std::make_shared<KLContactChooserTableViewController>();
             chooser->setTitle("Choose a Contact");
             nav.pushViewController(chooser, animated);
         }},
        {"Edit Contact",
         [](ui::NavigationController& nav, bool animated) {
             nav.pushViewController(editingDetails(KLContactDetailsViewController::kModeEdit,
                                                   contactsSample().details),
                                    animated);
         }},
        {"Add Contact",
         [](ui::NavigationController& nav, bool animated) {
             nav.pushViewController(editingDetails(KLContactDetailsViewController::kModeAdd,
                                                   contactsSample().placeholder),
                                    animated);
         }},
        {"Edit Phone",
         [](ui::NavigationController& nav, bool animated) {
             // Relies on Ann having a phone number, as front() must not be called on an empty
             // list.
             auto number = contactsSample().details->phoneNumbers().front();
             auto editor = KLEditIdentityViewController::viewControllerForIdentityClass(
                 &KLIdentityTelephone::classObject());
             // Identity, raw ID and label are given one by one. The label goes through
             // phoneRowLabel, which makes it the text the details screen uses for a phone row.
             editor->setCurrentIdentity(number);
             editor->setCurrentRawID(number->rawID());
             editor->setCurrentLabel(
                 KLContactDetailsViewController::phoneRowLabel(number->label()));
             nav.pushViewController(editor, animated);
         }},
        {"Edit IM",
         [](ui::NavigationController& nav, bool animated) {
             // Here the sample is needed for its registered services and stores; the editor gets
             // no identity and so starts with none.
             contactsSample();
             nav.pushViewController(KLEditIdentityViewController::viewControllerForIdentityClass(
                                        &KLIdentityIM::classObject()),
                                    animated);
         }},
        {"Identity Label",
         [](ui::NavigationController& nav, bool animated) {
             // This editor is never shown. It is made to ask it for the labels a phone number can
             // have, which the label screen then lists with "work" passed as the current one.
             auto phone = KLEditIdentityViewController::viewControllerForIdentityClass(
                 &KLIdentityTelephone::classObject());
             nav.pushViewController(
                 std::make_shared<KLEditIdentityLabelViewController>(phone->labels(), "work", 2),
                 animated);
         }},
        {"Contact Name",
         [](ui::NavigationController& nav, bool animated) {
             auto names = std::make_shared<KLEditIdentityContactViewController>();
             names->setCurrentContact(contactsSample().details);
             nav.pushViewController(names, animated);
         }},
        {"Merge Into",
         [](ui::NavigationController& nav, bool animated) {
             auto chooser = std::make_shared<KLContactChooserMergeIntoTableViewController>();
             // The twin is the contact to be merged away, and the chooser offers those it can go
             // into.
             chooser->setCurrentContact(contactsSample().twin);
             nav.pushViewController(chooser, animated);
         }},
        {"Contact Merge",
         [](ui::NavigationController& nav, bool animated) { openMerge(nav, animated, false); }},
        {"Merge Preview",
         [](ui::NavigationController& nav, bool animated) { openMerge(nav, animated, true); }},
    };
}

// Does nothing if no contact entry has built the sample. Otherwise it takes down the shared
// controllers and stores, and a later opening starts again from an empty slot.
void disposeContactsEntries() {
    if (!heldContactsSample()) {
        return;
    }
    // The controllers go first, then the caches and last the data manager beneath them, so that
    // nothing is taken away while a layer above it is still up.
    KLContactSelf::dispose();
    KLChatController::dispose();
    KLConnectorSMS::dispose();
    KLContactController::dispose();
    KLGroupController::dispose();
    KLDataCacheContacts::dispose();
    KLDataCacheImages::dispose();
    KLCoreDataManager::sharedManager().dispose();
    // The user name is withdrawn only after the stores are closed, as they belong to that user.
    KLDataCache::setUserNameProvider(nullptr);
    // Links and preferences are emptied before the sample is freed, so they do not go on holding
    // objects of a sample that is gone.
    KLContactsScreenLinks::setServices({});
    KLContactPreferences::setShared(nullptr);
    heldContactsSample().reset();
}

}  // namespace gallery

#pragma once
// The merge screen: the chosen contact (which survives) and the source
// contact (which is removed) side by side in two sub-screens under a
// segmented control, the conflicts ("Conflicts", or "No Conflicts" and
// disabled when there are none) and the preview of the merged contact.
// The conflicts are worked out once when the view loads: the name (one
// contact without any name, or first or last names that both hold and
// differ), the job title and the company (both hold and differ; texts are
// compared exactly); the chosen contact is preferred for each at first,
// and the conflict sub-screen changes that. "Merge" merges through the
// contact controller (a name preference also decides the first and last
// name) and leaves the flow with the merged contact; "Cancel" goes back
// to the chooser. Main thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/SegmentedControl.h"
#include "platform/ui/ViewController.h"

class KLContact;
class KLContactMergeConflictViewController;
class KLContactMergePreviewViewController;

class KLContactMergeViewController : public ui::ViewController {
  public:
    using Preferences = std::map<std::string, std::shared_ptr<KLContact>>;

    KLContactMergeViewController();
    ~KLContactMergeViewController() override;

    // The chosen contact, merged into.
    const std::shared_ptr<KLContact>& currentContact() const { return currentContact_; }
    void setCurrentContact(std::shared_ptr<KLContact> contact);
    // The source contact, merged from and removed.
    const std::shared_ptr<KLContact>& otherContact() const { return otherContact_; }
    void setOtherContact(std::shared_ptr<KLContact> contact);
    // In detection order: klci_displayName, klci_CorpTitle, klci_CompanyTitle.
    const std::vector<std::string>& conflictKeys() const { return conflictKeys_; }
    // For each conflict key, the contact whose value wins.
    const Preferences& preferredContactForConflicts() const { return preferred_; }
    void setPreferredContact(const std::string& key, std::shared_ptr<KLContact> contact);

    const std::shared_ptr<ui::SegmentedControl>& segmentedControl() const { return segments_; }
    const std::shared_ptr<KLContactMergeConflictViewController>& conflictViewController() const {
        return conflict_;
    }
    const std::shared_ptr<KLContactMergePreviewViewController>& previewViewController() const {
        return preview_;
    }

    void checkForConflicts();
    // Shows the conflicts for segment 0, the preview for any other.
    void showSegment(int index);
    void executeMerge();
    void cancel();

    // The value a contact shows for a conflict key (its display name for the name).
    static std::string valueForKey(const KLContact& contact, const std::string& key);

    // Where the sub-screens stand: the tab content 23 points lower and 5 taller.
    static ui::Rect subScreenFrame();

    void loadView() override;
    void viewWillAppear(bool animated) override;

  private:
    std::shared_ptr<KLContact> currentContact_;
    std::shared_ptr<KLContact> otherContact_;
    std::vector<std::string> conflictKeys_;
    Preferences preferred_;
    std::shared_ptr<ui::SegmentedControl> segments_;
    std::shared_ptr<KLContactMergeConflictViewController> conflict_;
    std::shared_ptr<KLContactMergePreviewViewController> preview_;
};

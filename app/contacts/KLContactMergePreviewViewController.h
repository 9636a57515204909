#pragma once
// The preview of a merge, titled "Preview": under a header with the
// display image and, right of it, the name, the job title and the company that the merged
// contact will have (a value in conflict in attention blue, the preferred
// contact's; any other in grey, the chosen contact's or, when it has none,
// the source contact's), the phone numbers, e-mail addresses and IM
// accounts of both contacts, each once. The display image is the one of
// the contact preferred for the name. The state is the merge screen's,
// which owns this sub-screen. Main thread.

#include <memory>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class KLContact;
class KLContactMergeViewController;
class KLDisplayImageWell;
class KLIdentity;

class KLContactMergePreviewViewController : public ui::ViewController,
                                            public ui::TableViewDataSource,
                                            public ui::TableViewDelegate {
  public:
    enum SectionType : int {
        kSectionPhoneNumbers = 1,
        kSectionEmailAddresses = 2,
        kSectionIMAccounts = 4
    };
    using Identities = std::vector<std::shared_ptr<KLIdentity>>;

    // `merge` owns this screen and outlives it.
    explicit KLContactMergePreviewViewController(KLContactMergeViewController* merge);
    ~KLContactMergePreviewViewController() override;

    KLContactMergeViewController* mergeViewController() const { return merge_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::vector<int>& tableSectionTypeIdentifiers() const { return sectionTypes_; }
    const Identities& displayedPhoneNumbers() const { return phones_; }
    const Identities& displayedEmailAddresses() const { return mails_; }
    const Identities& displayedIMAccounts() const { return accounts_; }
    const std::shared_ptr<KLDisplayImageWell>& contactImageView() const { return imageWell_; }
    const std::shared_ptr<ui::Label>& displayNameLabel() const { return nameLabel_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::Label>& companyLabel() const { return companyLabel_; }

    // Its segment is shown: the header and the lists again.
    void segmentWillAppear();
    void updateContflictsDisplay();
    void updatePreviewTable();
    // `to` followed by every identity of `from` not equal to one already in it.
    static void addUniqueValuesFromArray(const Identities& from, Identities& to);

    void loadView() override;
    void viewWillAppear(bool animated) override;

    int numberOfSectionsInTableView(ui::TableView& tableView) override;
    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;

  private:
    void displayValueForConflictKey(const std::string& key, ui::Label& label);
    const Identities* identitiesOfSection(int section) const;

    KLContactMergeViewController* merge_;
    std::shared_ptr<ui::TableView> tableView_;
    std::vector<int> sectionTypes_;
    Identities phones_;
    Identities mails_;
    Identities accounts_;
    std::shared_ptr<KLDisplayImageWell> imageWell_;
    std::shared_ptr<ui::Label> nameLabel_;
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::Label> companyLabel_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

#pragma once
// A contacts-list row: the drawn content (KLContactTableViewCellContentView)
// and a details button ("detail_disclosure_indicator.png", 40 x 40 at the
// right) as its accessory. A swipe menu can be laid over the content; the
// details button goes while it is shown. Main thread.

#include <memory>
#include <string>

#include "app/contacts/KLContactTableViewCellContentView.h"
#include "platform/ui/Button.h"
#include "platform/ui/TableViewCell.h"

class KLIdentity;

// A row that can show a swipe menu over its content.
class KLSwipableTableViewCell {
  public:
    virtual ~KLSwipableTableViewCell() = default;
    virtual void addSwipeMenu(const std::shared_ptr<ui::View>& menu) = 0;
    virtual void removeSwipeMenu(const std::shared_ptr<ui::View>& menu) = 0;
};

class KLContactTableViewCell : public ui::TableViewCell, public KLSwipableTableViewCell {
  public:
    static constexpr const char* kReuseIdentifier = "KLContactTableViewCell";

    explicit KLContactTableViewCell(const ui::Rect& frame = ui::Rect(),
                                    const std::string& reuseIdentifier = kReuseIdentifier);

    const std::shared_ptr<KLIdentity>& identity() const { return identity_; }
    void setIdentity(std::shared_ptr<KLIdentity> identity) { identity_ = std::move(identity); }
    const std::shared_ptr<ui::Button>& detailsButton() const { return detailsButton_; }
    KLContactTableViewCellContentView& drawnContent() { return *content_; }

    void setDisplayImage(ui::ImagePtr image);
    void setDisplayName(const std::string& name);
    void setOpiImage(ui::ImagePtr image);
    void setStatusMessage(const std::string& message);

    void setSelected(bool on, bool animated) override;
    void setHighlighted(bool on, bool animated) override;
    void prepareForReuse() override;
    void setFrame(const ui::Rect& frame) override;
    void layoutSubviews() override;

    void addSwipeMenu(const std::shared_ptr<ui::View>& menu) override;
    void removeSwipeMenu(const std::shared_ptr<ui::View>& menu) override;

  private:
    std::shared_ptr<KLIdentity> identity_;
    std::shared_ptr<ui::Button> detailsButton_;
    std::shared_ptr<KLContactTableViewCellContentView> content_;
    ui::TableViewCellSelectionStyle oldSelectionStyle_ = ui::TableViewCellSelectionStyle::Blue;
};

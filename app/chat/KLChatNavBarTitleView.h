#pragma once
// The conversation screen's title: the contact's name (its first name when
// it has one, unless the full name is asked for) in white bold with the
// availability icon before it. It is as wide as both need; the bar it stands in
// centres it and narrows it to the room there is, and a name cut short ends in
// an ellipsis. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/View.h"

class KLContact;

class KLChatNavBarTitleView : public ui::View {
  public:
    explicit KLChatNavBarTitleView(const ui::Rect& frame);

    const std::shared_ptr<KLContact>& contact() const { return contact_; }
    void setContact(std::shared_ptr<KLContact> contact);
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const ui::ImagePtr& icon() const { return icon_; }
    void setIcon(ui::ImagePtr icon);
    bool showsFullName() const { return showsFullName_; }
    void setShowsFullName(bool on) { showsFullName_ = on; }

    void sizeToFit() override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    double iconSpace() const;
    void fitAgain();

    std::shared_ptr<KLContact> contact_;
    std::string title_;
    ui::ImagePtr icon_;
    bool showsFullName_ = false;
};

#pragma once
// A row of the chats list: the contact's display image, its availability
// icon, its name, the chat's last message and that message's age; with
// unread messages the name turns blue and the age sits on a blue badge.
// KLChatTableCellContentView draws it; the cell lays its rectangles out for
// the row's editing state (editing, delete confirmation, or a swipe's
// delete button) and passes its values through. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/os/Date.h"
#include "platform/ui/TableViewCell.h"

class KLChatTableCellContentView : public ui::View {
  public:
    explicit KLChatTableCellContentView(const ui::Rect& frame);

    ui::ImagePtr displayImage;
    ui::ImagePtr availabilityIcon;
    std::string title;
    std::string message;
    // The age of `date` from now; empty for no date.
    std::string dateString;
    std::optional<os::Date> date;
    ui::Rect displayImageRect;
    ui::Rect availabilityIconRect;
    ui::Rect titleRect;
    ui::Rect dateRect;
    ui::Rect messageRect;
    bool hasUnreadMessages = false;
    bool selected = false;
    bool showsDate = true;

    void setDate(std::optional<os::Date> d);
    // Where the unread badge stands in the date rectangle.
    ui::Rect badgeRect() const;

    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
};

class KLChatTableCell : public ui::TableViewCell {
  public:
    static constexpr const char* kReuseIdentifier = "KLChatTableCell";

    KLChatTableCell();

    KLChatTableCellContentView& chatContentView() { return *chatContentView_; }
    // Whether the list shows a swipe's delete button (read at layout).
    void setSwipeDeleteShowing(bool on) { swipeDeleteShowing_ = on; }

    void setDisplayImage(ui::ImagePtr image);
    void setAvailabilityIcon(ui::ImagePtr image);
    void setTitle(std::string title);
    void setMessage(std::string message);
    void setDate(std::optional<os::Date> date);
    void setHasUnreadMessages(bool on);

    std::string accessibilityLabel() const override;
    std::string accessibilityValue() const override;

    void layoutSubviews() override;
    void setSelected(bool on, bool animated) override;
    void setHighlighted(bool on, bool animated) override;

  private:
    std::shared_ptr<KLChatTableCellContentView> chatContentView_;
    bool swipeDeleteShowing_ = false;
};

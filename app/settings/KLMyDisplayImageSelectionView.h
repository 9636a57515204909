#pragma once
// The horizontal row of display-image thumbnails (96 points high): one
// KLMyDisplayImageChoiceButton per picture its delegate offers, 68 x 88
// each with gaps of 7, centred; one of them is selected. Reloading keeps
// the buttons whose caption stays and, animated, moves them to their new
// places while the old ones fade out and the new ones in. Main thread;
// the delegate is not owned.

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settings/KLMyDisplayImageChoiceButton.h"
#include "platform/ui/View.h"

class KLMyDisplayImageSelectionView;

class KLMyDisplayImageSelectionViewDelegate {
  public:
    virtual ~KLMyDisplayImageSelectionViewDelegate() = default;
    virtual int numberOfImagesInSelectionView(KLMyDisplayImageSelectionView& view) = 0;
    virtual ui::ImagePtr selectionViewImageAtIndex(KLMyDisplayImageSelectionView& view,
                                                   int index) = 0;
    virtual std::string selectionViewTitleForImageAtIndex(KLMyDisplayImageSelectionView& view,
                                                          int index) = 0;
    virtual void selectionViewDidSelectImageAtIndex(KLMyDisplayImageSelectionView& view,
                                                    int index) = 0;
};

class KLMyDisplayImageSelectionView : public ui::View {
  public:
    static constexpr double kHeight = 96;

    explicit KLMyDisplayImageSelectionView(const ui::Rect& frame);

    KLMyDisplayImageSelectionViewDelegate* delegate() const { return delegate_; }
    void setDelegate(KLMyDisplayImageSelectionViewDelegate* d) { delegate_ = d; }
    const std::vector<std::shared_ptr<KLMyDisplayImageChoiceButton>>& buttons() const {
        return buttons_;
    }
    size_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(size_t index);

    void reloadDataWithAnimation(bool animated);
    // Places the buttons centred; with a filter, only those buttons move.
    void layoutButtons(const std::vector<std::shared_ptr<KLMyDisplayImageChoiceButton>>& buttons,
                       const std::set<const KLMyDisplayImageChoiceButton*>* filter);

    void setFrame(const ui::Rect& frame) override;
    void layoutSubviews() override;
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;

  private:
    void buttonPressed(KLMyDisplayImageChoiceButton& button);

    KLMyDisplayImageSelectionViewDelegate* delegate_ = nullptr;
    std::vector<std::shared_ptr<KLMyDisplayImageChoiceButton>> buttons_;
    size_t selectedIndex_ = 0;
    ui::ImagePtr backgroundImage_;
};

#pragma once
// ui::Button: a control with a title, an image and a background image per
// state (a state without its own value uses the normal state's), title
// colours and title shadow colours per state. Custom buttons draw only
// what they are given; rounded-rectangle buttons draw the platform's white
// rounded button; the detail-disclosure, info and contact-add types draw
// their round symbols.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace ui {

enum class ButtonType { Custom, RoundedRect, DetailDisclosure, InfoLight, InfoDark, ContactAdd };

class Button : public Control {
  public:
    static std::shared_ptr<Button> buttonWithType(ButtonType type);
    explicit Button(const Rect& frame = Rect(), ButtonType type = ButtonType::Custom);

    ButtonType buttonType() const { return type_; }

    void setTitle(std::string title, unsigned state);
    std::string titleForState(unsigned state) const;
    void setTitleColor(const Color& color, unsigned state);
    Color titleColorForState(unsigned state) const;
    void setTitleShadowColor(const Color& color, unsigned state);
    std::optional<Color> titleShadowColorForState(unsigned state) const;
    void setImage(ImagePtr image, unsigned state);
    ImagePtr imageForState(unsigned state) const;
    void setBackgroundImage(ImagePtr image, unsigned state);
    ImagePtr backgroundImageForState(unsigned state) const;

    std::string currentTitle() const { return titleForState(state()); }
    Color currentTitleColor() const { return titleColorForState(state()); }
    ImagePtr currentImage() const { return imageForState(state()); }
    ImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }

    // The label and image view that show the title and image (font, line
    // break mode, shadow offset are set on the label).
    Label& titleLabel() { return *titleLabel_; }
    ImageView& imageView() { return *imageView_; }

    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(EdgeInsets e);
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(EdgeInsets e);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(EdgeInsets e);

    bool adjustsImageWhenHighlighted() const { return adjustsHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool on) { adjustsHighlighted_ = on; }
    bool adjustsImageWhenDisabled() const { return adjustsDisabled_; }
    void setAdjustsImageWhenDisabled(bool on) { adjustsDisabled_ = on; }
    bool showsTouchWhenHighlighted() const { return showsTouch_; }
    void setShowsTouchWhenHighlighted(bool on) { showsTouch_ = on; }
    bool reversesTitleShadowWhenHighlighted() const { return reversesShadow_; }
    void setReversesTitleShadowWhenHighlighted(bool on) { reversesShadow_ = on; }

    virtual Rect backgroundRectForBounds(const Rect& bounds) const;
    virtual Rect contentRectForBounds(const Rect& bounds) const;
    virtual Rect titleRectForContentRect(const Rect& contentRect) const;
    virtual Rect imageRectForContentRect(const Rect& contentRect) const;

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    void drawRect(GraphicsContext& ctx, const Rect& rect) override;
    void setHighlighted(bool on) override;
    void setSelected(bool on) override;
    void setEnabled(bool on) override;
    std::string accessibilityLabel() const override;
    unsigned accessibilityTraits() const override;

  protected:
    void drawOverSubviews(GraphicsContext& ctx) override;
    // The touch's glow reaches past small buttons.
    Rect displayBounds() const override;

  private:
    template <class T>
    static const T* lookup(const std::map<unsigned, T>& m, unsigned state);
    void update();
    Size imageSize() const;
    Size titleSize() const;
    // The top left of a box of `size` placed in `content` by the content alignments.
    Point alignedOrigin(const Rect& content, Size size) const;

    ButtonType type_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, Color> shadowColors_;
    std::map<unsigned, ImagePtr> images_;
    std::map<unsigned, ImagePtr> backgrounds_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    EdgeInsets contentInsets_;
    EdgeInsets titleInsets_;
    EdgeInsets imageInsets_;
    bool adjustsHighlighted_ = true;
    bool adjustsDisabled_ = true;
    bool showsTouch_ = false;
    bool reversesShadow_ = false;
};

}  // namespace ui

#pragma once
// ui::View: a rectangle on screen that draws itself and holds subviews.
//
// Geometry: `frame` is the view's rectangle in its superview's coordinates;
// `bounds` is the same rectangle in the view's own coordinates (its origin
// moves the content, as a scroll view does); `center` is the frame's centre
// and `transform` (scale, mirror, rotation) applies about it. With a
// transform other than the identity, set bounds and centre rather than the
// frame.
//
// Subviews are drawn in order, later ones on top. When a view's size
// changes, subviews that have an autoresizing mask follow (the change is
// shared among the flexible margins and sizes in proportion), and the view
// is asked to lay itself out (layoutSubviews) before it is next drawn.
// Drawing happens in drawRect on a graphics context whose origin is the top
// left of the bounds; it is clipped to the bounds. setNeedsDisplay asks for
// the view to be drawn again. The layer properties (corner radius, border,
// contents) are on layer().
//
// Views are held by std::shared_ptr (create them with std::make_shared);
// a superview keeps its subviews. Only the main thread touches views.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Responder.h"
#include "platform/ui/Types.h"

namespace ui {

class ViewController;
class Window;
enum class AnimatedProperty;

enum ViewAutoresizing : unsigned {
    ViewAutoresizingNone = 0,
    ViewAutoresizingFlexibleLeftMargin = 1 << 0,
    ViewAutoresizingFlexibleWidth = 1 << 1,
    ViewAutoresizingFlexibleRightMargin = 1 << 2,
    ViewAutoresizingFlexibleTopMargin = 1 << 3,
    ViewAutoresizingFlexibleHeight = 1 << 4,
    ViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

// How the layer's contents (and the images of image views) fit the bounds.
// The numbers are the platform's.
enum class ContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
    TopLeft = 9,
    TopRight = 10,
    BottomLeft = 11,
    BottomRight = 12,
};

// Accessibility traits (bits).
enum AccessibilityTraits : unsigned {
    AccessibilityTraitNone = 0,
    AccessibilityTraitButton = 1 << 0,
    AccessibilityTraitLink = 1 << 1,
    AccessibilityTraitImage = 1 << 2,
    AccessibilityTraitSelected = 1 << 3,
    AccessibilityTraitPlaysSound = 1 << 4,
    AccessibilityTraitKeyboardKey = 1 << 5,
    AccessibilityTraitStaticText = 1 << 6,
    AccessibilityTraitSummaryElement = 1 << 7,
    AccessibilityTraitNotEnabled = 1 << 8,
    AccessibilityTraitUpdatesFrequently = 1 << 9,
    AccessibilityTraitSearchField = 1 << 10,
    AccessibilityTraitHeader = 1 << 11,
};

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// Transitions of a whole view in an animation block (in time, the view
// turns over about its vertical axis for the flips, its horizontal axis
// for the curls).
enum class ViewAnimationTransition { None, FlipFromLeft, FlipFromRight, CurlUp, CurlDown };

enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionAllowUserInteraction = 1 << 1,
    AnimationOptionBeginFromCurrentState = 1 << 2,
    AnimationOptionCurveEaseInOut = 0,
    AnimationOptionCurveEaseIn = 1 << 16,
    AnimationOptionCurveEaseOut = 2 << 16,
    AnimationOptionCurveLinear = 3 << 16,
};

class View;

// The drawing-layer properties of a view.
class Layer {
  public:
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    const Color& borderColor() const { return borderColor_; }
    void setBorderColor(const Color& c);
    // Clips the content and subviews to the (rounded) bounds; the same as
    // the view's clipsToBounds.
    bool masksToBounds() const;
    void setMasksToBounds(bool on);
    // An image shown as the view's content, fitted by its content mode.
    const ImagePtr& contents() const { return contents_; }
    void setContents(ImagePtr image);

  private:
    friend class View;
    explicit Layer(View& view) : view_(view) {}
    View& view_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_ = Color::blackColor();
    ImagePtr contents_;
};

class View : public Responder, public std::enable_shared_from_this<View> {
  public:
    explicit View(const Rect& frame = Rect());
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Geometry.
    virtual Rect frame() const;
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    virtual void setBounds(const Rect& bounds);
    Point center() const { return center_; }
    void setCenter(Point center);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& t);

    // Hierarchy.
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // The window the view is in (itself for a window), or none.
    Window* window() const;
    void addSubview(std::shared_ptr<View> view);
    // Index 0 is at the back; indexes beyond the end add at the front.
    virtual void insertSubview(std::shared_ptr<View> view, size_t index);
    void insertSubviewAbove(std::shared_ptr<View> view, const View* sibling);
    void insertSubviewBelow(std::shared_ptr<View> view, const View* sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void exchangeSubviews(size_t a, size_t b);
    bool isDescendantOfView(const View* view) const;
    // This view or the first descendant (depth first) with the tag.
    View* viewWithTag(int tag);
    std::shared_ptr<View> sharedSubview(const View* view) const;

    virtual void willMoveToSuperview(View* newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View* subview) {}
    virtual void willRemoveSubview(View* subview) {}

    // Appearance.
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    // Clear by default; a pattern colour tiles its image.
    const Color& backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(const Color& color);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips);
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);
    Layer& layer() { return layer_; }
    const Layer& layer() const { return layer_; }

    // Layout.
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Runs layoutSubviews now when layout is pending, then for subviews.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size size) const;
    virtual void sizeToFit();

    // Drawing. Only the view's own rectangle (displayBounds, or `rect` of
    // it) is drawn again on screen.
    virtual void drawRect(GraphicsContext& ctx, const Rect& rect) {}
    virtual void setNeedsDisplay();
    virtual void setNeedsDisplayInRect(const Rect& rect);
    bool needsDisplay() const { return needsDisplay_; }
    // Draws this view and its subviews into `ctx` (the context's origin at
    // the top left of the bounds).
    void renderInContext(GraphicsContext& ctx);

    // Events.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool on) { userInteractionEnabled_ = on; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool on) { multipleTouchEnabled_ = on; }
    // While this view has a touch no other view gets one, and it gets none
    // while another view has one.
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool on) { exclusiveTouch_ = on; }
    // The deepest visible, interactive view under `point` (own coordinates).
    virtual View* hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;
    // Resigns the first responder among this view and its descendants;
    // `force` skips their permission. True when none is left.
    bool endEditing(bool force);

    // Coordinates; a null view means the window's coordinates.
    Point convertPointToView(Point p, const View* view) const;
    Point convertPointFromView(Point p, const View* view) const;
    Rect convertRectToView(const Rect& r, const View* view) const;
    Rect convertRectFromView(const Rect& r, const View* view) const;

    // Accessibility.
    bool isAccessibilityElement() const { return accessibilityElement_; }
    void setIsAccessibilityElement(bool on) { accessibilityElement_ = on; }
    virtual std::string accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    virtual std::string accessibilityHint() const { return accessibilityHint_; }
    void setAccessibilityHint(std::string hint) { accessibilityHint_ = std::move(hint); }
    virtual std::string accessibilityValue() const { return accessibilityValue_; }
    void setAccessibilityValue(std::string value) { accessibilityValue_ = std::move(value); }
    virtual unsigned accessibilityTraits() const { return accessibilityTraits_; }
    void setAccessibilityTraits(unsigned traits) { accessibilityTraits_ = traits; }
    // The view's frame in window coordinates.
    Rect accessibilityFrame() const;

    // Animations: changes to frame, bounds, centre, transform, alpha and
    // background colour inside a block animate over its duration (in the
    // offscreen host they take effect at once). The values read back are
    // the final ones at once; completions run on a later turn of the main
    // loop, with `finished` false when a later animation of the same
    // property took over.
    static void beginAnimations(const std::string& name = "");
    static void commitAnimations();
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationCurve(AnimationCurve curve);
    static void setAnimationBeginsFromCurrentState(bool on);
    static void setAnimationWillStartHandler(std::function<void(const std::string& name)> handler);
    static void setAnimationDidStopHandler(
        std::function<void(const std::string& name, bool finished)> handler);
    // The view that the block's transition applies to (its content changes
    // while the view turns over).
    static void setAnimationTransition(ViewAnimationTransition transition, View* view, bool cache);
    static void setAnimationsEnabled(bool on);
    static bool areAnimationsEnabled();
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {});
    static void animate(double duration, double delay, unsigned options,
                        const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {});

    // The responder chain.
    Responder* nextResponder() const override;
    Window* responderWindow() const override { return window(); }
    // The controller whose view this is, if any.
    ViewController* viewController() const { return viewController_; }

    // What is drawn now (during animations in the window host, the values
    // part way; otherwise the same as the properties).
    Rect presentationBounds() const;
    Point presentationCenter() const;
    AffineTransform presentationTransform() const;
    double presentationAlpha() const;
    Color presentationBackgroundColor() const;

  protected:
    // Drawn after the subviews (scroll indicators, indexes).
    virtual void drawOverSubviews(GraphicsContext& ctx) {}
    // What the view's own drawing may cover, in its own coordinates: its
    // bounds, and the layer's contents as fitted. A view that draws past
    // its bounds (over its subviews) widens it.
    virtual Rect displayBounds() const;
    // Resizes subviews after this view's size changed from `oldSize`.
    virtual void resizeSubviewsWithOldSize(Size oldSize);
    void resizeWithOldSuperviewSize(Size oldSize);
    // Marks the view's window for an update pass.
    void scheduleUpdate();
    // For a subview the view places itself (in layoutSubviews): puts `view`
    // in `slot`, takes the view held there before out of its superview and
    // asks for layout.
    void replaceSubview(std::shared_ptr<View>& slot, std::shared_ptr<View> view);
    // Also for such a subview: with a frame, gives `view` that frame and makes
    // it a subview of this one; without, takes it out of any superview. A
    // null view is left alone.
    void placeSubview(const std::shared_ptr<View>& view, const std::optional<Rect>& frame);

  private:
    friend class ViewController;
    friend class Window;
    friend class Layer;

    void boundsSizeChanged(Size oldSize);
    // Has `rect` (own coordinates) drawn again on screen.
    void displayInRect(const Rect& rect);
    // Sets an animatable property to `value` and tells the animator; false
    // (and nothing told) when it already has that value.
    template <typename T>
    bool changeAnimated(T& field, const T& value, AnimatedProperty property);
    void setSuperview(View* superview);
    // Moves a subview to the front (last) or the back (first) of the list.
    void moveSubviewToEnd(const View* view, bool front);
    void notifyWillMoveToWindow(Window* w);
    void notifyDidMoveToWindow();
    // Maps own coordinates to the superview's (presentation values when asked).
    AffineTransform transformToSuperview(bool presentation = false) const;
    AffineTransform transformToRoot(const View** root) const;
    void renderTree(GraphicsContext& ctx, bool asRoot);
    // Parts of renderTree: the outline of `r` (rounded by the layer) as the
    // path; the background, contents and drawRect; what is drawn over the
    // subviews (their overlay, the border, a layer transition's picture).
    void addOutline(GraphicsContext& ctx, const Rect& r) const;
    void drawOwnContent(GraphicsContext& ctx, const Rect& b);
    void drawOwnOverlay(GraphicsContext& ctx, const Rect& b);

    Point center_;
    Rect bounds_;
    AffineTransform transform_;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    ViewController* viewController_ = nullptr;
    Layer layer_;
    int tag_ = 0;
    bool hidden_ = false;
    double alpha_ = 1;
    Color backgroundColor_ = Color::clearColor();
    bool opaque_ = true;
    bool clipsToBounds_ = false;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    unsigned autoresizingMask_ = ViewAutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool exclusiveTouch_ = false;
    bool accessibilityElement_ = false;
    std::string accessibilityLabel_;
    std::string accessibilityHint_;
    std::string accessibilityValue_;
    unsigned accessibilityTraits_ = AccessibilityTraitNone;
};

// The rectangle an image of `imageSize` takes in `bounds` under `mode`.
Rect rectForContentMode(ContentMode mode, Size imageSize, const Rect& bounds);

}  // namespace ui

#pragma once
// LKRTVControlDrawable: the base of the form controls on a rich-text page
// (text input, text area, multiple and single choice). A control has a
// stored height, the page model it writes its edits to, the reference of
// its value in that model, and a touch state. The controls draw their
// static parts (labels, separators, highlight, check marks, arrows) into
// the page and frame their native controls, subviews of the rich-text
// view, in view coordinates every time they are drawn.
//
// Fonts below ("bold 16", "default 14") are the view's theme's fontBold or
// fontDefault at that size; a font's leading is its line height.
//
// Threads: main thread. Ownership: the view's tree keeps the controls; a
// control keeps its model and native controls, not its view.

#include <memory>
#include <string>

#include "loomkit/LKRTModel.h"
#include "loomkit/LKRTVDrawable.h"
#include "platform/gfx/Font.h"

class LKRichTextView;

class LKRTVControlDrawable : public LKRTVDrawable {
  public:
    uint16_t height() const override { return height_; }
    void setHeight(double height) override { height_ = LKRTVCoord(height); }
    uint8_t state() const override { return state_; }
    void setState(uint8_t state) override { state_ = state; }
    const std::shared_ptr<LKRTModel>& model() const { return model_; }
    void setModel(std::shared_ptr<LKRTModel> model) { model_ = std::move(model); }
    const std::string& modelRef() const { return modelRef_; }
    void setModelRef(std::string ref) { modelRef_ = std::move(ref); }
    LKRTVLineKind lineKind() const override { return LKRTVLineKind::Control; }

    // The theme's bold or default font of `view` at `size` (a face of the
    // system when the theme's is missing).
    static gfx::Font themeFont(const LKRichTextView* view, bool bold, double size);
    // A one-point separator line in white 0.69 from x0 to x1 at y, not antialiased.
    static void drawSeparator(gfx::GraphicsContext& ctx, double x0, double x1, double y);
    // The highlight gradient between two heights, across the clip's width.
    static void drawHighlight(gfx::GraphicsContext& ctx, double x, double top, double bottom);
    // `text` in one line within `width` at `at`, shrinking to `minSize`
    // before cutting its tail, baselines aligned.
    static void drawShrinkingText(gfx::GraphicsContext& ctx, const std::string& text, gfx::Point at,
                                  double width, const gfx::Font& font, double minSize);

    // Resigns the keyboard's control, marks the view as in a sub-page and
    // pushes `page` on the view's page stack.
    static void openPage(LKRichTextView* view, const std::string& page);

  protected:
    mutable uint16_t height_ = 0;  // computed on first need by some controls

  private:
    std::shared_ptr<LKRTModel> model_;
    std::string modelRef_;
    uint8_t state_ = 0;
};

#pragma once
// LKRichTextView: the kit's layout engine. A caller builds a page into it
// by building calls (push a layout state, open a block, set a font, add
// text, close the block); each call places its drawables at once, in one
// forward pass, into a tree of blocks (LKRTVDivDrawable) under rootDiv.
// Nothing is re-flowed later, except that closing a block or submenu with a
// minimum height centres its children vertically.
//
// Threads: main thread only (a view). Ownership: the view owns its theme,
// its drawable tree (rootDiv), the layout-state slots and the line box;
// appDelegate is not owned.
//
// Calling order: a layout state is pushed before any other building call;
// a page is pushLayoutUsingTheme(true), startLayout, structures opened and
// closed in nesting order with inline content only inside an open
// structure, endLayout, popLayout. Inline content added while no line box
// exists (after a block closed, before the next opens) is discarded, as is
// content added while the line budget (maxLines) is 0.
//
// Text is measured and shaped with the UI layer's text machinery (Pango):
// words are split at white space and after hyphens, a word longer than a
// line is cut between characters (never inside a character and its marks,
// nor inside an emoji sequence), and a line holding right-to-left text is
// ordered as its reader reads it.
//
// Geometry in the tree is unsigned 16-bit points (LKRTVCoord): a page
// taller than 65,535 points keeps its positions at that height.
//
// Images (LKRichTextViewImages.cpp) join the line box like words, with an
// optional caption laid out under them; URL images load through the kit's
// URL manager, one load per URL per view (LKRTVImageLoader), and only over
// http and https. A picture keeps its proportions when it is narrowed to
// the line; a declared size past kLKRTVMaximumImageSide gives an empty box
// of at most that size, and so do bytes that do not decode.
//
// Tables (LKRichTextViewTables.cpp) are table, row and cell blocks placed
// by column settings; a row may hold more cells than there are settings
// (the extra columns are as wide as the last setting) or fewer.
//
// Drawing (LKRichTextViewDrawing.cpp): while a layout runs (startLayout to
// endLayout) drawing does nothing. Directly, the view draws the page
// background and the tree. With useChunksForSpeed, the page is drawn by two
// 512-point chunk views (LKRichTextChunkView) at the visible offset, which
// are recycled as the view scrolls; chunks that come into sight while it
// scrolls show backgrounds only until it stops. Touches find the drawable
// under the finger (never inside a bubble), highlight it after 0.3 s, and
// trigger it when the finger lifts on it; any movement ends the touch.
//
// Form controls (LKRichTextViewControls.cpp) are control drawables with
// native subviews of the view; the text area and single-choice controls
// register their editor screens with appDelegate under private page names.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loomkit/LKRTModel.h"
#include "loomkit/LKRTVColumnSetting.h"
#include "loomkit/LKRTVDivDrawable.h"
#include "loomkit/LKRTVImageLoader.h"
#include "loomkit/LKRTVStringDrawable.h"
#include "loomkit/LKTheme.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/ScrollView.h"

class TessaformAppDelegate;
class LKRTVImageDrawable;
class LKRTVLocationParts;
class LKRTVSelectItem;
class LKRTVTriggerDrawable;
class LKRichTextChunkView;

// The largest width or height an image may declare, in points.
inline constexpr double kLKRTVMaximumImageSide = 4096;

class LKRichTextView : public ui::ScrollView,
                       public ui::ScrollViewDelegate,
                       public LKRTVImageLoaderDelegate {
  public:
    // The set of text and box attributes in force.
    class LayoutState {
      public:
        LayoutState() = default;  // black, paddings 0, 16 points, clear background
        // The colour, style, size and background of the theme.
        explicit LayoutState(const LKTheme& theme);

        std::optional<gfx::Color> color = gfx::Color::blackColor();
        double leftPadding = 0;
        double rightPadding = 0;
        uint8_t fontStyle = 0;  // bit 1 bold, bit 2 italic
        double fontSize = 16;
        uint8_t align = 0;   // 2 centre, 3 right, other values left
        uint8_t shadow = 0;  // text shadow type (LKRTVStringDrawable)
        std::vector<std::shared_ptr<LKRTVColumnSetting>> columnWidths;
        uint32_t column = 0;
        double tableWidth = 0;
        double columnMargin = 0;
        std::optional<gfx::Color> backgroundColor = gfx::Color::clearColor();
        std::optional<gfx::Color> backgroundColor2;
        uint16_t rectStyle = 0;
    };

    // The line being filled in the current block.
    class LineBox {
      public:
        // The width used so far, from the layout's left padding.
        double x = 0;
        // The line's drawables in placing order.
        std::vector<std::shared_ptr<LKRTVDrawable>> drawables;
        void append(std::shared_ptr<LKRTVDrawable> drawable) {
            drawables.push_back(std::move(drawable));
        }
    };

    static constexpr size_t kLayoutStackSlots = 30;

    explicit LKRichTextView(const gfx::Rect& frame);
    ~LKRichTextView() override;

    // The bundle image "loomKit/<name>", stretchable with left cap 11.
    static gfx::ImagePtr preloadButton(const std::string& name);

    // Properties.
    LKTheme& theme() { return *theme_; }
    const LKTheme& theme() const { return *theme_; }
    void setTheme(std::unique_ptr<LKTheme> theme);
    TessaformAppDelegate* appDelegate() const { return appDelegate_; }
    void setAppDelegate(TessaformAppDelegate* delegate) { appDelegate_ = delegate; }
    const std::map<std::string, std::shared_ptr<LKRTModel>>& models() const { return models_; }
    const std::shared_ptr<LKRTModel>& defaultModel() const { return defaultModel_; }
    // Keeps the model under its id (when it has one); the first becomes the default.
    void addModel(std::shared_ptr<LKRTModel> model);
    // The default model for no (or an empty) id, else the one kept under it.
    std::shared_ptr<LKRTModel> modelNamed(const std::optional<std::string>& modelId) const;
    bool inSubComponent() const { return inSubComponent_; }
    void setInSubComponent(bool on) { inSubComponent_ = on; }
    bool useChunksForSpeed() const { return useChunksForSpeed_; }
    void setUseChunksForSpeed(bool on) { useChunksForSpeed_ = on; }
    bool fastFirstDraw() const { return fastFirstDraw_; }
    void setFastFirstDraw(bool on) { fastFirstDraw_ = on; }
    bool inLayout() const { return inLayout_; }
    // The widest line placed since startLayout.
    double actualTextWidth() const { return actualTextWidth_; }
    int32_t maxLines() const { return maxLines_; }
    double minimumTableHeight() const { return minimumTableHeight_; }
    const gfx::ImagePtr& triggerNormalImage() const { return triggerImages_[0]; }
    const gfx::ImagePtr& triggerDefaultImage() const { return triggerImages_[1]; }
    const gfx::ImagePtr& triggerWarningImage() const { return triggerImages_[2]; }
    const gfx::ImagePtr& triggerSubmitImage() const { return triggerImages_[3]; }
    const gfx::ImagePtr& triggerCancelImage() const { return triggerImages_[4]; }
    const gfx::ImagePtr& triggerActiveImage() const { return triggerImages_[5]; }
    const gfx::ImagePtr& triggerWarningActiveImage() const { return triggerImages_[6]; }
    const std::shared_ptr<LKRTVDivDrawable>& rootDiv() const { return rootDiv_; }
    const std::shared_ptr<LKRTVDivDrawable>& topDrawable() const { return rootDiv_; }
    LKRTVDivDrawable* currentDiv() const { return currentDiv_; }
    LineBox* lineBox() const { return lineBox_.get(); }
    const std::optional<LKRTVTriggerInfo>& triggerInfo() const { return triggerInfo_; }
    LKRTVDrawable* touchedDrawable() const { return touchedDrawable_.get(); }

    // The layout-state stack. Pushing re-initialises the next slot: a copy
    // of the state below, or on an empty stack the theme's state (useTheme)
    // or the plain one. Popping an empty stack does nothing.
    LayoutState& pushLayoutUsingTheme(bool useTheme);
    LayoutState& pushLayout() { return pushLayoutUsingTheme(false); }
    // pushLayout with both paddings 0.
    LayoutState& pushLayoutBlock();
    void popLayout();
    // The top state (a plain state when nothing was pushed).
    LayoutState& getCurrentLayout();
    const LayoutState& getCurrentLayout() const;
    void setColor(std::optional<gfx::Color> color) { getCurrentLayout().color = std::move(color); }
    std::optional<gfx::Color> getCurrentColor() const { return getCurrentLayout().color; }
    void setFontSize(double size) { getCurrentLayout().fontSize = size; }
    double getFontSize() const { return getCurrentLayout().fontSize; }
    // Sets (on) or clears the style bits.
    void setFontStyle(uint8_t bits, bool on);
    void setShadowType(uint8_t shadow) { getCurrentLayout().shadow = shadow; }
    uint8_t getCurrentShadow() const { return getCurrentLayout().shadow; }
    void setAlignment(uint8_t align) { getCurrentLayout().align = align; }
    void setLeftPadding(double padding) { getCurrentLayout().leftPadding = padding; }
    void setRightPadding(double padding) { getCurrentLayout().rightPadding = padding; }
    double getPadding() const;
    // The next block's fill (the second colour cleared).
    void setBlockBackgroundColor(std::optional<gfx::Color> color);
    // The next block's two-colour gradient.
    void setBlockBackgroundColor(std::optional<gfx::Color> color,
                                 std::optional<gfx::Color> toColor);
    void setRectStyle(uint16_t style) { getCurrentLayout().rectStyle = style; }
    uint16_t getRectStyle() const { return getCurrentLayout().rectStyle; }
    void setColumnMargin(double margin) { getCurrentLayout().columnMargin = margin; }
    double getColumnMargin() const { return getCurrentLayout().columnMargin; }
    // The theme's font for the state's style, at the state's size.
    gfx::Font getCurrentFont() const;

    // Blocks.
    void pushDiv(std::shared_ptr<LKRTVDivDrawable> div);
    void pushDiv();
    void popDiv();
    // The width left for inline content in the current block.
    double getAvailableWidth() const;

    // The page.
    void startLayout();
    void endLayout();

    // Structures.
    void startBlock(int32_t lines, bool usePadding);
    void endBlockWithPadding(bool pad, double minimumHeight);
    void startControl(int32_t lines, bool usePadding) { startBlock(lines, usePadding); }
    void endControl() { endBlockWithPadding(false, 0); }
    void startModuleAtLevel(int32_t level, bool hadContent);
    void endModule();
    void startHeader(int32_t type);
    void endHeader(int32_t type);
    void startBubbleWithColor(const gfx::Color& color, int32_t tickStyle);
    void endBubble();
    void pushBubbleDiv(int32_t tickStyle);
    void pushSubmenuDiv();
    void pushSubmenuDivWithActions(const LKRTActionList& actions);
    void popSubmenuDivWithMinimumHeight(double minimumHeight);
    void addVerticalSpace(double space);
    void addBreak();

    // Words, lines and ratings.
    void addText(std::string_view text) { addText(text, std::nullopt); }
    void addText(std::string_view text, const std::optional<LKRTActionList>& actions);
    void addWords(const std::vector<std::string>& words,
                  const std::optional<LKRTActionList>& actions);
    // Words keep the white space that follows them; a hyphen ends a word.
    static std::vector<std::string> splitIntoWords(std::string_view text);
    // Completes the pending line; false when there is none or it is empty.
    bool flushLineBox();
    double measureWords(const std::vector<std::string>& words) const;
    double measureText(std::string_view text, bool leadingSpace) const;
    void addRating(uint32_t rating, int32_t reviews, const std::optional<std::string>& appearance);
    double measureRating(uint32_t rating, int32_t reviews,
                         const std::optional<std::string>& appearance) const;

    // Images. Sizes are width and height in points; the caption is laid
    // out as centred text under the image.
    void addImage(const gfx::ImagePtr& image, const std::optional<std::string>& caption,
                  const std::optional<LKRTActionList>& actions, uint8_t fillStyle, uint8_t effect);
    void addImageWithPath(const std::string& path, gfx::Size size,
                          const std::optional<std::string>& caption,
                          const std::optional<LKRTActionList>& actions, uint8_t fillStyle,
                          uint8_t effect);
    void addImageWithURL(const std::string& url, gfx::Size size,
                         const std::optional<std::string>& caption,
                         const std::optional<LKRTActionList>& actions, uint8_t fillStyle,
                         uint8_t effect);
    // A URL with a scheme, else a file path.
    void addImageFromString(const std::string& text, gfx::Size size,
                            const std::optional<std::string>& caption,
                            const std::optional<LKRTActionList>& actions, uint8_t fillStyle,
                            uint8_t effect = 0);
    // Places a prepared image drawable; false when nothing was placed.
    bool addImageDrawable(const std::shared_ptr<LKRTVImageDrawable>& drawable,
                          const std::optional<std::string>& caption,
                          const std::optional<LKRTActionList>& actions, uint8_t fillStyle,
                          uint8_t effect);
    bool isLoadingImages() const { return !imageLoaders_.empty(); }
    // The loads in flight, by URL.
    const std::map<std::string, std::shared_ptr<LKRTVImageLoader>>& imageLoaders() const {
        return imageLoaders_;
    }
    void loaderDidFinishLoading(LKRTVImageLoader& loader) override;

    // Tables.
    void startTable(const std::vector<std::shared_ptr<LKRTVColumnSetting>>& columns,
                    double totalWidth, const LKRTActionList& actions);
    void startTable(const std::vector<std::shared_ptr<LKRTVColumnSetting>>& columns,
                    double totalWidth) {
        startTable(columns, totalWidth, {});
    }
    void startRow();
    // Span 0: all columns.
    void startCellWithSpan(uint32_t span);
    void startCell() { startCellWithSpan(1); }
    void skipCell() { ++getCurrentLayout().column; }
    void endCell();
    void endRow();
    void endTableWithMinimumHeight(double minimumHeight);
    void clearMinimumTableHeight();

    // Form controls.
    void addInputWithText(const std::string& text, const std::string& placeHolder,
                          const std::optional<std::string>& label, int32_t keyBoardStyle,
                          bool isSecret, std::shared_ptr<LKRTModel> model,
                          const std::string& modelRef);
    void addTextArea(const std::optional<std::string>& label, const std::string& placeHolder,
                     std::shared_ptr<LKRTModel> model, const std::string& modelRef);
    void addSelectWithItems(const std::vector<std::shared_ptr<LKRTVSelectItem>>& items,
                            std::shared_ptr<LKRTModel> model, const std::string& ref,
                            const std::optional<std::string>& label, uint8_t style);
    void addSelectOneWithItems(const std::vector<std::shared_ptr<LKRTVSelectItem>>& items,
                               uint32_t selected, std::shared_ptr<LKRTModel> model,
                               const std::string& ref, const std::string& label);
    void addLocation(const std::string& label, gfx::Size size, const std::string& location,
                     std::shared_ptr<LKRTModel> model, const std::string& modelRef);
    void addLocationPicker(const std::string& label, gfx::Size size, const std::string& location,
                           std::shared_ptr<LKRTModel> model, const std::string& modelRef);
    void addTrigger(const std::string& label, uint8_t look, const LKRTActionList& actions,
                    const std::string& hint, const std::string& help);
    void addSubmit(const std::string& label, const std::string& hint, const std::string& help,
                   std::shared_ptr<LKRTModel> model);
    void setupTrigger(const std::shared_ptr<LKRTVTriggerDrawable>& trigger,
                      const std::string& label, uint8_t look, const LKRTActionList& actions,
                      const std::string& hint, const std::string& help);
    // A new private page name: "__label<n>", n counting up across the process.
    static std::string nextPageName();

    // Drawing.
    void drawRect(gfx::GraphicsContext& ctx, const gfx::Rect& rect) override;
    // Marks every subview, then the view.
    void setNeedsDisplay() override;
    // Marks the subviews that `rect` (content coordinates) meets, not the view.
    void setNeedsDisplayInRect(const gfx::Rect& rect) override;

    // Chunks.
    static constexpr int32_t kChunkHeight = 512;
    static constexpr int kChunkTagBase = 100000;
    const std::shared_ptr<LKRichTextChunkView>& topChunkView() const { return topChunkView_; }
    const std::shared_ptr<LKRichTextChunkView>& bottomChunkView() const { return bottomChunkView_; }
    void createChunkViews();
    std::shared_ptr<LKRichTextChunkView> addChunkViewForYOffset(int32_t offset);
    std::shared_ptr<LKRichTextChunkView> findChunkViewForChunkYOffset(int32_t offset) const;
    void setupChunkView(LKRichTextChunkView& chunk, bool drawPlaceholder);
    // s: scrolling goes on.
    void shuffleChunkViews(bool scrolling);
    void setupVisibleChunkViewsForYOffset(int32_t offset);
    void refreshFastDrawViews();
    void purgeOffscreenChunkViews();
    void removeChunkViews();

    // Scrolling (the view is its own scroll delegate).
    void setContentOffset(gfx::Point offset) override;
    void setContentOffset(gfx::Point offset, bool animated) override;
    void scrollRectToVisible(const gfx::Rect& rect, bool animated) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;
    void scrollViewDidScrollToTop(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) override;
    // While decelerating, damps the velocity by 0.93.
    void decelerateMore();

    // Touches.
    // The drawable with a trigger under `point` in `div` (whose parent is at
    // xOffset, yOffset), searching plain blocks only; `info` gets the touch.
    std::shared_ptr<LKRTVDrawable> findTouchedDrawableFrom(
        const std::shared_ptr<LKRTVDivDrawable>& div, gfx::Point point, int32_t xOffset,
        int32_t yOffset, std::optional<LKRTVTriggerInfo>* info) const;
    void touchesBegan(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesMoved(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesCancelled(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;
    // Highlights the drawable still touched.
    void reallyTouched();

  private:
    // The settings of the open table's column `column` (a plain one past
    // the last setting).
    LKRTVColumnSetting columnSetting(const LayoutState& layout, size_t column) const;
    // Ends the touch on the touched drawable: no highlight, redrawn.
    void releaseTouch();
    // Completes a placeholder chunk.
    void completeChunk(LKRichTextChunkView* chunk);
    // The one-line control placement: appended to the line, line completed.
    void placeOnOwnLine(const std::shared_ptr<LKRTVDrawable>& control);
    // A location field's own block, right-aligned: opened and the field
    // sized and placed (false when the line budget is spent), then closed
    // with the field in it.
    bool openLocationLine(LKRTVLocationParts& field, gfx::Size size);
    void closeLocationLine(const std::shared_ptr<LKRTVLocationParts>& field);

    void openDiv(std::shared_ptr<LKRTVDivDrawable> div);
    void growFrameTo(double height);
    // Centres the children of the current block in `minimumHeight`.
    void centreCurrentDiv(double minimumHeight);
    // A string drawable of the current layout (a link when actions are given).
    std::shared_ptr<LKRTVStringDrawable> makeString(std::string text, double x, double width,
                                                    const gfx::Font& font,
                                                    const std::optional<LKRTActionList>& actions);
    void placeRatingPiece(const std::string& text, const gfx::Font& font, const gfx::Color& color,
                          double width, double available, bool clip);
    // Orders the drawables of a line holding right-to-left text visually.
    void orderLineForReading(LineBox& line) const;

    TessaformAppDelegate* appDelegate_ = nullptr;
    std::unique_ptr<LKTheme> theme_;
    std::shared_ptr<LKRTVDivDrawable> rootDiv_;
    LKRTVDivDrawable* currentDiv_ = nullptr;
    std::shared_ptr<LKRTVDrawable> touchedDrawable_;
    std::vector<std::unique_ptr<LayoutState>> layoutStack_;
    uint32_t layoutStackPointer_ = 0;
    LayoutState plainState_;  // answered while nothing is pushed
    std::unique_ptr<LineBox> lineBox_;
    int32_t maxLines_ = -1;
    std::array<gfx::ImagePtr, 7> triggerImages_;
    double minimumTableHeight_ = 0;
    double actualTextWidth_ = 0;
    std::shared_ptr<LKRTModel> defaultModel_;
    std::map<std::string, std::shared_ptr<LKRTModel>> models_;
    std::optional<LKRTVTriggerInfo> triggerInfo_;
    bool inSubComponent_ = false;
    bool inLayout_ = false;
    bool useChunksForSpeed_ = false;
    bool fastFirstDraw_ = false;
    std::map<std::string, std::shared_ptr<LKRTVImageLoader>> imageLoaders_;
    std::shared_ptr<LKRichTextChunkView> topChunkView_;
    std::shared_ptr<LKRichTextChunkView> bottomChunkView_;
    os::TimerHandle touchTimer_;     // reallyTouched
    os::TimerHandle fastDrawTimer_;  // refreshFastDrawViews
};

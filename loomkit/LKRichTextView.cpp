#include "loomkit/LKRichTextView.h"

#include "loomkit/LKRTVDivBubbleDrawable.h"

LKRichTextView::LayoutState::LayoutState(const LKTheme& theme)
    : color(theme.defaultColorOutsideModules()),
      fontStyle(theme.fontStyleNormal()),
      fontSize(theme.fontSizeDefault()),
      backgroundColor(theme.pageColorBackground()) {}

LKRichTextView::LKRichTextView(const gfx::Rect& frame)
    : ui::ScrollView(frame),
      theme_(LKTheme::themeWithName("default")),
      rootDiv_(std::make_shared<LKRTVDivDrawable>()) {
    rootDiv_->setWidth(bounds().width());
    rootDiv_->setTag("root");
    currentDiv_ = rootDiv_.get();
    layoutStack_.reserve(kLayoutStackSlots);
    const char* const buttons[] = {
        "button-regular.png", "button-default.png", "button-warning-N.png", "button-submit.png",
        "button-cancel.png",  "button-active.png",  "button-warning-P.png"};
    for (size_t i = 0; i < triggerImages_.size(); ++i) {
        triggerImages_[i] = preloadButton(buttons[i]);
    }
    setOpaque(false);
    setDelegate(this);
}

LKRichTextView::~LKRichTextView() {
    setDelegate(nullptr);
}

gfx::ImagePtr LKRichTextView::preloadButton(const std::string& name) {
    const auto image = LKRTVDrawable::kitImage(name);
    return image ? image->stretchableImage(11, 0) : nullptr;
}

void LKRichTextView::setTheme(std::unique_ptr<LKTheme> theme) {
    if (theme) {
        theme_ = std::move(theme);
    }
}

void LKRichTextView::addModel(std::shared_ptr<LKRTModel> model) {
    if (!model) {
        return;
    }
    const std::string id = model->modelId();
    if (!id.empty()) {
        models_[id] = model;
    }
    if (!defaultModel_) {
        defaultModel_ = std::move(model);
    }
}

std::shared_ptr<LKRTModel> LKRichTextView::modelNamed(
    const std::optional<std::string>& modelId) const {
    if (!modelId || modelId->empty()) {
        return defaultModel_;
    }
    const auto it = models_.find(*modelId);
    return it == models_.end() ? nullptr : it->second;
}

// Layout-state stack.

LKRichTextView::LayoutState& LKRichTextView::pushLayoutUsingTheme(bool useTheme) {
    // The building calls never nest deeper than the thirty slots; should a
    // caller do so, the stack grows rather than overwrite a state in use.
    if (layoutStackPointer_ >= layoutStack_.size()) {
        layoutStack_.push_back(std::make_unique<LayoutState>());
    }
    LayoutState& slot = *layoutStack_[layoutStackPointer_];
    if (layoutStackPointer_ > 0) {
        slot = *layoutStack_[layoutStackPointer_ - 1];
    } else if (useTheme) {
        slot = LayoutState(*theme_);
    } else {
        slot = LayoutState();
    }
    ++layoutStackPointer_;
    return slot;
}

LKRichTextView::LayoutState& LKRichTextView::pushLayoutBlock() {
    LayoutState& state = pushLayout();
    state.leftPadding = 0;
    state.rightPadding = 0;
    return state;
}

void LKRichTextView::popLayout() {
    if (layoutStackPointer_ > 0) {
        --layoutStackPointer_;
    }
}

LKRichTextView::LayoutState& LKRichTextView::getCurrentLayout() {
    return layoutStackPointer_ > 0 ? *layoutStack_[layoutStackPointer_ - 1] : plainState_;
}

const LKRichTextView::LayoutState& LKRichTextView::getCurrentLayout() const {
    return layoutStackPointer_ > 0 ? *layoutStack_[layoutStackPointer_ - 1] : plainState_;
}

void LKRichTextView::setFontStyle(uint8_t bits, bool on) {
    uint8_t& style = getCurrentLayout().fontStyle;
    style = on ? static_cast<uint8_t>(style | bits) : static_cast<uint8_t>(style & ~bits);
}

double LKRichTextView::getPadding() const {
    const LayoutState& l = getCurrentLayout();
    return l.leftPadding + l.rightPadding;
}

void LKRichTextView::setBlockBackgroundColor(std::optional<gfx::Color> color) {
    getCurrentLayout().backgroundColor = std::move(color);
    getCurrentLayout().backgroundColor2.reset();
}

void LKRichTextView::setBlockBackgroundColor(std::optional<gfx::Color> color,
                                             std::optional<gfx::Color> toColor) {
    getCurrentLayout().backgroundColor = std::move(color);
    getCurrentLayout().backgroundColor2 = std::move(toColor);
}

gfx::Font LKRichTextView::getCurrentFont() const {
    const LayoutState& l = getCurrentLayout();
    const uint8_t style = l.fontStyle;
    const std::string& name = style == 1   ? theme_->fontBold()
                              : style == 2 ? theme_->fontItalic()
                              : style == 3 ? theme_->fontBoldItalic()
                                           : theme_->fontDefault();
    if (auto font = gfx::Font::fontWithName(name, l.fontSize)) {
        return *font;
    }
    // A name the system does not know: its own face of the same style.
    const char* const faces[] = {"DejaVuSans", "DejaVuSans-Bold", "DejaVuSans-Oblique",
                                 "DejaVuSans-BoldOblique"};
    return gfx::Font::fontWithName(faces[style <= 3 ? style : 0], l.fontSize)
        .value_or(gfx::Font::systemFontOfSize(l.fontSize));
}

// Blocks.

void LKRichTextView::growFrameTo(double height) {
    const gfx::Rect f = frame();
    if (height > f.height()) {
        setFrame(gfx::Rect(f.x(), f.y(), f.width(), height));
    }
}

void LKRichTextView::openDiv(std::shared_ptr<LKRTVDivDrawable> div) {
    const LayoutState& l = getCurrentLayout();
    LKRTVDivDrawable* parent = currentDiv_;
    div->drawables().clear();
    div->drawables().reserve(3);
    div->setParentDiv(parent);
    div->setX(l.leftPadding);
    div->setY(parent->height());
    div->setHeight(0);
    div->setWidth(double(parent->width()) - l.leftPadding - l.rightPadding);
    std::vector<gfx::Color> colors;
    if (l.backgroundColor) {
        colors.push_back(*l.backgroundColor);
        if (l.backgroundColor2) {
            colors.push_back(*l.backgroundColor2);
        }
    }
    div->setGradientColors(std::move(colors));
    div->setStyle(
        static_cast<uint16_t>(l.rectStyle | (theme_->silver() ? LKRTVStyleSilverBorder : 0)));
    currentDiv_ = div.get();
    parent->drawables().push_back(std::move(div));
    lineBox_ = std::make_unique<LineBox>();
}

void LKRichTextView::pushDiv(std::shared_ptr<LKRTVDivDrawable> div) {
    if (div) {
        openDiv(std::move(div));
    }
}

void LKRichTextView::pushDiv() {
    openDiv(std::make_shared<LKRTVDivDrawable>());
}

void LKRichTextView::popDiv() {
    lineBox_.reset();
    LKRTVDivDrawable* closed = currentDiv_;
    LKRTVDivDrawable* parent = closed->parentDiv();
    if (!parent) {
        return;  // the root stays open
    }
    currentDiv_ = parent;
    parent->setHeight(double(parent->height()) + closed->height());
    growFrameTo(parent->height());
}

double LKRichTextView::getAvailableWidth() const {
    const LayoutState& l = getCurrentLayout();
    double width = double(currentDiv_->width()) - l.leftPadding - l.rightPadding;
    if (currentDiv_->submenu()) {
        width -= currentDiv_->submenuArrowWidth() + l.columnMargin;
    }
    return width;
}

void LKRichTextView::centreCurrentDiv(double minimumHeight) {
    const double height = currentDiv_->height();
    if (height >= minimumHeight) {
        return;
    }
    currentDiv_->setHeight(minimumHeight);
    const double shift = (minimumHeight - height) * 0.5;
    for (const auto& child : currentDiv_->drawables()) {
        child->setY(child->y() + shift);
    }
}

// The page.

void LKRichTextView::startLayout() {
    inLayout_ = true;
    actualTextWidth_ = 0;
    auto content = std::make_shared<LKRTVDivDrawable>();
    content->setTag("content");
    openDiv(std::move(content));
}

void LKRichTextView::endLayout() {
    popDiv();
    lineBox_.reset();
    growFrameTo(currentDiv_->height());
    inLayout_ = false;
    if (useChunksForSpeed_) {
        removeChunkViews();
    }
}

// Structures.

void LKRichTextView::startBlock(int32_t lines, bool usePadding) {
    if (usePadding) {
        addVerticalSpace(5);
    }
    auto block = std::make_shared<LKRTVDivDrawable>();
    block->setTag("block");
    openDiv(std::move(block));
    LayoutState& l = pushLayoutBlock();
    if (usePadding) {
        l.leftPadding = theme_->paddingLeftBlock();
        l.rightPadding = theme_->paddingRightBlock();
    }
    maxLines_ = lines < 1 ? -1 : lines;
}

void LKRichTextView::endBlockWithPadding(bool pad, double minimumHeight) {
    flushLineBox();
    centreCurrentDiv(minimumHeight);
    popDiv();
    popLayout();
    if (pad) {
        currentDiv_->setHeight(double(currentDiv_->height()) + 5);
    }
}

void LKRichTextView::startModuleAtLevel(int32_t level, bool hadContent) {
    const bool roundRect = theme_->roundRectModules();
    if (roundRect && level == 1) {
        currentDiv_->setHeight(double(currentDiv_->height()) + theme_->marginTopModule());
    }
    auto module = std::make_shared<LKRTVDivDrawable>();
    module->setTag("module");
    LKRTVDivDrawable& div = *module;
    openDiv(std::move(module));
    pushLayoutBlock();
    if (roundRect) {
        if (level == 1) {
            div.setX(div.x() + 10);
            div.setWidth(double(div.width()) - 20);
            if (theme_->silver()) {
                div.setStyle(div.style() | 0x5FF);
            } else {
                div.setColor(gfx::Color::whiteColor());
                div.setStyle(div.style() | 0xFF);
            }
        } else {
            div.setColor(level == 2 ? gfx::Color::colorWithWhite(0.965, 1)
                                    : gfx::Color::colorWithRed(0.823, 0.886, 0.937, 1));
            if (theme_->silver() && hadContent) {
                div.setStyle(div.style() | LKRTVStyleModuleShadow);
            }
        }
    }
    if (theme_->dividers()) {
        div.setStyle(div.style() | LKRTVStyleBottomSide);
    }
}

void LKRichTextView::endModule() {
    flushLineBox();
    popDiv();
    if (theme_->roundRectModules()) {
        currentDiv_->setHeight(double(currentDiv_->height()) + theme_->marginBottomModule());
    }
    popLayout();
}

void LKRichTextView::startHeader(int32_t type) {
    auto header = std::make_shared<LKRTVDivDrawable>();
    header->setTag("header");
    openDiv(std::move(header));
    pushLayoutBlock();
    currentDiv_->setHeight(double(currentDiv_->height()) + theme_->paddingTopHeader(type));
    if (theme_->dividers()) {
        uint16_t bits = type == 1   ? (theme_->roundRectModules() ? 0 : LKRTVStyleHeader1)
                        : type == 2 ? LKRTVStyleHeader2
                                    : LKRTVStyleHeader3;
        currentDiv_->setStyle(currentDiv_->style() | bits);
    }
}

void LKRichTextView::endHeader(int32_t type) {
    flushLineBox();
    popLayout();
    currentDiv_->setHeight(double(currentDiv_->height()) + theme_->paddingBottomHeader(type));
    popDiv();
}

void LKRichTextView::startBubbleWithColor(const gfx::Color& color, int32_t tickStyle) {
    LayoutState& l = pushLayout();
    l.leftPadding = 10;
    l.rightPadding = 10;
    maxLines_ = 14;
    pushBubbleDiv(tickStyle);
    currentDiv_->setGradientColors(
        {gfx::Color::colorWithWhite(1, 0.53), gfx::Color::colorWithWhite(1, 0.04),
         gfx::Color::colorWithWhite(0, 0.13), gfx::Color::colorWithWhite(0, 0.29), color});
    addVerticalSpace(10);
    l.leftPadding = 10;
    l.rightPadding = 10;
    l.color = gfx::Color::blackColor();
}

void LKRichTextView::endBubble() {
    flushLineBox();
    addVerticalSpace(10);
    addVerticalSpace(15);
    popDiv();
    popLayout();
    if (useChunksForSpeed_) {
        removeChunkViews();
    }
}

void LKRichTextView::pushBubbleDiv(int32_t tickStyle) {
    auto bubble = std::make_shared<LKRTVDivBubbleDrawable>();
    bubble->setBubbleTickStyle(tickStyle);
    openDiv(bubble);
    bubble->setStyle(bubble->style() | LKRTVStyleRounded);
}

void LKRichTextView::pushSubmenuDiv() {
    LayoutState& l = getCurrentLayout();
    const uint16_t saved = l.rectStyle;
    l.rectStyle = LKRTVStyleTopSide | LKRTVStyleBottomSide;
    auto submenu = std::make_shared<LKRTVDivDrawable>();
    submenu->setTag("submenu");
    submenu->setSubmenu(true);
    openDiv(std::move(submenu));
    getCurrentLayout().rectStyle = saved;
    pushLayoutBlock();
}

void LKRichTextView::pushSubmenuDivWithActions(const LKRTActionList& actions) {
    pushSubmenuDiv();
    if (!actions.empty()) {
        currentDiv_->setActions(actions);
    }
}

void LKRichTextView::popSubmenuDivWithMinimumHeight(double minimumHeight) {
    popLayout();
    centreCurrentDiv(minimumHeight);
    popDiv();
}

void LKRichTextView::addVerticalSpace(double space) {
    currentDiv_->setHeight(double(currentDiv_->height()) + space);
    minimumTableHeight_ += space;
}

void LKRichTextView::addBreak() {
    if (!flushLineBox()) {
        addVerticalSpace(getCurrentFont().pointSize());
    }
}

// LKRichTextView: words, line breaking, line completion and ratings.

#include <algorithm>
#include <cmath>

#include "loomkit/LKRTVImageDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "platform/gfx/Text.h"
#include "platform/gfx/TextMeasure.h"
#include "platform/os/CharacterSet.h"
#include "platform/os/Strings.h"

namespace {

// The code point that starts at byte `i` and its length; a damaged byte
// counts as a character of its own.
char32_t decodeAt(std::string_view s, size_t i, size_t* length) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and the bytes after it add six bits each. For E2 98 85, n is
    // 3 and c goes from 0x2 to 0x98 to 0x2605.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text counts as one byte, so nothing past the end is
    // read. The length is at least 1 in every case, which keeps the callers' loops moving.
    if (i + n > s.size()) {
        n = 1;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont >> 6) != 0x2) {
            n = 1;
            c = b;
            break;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    *length = n;
    return c;
}

// ASCII is decided here without asking the character set: the space, and tab to carriage return.
bool isWhiteSpace(char32_t c) {
    if (c < 0x80) {
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    }
    return os::CharacterSet::whitespaceAndNewlines().contains(c);
}

// Widths in whole points, as the platform's single-line measuring gives them.
double wholePoints(double width) {
    // The small amount taken off absorbs rounding noise: 12.0000000001 stays 12 instead of
    // becoming 13, while 12.2 still becomes 13.
    return std::ceil(width - 1e-9);
}

double lineWidth(std::string_view text, const gfx::Font& font) {
    return gfx::sizeWithFont(text, font).width;
}

// The words of one building call, shaped together once.
class WordMetrics {
  public:
    // join fills starts_ and trimmedEnds_ while measure_ is being initialised, so both vectors
    // must already be constructed by then.
    WordMetrics(const std::vector<std::string>& words, const gfx::Font& font)
        : measure_(join(words), font) {}

    size_t start(size_t i) const { return starts_[i]; }
    // starts_ has one entry more than there are words, so this also works for the last word.
    size_t end(size_t i) const { return starts_[i + 1]; }
    // The word with its white space.
    double width(size_t i) const { return wholePoints(measure_.widthOfRange(start(i), end(i))); }
    // The word without its trailing white space (a word of white space
    // only keeps its first character).
    double trimmedWidth(size_t i) const {
        return trimmedEnds_[i] == end(i)
                   ? width(i)
                   : wholePoints(measure_.widthOfRange(start(i), trimmedEnds_[i]));
    }
    // The characters of word i as (offset in the word, width), in order.
    std::vector<std::pair<size_t, double>> characters(size_t i) const {
        // Cutting at grapheme boundaries keeps a letter and its combining marks together. Each
        // width is rounded up on its own, so their sum may be more than width(i).
        const auto cuts = measure_.graphemeBoundaries(start(i), end(i));
        std::vector<std::pair<size_t, double>> out;
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            out.emplace_back(cuts[k] - start(i),
                             wholePoints(measure_.widthOfRange(cuts[k], cuts[k + 1])));
        }
        return out;
    }

  private:
    std::string join(const std::vector<std::string>& words) {
        std::string all;
        starts_.reserve(words.size() + 1);
        trimmedEnds_.reserve(words.size());
        for (const auto& w : words) {
            starts_.push_back(all.size());
            // For "ab" and two spaces, trimmed ends at 2. For a word of three spaces it stays 0,
            // and the length of the first character is used instead.
            size_t trimmed = 0;
            size_t first = 0;
            for (size_t i = 0; i < w.size();) {
                size_t n = 0;
                const char32_t c = decodeAt(w, i, &n);
                if (i == 0) {
                    first = n;
                }
                i += n;
                if (!isWhiteSpace(c)) {
                    trimmed = i;
                }
            }
            trimmedEnds_.push_back(all.size() + (trimmed > 0 ? trimmed : first));
            all += w;
        }
        starts_.push_back(all.size());
        return all;
    }

    // These two must stay declared before measure_: members are initialised in declaration order,
    // and join writes to them while measure_ is initialised.
    std::vector<size_t> starts_;
    std::vector<size_t> trimmedEnds_;
    gfx::TextMeasure measure_;
};

}  // namespace

// Each word keeps the white space after it, and a hyphen inside a word ends it. "a well-known
// fact" gives "a ", "well-", "known  " and "fact". White space before the first word stays with
// that word, and joining the words gives the text back unchanged.
std::vector<std::string> LKRichTextView::splitIntoWords(std::string_view text) {
    std::vector<std::string> words;
    int state = 0;  // 0 before a word, 1 in a word, 2 in the white space after it
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = 0;
        const char32_t c = decodeAt(text, i, &n);
        const bool white = isWhiteSpace(c);
        if (state == 0) {
            if (!white) {
                state = 1;
            }
        } else if (state == 1) {
            // A hyphen that begins a word is no break, since it is met in state 0 or 2: "-5" stays
            // whole.
            if (c == U'-') {
                words.emplace_back(text.substr(start, i + n - start));
                start = i + n;
                state = 0;
            } else if (white) {
                state = 2;
            }
        } else if (!white) {
            words.emplace_back(text.substr(start, i - start));
            start = i;
            state = 1;
        }
        i += n;
    }
    // The last word, or text of white space only, has nothing after it that would close it in the
    // loop.
    if (start < text.size()) {
        words.emplace_back(text.substr(start));
    }
    return words;
}

void LKRichTextView::addText(std::string_view text, const std::optional<LKRTActionList>& actions) {
    if (maxLines_ != 0) {
        addWords(splitIntoWords(text), actions);
    }
}

// An action list that is present, even an empty one, makes the string a link. Colour and shadow
// come from the layout at the time of the call, so the layout must not be popped before the text
// is placed.
std::shared_ptr<LKRTVStringDrawable> LKRichTextView::makeString(
    std::string text, double x, double width, const gfx::Font& font,
    const std::optional<LKRTActionList>& actions) {
    std::shared_ptr<LKRTVStringDrawable> s;
    if (actions) {
        auto link = std::make_shared<LKRTVLinkStringDrawable>();
        link->setActions(actions);
        s = std::move(link);
    } else {
        s = std::make_shared<LKRTVStringDrawable>();
    }
    const LayoutState& l = getCurrentLayout();
    s->setX(x);
    s->setColor(l.color);
    s->setString(std::move(text));
    s->setFont(font);
    s->setShadow(l.shadow);
    s->setWidth(width);
    return s;
}

// Fills the current line and breaks to new ones. Neighbouring words that fit are gathered in a run
// and become a single string drawable, made only when the line ends or the words run out. The last
// line is left open in lineBox_, so a later call can go on with it.
void LKRichTextView::addWords(const std::vector<std::string>& words,
                              const std::optional<LKRTActionList>& actions) {
    if (words.empty() || maxLines_ == 0 || !lineBox_) {
        return;
    }
    // Text from outside may hold damaged UTF-8: each bad byte stands as U+FFFD.
    if (std::any_of(words.begin(), words.end(),
                    [](const std::string& w) { return !os::isValidUTF8(w); })) {
        std::vector<std::string> repaired;
        repaired.reserve(words.size());
        for (const auto& w : words) {
            repaired.push_back(os::codePointsToUTF8(os::utf8ToCodePoints(w)));
        }
        // This relies on the repaired words passing isValidUTF8; otherwise the call would repeat
        // without end.
        addWords(repaired, actions);
        return;
    }
    const gfx::Font font = getCurrentFont();
    const double available = getAvailableWidth();
    const double left = getCurrentLayout().leftPadding;
    const WordMetrics metrics(words, font);

    // The run starts at runX, and runX + runWidth equals lineBox_->x whenever the loop takes up a
    // new word. Positions here leave out the left padding, which is added when a drawable is made.
    std::string run;
    double runX = lineBox_->x;
    double runWidth = 0;
    bool truncated = false;
    auto placeRun = [&](std::string text, double x, double width) {
        lineBox_->append(makeString(std::move(text), left + x, width, font, actions));
    };
    // The last allowed line takes `rest` and ends at the right edge.
    auto truncateWith = [&](std::string_view rest) {
        // Text that was already in the run stays in front, so the cut line is one drawable
        // reaching from runX to the right edge.
        run += rest;
        runWidth = std::max(0.0, available - runX);
        lineBox_->x = runX + runWidth;
        truncated = true;
    };

    for (size_t i = 0; i < words.size() && !truncated; ++i) {
        const std::string& word = words[i];
        const double w = metrics.width(i);
        const double t = metrics.trimmedWidth(i);
        // Trailing white space may hang over the edge. With 100 available and the line at 60, a
        // word of 42, or 38 without its space, is kept because 98 fits. The line then stands at
        // 102, so the next word wraps.
        if (lineBox_->x + w <= available || lineBox_->x + t <= available) {
            run += word;
            lineBox_->x += w;
            runWidth += w;
            continue;
        }
        // Only the last allowed line is cut short. An unlimited count is negative and never gets
        // here.
        if (maxLines_ == 1) {
            truncateWith(word);
            break;
        }
        // flushLineBox sees only appended drawables, so the run must be placed before any line
        // break. Moving runX on lets a word that is cut below start right after it.
        if (!run.empty()) {
            placeRun(std::move(run), runX, runWidth);
            run.clear();
            runX += runWidth;
            runWidth = 0;
        }
        // The word fits on a line of its own, so it moves there whole and begins a new run.
        if (t <= available) {
            flushLineBox();
            run = word;
            runWidth = w;
            lineBox_->x = w;
            runX = 0;
            continue;
        }
        // Longer than a whole line: cut between characters.
        double p = runX;
        size_t fragmentStart = 0;
        double fragmentWidth = 0;
        for (const auto& [at, cw] : metrics.characters(i)) {
            // Asked again for each character, because the flushes in this loop use up lines too.
            if (maxLines_ == 1) {
                truncateWith(std::string_view(word).substr(fragmentStart));
                break;
            }
            if (p + cw > available) {
                // Without a collected fragment and with p above 0, the line is already full: it is
                // flushed, and the character opens the next one.
                if (at > fragmentStart) {
                    placeRun(word.substr(fragmentStart, at - fragmentStart), runX, fragmentWidth);
                    // The flush reads the used width from here for its alignment.
                    lineBox_->x += fragmentWidth;
                } else if (p <= 0) {
                    // A character wider than the line stays alone on it.
                    fragmentWidth += cw;
                    p += cw;
                    continue;
                }
                flushLineBox();
                runX = 0;
                fragmentStart = at;
                fragmentWidth = cw;
                p = cw;
            } else {
                fragmentWidth += cw;
                p += cw;
            }
        }
        // What is left of the cut word becomes the run, so the words after it join the same line
        // and drawable.
        if (!truncated && p > 0) {
            run = word.substr(fragmentStart);
            runWidth = fragmentWidth;
            lineBox_->x = p;
        }
    }
    // A line that an earlier call filled to its edge takes nothing more.
    if (!run.empty() && !(truncated && runWidth <= 0)) {
        auto last = makeString(std::move(run), left + runX, runWidth, font, actions);
        // Only the final string of a call can carry the flag, since the loop ends as soon as the
        // text is cut.
        last->setTruncate(truncated);
        lineBox_->append(std::move(last));
    }
}

void LKRichTextView::orderLineForReading(LineBox& line) const {
    using gfx::TextDirection;
    // Moves whole items only; the text inside each string is not touched. Anything but a string
    // counts as neutral.
    auto& items = line.drawables;
    std::vector<TextDirection> dirs(items.size(), TextDirection::Neutral);
    bool anyRightToLeft = false;
    for (size_t k = 0; k < items.size(); ++k) {
        if (items[k]->lineKind() == LKRTVLineKind::String) {
            dirs[k] = gfx::baseDirection(static_cast<LKRTVStringDrawable&>(*items[k]).string());
            anyRightToLeft = anyRightToLeft || dirs[k] == TextDirection::RightToLeft;
        }
    }
    if (!anyRightToLeft || items.size() < 2) {
        return;
    }
    // Embedding levels of the items (the line's direction is its first
    // strong item's), then the items reversed from the highest level down.
    const auto first = std::find_if(dirs.begin(), dirs.end(),
                                    [](TextDirection d) { return d != TextDirection::Neutral; });
    const bool rtlLine = first != dirs.end() && *first == TextDirection::RightToLeft;
    std::vector<int> levels(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        // Neutral items take the level of the line. In a right-to-left line, left-to-right strings
        // get level 2, so they are reversed twice and keep their order among themselves.
        levels[k] = dirs[k] == TextDirection::RightToLeft   ? 1
                    : dirs[k] == TextDirection::LeftToRight ? (rtlLine ? 2 : 0)
                                                            : (rtlLine ? 1 : 0);
    }
    // Old positions are read before any item moves. line.x leaves out the left padding, so it is
    // added to match the items.
    const double lineStart = items.front()->x();
    const double lineEnd = getCurrentLayout().leftPadding + line.x;
    std::vector<double> spans(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        // A span runs from one item's start to the next, so gaps such as image margins move along
        // with the item before them.
        const double next = k + 1 < items.size() ? items[k + 1]->x() : lineEnd;
        spans[k] = std::max<double>(next - items[k]->x(), items[k]->width());
    }
    std::vector<size_t> order(items.size());
    for (size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    const int top = *std::max_element(levels.begin(), levels.end());
    // With levels 1, 2, 2, 1 for items A B C D, level 2 gives A C B D and level 1 then gives D B C
    // A. Read from the right, that is A, then B C from left to right, then D.
    for (int level = top; level >= 1; --level) {
        for (size_t k = 0; k < order.size();) {
            if (levels[order[k]] < level) {
                ++k;
                continue;
            }
            size_t e = k;
            while (e < order.size() && levels[order[e]] >= level) {
                ++e;
            }
            std::reverse(order.begin() + static_cast<long>(k),
                         order.begin() + static_cast<long>(e));
            k = e;
        }
    }
    double x = lineStart;
    for (size_t k : order) {
        LKRTVDrawable& d = *items[k];
        if (d.lineKind() == LKRTVLineKind::Image) {
            // The caption has its own x and must move by the same distance. This comes before the
            // picture's setX because it needs the old position.
            if (const auto& caption = static_cast<LKRTVImageDrawable&>(d).caption()) {
                caption->setX(caption->x() + (x - d.x()));
            }
        }
        d.setX(x);
        x += spans[k];
    }
}

// Closes the current line: orders and aligns its items, moves them into the current div and makes
// that div taller. An empty line returns false and does not count against maxLines_.
bool LKRichTextView::flushLineBox() {
    if (!lineBox_ || lineBox_->drawables.empty()) {
        return false;
    }
    LineBox& line = *lineBox_;
    LKRTVDivDrawable& div = *currentDiv_;
    const LayoutState& l = getCurrentLayout();
    // With 300 available and 240 used, align 2 shifts by 30 and align 3 by 60. A line whose
    // trailing space hangs over the edge is not shifted.
    const double slack = getAvailableWidth() - line.x;
    const double shift = slack <= 0 ? 0 : l.align == 2 ? slack * 0.5 : l.align == 3 ? slack : 0;
    // Has to run before the shift is added, since it works out the end of the line from unshifted
    // positions.
    orderLineForReading(line);

    double ascent = 0;
    double descent = 0;
    double height = 0;
    for (const auto& d : line.drawables) {
        switch (d->lineKind()) {
            case LKRTVLineKind::String:
                // Descenders are taken as negative, so an ascent of 12 and a descent of -4 give a
                // text height of 16.
                if (const auto& font = static_cast<LKRTVStringDrawable&>(*d).font()) {
                    ascent = std::max(ascent, font->ascender());
                    descent = std::min(descent, font->descender());
                }
                height = std::max(height, ascent - descent);
                break;
            case LKRTVLineKind::Image:
                height = std::max<double>(height, d->totalHeight());
                if (static_cast<LKRTVImageDrawable&>(*d).effect() == 2) {
                    // Goes with the 15 used for y below: if the picture is the tallest item, 15
                    // stay free above it and 20 below.
                    height += 35;
                }
                break;
            case LKRTVLineKind::Control:
            case LKRTVLineKind::Input:
                height = std::max<double>(height, d->totalHeight());
                break;
            case LKRTVLineKind::Other:
                break;
        }
    }
    const double textHeight = ascent - descent;
    // Text is moved down to the middle of a taller line: in a line of 40, text of 16 starts 12
    // lower.
    const double lift = height > textHeight ? std::trunc((height - textHeight) * 0.5) : 0;
    const double top = div.height();
    for (const auto& d : line.drawables) {
        const LKRTVLineKind kind = d->lineKind();
        if (kind == LKRTVLineKind::String) {
            const auto& font = static_cast<LKRTVStringDrawable&>(*d).font();
            // Puts all strings on one baseline. Where the largest ascender is 12, a string whose
            // ascender is 8 starts 4 lower.
            d->setY(top + ascent - (font ? font->ascender() : 0) + lift);
        } else if (kind == LKRTVLineKind::Image) {
            auto& image = static_cast<LKRTVImageDrawable&>(*d);
            d->setY(image.effect() == 2 ? top + 15 : top + (height - d->totalHeight()) * 0.5);
            if (image.caption()) {
                image.caption()->setX(image.caption()->x() + shift);
            }
        } else if (kind == LKRTVLineKind::Input) {
            d->setY(top + (height - d->totalHeight()) * 0.5);
        } else {
            // The break leaves the loop before the shift, so such an item keeps its x whatever the
            // alignment.
            d->setY(top);
            break;  // such controls are alone on their line
        }
        d->setX(d->x() + shift);
    }

    auto& children = div.drawables();
    children.insert(children.end(), std::make_move_iterator(line.drawables.begin()),
                    std::make_move_iterator(line.drawables.end()));
    // The moved pointers are null now, so the list must be emptied before the next line uses it.
    line.drawables.clear();
    div.setHeight(top + height);
    // Keeps the widest line, counted without the alignment shift but with trailing white space.
    actualTextWidth_ = std::max(actualTextWidth_, line.x);
    line.x = 0;
    // A negative count stays as it is and means no limit. At 0, addWords and addImageDrawable
    // place nothing more.
    if (maxLines_ > 0) {
        --maxLines_;
    }
    return true;
}

// Adds up the same rounded widths by which addWords moves along a line, as if the text never
// broke.
double LKRichTextView::measureWords(const std::vector<std::string>& words) const {
    if (words.empty()) {
        return 0;
    }
    const WordMetrics metrics(words, getCurrentFont());
    double sum = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        sum += metrics.width(i);
    }
    return sum;
}

double LKRichTextView::measureText(std::string_view text, bool) const {
    return measureWords(splitIntoWords(text));
}

namespace {

const char* const kStar = "\xE2\x98\x85";  // U+2605 BLACK STAR

std::string stars(uint32_t count) {
    std::string s;
    for (uint32_t i = 0; i < count; ++i) {
        s += kStar;
    }
    return s;
}

}  // namespace

// Appends one piece at the end of the line. Whether it fits is decided by addRating beforehand;
// nothing here breaks the line.
void LKRichTextView::placeRatingPiece(const std::string& text, const gfx::Font& font,
                                      const gfx::Color& color, double width, double available,
                                      bool clip) {
    auto fragment = std::make_shared<LKRTVStringDrawable>();
    fragment->setX(getCurrentLayout().leftPadding + lineBox_->x);
    fragment->setColor(color);
    fragment->setString(text);
    fragment->setFont(font);
    // The right edge of the line, not of the block, bounds a clipped fragment.
    fragment->setWidth(clip && lineBox_->x + width > available ? available - lineBox_->x : width);
    lineBox_->append(std::move(fragment));
    lineBox_->x += width;
}

// Places either "4/5" or a row of five stars, then the review count. A piece that does not fit is
// left out, not wrapped or shortened.
void LKRichTextView::addRating(uint32_t rating, int32_t reviews,
                               const std::optional<std::string>& appearance) {
    if (maxLines_ == 0 || !lineBox_) {
        return;
    }
    gfx::Font font = getCurrentFont();
    if (appearance && *appearance == "compact") {
        font = font.fontWithSize(font.pointSize() * 0.8);
    }
    // The sizes multiply: from a font of 20, "compact" gives stars of 16 and a review count of
    // 12.8.
    const gfx::Font reviewFont = font.fontWithSize(font.pointSize() * 0.8);
    const double available = getAvailableWidth();
    const gfx::Color dark = gfx::Color::colorWithWhite(0, 1);
    const gfx::Color light = gfx::Color::colorWithWhite(0, 0.3);
    std::string reviewText;
    double r = 0;
    // A negative count means no review text, and r stays 0 in the sums below.
    if (reviews >= 0) {
        reviewText = " (" + std::to_string(reviews) + ")";
        r = lineWidth(reviewText, reviewFont);
    }
    if (appearance && *appearance == "minimal") {
        const std::string text = std::to_string(rating) + "/5";
        const double m = lineWidth(text, font);
        // With one line left there is no break, because flushing would use up the last line and
        // leave none for the rating.
        if (maxLines_ != 1 && lineBox_->x + m + r + 4 > available) {
            flushLineBox();
        }
        if (lineBox_->x + m < available) {
            placeRatingPiece(text, font, dark, m, available, true);
        }
    } else {
        // A rating of 3 gives three filled and two empty stars; 7 gives five filled and none
        // empty. The test for rating < 5 also keeps the unsigned subtraction from wrapping round.
        const std::string filled = stars(std::min<uint32_t>(rating, 5));
        const std::string empty = rating < 5 ? stars(5 - rating) : std::string();
        const double f = filled.empty() ? 0 : lineWidth(filled, font);
        const double e = empty.empty() ? 0 : lineWidth(empty, font);
        if (maxLines_ != 1 && lineBox_->x + f + e + r > available) {
            flushLineBox();
        }
        if (rating > 0) {
            if (lineBox_->x + f < available) {
                placeRatingPiece(filled, font, dark, f, available, false);
            }
            if (e != 0) {
                lineBox_->x -= 1;  // filled and empty stars touch
            }
        }
        if (rating < 5 && lineBox_->x + e < available) {
            placeRatingPiece(empty, font, light, e, available, false);
        }
    }
    if (reviews >= 0 && lineBox_->x + r < available) {
        placeRatingPiece(reviewText, reviewFont, light, r, available, false);
    }
}

// Follows the font sizes of addRating but places nothing. The stars are measured as one string of
// five, so in that form the width does not depend on the rating.
double LKRichTextView::measureRating(uint32_t rating, int32_t reviews,
                                     const std::optional<std::string>& appearance) const {
    gfx::Font font = getCurrentFont();
    if (appearance && *appearance == "compact") {
        font = font.fontWithSize(font.pointSize() * 0.8);
    }
    double width = appearance && *appearance == "minimal"
                       ? lineWidth(std::to_string(rating) + "/5", font)
                       : lineWidth(stars(5), font);
    if (reviews >= 0) {
        width += lineWidth(" (" + std::to_string(reviews) + ")",
                           font.fontWithSize(font.pointSize() * 0.8));
    }
    return width;
}

#pragma once
// The dressing the call screens share: footer buttons over stretchable
// coloured images with a localised title and its faint black shadow, glyph
// buttons of the control sets, and the white round border of the display
// image, the control sets, the keypad and the hold notices.

#include <memory>
#include <string>

namespace ui {
class Button;
class View;
}  // namespace ui

namespace KLCallButtons {

// Colours of the footer buttons' images ("button_<colour>_default.png" and
// "button_<colour>_press.png").
inline constexpr const char* kRed = "red";
inline constexpr const char* kGreen = "green";
inline constexpr const char* kGrey = "grey";

// A custom button titled `title` (looked up in the string table) over the
// colour's images, stretched with a left cap of 12 and a top cap of 0.
void dressFooterButton(ui::Button& button, const std::string& title, const char* colour);
// The glyph image `name` for the normal state.
void dressGlyphButton(ui::Button& button, const std::string& name);
// Corner radius 5, border width 1, white.
void addWhiteRoundBorder(ui::View& view);

}  // namespace KLCallButtons

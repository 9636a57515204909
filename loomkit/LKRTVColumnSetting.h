#pragma once
// LKRTVColumnSetting: one column of a rich-text table. The align byte holds
// the vertical alignment in its high four bits (0x20 centre, 0x30 bottom,
// any other value top) and the horizontal one in its low four bits (kept
// for the page's builder; the view does not read it).

#include <cstdint>
#include <memory>

class LKRTVColumnSetting {
  public:
    // Align 0, width 0, affecting the row height.
    static std::shared_ptr<LKRTVColumnSetting> setting() {
        return std::make_shared<LKRTVColumnSetting>();
    }

    uint8_t align() const { return align_; }
    void setAlign(uint8_t align) { align_ = align; }
    // The high four bits as they stand in the byte (0x00 to 0xF0).
    uint8_t valign() const { return align_ & 0xF0; }
    void setValign(uint8_t valign) {
        align_ = static_cast<uint8_t>((align_ & 0x0F) | (valign & 0xF0));
    }
    uint8_t halign() const { return align_ & 0x0F; }
    void setHalign(uint8_t halign) {
        align_ = static_cast<uint8_t>((align_ & 0xF0) | (halign & 0x0F));
    }
    double width() const { return width_; }
    void setWidth(double width) { width_ = width; }
    // Whether a cell of the column can make its row taller.
    bool affectsRowHeight() const { return affectsRowHeight_; }
    void setAffectsRowHeight(bool on) { affectsRowHeight_ = on; }

  private:
    uint8_t align_ = 0;
    double width_ = 0;
    bool affectsRowHeight_ = true;
};

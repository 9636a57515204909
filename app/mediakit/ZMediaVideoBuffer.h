#pragma once
// A buffer of video frames handed to the kit rather than drawn by the
// media engine into a view: the latest frame's bytes, the frame size and
// whether a frame came since the buffer was last read. The kit itself
// makes none (the engine draws into the calls' views); a call or the
// controller that is given one becomes its delegate and passes size
// changes on.
//
// Any thread: the frame, the size and the dirty mark are under the
// buffer's lock. The delegate is told on the thread that set the size.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gfx/Geometry.h"

class ZMediaVideoBuffer;

class ZMediaVideoBufferDelegate {
  public:
    virtual ~ZMediaVideoBufferDelegate() = default;
    virtual void videoBufferChangedFrameSizeTo(ZMediaVideoBuffer& buffer, gfx::Size size) = 0;
};

class ZMediaVideoBuffer {
  public:
    ZMediaVideoBuffer() = default;
    ZMediaVideoBuffer(const ZMediaVideoBuffer&) = delete;
    ZMediaVideoBuffer& operator=(const ZMediaVideoBuffer&) = delete;

    gfx::Size size() const;
    // A size equal to the current one changes nothing; a new one is logged,
    // kept, and told to the delegate.
    void setSize(gfx::Size size);
    // Keeps the frame as the latest and marks the buffer dirty.
    void addFrameData(std::vector<uint8_t> frame);
    // The latest frame; reading it clears the dirty mark.
    std::vector<uint8_t> takeFrameData();

    ZMediaVideoBufferDelegate* delegate() const;
    // Not owned: the delegate clears itself before it goes.
    void setDelegate(ZMediaVideoBufferDelegate* delegate);

    void _setDirty(bool dirty);
    bool _isDirty() const;

  private:
    mutable std::recursive_mutex imageLock_;
    gfx::Size imageSize_;
    ZMediaVideoBufferDelegate* delegate_ = nullptr;
    std::vector<uint8_t> frame_;
    bool isDirty_ = false;
};

#include "app/mediakit/ZMediaVideoBuffer.h"

#include <string>

#include "platform/os/Log.h"
#include "platform/os/Object.h"

gfx::Size ZMediaVideoBuffer::size() const {
    std::lock_guard<std::recursive_mutex> lock(imageLock_);
    return imageSize_;
}

void ZMediaVideoBuffer::setSize(gfx::Size size) {
    ZMediaVideoBufferDelegate* told = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(imageLock_);
        if (size == imageSize_) {
            return;
        }
        os::log(os::addressText(this) + ": [ZMediaVideoBuffer setSize:] {" +
                std::to_string(size.width) + ", " + std::to_string(size.height) + "}");
        imageSize_ = size;
        told = delegate_;
    }
    if (told != nullptr) {
        told->videoBufferChangedFrameSizeTo(*this, size);
    }
}

void ZMediaVideoBuffer::addFrameData(std::vector<uint8_t> frame) {
    std::lock_guard<std::recursive_mutex> lock(imageLock_);
    frame_ = std::move(frame);
    isDirty_ = true;
}

std::vector<uint8_t> ZMediaVideoBuffer::takeFrameData() {
    std::lock_guard<std::recursive_mutex> lock(imageLock_);
    isDirty_ = false;
    return frame_;
}

ZMediaVideoBufferDelegate* ZMediaVideoBuffer::delegate() const {
    std::lock_guard<std::recursive_mutex> lock(imageLock_);
    return delegate_;
}

void ZMediaVideoBuffer::setDelegate(ZMediaVideoBufferDelegate* delegate) {
    std::lock_guard<std::recursive_mutex> lock(imageLock_);
    delegate_ = delegate;
}

void ZMediaVideoBuffer::_setDirty(bool dirty) {
    std::lock_guard<std::recursive_mutex> lock(imageLock_);
    isDirty_ = dirty;
}

bool ZMediaVideoBuffer::_isDirty() const {
    std::lock_guard<std::recursive_mutex> lock(imageLock_);
    return isDirty_;
}

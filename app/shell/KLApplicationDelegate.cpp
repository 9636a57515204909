#include "app/shell/KLApplicationDelegate.h"

#include "platform/os/Files.h"

namespace {

KLApplicationDelegate*& installed() {
    static KLApplicationDelegate* delegate = nullptr;
    return delegate;
}

}  // namespace

KLApplicationDelegate* KLApplicationDelegate::current() {
    return installed();
}

void KLApplicationDelegate::setCurrent(KLApplicationDelegate* delegate) {
    installed() = delegate;
}

std::string KLApplicationDelegate::documentsPath() {
    return os::documentsDirectory();
}

std::string KLApplicationDelegate::cachesPath() {
    return os::cachesDirectory();
}

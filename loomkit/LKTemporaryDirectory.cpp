#include "loomkit/LKTemporaryDirectory.h"

#include "platform/os/Files.h"

std::string LKTemporaryDirectory() {
    return os::temporaryDirectory();
}

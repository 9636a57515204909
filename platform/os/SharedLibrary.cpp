#include "platform/os/SharedLibrary.h"

#include <dlfcn.h>

namespace os {

SharedLibrary::SharedLibrary(const char* soname)
    : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
        const char* why = dlerror();
        error_ = soname_ + " cannot be loaded: " + (why ? why : "not found");
    }
}

void* SharedLibrary::symbol(const char* name) {
    if (!handle_) {
        return nullptr;
    }
    void* address = dlsym(handle_, name);
    if (!address) {
        error_ = soname_ + " has no function " + name;
    }
    return address;
}

}  // namespace os

#pragma once
// Holds a web-service client while one of its workers runs, and hands it
// over to the main loop at the end, so that its last reference goes there:
// a client's queue is never destroyed by one of its own workers.

#include <memory>

#include "platform/os/RunLoop.h"

template <class Client>
struct ZMReleaseOnMain {
    std::shared_ptr<Client> client;
    ~ZMReleaseOnMain() {
        if (client) {
            os::RunLoop::main().performSoon([c = std::move(client)] {});
        }
    }
};

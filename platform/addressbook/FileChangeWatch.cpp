/*
 * Watches the folder that holds the file and posts a callback to the owner's run loop when an
 * event names the file. A thread waits in poll on two descriptors, the inotify queue and a stop
 * pipe, and only posts work; changed itself runs on the owner's thread. The destructor writes to
 * the pipe and joins the thread before it closes the descriptors, so the thread never reads a
 * closed one.
 */
#include "platform/addressbook/FileChangeWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "platform/os/RunLoop.h"

namespace os {

struct FileChangeWatch::Impl {
    std::function<void()> changed;  // used on the owner's thread only
    std::weak_ptr<detail::RunLoopImpl> loop;
    std::string name;
    int inotify = -1;
    int stopPipe[2] = {-1, -1};
    std::thread thread;

    // Reads the folder's events until told to stop; one call on the
    // owner's loop per batch that names the file.
    void run(const std::weak_ptr<Impl>& self) {
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (;;) {
            pollfd fds[2] = {{inotify, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Looked at before the events, so that a stop wins over a queue that still has some.
            if (fds[1].revents != 0) {
                return;
            }
            const ssize_t n = ::read(inotify, buffer.data(), buffer.size());
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                return;
            }
            bool ours = false;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                // An overflow event carries no name and means that events were lost, so it counts
                // as a change of the file.
                ours = ours || (e->len > 0 && name == e->name) || (e->mask & IN_Q_OVERFLOW) != 0;
                at += ssize_t(sizeof(inotify_event)) + e->len;
            }
            if (ours) {
                // The thread holds only a weak pointer, locked on the owner's loop, so a call
                // still queued when the watch is gone does nothing.
                RunLoop::performSoon(loop, [self] {
                    if (auto impl = self.lock(); impl && impl->changed) {
                        impl->changed();
                    }
                });
            }
        }
    }
};

FileChangeWatch::FileChangeWatch(const std::string& path, std::function<void()> changed)
    : impl_(std::make_shared<Impl>()) {
    impl_->changed = std::move(changed);
    impl_->loop = RunLoop::current().impl();
    const auto slash = path.rfind('/');
    // "a/b.vcf" gives the folder "a/" and the name "b.vcf". The folder is watched because a watch
    // on the file itself would stay with the old inode after a replacement by rename.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    impl_->name = slash == std::string::npos ? path : path.substr(slash + 1);
    impl_->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (impl_->inotify < 0) {
        return;
    }
    if (::inotify_add_watch(
            impl_->inotify, folder.c_str(),
            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB) < 0 ||
        ::pipe2(impl_->stopPipe, O_CLOEXEC) != 0) {
        ::close(impl_->inotify);
        impl_->inotify = -1;
        return;
    }
    // The raw pointer stays valid because the destructor joins the thread before impl_ is
    // released.
    impl_->thread =
        std::thread([impl = impl_.get(), self = std::weak_ptr<Impl>(impl_)] { impl->run(self); });
}

FileChangeWatch::~FileChangeWatch() {
    impl_->changed = nullptr;
    if (impl_->thread.joinable()) {
        const char c = 0;
        [[maybe_unused]] const auto n = ::write(impl_->stopPipe[1], &c, 1);
        impl_->thread.join();
    }
    for (int fd : {impl_->inotify, impl_->stopPipe[0], impl_->stopPipe[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool FileChangeWatch::isWatching() const {
    return impl_->thread.joinable();
}

}  // namespace os

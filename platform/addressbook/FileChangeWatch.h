#pragma once
// Tells the run loop that made it when a file is written, replaced,
// created or removed (inotify on the file's folder, read by a thread of
// its own). The callback runs on that loop, never after the watch is
// destroyed. isWatching() is false where the system cannot watch (no
// inotify, the folder missing): the owner then looks at the file itself.
//
// Threads: made, used and destroyed on one thread, whose run loop runs
// the callback; the watch's thread only reads the system's events.

#include <functional>
#include <memory>
#include <string>

namespace os {

class FileChangeWatch {
  public:
    FileChangeWatch(const std::string& path, std::function<void()> changed);
    ~FileChangeWatch();
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

    bool isWatching() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace os

#include "platform/os/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/os/FileCreation.h"
#include "platform/os/Log.h"

namespace os {

namespace {

std::mutex& rootMutex() {
    static std::mutex m;
    return m;
}

std::string& rootOverride() {
    static std::string s;
    return s;
}

std::string defaultRoot() {
    if (const char* home = std::getenv("ZELVO_HOME"); home && *home) {
        return home;
    }
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return joinPath(xdg, "zelvo");
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return joinPath(joinPath(home, ".local/share"), "zelvo");
    }
    return "/tmp/zelvo-" + std::to_string(getuid());
}

std::string folder(const char* sub) {
    std::string p = sub ? joinPath(dataRoot(), sub) : dataRoot();
    ensureDirectory(p);
    return p;
}

}  // namespace

std::string dataRoot() {
    std::string root;
    {
        std::lock_guard<std::mutex> lock(rootMutex());
        root = rootOverride().empty() ? defaultRoot() : rootOverride();
    }
    ensureDirectory(root);
    return root;
}

std::string documentsDirectory() {
    return folder("Documents");
}
std::string libraryDirectory() {
    return folder("Library");
}
std::string cachesDirectory() {
    return folder("Library/Caches");
}
std::string logsDirectory() {
    return folder("Library/Logs");
}
std::string preferencesDirectory() {
    return folder("Library/Preferences");
}
std::string temporaryDirectory() {
    return folder("tmp");
}

void setDataRoot(const std::string& path) {
    std::lock_guard<std::mutex> lock(rootMutex());
    rootOverride() = path;
}

bool ensureDirectory(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        ensureDirectory(path.substr(0, slash), mode);
    }
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) {
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

// Writes `content` to a fresh temporary file beside `path` (mode set
// exactly, data synced); answers its name, or empty on failure.
std::string writeTemporaryBeside(const std::string& path, std::string_view content, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    const std::string tmp =
        path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return "";
    }
    size_t written = 0;
    bool ok = true;
    while (ok && written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        written += static_cast<size_t>(n);
    }
    // The mode given to open is filtered by the umask; set it exactly.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return "";
    }
    return tmp;
}

// Moves `from` to `to` only when nothing is at `to`: 0, or the errno.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without the flag: a hard link is made only where no
    // name exists either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view content, unsigned mode) {
    const std::string tmp = writeTemporaryBeside(path, content, mode);
    if (tmp.empty()) {
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

CreateOutcome createFileExclusively(const std::string& path, std::string_view content,
                                    unsigned mode) {
    if (fileExists(path)) {
        return CreateOutcome::Exists;
    }
    const std::string tmp = writeTemporaryBeside(path, content, mode);
    if (tmp.empty()) {
        return CreateOutcome::Failed;
    }
    const int error = renameNoReplace(tmp, path);
    if (error != 0) {
        ::unlink(tmp.c_str());
        return error == EEXIST ? CreateOutcome::Exists : CreateOutcome::Failed;
    }
    return CreateOutcome::Created;
}

FolderLock::FolderLock(const std::string& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
        int rc;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

bool removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool setDamagedFileAside(const std::string& path, std::string_view why) {
    const std::string aside = path + ".damaged";
    const bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
    log(std::string(moved ? "A damaged file was set aside as " + aside
                          : "A damaged file could not be set aside: " + path) +
        " (" + std::string(why) + ")");
    return moved;
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    if (a.back() == '/') {
        return b.front() == '/' ? a + b.substr(1) : a + b;
    }
    return b.front() == '/' ? a + b : a + "/" + b;
}

std::string safeFileName(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '@' ||
                           c == '+';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    if (out.empty() || out == "." || out == "..") {
        // "%" never appears unescaped, so these cannot collide with a real name.
        std::string escaped;
        for (char c : out) {
            escaped += "%2E";
            (void)c;
        }
        return escaped.empty() ? std::string("%") : escaped;
    }
    return out;
}

std::string makeTemporaryDirectory(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
        return "";
    }
    return templ;
}

bool removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

}  // namespace os

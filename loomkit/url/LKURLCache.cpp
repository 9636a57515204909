#include "loomkit/url/LKURLCache.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "loomkit/url/LKURLCacheIndex.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/CharacterSet.h"
#include "platform/os/Files.h"
#include "platform/os/Log.h"
#include "platform/os/Random.h"
#include "platform/os/Strings.h"
#include "platform/os/URLString.h"

namespace {

std::mutex gSharedMutex;
std::shared_ptr<LKURLCache> gShared;

// Redirects remembered at most; the record starts afresh past it.
constexpr size_t kMaximumURLMappings = 256;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isImage(const os::HTTPURLResponse& response) {
    return response.mimeType().rfind("image/", 0) == 0;
}

}  // namespace

std::shared_ptr<LKURLCache> LKURLCache::sharedURLCache() {
    std::lock_guard lock(gSharedMutex);
    return gShared;
}

void LKURLCache::setSharedURLCache(std::shared_ptr<LKURLCache> cache) {
    std::shared_ptr<LKURLCache> previous;
    {
        std::lock_guard lock(gSharedMutex);
        previous = std::move(gShared);
        gShared = std::move(cache);
    }
}

LKURLCache::LKURLCache(uint64_t memoryCapacity, uint64_t diskCapacity, const std::string& diskPath)
    : totalDiskCapacity_(diskCapacity),
      dataDir_(os::joinPath(diskPath, kLKURLCacheFolderName)),
      indexPath_(os::joinPath(dataDir_, kLKURLCacheIndexFileName)),
      totalMemoryCapacity_(memoryCapacity) {
    if (!os::ensureDirectory(dataDir_)) {
        os::log("URL cache: cannot make the folder " + dataDir_);
    }
    loadIndex();
    idleObserver_ = os::NotificationCenter::defaultCenter().addObserver(
        kLKURLCacheIdleNotification, nullptr, [this](const os::Notification&) { idleProcess(); });
}

LKURLCache::~LKURLCache() {
    idleObserver_.reset();
    while (writeNext()) {
    }
    writeIndex();
}

// ---- the index ----

void LKURLCache::loadIndex() {
    const auto text = os::readFile(indexPath_);
    LKURLCacheEntries entries;
    bool damaged = false;
    if (text) {
        std::string why;
        auto read = LKURLCacheIndex::read(*text, &why);
        damaged = !read;
        if (damaged) {
            while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) {
                why.pop_back();
            }
            os::log("URL cache: the index " + indexPath_ + " is damaged (" + why +
                    "); it is rebuilt empty");
        } else {
            entries = std::move(*read);
        }
    }
    // An entry is kept only while its file is there, as long as it says.
    const size_t read = entries.size();
    usedDiskCapacity_ = 0;
    for (auto it = entries.begin(); it != entries.end();) {
        std::error_code ec;
        const auto actual = std::filesystem::file_size(pathOf(it->second.fileName), ec);
        if (ec || actual != it->second.size) {
            it = entries.erase(it);
            continue;
        }
        usedDiskCapacity_ += it->second.size;
        ++it;
    }
    diskEntries_ = std::move(entries);
    removeUnindexedFiles();
    makeRoomOnDisk(0);  // a budget smaller than the last one
    if (damaged || diskEntries_.size() != read) {
        writeIndex();
    }
}

void LKURLCache::removeUnindexedFiles() {
    std::set<std::string> named;
    for (const auto& [url, e] : diskEntries_) {
        named.insert(e.fileName);
    }
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(dataDir_, ec)) {
        const std::string name = file.path().filename().string();
        if (name != kLKURLCacheIndexFileName && !named.count(name)) {
            std::filesystem::remove_all(file.path(), ec);
        }
    }
}

void LKURLCache::writeIndex() {
    const auto text = LKURLCacheIndex::write(diskEntries_);
    if (!text || !os::writeFileAtomically(indexPath_, *text)) {
        os::log("URL cache: cannot write the index " + indexPath_);
    }
    readTimesUnsaved_ = false;
}

std::string LKURLCache::pathOf(const std::string& fileName) const {
    return os::joinPath(dataDir_, fileName);
}

// ---- storing ----

double LKURLCache::lifetimeOf(const os::HTTPURLResponse& response) {
    const bool http = response.statusCode() != 0;
    double life = 0;
    if (http) {
        const auto control = response.valueForHTTPHeaderField("Cache-Control");
        std::string parts = control.value_or("");
        for (size_t start = 0; control && start <= parts.size();) {
            const size_t comma = std::min(parts.find(',', start), parts.size());
            const std::string part = trimmed(parts.substr(start, comma - start));
            if (part.rfind("max-age=", 0) == 0) {
                life = os::intValue(part.substr(8));
            } else if (part == "no-cache") {
                return 0;
            }
            start = comma + 1;
        }
    }
    if (life <= 0) {
        life = isImage(response) ? kLKURLCacheImageLifetime : 0;
    }
    return life;
}

bool LKURLCache::servesExpired(const LKURLRequest& request) {
    return request.cachePolicy() == LKURLRequestCachePolicy::ReturnCacheDataDontLoad;
}

bool LKURLCache::ignoresCache(const LKURLRequest& request) {
    const auto p = request.cachePolicy();
    return p == LKURLRequestCachePolicy::ReloadIgnoringLocalCacheData ||
           p == LKURLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData;
}

void LKURLCache::storeCachedResponse(const LKCachedURLResponse& cached,
                                     const LKURLRequest& request) {
    const std::string& key = request.url();
    const double life = lifetimeOf(cached.response);
    if (cached.storagePolicy != LKURLCacheStoragePolicy::Allowed || life <= 0 ||
        !os::isValidURLString(key)) {
        removeCachedResponseForRequest(request);
        return;
    }
    const os::Date now = os::Date::now();
    const os::Date expiry = now.addingTimeInterval(life);
    insertInMemoryCache(cached.data, key, expiry);

    const uint64_t size = cached.data.size();
    if (auto old = diskEntries_.find(key); old != diskEntries_.end()) {
        dropDiskEntry(old);
    }
    if (size > totalDiskCapacity_) {
        writeIndex();  // too large for the disk layer: memory only
        return;
    }
    makeRoomOnDisk(size);
    const std::string fileName = os::uuidString();
    queueWrite({fileName, cached.data});
    diskEntries_[key] = DiskEntry{size, fileName, expiry, now};
    usedDiskCapacity_ += size;
    writeIndex();
}

void LKURLCache::dropDiskEntry(std::map<std::string, DiskEntry>::iterator it) {
    const std::string name = it->second.fileName;
    diskWriteQueue_.withLocked([&](std::deque<DiskWrite>& q) {
        std::erase_if(q, [&](const DiskWrite& w) { return w.fileName == name; });
    });
    (void)os::removeFile(pathOf(name));
    usedDiskCapacity_ -= std::min(usedDiskCapacity_, it->second.size);
    diskEntries_.erase(it);
}

void LKURLCache::makeRoomOnDisk(uint64_t bytes) {
    while (!diskEntries_.empty() && usedDiskCapacity_ + bytes > totalDiskCapacity_) {
        auto oldest = std::min_element(
            diskEntries_.begin(), diskEntries_.end(),
            [](const auto& a, const auto& b) { return a.second.lastAccess < b.second.lastAccess; });
        dropDiskEntry(oldest);
    }
}

void LKURLCache::queueWrite(DiskWrite write) {
    diskWriteQueue_.withLocked([&](std::deque<DiskWrite>& q) { q.push_back(std::move(write)); });
    askForIdleMoment();
}

void LKURLCache::askForIdleMoment() {
    os::NotificationQueue::defaultQueue().enqueue(
        os::Notification{kLKURLCacheIdleNotification, nullptr, {}},
        os::NotificationQueue::PostingStyle::WhenIdle, os::NotificationQueue::CoalesceOnName);
}

bool LKURLCache::writeNext() {
    return diskWriteQueue_.withLocked([&](std::deque<DiskWrite>& q) {
        if (q.empty()) {
            return false;
        }
        if (!os::writeFileAtomically(pathOf(q.front().fileName), q.front().data)) {
            os::log("URL cache: cannot write " + pathOf(q.front().fileName));
        }
        q.pop_front();
        return true;
    });
}

void LKURLCache::idleProcess() {
    if (!writeNext() && readTimesUnsaved_) {
        writeIndex();
    }
    if (pendingWriteCount() > 0 || readTimesUnsaved_) {
        askForIdleMoment();
    }
}

size_t LKURLCache::pendingWriteCount() const {
    return diskWriteQueue_.withLocked([](const std::deque<DiskWrite>& q) { return q.size(); });
}

// ---- the memory layer ----

void LKURLCache::insertInMemoryCache(const std::string& data, const std::string& url,
                                     os::Date expiry) {
    // One entry per URL: the new reply replaces any earlier one.
    removeFromMemoryCache(url);
    if (data.size() > totalMemoryCapacity_) {
        return;
    }
    freeUpAtLeast(data.size());
    memoryCache_.push_front(MemoryEntry{url, data, expiry});
    usedMemoryCapacity_ += data.size();
}

LKURLCache::MemoryEntry* LKURLCache::findInMemoryCache(const std::string& url) {
    auto it = std::find_if(memoryCache_.begin(), memoryCache_.end(),
                           [&](const MemoryEntry& e) { return e.url == url; });
    if (it == memoryCache_.end()) {
        return nullptr;
    }
    std::iter_swap(it, memoryCache_.begin());
    return &memoryCache_.front();
}

const LKURLCache::MemoryEntry* LKURLCache::findInMemoryCache(const std::string& url) const {
    auto it = std::find_if(memoryCache_.begin(), memoryCache_.end(),
                           [&](const MemoryEntry& e) { return e.url == url; });
    return it == memoryCache_.end() ? nullptr : &*it;
}

void LKURLCache::removeFromMemoryCache(const std::string& url) {
    auto it = std::find_if(memoryCache_.begin(), memoryCache_.end(),
                           [&](const MemoryEntry& e) { return e.url == url; });
    if (it != memoryCache_.end()) {
        usedMemoryCapacity_ -= it->data.size();
        memoryCache_.erase(it);
    }
}

void LKURLCache::freeUpAtLeast(uint64_t bytes) {
    while (!memoryCache_.empty() && usedMemoryCapacity_ + bytes > totalMemoryCapacity_) {
        usedMemoryCapacity_ -= memoryCache_.back().data.size();
        memoryCache_.pop_back();
    }
}

// ---- reading ----

std::optional<LKCachedURLResponse> LKURLCache::cachedResponseForRequest(
    const LKURLRequest& request) {
    if (ignoresCache(request)) {
        return std::nullopt;
    }
    const std::string& key = request.url();
    const os::Date now = os::Date::now();
    std::optional<std::string> bytes;
    if (const MemoryEntry* m = findInMemoryCache(key);
        m && (servesExpired(request) || !(m->expiry < now))) {
        bytes = m->data;
    }
    if (!bytes) {
        const auto it = diskEntries_.find(key);
        if (it == diskEntries_.end() || (it->second.expiry < now && !servesExpired(request))) {
            return std::nullopt;
        }
        bytes = os::readFile(pathOf(it->second.fileName));
        if (!bytes) {
            return std::nullopt;  // its write has not run yet
        }
        insertInMemoryCache(*bytes, key, it->second.expiry);
        it->second.lastAccess = now;
        if (!readTimesUnsaved_) {
            readTimesUnsaved_ = true;
            askForIdleMoment();
        }
    }
    LKCachedURLResponse out;
    out.response.setURL(key);
    out.data = std::move(*bytes);
    return out;
}

bool LKURLCache::cachedResponseExistsForRequest(const LKURLRequest& request) const {
    if (ignoresCache(request)) {
        return false;
    }
    const os::Date now = os::Date::now();
    if (const MemoryEntry* m = findInMemoryCache(request.url());
        m && (servesExpired(request) || !(m->expiry < now))) {
        return true;
    }
    const auto it = diskEntries_.find(request.url());
    return it != diskEntries_.end() && (servesExpired(request) || !(it->second.expiry < now));
}

void LKURLCache::removeCachedResponseForRequest(const LKURLRequest& request) {
    removeFromMemoryCache(request.url());
    if (auto it = diskEntries_.find(request.url()); it != diskEntries_.end()) {
        dropDiskEntry(it);
        writeIndex();
    }
}

void LKURLCache::removeAllCachedResponses() {
    memoryCache_.clear();
    usedMemoryCapacity_ = 0;
    while (!diskEntries_.empty()) {
        dropDiskEntry(diskEntries_.begin());
    }
    writeIndex();
    usedDiskCapacity_ = 0;
}

void LKURLCache::considerURL(const std::string& reached, const std::string& requested) {
    if (urlMapping_.size() >= kMaximumURLMappings) {
        urlMapping_.clear();
    }
    urlMapping_[reached] = requested;
}

std::optional<std::string> LKURLCache::equivalentURL(const std::string& reached) const {
    const auto it = urlMapping_.find(reached);
    return it == urlMapping_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// ---- rendered pictures ----

gfx::ImagePtr LKURLCache::cachedImageForRequest(const LKURLRequest& request, gfx::Size size,
                                                uint8_t style) {
    const double w = size.width;
    const double h = size.height;
    if (!(w >= 1 && h >= 1) || w * h * 4 > static_cast<double>(kLKURLCacheImageCapacity)) {
        return nullptr;
    }
    for (const ImageEntry& e : imageCache_) {
        if (e.url == request.url() && e.size.width == w && e.size.height == h && e.style == style) {
            ++imageHits_;
            return e.image;
        }
    }
    ++imageMisses_;
    const auto cached = cachedResponseForRequest(request);
    if (!cached) {
        os::log("Woah, can't find " + request.url() + " in cache");
        return nullptr;
    }
    const auto need = static_cast<uint64_t>(w * h * 4);
    while (!imageCache_.empty() && usedImageCapacity_ + need > kLKURLCacheImageCapacity) {
        const gfx::Size s = imageCache_.front().size;
        usedImageCapacity_ -=
            std::min<uint64_t>(usedImageCapacity_, static_cast<uint64_t>(s.width * s.height * 4));
        imageCache_.pop_front();
    }
    const auto picture =
        gfx::Image::imageWithData(os::Data(cached->data.begin(), cached->data.end()));
    if (!picture) {
        return nullptr;
    }
    const double iw = picture->size().width;
    const double ih = picture->size().height;
    gfx::Size canvas{w, h};
    gfx::Rect place(0, 0, iw, ih);
    if (style == kLKURLCacheImageFit) {
        const double sw = iw > ih ? w : ih > iw ? h * iw / ih : std::min(w, h);
        const double sh = iw > ih ? w * ih / iw : ih > iw ? h : std::min(w, h);
        canvas = gfx::Size{std::min(w, sw), std::min(h, sh)};
        place = gfx::Rect(0, 0, sw, sh);
    } else {
        double sw = iw;
        double sh = ih;
        if (style == kLKURLCacheImageFill) {
            sw = iw > ih ? h * iw / ih : ih > iw ? w : std::max(w, h);
            sh = iw > ih ? h : ih > iw ? w * ih / iw : std::max(w, h);
        }
        place = gfx::Rect(std::trunc((w - sw) / 2), std::trunc((h - sh) / 2), sw, sh);
    }
    gfx::ImageContext context(canvas);
    picture->drawInRect(context.context(), place);
    auto image = context.makeImage();
    imageCache_.push_back(ImageEntry{request.url(), image, size, style});
    usedImageCapacity_ += need;
    return image;
}

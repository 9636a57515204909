#pragma once
// LKURLCache: the kit's response cache. A memory layer of recently used
// replies, a disk layer of reply files with an index ("Dictionary.plist",
// an XML property list: URL -> [size, file name, expiry, last access]),
// one reply file written per idle moment of the main loop, and a small
// cache of pictures rendered at a size. The index is written when its
// entries change; the times at which replies were read from disk (which
// only order what the budget drops) at the next idle moment without a
// reply file to write, so that a read from disk costs no more than reading
// its file (an unclean end before then loses those times, not entries).
//
// Replies live as long as the "max-age" of their Cache-Control says; a
// picture without one lives 10 days; anything else is not kept. A reply is
// filed under the URL of the request that loaded it (after redirects too)
// and served only for that URL, expired ones only to requests that ask for
// cached data whatever its age. The disk layer keeps to its budget by
// dropping the entries read longest ago; its files are named by a fresh
// UUID, never by outside text. An index that cannot be read (not
// well-formed XML, not the index's form) is logged and rebuilt empty, and
// files no entry names are removed.
//
// Threads: main thread (the idle writer runs there too); the write queue
// is changed only under its lock. Ownership: the shared cache is none
// until setSharedURLCache() installs one.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loomkit/url/LKURLCacheIndex.h"
#include "loomkit/url/LKURLRequest.h"
#include "platform/gfx/Image.h"
#include "platform/os/Date.h"
#include "platform/os/Guarded.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/URLRequest.h"

// The platform's numbers.
enum class LKURLCacheStoragePolicy : int { Allowed = 0, AllowedInMemoryOnly = 1, NotAllowed = 2 };

struct LKCachedURLResponse {
    // A reply read from the cache is no HTTP reply: status 0, no headers
    // (so no MIME type and no expected length), the request's URL.
    os::HTTPURLResponse response;
    std::string data;
    LKURLCacheStoragePolicy storagePolicy = LKURLCacheStoragePolicy::Allowed;
};

// Styles of cachedImageForRequest.
enum LKURLCacheImageStyle : uint8_t {
    kLKURLCacheImageCentred = 0,
    kLKURLCacheImageFit = 1,
    kLKURLCacheImageFill = 2,
};

inline constexpr const char* kLKURLCacheIdleNotification = "SystemIdleNotificationURLCache";
inline constexpr const char* kLKURLCacheFolderName = "LKURLCache";
inline constexpr const char* kLKURLCacheIndexFileName = "Dictionary.plist";
// The life of a picture whose reply names none, in seconds.
inline constexpr double kLKURLCacheImageLifetime = 864000;
// The budget of rendered pictures (width x height x 4 bytes each).
inline constexpr uint64_t kLKURLCacheImageCapacity = 345600;

class LKURLCache {
  public:
    // The folder is `diskPath`/LKURLCache, made when missing.
    LKURLCache(uint64_t memoryCapacity, uint64_t diskCapacity, const std::string& diskPath);
    // Writes the files still queued and the index.
    ~LKURLCache();
    LKURLCache(const LKURLCache&) = delete;
    LKURLCache& operator=(const LKURLCache&) = delete;

    static std::shared_ptr<LKURLCache> sharedURLCache();
    static void setSharedURLCache(std::shared_ptr<LKURLCache> cache);

    void storeCachedResponse(const LKCachedURLResponse& cached, const LKURLRequest& request);
    std::optional<LKCachedURLResponse> cachedResponseForRequest(const LKURLRequest& request);
    bool cachedResponseExistsForRequest(const LKURLRequest& request) const;
    void removeCachedResponseForRequest(const LKURLRequest& request);
    void removeAllCachedResponses();
    // Records that a load of `requested` was redirected to `reached`.
    void considerURL(const std::string& reached, const std::string& requested);
    // The URL whose load was redirected to `reached`, if one was.
    std::optional<std::string> equivalentURL(const std::string& reached) const;

    // The cached picture of the request drawn at `size` in `style`; none
    // when the request has no cached reply or it is no picture.
    gfx::ImagePtr cachedImageForRequest(const LKURLRequest& request, gfx::Size size, uint8_t style);
    unsigned imageHits() const { return imageHits_; }
    unsigned imageMisses() const { return imageMisses_; }

    uint64_t currentDiskUsage() const { return usedDiskCapacity_; }
    uint64_t diskCapacity() const { return totalDiskCapacity_; }
    uint64_t currentMemoryUsage() const { return usedMemoryCapacity_; }
    uint64_t memoryCapacity() const { return totalMemoryCapacity_; }
    const std::string& dataDirectory() const { return dataDir_; }
    const std::string& indexPath() const { return indexPath_; }
    size_t diskEntryCount() const { return diskEntries_.size(); }
    size_t pendingWriteCount() const;

    // The idle writer: writes the first queued file, or when none is queued
    // the index with the latest read times, and asks for another idle
    // moment while either remains.
    void idleProcess();

  private:
    using DiskEntry = LKURLCacheEntry;
    struct MemoryEntry {
        std::string url;
        std::string data;
        os::Date expiry;
    };
    struct DiskWrite {
        std::string fileName;
        std::string data;
    };
    struct ImageEntry {
        std::string url;
        gfx::ImagePtr image;
        gfx::Size size;
        uint8_t style = 0;
    };

    // The life of a reply in seconds; 0 when it is not to be kept.
    static double lifetimeOf(const os::HTTPURLResponse& response);
    static bool servesExpired(const LKURLRequest& request);
    static bool ignoresCache(const LKURLRequest& request);

    void loadIndex();
    void writeIndex();
    void removeUnindexedFiles();
    std::string pathOf(const std::string& fileName) const;

    void insertInMemoryCache(const std::string& data, const std::string& url, os::Date expiry);
    MemoryEntry* findInMemoryCache(const std::string& url);
    const MemoryEntry* findInMemoryCache(const std::string& url) const;
    void removeFromMemoryCache(const std::string& url);
    void freeUpAtLeast(uint64_t bytes);

    // Deletes an entry's file (and its queued write); the index is not written.
    void dropDiskEntry(LKURLCacheEntries::iterator it);
    // Drops the entries read longest ago until `bytes` more fit the budget.
    void makeRoomOnDisk(uint64_t bytes);
    void queueWrite(DiskWrite write);
    // Asks for an idle moment (idleProcess).
    static void askForIdleMoment();
    bool writeNext();

    uint64_t totalDiskCapacity_;
    uint64_t usedDiskCapacity_ = 0;
    std::string dataDir_;
    std::string indexPath_;
    LKURLCacheEntries diskEntries_;
    bool readTimesUnsaved_ = false;  // the index on disk lacks the latest read times
    os::Guarded<std::deque<DiskWrite>> diskWriteQueue_;
    std::deque<MemoryEntry> memoryCache_;
    uint64_t totalMemoryCapacity_;
    uint64_t usedMemoryCapacity_ = 0;
    std::deque<ImageEntry> imageCache_;
    uint64_t usedImageCapacity_ = 0;
    unsigned imageHits_ = 0;
    unsigned imageMisses_ = 0;
    std::map<std::string, std::string> urlMapping_;
    os::ObserverToken idleObserver_;
};

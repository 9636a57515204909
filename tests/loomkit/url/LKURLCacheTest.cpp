#include "loomkit/url/LKURLCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "loomkit/url/LKPropertyList.h"
#include "platform/os/Files.h"
#include "tests/support/OsFixture.h"

namespace {

constexpr const char* kURL = "http://pictures.zelvo.test/a.png";

LKCachedURLResponse reply(const std::string& url, const std::string& body,
                          const std::string& mime = "text/plain",
                          std::optional<std::string> cacheControl = "max-age=60") {
    LKCachedURLResponse r;
    r.response.setStatusCode(200);
    r.response.setURL(url);
    r.response.addHeader("Content-Type", mime);
    if (cacheControl) {
        r.response.addHeader("Cache-Control", *cacheControl);
    }
    r.data = body;
    return r;
}

LKURLRequest request(const std::string& url, LKURLRequestCachePolicy policy =
                                                 LKURLRequestCachePolicy::UseProtocolCachePolicy) {
    LKURLRequest r(url);
    r.setCachePolicy(policy);
    return r;
}

class LKURLCacheTest : public testsupport::OsFixture {
  protected:
    std::unique_ptr<LKURLCache> makeCache(uint64_t disk = 1 << 20, uint64_t memory = 1 << 20) {
        return std::make_unique<LKURLCache>(memory, disk, root);
    }
    std::vector<std::string> filesInCache(const LKURLCache& cache) const {
        std::vector<std::string> names;
        for (const auto& f : std::filesystem::directory_iterator(cache.dataDirectory())) {
            names.push_back(f.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LKURLCacheTest, CacheControlDecidesHowLongAReplyIsServed) {
    struct Case {
        const char* what;
        const char* mime;
        std::optional<std::string> cacheControl;
        double life;  // 0: not kept
    };
    const Case cases[] = {
        {"max-age", "text/html", "max-age=60", 60},
        {"later max-age wins", "text/html", " max-age=10 ,max-age=60", 60},
        {"private text", "text/html", "private", 0},
        {"private picture", "image/png", "private", 864000},
        {"max-age 0 picture", "image/png", "max-age=0", 864000},
        {"no header, picture", "image/jpeg", std::nullopt, 864000},
        {"no header, text", "text/html", std::nullopt, 0},
        {"no-cache after max-age", "text/html", "max-age=60, no-cache", 0},
        {"no-cache before max-age", "image/png", "no-cache, max-age=60", 0},
    };
    for (const auto& c : cases) {
        auto cache = makeCache();
        // An earlier entry is dropped by a reply that is not kept.
        cache->storeCachedResponse(reply(kURL, "old"), request(kURL));
        cache->storeCachedResponse(reply(kURL, "new", c.mime, c.cacheControl), request(kURL));
        if (c.life == 0) {
            EXPECT_FALSE(cache->cachedResponseForRequest(request(kURL))) << c.what;
            EXPECT_EQ(cache->diskEntryCount(), 0u) << c.what;
            continue;
        }
        auto hit = cache->cachedResponseForRequest(request(kURL));
        ASSERT_TRUE(hit) << c.what;
        EXPECT_EQ(hit->data, "new") << c.what;
        EXPECT_EQ(hit->response.url(), kURL);
        EXPECT_EQ(hit->response.mimeType(), "");
        EXPECT_EQ(hit->response.expectedContentLength(), -1);
        clock->advance(std::chrono::seconds(static_cast<int64_t>(c.life) - 1));
        EXPECT_TRUE(cache->cachedResponseExistsForRequest(request(kURL))) << c.what;
        clock->advance(std::chrono::seconds(2));
        // Expired: only a request for cached data whatever its age gets it,
        // from memory as from disk.
        EXPECT_FALSE(cache->cachedResponseForRequest(request(kURL))) << c.what;
        EXPECT_FALSE(cache->cachedResponseExistsForRequest(request(kURL))) << c.what;
        EXPECT_TRUE(cache->cachedResponseForRequest(
            request(kURL, LKURLRequestCachePolicy::ReturnCacheDataDontLoad)))
            << c.what;
        pump();
    }
}

TEST_F(LKURLCacheTest, RequestsThatIgnoreTheCacheGetNothingEvenFromMemory) {
    auto cache = makeCache();
    cache->storeCachedResponse(reply(kURL, "bytes"), request(kURL));
    for (auto policy : {LKURLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                        LKURLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData}) {
        EXPECT_FALSE(cache->cachedResponseForRequest(request(kURL, policy)));
        EXPECT_FALSE(cache->cachedResponseExistsForRequest(request(kURL, policy)));
    }
    EXPECT_TRUE(cache->cachedResponseForRequest(request(kURL)));
}

TEST_F(LKURLCacheTest, AReplyIsServedOnlyForTheURLItWasStoredFor) {
    auto cache = makeCache();
    const std::string requested = "http://zelvo.test/short";
    const std::string reached = "http://zelvo.test/long";
    // A load of `requested` was redirected to `reached` and filed under `requested`.
    cache->considerURL(reached, requested);
    cache->storeCachedResponse(reply(reached, "redirected"), request(requested));
    // A later load of `reached` itself is filed under its own URL.
    cache->storeCachedResponse(reply(reached, "direct"), request(reached));
    EXPECT_EQ(cache->cachedResponseForRequest(request(requested))->data, "redirected");
    EXPECT_EQ(cache->cachedResponseForRequest(request(reached))->data, "direct");
    // One memory entry per URL: after a removal nothing older is served.
    cache->storeCachedResponse(reply(reached, "again", "text/plain", "max-age=5"),
                               request(reached));
    cache->removeCachedResponseForRequest(request(reached));
    EXPECT_FALSE(cache->cachedResponseForRequest(request(reached)));
}

TEST_F(LKURLCacheTest, FilesAreWrittenWhenIdleAndTheIndexSurvivesARestart) {
    const std::string other = "http://zelvo.test/b";
    {
        auto cache = makeCache();
        cache->storeCachedResponse(reply(kURL, "first"), request(kURL));
        cache->storeCachedResponse(reply(kURL, "second"), request(kURL));  // replaces the first
        cache->storeCachedResponse(reply(other, "other"), request(other));
        EXPECT_EQ(cache->pendingWriteCount(), 2u);
        pump();  // one file per idle moment, until none is left
        EXPECT_EQ(cache->pendingWriteCount(), 0u);
        EXPECT_EQ(filesInCache(*cache).size(), 3u);  // two replies and the index
        EXPECT_EQ(cache->currentDiskUsage(), 11u);
        cache->storeCachedResponse(reply("http://zelvo.test/c", "queued"),
                                   request("http://zelvo.test/c"));
        // Released with a write still queued: it is written all the same.
    }
    auto cache = makeCache();
    EXPECT_EQ(cache->diskEntryCount(), 3u);
    EXPECT_EQ(cache->currentDiskUsage(), 17u);
    EXPECT_EQ(cache->cachedResponseForRequest(request(kURL))->data, "second");
    EXPECT_EQ(cache->cachedResponseForRequest(request("http://zelvo.test/c"))->data, "queued");

    // The index is an XML property list: URL -> [size, file, expiry, last access].
    const auto text = os::readFile(cache->indexPath());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("<plist version=\"1.0\">"), std::string::npos);
    os::Error error;
    const auto index = LKPropertyList::valueWithXMLString(*text, &error);
    ASSERT_TRUE(index && index->isDictionary()) << error.localizedFailureReason();
    const os::Array* entry = index->getDictionary()->get(other)->getArray();
    ASSERT_TRUE(entry && entry->size() == 4u);
    EXPECT_EQ((*entry)[0], os::Value(5));
    EXPECT_TRUE((*entry)[1].isString() && (*entry)[2].isDate() && (*entry)[3].isDate());
    EXPECT_LT((*entry)[2].getDate()->timeIntervalSinceNow(), 61);
}

// A read from disk writes nothing on its way: the times of the reads reach
// the index at the next idle moment.
TEST_F(LKURLCacheTest, ReadsFromDiskKeepTheirTimesInTheIndexWhenIdle) {
    auto cache = makeCache(1 << 20, 0);  // no memory layer: every read is a disk read
    cache->storeCachedResponse(reply(kURL, "body"), request(kURL));
    pump();
    const auto before = os::readFile(cache->indexPath());
    ASSERT_TRUE(before);
    clock->advance(std::chrono::seconds(5));
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(cache->cachedResponseForRequest(request(kURL))->data, "body");
    }
    EXPECT_EQ(os::readFile(cache->indexPath()), before);
    pump();
    const auto after = os::readFile(cache->indexPath());
    ASSERT_TRUE(after);
    os::Error error;
    const auto index = LKPropertyList::valueWithXMLString(*after, &error);
    ASSERT_TRUE(index && index->isDictionary()) << error.localizedFailureReason();
    const os::Array* entry = index->getDictionary()->get(kURL)->getArray();
    ASSERT_TRUE(entry && entry->size() == 4u && (*entry)[3].isDate());
    EXPECT_LT(std::abs((*entry)[3].getDate()->timeIntervalSinceNow()), 1.0);
    // Once saved, nothing more is written.
    EXPECT_EQ(pump(), 0u);
}

TEST_F(LKURLCacheTest, ADamagedIndexIsRebuiltEmptyAndItsFilesRemoved) {
    const std::string good =
        "<plist version=\"1.0\"><dict><key>http://zelvo.test/a</key><array>"
        "<integer>1</integer><string>%NAME%</string><date>2026-01-01T00:00:00Z</date>"
        "<date>2026-01-01T00:00:00Z</date></array></dict></plist>";
    const auto with = [&](const std::string& name) {
        std::string t = good;
        return t.replace(t.find("%NAME%"), 6, name);
    };
    const char* kName = "0A1B2C3D-0000-4000-8000-00000000000F";
    const std::string cases[] = {
        "not xml at all <",
        "<plist version=\"1.0\"><dict><key>a</key></dict>",
        "<plist version=\"1.0\"><array/></plist>",
        "<dict/>",
        with("../../outside"),
        with("Dictionary.plist"),
        std::string(good).replace(good.find("<integer>1"), 10, "<integer>-1"),
        std::string(good).replace(good.find("http://zelvo.test/a"), 19, "not a url"),
    };
    for (const auto& text : cases) {
        const std::string dir = os::joinPath(root, kLKURLCacheFolderName);
        ASSERT_TRUE(os::ensureDirectory(dir));
        ASSERT_TRUE(os::writeFileAtomically(os::joinPath(dir, kLKURLCacheIndexFileName), text));
        ASSERT_TRUE(os::writeFileAtomically(os::joinPath(dir, kName), "x"));
        auto cache = makeCache();
        EXPECT_EQ(cache->diskEntryCount(), 0u) << text;
        EXPECT_EQ(cache->currentDiskUsage(), 0u) << text;
        EXPECT_EQ(filesInCache(*cache), std::vector<std::string>{kLKURLCacheIndexFileName}) << text;
        std::string why;
        EXPECT_TRUE(LKURLCacheIndex::read(*os::readFile(cache->indexPath()), &why)) << why;
    }
    // The same index with a sound entry is taken as it is.
    const std::string dir = os::joinPath(root, kLKURLCacheFolderName);
    ASSERT_TRUE(os::writeFileAtomically(os::joinPath(dir, kLKURLCacheIndexFileName), with(kName)));
    ASSERT_TRUE(os::writeFileAtomically(os::joinPath(dir, kName), "x"));
    auto cache = makeCache();
    EXPECT_EQ(cache->diskEntryCount(), 1u);
}

TEST_F(LKURLCacheTest, TheDiskBudgetDropsTheEntriesReadLongestAgo) {
    auto cache = makeCache(100, 0);  // no memory layer: every read is a disk read
    const auto url = [](int i) { return "http://zelvo.test/" + std::to_string(i); };
    cache->storeCachedResponse(reply(url(1), std::string(40, 'a')), request(url(1)));
    clock->advance(std::chrono::seconds(1));
    cache->storeCachedResponse(reply(url(2), std::string(40, 'b')), request(url(2)));
    pump();
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(cache->cachedResponseForRequest(request(url(1))));
    clock->advance(std::chrono::seconds(1));
    cache->storeCachedResponse(reply(url(3), std::string(40, 'c')), request(url(3)));
    EXPECT_TRUE(cache->cachedResponseExistsForRequest(request(url(1))));
    EXPECT_FALSE(cache->cachedResponseExistsForRequest(request(url(2))));
    EXPECT_EQ(cache->currentDiskUsage(), 80u);
    // A reply larger than the whole budget stays out of the disk layer.
    cache->storeCachedResponse(reply(url(4), std::string(101, 'd')), request(url(4)));
    EXPECT_EQ(cache->diskEntryCount(), 2u);
    // Emptying the cache drops the writes still queued too.
    cache->removeAllCachedResponses();
    pump();
    EXPECT_EQ(filesInCache(*cache), std::vector<std::string>{kLKURLCacheIndexFileName});
    EXPECT_EQ(cache->currentDiskUsage(), 0u);
}

TEST_F(LKURLCacheTest, PicturesAreRenderedAtTheAskedSizeAndKept) {
    std::vector<uint8_t> pixels(40 * 20 * 4, 200);
    const auto png =
        gfx::Image::imageWithPixels(40, 20, gfx::PixelFormat::RGBA8, pixels.data(), 40 * 4)
            ->pngRepresentation();
    auto cache = makeCache();
    cache->storeCachedResponse(reply(kURL, std::string(png.begin(), png.end()), "image/png"),
                               request(kURL));
    struct Case {
        uint8_t style;
        gfx::Size size;
    };
    const Case cases[] = {
        {kLKURLCacheImageFit, {20, 10}},
        {kLKURLCacheImageFill, {20, 20}},
        {kLKURLCacheImageCentred, {20, 20}},
    };
    for (const auto& c : cases) {
        const auto image = cache->cachedImageForRequest(request(kURL), {20, 20}, c.style);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.size);
    }
    EXPECT_EQ(cache->imageMisses(), 3u);
    EXPECT_TRUE(cache->cachedImageForRequest(request(kURL), {20, 20}, kLKURLCacheImageFit));
    EXPECT_EQ(cache->imageHits(), 1u);
    EXPECT_FALSE(cache->cachedImageForRequest(request("http://zelvo.test/none"), {20, 20}, 1));
    cache->storeCachedResponse(reply("http://zelvo.test/t", "not a picture", "image/png"),
                               request("http://zelvo.test/t"));
    EXPECT_FALSE(cache->cachedImageForRequest(request("http://zelvo.test/t"), {20, 20}, 1));
}

TEST(LKPropertyListTest, WritesEveryKindAndReadsItBack) {
    os::Dictionary d;
    d["text"] = "a < b & c";
    d["number"] = 42;
    d["real"] = 0.5;
    d["yes"] = true;
    d["when"] = os::Date::fromUnix(1767225600);
    d["list"] = os::Array{1, "two"};
    const auto text = LKPropertyList::XMLStringWithValue(os::Value(d));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("<string>a &lt; b &amp; c</string>"), std::string::npos);
    EXPECT_NE(text->find("<date>2026-01-01T00:00:00Z</date>"), std::string::npos);
    os::Error error;
    EXPECT_EQ(LKPropertyList::valueWithXMLString(*text, &error), std::optional<os::Value>(d));
    EXPECT_FALSE(LKPropertyList::XMLStringWithValue(os::Value(std::string("\x01"))));
    EXPECT_FALSE(LKPropertyList::XMLStringWithValue(os::Value(os::Data{1})));
}

TEST(LKPropertyListTest, ADatePastFourDigitYearsIsWrittenAtTheNearerEnd) {
    const struct {
        double unix;
        const char* text;
    } cases[] = {
        {1e19, "9999-12-31T23:59:59Z"},
        {1e12, "9999-12-31T23:59:59Z"},
        {-1e19, "0000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        const auto text = LKPropertyList::XMLStringWithValue(os::Value(os::Date::fromUnix(c.unix)));
        ASSERT_TRUE(text) << c.unix;
        EXPECT_NE(text->find(std::string("<date>") + c.text + "</date>"), std::string::npos)
            << *text;
        os::Error error;
        const auto back = LKPropertyList::valueWithXMLString(*text, &error);
        ASSERT_TRUE(back && back->isDate()) << *text;
        EXPECT_EQ(*back->getDate(), os::Date::fromUnix(c.unix).clampedToCalendarYears());
    }
}

}  // namespace

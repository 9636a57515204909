// A cached reply of 64 KiB read through the response cache, from its
// memory layer and from its disk layer, against reading the same bytes
// from their file alone in the same run, the two taking turns at going
// first. The memory layer is there so that repeated requests never wait
// for the disk: its rate should be well above the bare read's; the disk
// layer's close to it (the times of the reads reach the index at idle
// moments, which these reads do not wait for).

#include <benchmark/benchmark.h>

#include <string>

#include "bench/platform/os/Alternate.h"

#include "loomkit/url/LKURLCache.h"
#include "platform/os/Files.h"

namespace {

constexpr const char* kURL = "http://pictures.zelvo.test/large.png";
const std::string kBody(64 * 1024, 'p');

struct Fixture {
    std::string root = os::makeTemporaryDirectory("zelvo-bench");
    std::string file = os::joinPath(root, "bare");
    Fixture() { (void)os::writeFileAtomically(file, kBody); }
    ~Fixture() { os::removeTree(root); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// A cache holding the reply, its file written; `memory` 0 keeps every read on disk.
std::unique_ptr<LKURLCache> filledCache(uint64_t memory) {
    auto cache = std::make_unique<LKURLCache>(memory, 1 << 24, fixture().root);
    LKCachedURLResponse reply;
    reply.response.setStatusCode(200);
    reply.response.addHeader("Content-Type", "image/png");
    reply.response.addHeader("Cache-Control", "max-age=3600");
    reply.data = kBody;
    cache->storeCachedResponse(reply, LKURLRequest(kURL));
    while (cache->pendingWriteCount() > 0) {
        cache->idleProcess();
    }
    return cache;
}

// Reads the cached reply and the bare file once each iteration, the two
// taking turns at going first, and sets the time of each and their ratio.
void hitsAgainstBareReads(benchmark::State& state, LKURLCache& cache) {
    const LKURLRequest request(kURL);
    double cached = 0;
    double bare = 0;
    size_t hits = 0;
    benchsupport::alternate(
        state,
        [&] {
            auto hit = cache.cachedResponseForRequest(request);
            hits += hit && hit->data.size() == kBody.size() ? 1 : 0;
            benchmark::DoNotOptimize(hit);
        },
        [&] {
            auto bytes = os::readFile(fixture().file);
            benchmark::DoNotOptimize(bytes);
        },
        cached, bare);
    if (hits != static_cast<size_t>(state.iterations())) {
        state.SkipWithError("the reply was not found in the cache");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody.size()));
    state.counters["cache_us"] = cached / n * 1e6;
    state.counters["bare_read_us"] = bare / n * 1e6;
    // The cache's time against the bare read's: below 1 is faster.
    state.counters["ratio_to_bare_read"] = cached / bare;
}

void BM_CacheHitFromMemory(benchmark::State& state) {
    auto cache = filledCache(1 << 20);
    hitsAgainstBareReads(state, *cache);
}
BENCHMARK(BM_CacheHitFromMemory);

void BM_CacheHitFromDisk(benchmark::State& state) {
    auto cache = filledCache(0);
    hitsAgainstBareReads(state, *cache);
}
BENCHMARK(BM_CacheHitFromDisk);

}  // namespace

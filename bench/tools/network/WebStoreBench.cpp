// The web services' store under one user's heavy writes, on a file on disk
// (a folder under ZELVO_BENCH_DIR, else /var/tmp): another user's reads of
// their own record (a buddy list of kReaderContacts contacts, read and
// written out as a request answers it) timed while a writer thread
// replaces, change after change, one of the kWriterContacts address books
// of 200 KiB in the first user's record, beside the same reads with the
// writer quiet, the two taking turns; the reads come one every 2 ms, as
// requests do. Reported: the ratio of the reads'
// times (x_alone), the slowest read beside the writer (slowest_us), and
// the writer's changes a second (writes_per_s). Goal: the reads beside the
// writer within 2x of the reads alone.

#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/os/Files.h"
#include "tools/network/web/WebServiceStore.h"

namespace {

using Clock = std::chrono::steady_clock;
using network::WebRecords;
using network::WebServiceStore;
using Json = WebServiceStore::Json;

constexpr int kWriterContacts = 4;
constexpr size_t kBookBytes = 200 * 1024;
constexpr int kReaderContacts = 40;
constexpr int kReads = 300;
constexpr auto kReadInterval = std::chrono::milliseconds(2);
// The writer's bound: changes, and time.
constexpr long kMaxWrites = 20000;
constexpr auto kMaxWriting = std::chrono::seconds(60);

std::string benchFolder() {
    const char* dir = std::getenv("ZELVO_BENCH_DIR");
    return dir && *dir ? dir : "/var/tmp";
}

// "<prefix><n>".
std::string named(const char* prefix, size_t n) {
    std::string name = prefix;
    name += std::to_string(n);
    return name;
}

// An address book of about `bytes` as JSON text, its fields of 1,000
// letters each; versions differ in every field.
Json addressBook(size_t bytes, int version) {
    Json book = Json::object();
    for (size_t field = 0; field * 1016 < bytes; ++field) {
        book[named("field", field)] =
            std::string(1000, static_cast<char>('a' + (field + version) % 26));
    }
    return book;
}

// The store in a fresh folder, with the writer's and the reader's records.
struct Stand {
    std::string folder;
    std::unique_ptr<WebServiceStore> store;
    std::string why;  // why there is no store, or empty

    Stand() {
        std::string templ = os::joinPath(benchFolder(), "zelvo-web-bench.XXXXXX");
        struct statfs fs {};
        if (!::mkdtemp(templ.data()) || ::statfs(templ.c_str(), &fs) != 0) {
            why = "no folder under " + benchFolder();
            return;
        }
        folder = templ;
        if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) {
            why = benchFolder() + " is a memory file system; set ZELVO_BENCH_DIR to a disk";
            return;
        }
        store = WebServiceStore::open(folder, &why);
        const bool filled = store && store->change([](WebServiceStore::Change& c) {
            Json& writer = c.make(WebRecords::Users, "writer");
            for (int i = 0; i < kWriterContacts; ++i) {
                writer["contacts"][named("c", static_cast<size_t>(i))]["addressbook"] =
                    addressBook(kBookBytes, 0);
            }
            Json& reader = c.make(WebRecords::Users, "reader");
            for (int i = 0; i < kReaderContacts; ++i) {
                reader["contacts"][named("buddy", static_cast<size_t>(i))] = {
                    {"addressbook", addressBook(1024, i)}, {"presence", "here"}};
            }
            return true;
        });
        if (!filled) {
            why = "the store cannot be filled: " + why;
            store.reset();
        }
    }
    ~Stand() {
        store.reset();
        if (!folder.empty()) {
            os::removeTree(folder);
        }
    }
    Stand(const Stand&) = delete;
    Stand& operator=(const Stand&) = delete;
};

// The writer thread: changes one address book after another while let.
class Writer {
  public:
    explicit Writer(WebServiceStore& store) : store_(store) {}
    ~Writer() { stop(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Starts, and returns once the first change is written (false when
    // none could be).
    bool start() {
        const long before = writes_;
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (writes_ == before && !failed_ && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        return writes_ > before && !failed_;
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    long writes() const { return writes_; }
    double seconds() const { return seconds_; }
    bool failed() const { return failed_; }

  private:
    void run() {
        const auto start = Clock::now();
        for (long n = 0; !stopping_ && n < kMaxWrites && Clock::now() - start < kMaxWriting; ++n) {
            Json book = addressBook(kBookBytes, static_cast<int>(writes_ + 1));
            const std::string contact = named("c", static_cast<size_t>(writes_ % kWriterContacts));
            const bool written = store_.change([&](WebServiceStore::Change& c) {
                Json* writer = c.edit(WebRecords::Users, "writer");
                (*writer)["contacts"][contact]["addressbook"] = std::move(book);
                return true;
            });
            if (!written) {
                failed_ = true;
                break;
            }
            ++writes_;
        }
        seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
    }

    WebServiceStore& store_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<long> writes_{0};
    double seconds_ = 0;  // of the writer's thread, read once it has stopped
};

// kReads reads of the reader's record as an answer writes it out, one
// each kReadInterval as requests come (back to back they would keep a
// writer from the lock): their seconds in all, and the slowest.
std::pair<double, double> reads(const WebServiceStore& store, size_t* bytes) {
    double total = 0;
    double slowest = 0;
    auto next = Clock::now();
    for (int i = 0; i < kReads; ++i) {
        std::this_thread::sleep_until(next);
        next += kReadInterval;
        const auto start = Clock::now();
        store.read([&](const WebServiceStore::Change& c) {
            const Json* reader = c.get(WebRecords::Users, "reader");
            *bytes += reader ? reader->dump().size() : 0;
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        total += seconds;
        slowest = std::max(slowest, seconds);
    }
    return {total, slowest};
}

void BM_ReadsBesideAWriter(benchmark::State& state) {
    Stand stand;
    if (!stand.store) {
        state.SkipWithError(stand.why.c_str());
        return;
    }
    Writer writer(*stand.store);
    double alone = 0;
    double beside = 0;
    double slowest = 0;
    size_t bytes = 0;
    int64_t turn = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool withWriter = (side == 0) == (turn % 2 == 0);
            if (withWriter && !writer.start()) {
                state.SkipWithError("the writer's changes are not written");
                return;
            }
            const auto [seconds, slowestRead] = reads(*stand.store, &bytes);
            writer.stop();
            (withWriter ? beside : alone) += seconds;
            if (withWriter) {
                slowest = std::max(slowest, slowestRead);
            }
        }
        ++turn;
    }
    if (bytes == 0 || alone <= 0 || writer.writes() == 0 || writer.failed()) {
        state.SkipWithError("nothing was read or written");
        return;
    }
    state.counters["x_alone"] = beside / alone;
    state.counters["alone_us_per_read"] = alone / (kReads * state.iterations()) * 1e6;
    state.counters["beside_us_per_read"] = beside / (kReads * state.iterations()) * 1e6;
    state.counters["slowest_us"] = slowest * 1e6;
    state.counters["writes_per_s"] = writer.writes() / writer.seconds();
}
BENCHMARK(BM_ReadsBesideAWriter)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The SIP server address pool under the DNS service, with a resolver the
// test controls (and the system's for "localhost").

#include <gtest/gtest.h>

#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "sdk/st_protocol/CsServer.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"
#include "sdk/znet/dns/dns_lookup.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using znet::dns::lookup_result;

// One DNS event as the registration machine posts it to its own thread.
struct Answer {
    // The alternative held tells the outcome: host_info for a resolved name, error_info for a
    // failed one. It also selects the AddDomainInfo overload in add().
    std::variant<znet::dns::host_info, znet::dns::error_info> info;
    // Travels with the event unchanged, so the pool can tell an answer to its current resolution
    // from one to an earlier resolution.
    uint64_t generation = 0;
};

// Scripts the resolver and plays the pool's owner. The lookup function and the DNS callback touch
// just the members guarded by mutex_, while the pool itself is changed by the test body, through
// add(). A test therefore resolves, collects the events with take() and then feeds them in, in an
// order it chooses.
class CsServerTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        configureLog();
        // The lambda captures this, so it must be uninstalled before the fixture is destroyed;
        // TearDown does that.
        znet::dns::set_lookup_function([this](const std::string& name) {
            std::lock_guard<std::mutex> lock(mutex_);
            lookups_.push_back(name);
            const auto found = answers_.find(name);
            // A name without a scripted answer fails with EAI_NONAME, so a test gets a failing
            // name simply by not calling answer() for it.
            return found != answers_.end() ? found->second : lookup_result{EAI_NONAME, {}, {}};
        });
    }
    void TearDown() override {
        znet::dns::set_lookup_function({});
        zcltest::ZclFixture::TearDown();
    }

    void answer(const std::string& name, std::vector<std::string> addresses) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[name] = lookup_result{0, std::move(addresses), {}};
    }

    // Copies the record and queues it, as the DNS callback must.
    CsServer::dns_callback poster() {
        // The code decides what data points to, and the casts below depend on it. The texts are
        // copied out here so that the queued Answer does not refer to the event record after the
        // callback returns.
        return [this](tag_znet_dns_event_code code, void* data, uint64_t generation) {
            Answer a;
            a.generation = generation;
            if (code == znet_dns_resolved) {
                const auto* r = static_cast<const tag_znet_dns_host_info*>(data);
                znet::dns::host_info host;
                host.host_name = zcl::pod::copy(r->host_name);
                for (uint32_t i = 0; i < r->address_count; ++i) {
                    host.addresses.push_back(zcl::pod::copy(r->addresses[i]));
                }
                a.info = host;
            } else {
                const auto* r = static_cast<const tag_znet_dns_error_info*>(data);
                a.info = znet::dns::error_info{zcl::pod::copy(r->host_name), r->error_code};
            }
            // Taken once the copy is complete, so take() never sees a half-filled Answer.
            std::lock_guard<std::mutex> lock(mutex_);
            queued_.push_back(std::move(a));
            changed_.notify_all();
        };
    }

    // The next `n` answers, in the order they came (10 s of real time at most).
    std::vector<Answer> take(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked under the lock, so events queued before the call count as well.
        // A timeout fails the test but does not end it.
        EXPECT_TRUE(
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return queued_.size() >= n; }));
        // After a timeout fewer than n events may be queued; the minimum keeps the range inside
        // the queue. With n = 3 and two queued, two are returned.
        std::vector<Answer> out(queued_.begin(),
                                queued_.begin() + static_cast<long>(std::min(n, queued_.size())));
        queued_.erase(queued_.begin(), queued_.begin() + static_cast<long>(out.size()));
        return out;
    }

    // Takes in the answer on the test's thread (the pool's owner).
    static bool add(CsServer& pool, const Answer& a) {
        // The result is true when this answer was the last one pending for the current resolution,
        // whether the name resolved or failed.
        return std::visit([&](const auto& info) { return pool.AddDomainInfo(info, a.generation); },
                          a.info);
    }

    static std::string name_of(const Answer& a) {
        return std::visit([](const auto& info) { return info.host_name; }, a.info);
    }

    // The pool's entries in the order of use, from the current one on.
    static std::vector<std::string> rotation(CsServer& pool) {
        // Steps the pool size() times, which brings it back to the entry it started from. As a
        // side effect the first pass is over afterwards.
        std::vector<std::string> out;
        for (size_t i = 0; i < pool.size(); ++i) {
            tag_st_ip_domain_pair pair;
            EXPECT_TRUE(pool.GetIp(pair));
            out.push_back(pair.domain + "=" + pair.ip);
            pool.TryNextIp();
        }
        return out;
    }

    std::vector<std::string> lookups() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out = lookups_;
        // Sorted because the order in which names are looked up is not part of what the tests
        // check.
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, lookup_result> answers_;
    std::vector<std::string> lookups_;
    std::vector<Answer> queued_;
};

// Empty pieces between separators are dropped: the text below has four commas and several blanks
// but yields two names, hence two pending answers.
TEST_F(CsServerTest, NamesAreSplitAtCommasAndBlanks) {
    answer("a.test", {"10.0.0.1"});
    answer("b.test", {"10.0.0.2"});
    CsServer pool;
    pool.ResolveDomainAsync(" ,a.test,, b.test , ", poster());
    EXPECT_EQ(pool.pending(), 2u);
    const std::vector<Answer> answers = take(2);
    // Either name may answer first. Only the position matters: the first answer leaves one name
    // pending, the second completes the resolution.
    EXPECT_FALSE(add(pool, answers[0]));
    EXPECT_TRUE(add(pool, answers[1]));
    EXPECT_EQ(lookups(), (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_EQ(pool.pending(), 0u) << "released once every name has answered";

    // Separators alone start no lookup, so nothing is pending and the pool stays empty.
    CsServer none;
    none.ResolveDomainAsync(", ,  ,", poster());
    EXPECT_EQ(none.pending(), 0u);
    tag_st_ip_domain_pair pair;
    EXPECT_FALSE(none.GetIp(pair));
}

TEST_F(CsServerTest, ResultsJoinOneShuffledPoolThatRotates) {
    answer("a.test", {"10.0.0.1", "10.0.0.2", "::1", "not-an-address"});
    answer("b.test", {"10.0.1.1"});
    answer("c.test", {"fe80::1"});
    CsServer pool;
    pool.ResolveDomainAsync("a.test, b.test, c.test", poster());
    std::vector<Answer> answers = take(3);
    // Answers can arrive in any order; sorting by name fixes which result goes in at which step,
    // so the sizes below are predictable.
    std::sort(answers.begin(), answers.end(),
              [](const Answer& x, const Answer& y) { return name_of(x) < name_of(y); });

    EXPECT_FALSE(add(pool, answers[0]));  // a.test
    EXPECT_EQ(pool.size(), 2u) << "only IPv4 addresses are kept";
    EXPECT_TRUE(pool.first_pass());
    const std::vector<std::string> a = rotation(pool);
    EXPECT_EQ(std::set<std::string>(a.begin(), a.end()),
              (std::set<std::string>{"a.test=10.0.0.1", "a.test=10.0.0.2"}));
    EXPECT_FALSE(pool.first_pass()) << "the rotation wrapped";

    // Each accepted result restarts the rotation, so the first pass is open again although the
    // earlier one had wrapped.
    EXPECT_FALSE(add(pool, answers[1]));  // b.test: all three, reshuffled, first current
    EXPECT_TRUE(pool.first_pass());
    EXPECT_EQ(pool.size(), 3u);
    tag_st_ip_domain_pair first;
    ASSERT_TRUE(pool.GetIp(first));
    const std::vector<std::string> all = rotation(pool);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
              (std::set<std::string>{"a.test=10.0.0.1", "a.test=10.0.0.2", "b.test=10.0.1.1"}));
    EXPECT_EQ(all.front(), first.domain + "=" + first.ip);
    EXPECT_FALSE(pool.first_pass());
    // rotation() made three steps through three entries and ended at the first one again, so one
    // more step must land on all[1].
    pool.TryNextIp();  // the second entry, and the first pass stays over
    tag_st_ip_domain_pair second;
    ASSERT_TRUE(pool.GetIp(second));
    EXPECT_EQ(second.domain + "=" + second.ip, all[1]);
    EXPECT_FALSE(pool.first_pass());

    // A result without (IPv4) addresses still completes and reshuffles.
    EXPECT_TRUE(add(pool, answers[2]));  // c.test
    EXPECT_EQ(pool.size(), 3u);
    EXPECT_TRUE(pool.first_pass());
    // The three are ::1 and not-an-address from a.test and fe80::1 from c.test.
    EXPECT_EQ(count("not an IPv4 address"), 3);
    // Once for each shuffle that included the entry: the one after b.test and the one after
    // c.test.
    EXPECT_EQ(count("domain=b.test, resolvedIp=10.0.1.1, idx="), 2);

    std::string name = "x";
    EXPECT_TRUE(CsServer::InterfaceNameGet("", name));
    EXPECT_EQ(name, "unknown");
}

TEST_F(CsServerTest, FailedNamesOnlyComplete) {
    CsServer pool;
    pool.ResolveDomainAsync("x.test y.test", poster());
    const std::vector<Answer> answers = take(2);
    EXPECT_FALSE(add(pool, answers[0]));
    EXPECT_TRUE(add(pool, answers[1]));
    // Filled beforehand to show that a failed GetIp leaves the caller's pair untouched.
    tag_st_ip_domain_pair pair{"kept", "kept"};
    EXPECT_FALSE(pool.GetIp(pair));
    EXPECT_EQ(pair.ip, "kept");
    pool.TryNextIp();
    EXPECT_EQ(count("CsServer::TryNextIp failed m_tIpMap empty"), 1);
    // The number behind EAI_NONAME differs between platforms, so the expected text is built from
    // the constant.
    EXPECT_EQ(count("error: domain=[x.test], error=[" + std::to_string(EAI_NONAME) + "]"), 1);
}

TEST_F(CsServerTest, LateAnswersOfAnEarlierResolutionAreIgnored) {
    answer("old.test", {"10.0.9.9"});
    answer("new.test", {"10.0.0.1"});
    CsServer pool;
    pool.ResolveDomainAsync("old.test, failing.test", poster());
    const uint64_t old_generation = pool.generation();
    // Taking both events out now leaves the queue empty, so the later take(1) can return nothing
    // but the answer for new.test.
    const std::vector<Answer> late = take(2);  // queued, not yet taken in

    pool.ResolveDomainAsync("new.test", poster());
    EXPECT_NE(pool.generation(), old_generation);
    for (const Answer& a : late) {
        EXPECT_EQ(a.generation, old_generation);
        EXPECT_FALSE(add(pool, a)) << "an old answer neither fills nor completes";
    }
    EXPECT_EQ(pool.size(), 0u);
    // The new resolution still waits for its own single name; the two late answers did not count
    // against it.
    EXPECT_EQ(pool.pending(), 1u);
    EXPECT_TRUE(add(pool, take(1).front()));
    EXPECT_EQ(rotation(pool), (std::vector<std::string>{"new.test=10.0.0.1"}));
}

TEST_F(CsServerTest, ShuffleIsUniformAndDiffersBetweenPools) {
    znet::dns::host_info host;
    host.host_name = "a.test";
    host.addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    std::map<std::vector<std::string>, int> orders;
    constexpr int kPools = 6000;
    // Every pool would otherwise log its entries, thousands of times over.
    zlog_set_global_level(ZLOG_LEVEL_OFF);
    for (int i = 0; i < kPools; ++i) {
        // A fresh pool each round: if pools shared one fixed shuffle order, the map would end up
        // with a single key instead of six.
        CsServer pool;
        (void)pool.AddDomainInfo(host, pool.generation());
        ++orders[rotation(pool)];
    }
    // Each of the six orders about 1000 times (the bound is 5 standard deviations).
    EXPECT_EQ(orders.size(), 6u);
    for (const auto& [order, n] : orders) {
        // With p = 1/6 the standard deviation is sqrt(6000 * 1/6 * 5/6), about 28.9; five times
        // that is about 144, rounded up to 150.
        EXPECT_NEAR(n, kPools / 6, 150) << order[0] << " " << order[1] << " " << order[2];
    }
}

TEST_F(CsServerTest, LocalhostThroughTheSystemResolver) {
    // An empty function puts the system's resolver back in place of the one from SetUp.
    znet::dns::set_lookup_function({});
    CsServer pool;
    pool.ResolveDomainAsync("localhost", poster());
    EXPECT_TRUE(add(pool, take(1).front()));
    tag_st_ip_domain_pair pair;
    ASSERT_TRUE(pool.GetIp(pair));
    // Holds even if the system also returns ::1 for the name, since the pool drops addresses that
    // are not IPv4.
    EXPECT_EQ(pair.ip, "127.0.0.1");
    EXPECT_EQ(pair.domain, "localhost");
}

}  // namespace

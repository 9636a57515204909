#include "platform/os/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/os/Observable.h"
#include "platform/os/RunLoop.h"
#include "tests/support/OsFixture.h"

using namespace std::chrono_literals;

namespace {

class NotificationCenterTest : public testsupport::OsFixture {
  protected:
    os::NotificationCenter center;
};

TEST_F(NotificationCenterTest, ObserversFilterByNameAndSender) {
    int a = 0;
    int b = 0;
    int any = 0;
    int all = 0;
    const int senderA = 1;
    const int senderB = 2;
    auto t1 = center.addObserver("Changed", &senderA, [&](const os::Notification&) { ++a; });
    auto t2 = center.addObserver("Changed", &senderB, [&](const os::Notification&) { ++b; });
    auto t3 = center.addObserver("Changed", nullptr, [&](const os::Notification&) { ++any; });
    auto t4 = center.addObserver("", nullptr, [&](const os::Notification&) { ++all; });

    center.post("Changed", os::unowned(&senderA));
    center.post("Changed", os::unowned(&senderB));
    center.post("Changed");
    center.post("Other", os::unowned(&senderA));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(any, 3);
    EXPECT_EQ(all, 4);
}

TEST_F(NotificationCenterTest, UserInfoAndSenderReachTheObserver) {
    struct Sender {
        std::string name = "sender";
    };
    auto sender = std::make_shared<Sender>();
    std::string seen;
    int64_t count = 0;
    auto t = center.addObserver("N", nullptr, [&](const os::Notification& n) {
        seen = n.objectAs<Sender>()->name;
        count = n.userInfo.integerFor("count");
    });
    center.post("N", sender, os::Dictionary{{"count", 3}});
    EXPECT_EQ(seen, "sender");
    EXPECT_EQ(count, 3);
}

TEST_F(NotificationCenterTest, TokenRemovalAndDestructionStopDelivery) {
    int calls = 0;
    auto token = center.addObserver("N", nullptr, [&](const os::Notification&) { ++calls; });
    {
        auto scoped = center.addObserver("N", nullptr, [&](const os::Notification&) { ++calls; });
        center.post("N");
        EXPECT_EQ(calls, 2);
    }
    center.post("N");
    EXPECT_EQ(calls, 3);
    center.removeObserver(token);
    center.post("N");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST_F(NotificationCenterTest, ObserverRemovedDuringDeliveryIsNotCalledLater) {
    int second = 0;
    os::ObserverToken t2;
    auto t1 = center.addObserver("N", nullptr, [&](const os::Notification&) { t2.reset(); });
    t2 = center.addObserver("N", nullptr, [&](const os::Notification&) { ++second; });
    center.post("N");
    EXPECT_EQ(second, 0);
}

TEST_F(NotificationCenterTest, PostOnMainThreadFromWorkerWithAndWithoutWaiting) {
    std::vector<std::string> names;
    bool onMain = true;
    auto t = center.addObserver("", nullptr, [&](const os::Notification& n) {
        names.push_back(n.name);
        onMain = onMain && os::RunLoop::isMainThread();
    });
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        center.postOnMainThread(os::Notification{"later", nullptr, {}}, false);
        center.postOnMainThread(os::Notification{"waited", nullptr, {}}, true);
        returned = true;
    });
    pumpUntil([&] { return returned.load(); });
    worker.join();
    EXPECT_EQ(names, (std::vector<std::string>{"later", "waited"}));
    EXPECT_TRUE(onMain);
}

TEST_F(NotificationCenterTest, IdleQueueCoalescesByNameAndPostsWhenIdle) {
    os::NotificationQueue queue(center, os::RunLoop::main());
    int writes = 0;
    int others = 0;
    auto t = center.addObserver("WriteCache", nullptr, [&](const os::Notification&) { ++writes; });
    auto t2 = center.addObserver("Other", nullptr, [&](const os::Notification&) { ++others; });
    for (int i = 0; i < 5; ++i) {
        queue.enqueue(os::Notification{"WriteCache", nullptr, {}},
                      os::NotificationQueue::PostingStyle::WhenIdle,
                      os::NotificationQueue::CoalesceOnName);
    }
    queue.enqueue(os::Notification{"Other", nullptr, {}},
                  os::NotificationQueue::PostingStyle::WhenIdle);
    EXPECT_EQ(queue.pendingCount(), 2u);
    bool busyRan = false;
    os::RunLoop::main().performSoon([&] {
        busyRan = true;
        EXPECT_EQ(writes, 0);  // not idle yet
    });
    pump();
    EXPECT_TRUE(busyRan);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(others, 1);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

class Chats : public os::Observable {
  public:
    void add(std::string s) {
        items.insert(items.begin(), std::move(s));
        didChange("chats", os::PropertyChange::Kind::Insertion, {0});
    }
    void setStatus(int s) {
        status = s;
        didChangeValue("status");
    }
    std::vector<std::string> items;
    int status = 0;
};

TEST_F(NotificationCenterTest, ObservablePublishesChangesWithOptionalInitialCall) {
    Chats chats;
    std::vector<std::string> log;
    auto t = chats.addObserver(
        "chats",
        [&](const std::string& key, const os::PropertyChange& c) {
            log.push_back(key + (c.initial ? ":initial:" : ":") +
                          (c.kind == os::PropertyChange::Kind::Insertion ? "ins" : "set") +
                          std::to_string(c.indexes.size()));
        },
        true);
    int statusSeen = -1;
    auto s = chats.addObserver("status", [&](const std::string&, const os::PropertyChange&) {
        statusSeen = chats.status;
    });
    chats.add("a");
    chats.setStatus(4);
    EXPECT_EQ(log, (std::vector<std::string>{"chats:initial:set0", "chats:ins1"}));
    EXPECT_EQ(statusSeen, 4);
    t.reset();
    chats.add("b");
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(chats.observerCount("chats"), 0u);
}

// A text made from the status and the duration, and a flag from the status.
class Call : public os::Observable {
  public:
    Call() {
        setKeysAffectingKey("statusString", {"status", "duration"});
        setKeysAffectingKey("onHold", {"status"});
    }
    void set(const std::string& key) { didChangeValue(key); }
};

TEST_F(NotificationCenterTest, ObserversOfADependentKeyLearnEachChangeOfItsCauses) {
    Call call;
    std::vector<std::string> log;
    std::vector<os::ObserverToken> tokens;
    for (const char* key : {"statusString", "onHold", "status"}) {
        tokens.push_back(call.addObserver(
            key, [&log](const std::string& k, const os::PropertyChange&) { log.push_back(k); }));
    }
    call.set("status");
    call.set("duration");
    call.set("isMuted");
    // The cause's own observers first, then the dependents in declared order.
    EXPECT_EQ(log, (std::vector<std::string>{"status", "statusString", "onHold", "statusString"}));
}

}  // namespace

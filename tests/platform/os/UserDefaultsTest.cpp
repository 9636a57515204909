#include "platform/os/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/os/Files.h"
#include "platform/os/JsonText.h"
#include "tests/support/OsFixture.h"

namespace {

class UserDefaultsTest : public testsupport::OsFixture {};

TEST_F(UserDefaultsTest, TypedValuesSurviveAReload) {
    auto& d = os::UserDefaults::standard();
    d.setInteger("count", 42);
    d.setBool("flag", true);
    d.setDouble("ratio", 0.25);
    d.setString("name", "Jos\xc3\xa9");
    d.setObject("when", os::Date::fromUnix(1700000000));
    d.setObject("blob", os::Data{0, 1, 2, 255});
    d.setObject("list", os::Array{1, "two", 3.5});
    d.setObject("dict", os::Dictionary{{"$date", "not a date"}, {"k", true}});
    d.setObject("tagLike", os::Dictionary{{"$date", 5}});
    ASSERT_TRUE(d.synchronize());

    os::UserDefaults::resetStandard();
    auto& r = os::UserDefaults::standard();
    EXPECT_EQ(r.integerForKey("count"), 42);
    EXPECT_TRUE(r.boolForKey("flag"));
    EXPECT_DOUBLE_EQ(r.doubleForKey("ratio"), 0.25);
    EXPECT_EQ(r.stringForKey("name"), "Jos\xc3\xa9");
    EXPECT_EQ(r.dateForKey("when"), os::Date::fromUnix(1700000000));
    EXPECT_EQ(r.dataForKey("blob"), (os::Data{0, 1, 2, 255}));
    EXPECT_EQ(*r.arrayForKey("list"), (os::Array{1, "two", 3.5}));
    EXPECT_EQ(*r.dictionaryForKey("dict"), (os::Dictionary{{"$date", "not a date"}, {"k", true}}));
    EXPECT_EQ(*r.dictionaryForKey("tagLike"), (os::Dictionary{{"$date", 5}}));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAreReadButNeverPersisted) {
    auto& d = os::UserDefaults::standard();
    d.registerDefaults({{"interval", 30}, {"host", "example.test"}});
    EXPECT_EQ(d.integerForKey("interval"), 30);
    d.setInteger("interval", 10);
    EXPECT_EQ(d.integerForKey("interval"), 10);
    d.removeObjectForKey("interval");
    EXPECT_EQ(d.integerForKey("interval"), 30);
    d.setString("other", "x");
    d.synchronize();
    auto text = os::readFile(d.path());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("example.test"), std::string::npos);
    os::UserDefaults::resetStandard();
    EXPECT_FALSE(os::UserDefaults::standard().hasKey("host"));
}

TEST_F(UserDefaultsTest, ConversionsFollowThePlatform) {
    auto& d = os::UserDefaults::standard();
    d.setBool("b", true);
    d.setString("s", "17");
    d.setString("yes", "YES");
    d.setDouble("f", 2.9);
    EXPECT_EQ(d.integerForKey("b"), 1);             // an integer read falls back to the boolean
    EXPECT_FALSE(d.integerValue("b").has_value());  // but strictly it is not an integer
    EXPECT_EQ(d.booleanValue("b"), true);
    EXPECT_EQ(d.integerForKey("s"), 17);
    EXPECT_TRUE(d.boolForKey("yes"));
    EXPECT_EQ(d.integerForKey("f"), 2);
    EXPECT_EQ(d.stringForKey("f"), "2.9");
    EXPECT_EQ(d.integerForKey("missing"), 0);
    EXPECT_EQ(d.stringForKey("missing"), "");
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    auto& d = os::UserDefaults::standard();
    constexpr int kThreads = 8;
    constexpr int kKeys = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&d, t] {
            for (int k = 0; k < kKeys; ++k) {
                d.setInteger("k" + std::to_string(t) + "_" + std::to_string(k), t * 1000 + k);
                if (k % 10 == 0) {
                    d.synchronize();
                }
            }
            d.synchronize();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    os::UserDefaults::resetStandard();
    auto& r = os::UserDefaults::standard();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            ASSERT_EQ(r.integerForKey("k" + std::to_string(t) + "_" + std::to_string(k)),
                      t * 1000 + k);
        }
    }
}

TEST_F(UserDefaultsTest, ADamagedFileIsSetAsideAndWhatCanBeReadIsKept) {
    const auto deep = [](size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    struct Case {
        std::string text;
        std::vector<std::string> kept;  // each holds its own name
    };
    const Case cases[] = {
        {"{not json", {}},
        {deep(100000), {}},
        {R"({"a":"a","deep":)" + deep(100000) + R"(,"b":"b"})", {"a", "b"}},
        {R"({"a":"a","inner":{"x":)" + deep(70) + R"(},"b":"b"})", {"a", "b"}},
        {R"({"blob":{"$data":"!!"},"a":"a"})", {"a"}},
    };
    const std::string path = os::joinPath(os::preferencesDirectory(), "defaults.json");
    for (const auto& c : cases) {
        const std::string what = c.text.substr(0, 40);
        ASSERT_TRUE(os::writeFileAtomically(path, c.text));
        testing::internal::CaptureStderr();
        os::UserDefaults::resetStandard();
        auto& d = os::UserDefaults::standard();
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << what << logged;
        EXPECT_NE(logged.find(path + ".damaged"), std::string::npos) << what << logged;
        EXPECT_EQ(os::readFile(path + ".damaged"), c.text) << what;
        EXPECT_EQ(d.dictionaryRepresentation().size(), c.kept.size()) << what;
        for (const auto& key : c.kept) {
            EXPECT_EQ(d.stringForKey(key), key) << what;
        }
        // What was kept is written anew, and reads back whole.
        ASSERT_TRUE(d.synchronize());
        std::vector<std::string> unread;
        const auto text = os::readFile(path);
        const auto values = text ? os::UserDefaults::decode(*text, &unread) : std::nullopt;
        ASSERT_TRUE(c.kept.empty() || values) << what;
        EXPECT_TRUE(unread.empty()) << what;
        os::removeFile(path);
        os::removeFile(path + ".damaged");
    }
    // A stored date past the calendar's years is brought to the nearer end.
    const auto dates =
        os::UserDefaults::decode(R"({"late":{"$date":1e300},"early":{"$date":-1e300}})");
    ASSERT_TRUE(dates);
    EXPECT_EQ(*dates->get("late")->getDate(), os::Date::fromUnix(os::Date::kLatestCalendarUnix));
    EXPECT_EQ(*dates->get("early")->getDate(), os::Date::fromUnix(os::Date::kEarliestCalendarUnix));
    // The deepest nesting that is read at all is read whole.
    const std::string deepest = R"({"list":)" + deep(os::kJSONNestingLimit - 1) + "}";
    std::vector<std::string> unread;
    const auto values = os::UserDefaults::decode(deepest, &unread);
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->get("list"));
    EXPECT_TRUE(unread.empty());
}

}  // namespace

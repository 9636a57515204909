#include "platform/os/Value.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/os/Date.h"
#include "platform/os/Error.h"
#include "platform/os/Files.h"
#include "platform/os/Random.h"

namespace {

TEST(ValueTest, EqualityComparesNumbersByValueAndContainersDeeply) {
    EXPECT_EQ(os::Value(1), os::Value(1.0));
    EXPECT_NE(os::Value(true), os::Value(1));
    EXPECT_NE(os::Value("1"), os::Value(1));
    EXPECT_EQ(os::Value(), os::Value(nullptr));
    os::Dictionary a{{"list", os::Array{1, "x", os::Dictionary{{"k", 2}}}}};
    os::Dictionary b = a;
    EXPECT_EQ(os::Value(a), os::Value(b));
    (*b["list"].getArray())[2].getDictionary()->set("k", 3);
    EXPECT_NE(os::Value(a), os::Value(b));  // the copy was deep
}

TEST(ValueTest, LenientConversions) {
    struct Case {
        os::Value v;
        int64_t integer;
        bool boolean;
        std::string text;
    };
    const Case cases[] = {
        {os::Value(true), 1, true, "1"},       {os::Value(0), 0, false, "0"},
        {os::Value(2.75), 2, true, "2.75"},    {os::Value("42abc"), 42, true, "42abc"},
        {os::Value("  -7"), -7, true, "  -7"}, {os::Value("YES"), 0, true, "YES"},
        {os::Value("no"), 0, false, "no"},     {os::Value(), 0, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.toInteger(), c.integer) << c.v.description();
        EXPECT_EQ(c.v.toBool(), c.boolean) << c.v.description();
        EXPECT_EQ(c.v.toString(), c.text) << c.v.description();
    }
}

TEST(ValueTest, JsonRoundTripAndMalformedInput) {
    os::Value v(os::Dictionary{
        {"n", 3}, {"d", 1.5}, {"s", "t\u00e9xt"}, {"b", false}, {"a", os::Array{nullptr, 1}}});
    auto back = os::Value::fromJSON(v.toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    EXPECT_FALSE(os::Value::fromJSON("{\"a\":").has_value());
    EXPECT_EQ(os::Value::fromJSON("18446744073709551615")->type(), os::Value::Type::Double);
}

TEST(ValueTest, Base64RoundTripAndRejectsGarbage) {
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        EXPECT_EQ(os::base64Decode(os::base64Encode(std::string_view(s))),
                  std::optional<os::Data>(os::Data(s.begin(), s.end())));
    }
    EXPECT_EQ(os::base64Encode(std::string_view("foobar")), "Zm9vYmFy");
    EXPECT_FALSE(os::base64Decode("Zm9v!").has_value());
    EXPECT_FALSE(os::base64Decode("Zg==Zg").has_value());
}

TEST(DateTest, ReferenceDateConversions) {
    const os::Date d = os::Date::fromUnix(978307200.0);
    EXPECT_DOUBLE_EQ(d.timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(os::Date::fromReferenceDate(86400).isoString(), "2001-01-02T00:00:00Z");
    EXPECT_EQ(os::Date::fromReferenceDate(86400.75).description(), "2001-01-02 00:00:00 +0000");
    EXPECT_EQ(os::Date::fromUnix(0).description(), "1970-01-01 00:00:00 +0000");
    EXPECT_LT(os::Date::distantPast(), d);
    EXPECT_TRUE(os::Date::distantPast().isWithinCalendarYears());
    EXPECT_TRUE(os::Date::distantFuture().isWithinCalendarYears());
    EXPECT_DOUBLE_EQ(d.addingTimeInterval(5).timeIntervalSince(d), 5.0);
}

TEST(DateTest, ATimePastTheCalendarsYearsIsBroughtToTheNearerEnd) {
    struct Case {
        double unix;
        const char* iso;
    };
    const Case cases[] = {
        {1e19, "9999-12-31T23:59:59Z"},
        {-1e19, "0-01-01T00:00:00Z"},  // the C library writes no leading zeros
        {std::numeric_limits<double>::infinity(), "9999-12-31T23:59:59Z"},
        {-std::numeric_limits<double>::infinity(), "0-01-01T00:00:00Z"},
        {std::numeric_limits<double>::quiet_NaN(), "2001-01-01T00:00:00Z"},
        {253402300800.0, "9999-12-31T23:59:59Z"},
        {1e12, "9999-12-31T23:59:59Z"},
        {253402300799.0, "9999-12-31T23:59:59Z"},
        {-62167219200.0, "0-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        const os::Date date = os::Date::fromUnix(c.unix);
        EXPECT_EQ(date.isoString(), c.iso) << c.unix;
        EXPECT_TRUE(date.clampedToCalendarYears().isWithinCalendarYears()) << c.unix;
        EXPECT_EQ(date.isWithinCalendarYears(), date.clampedToCalendarYears() == date) << c.unix;
    }
}

TEST(ErrorTest, DescriptionAndReason) {
    auto e =
        os::Error::make("ZMServiceErrorDomain", -1, "No connection", "The server did not answer");
    EXPECT_EQ(e.localizedDescription(), "No connection");
    EXPECT_EQ(e.localizedFailureReason(), "The server did not answer");
    os::Error bare("TestDomain", 7);
    EXPECT_NE(bare.localizedDescription().find("TestDomain error 7"), std::string::npos);
    EXPECT_EQ(bare.localizedFailureReason(), "");
}

TEST(RandomTest, UuidsAreWellFormedAndDistinct) {
    const std::string a = os::uuidString();
    const std::string b = os::uuidString();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');
    EXPECT_EQ(a[8], '-');
    // 8-4-4-4-12 upper-case hex digits, version 4, the RFC 4122 variant.
    for (const std::string& u : {a, b}) {
        SCOPED_TRACE(u);
        for (size_t i = 0; i < u.size(); ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            const char c = u[i];
            EXPECT_TRUE(dash ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << i;
        }
        EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos);
    }
    EXPECT_EQ(os::randomHex(7).size(), 7u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_LT(os::randomBelow(3), 3u);
    }
}

TEST(FilesTest, SafeFileNamesStayInTheirFolderAndNeverCollide) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"alice", "alice"},     {"bob.smith@zelvo.test", "bob.smith@zelvo.test"},
        {"../etc", "..%2Fetc"}, {"a/b", "a%2Fb"},
        {"a%2Fb", "a%252Fb"},   {"..", "%2E%2E"},
        {".", "%2E"},           {"", "%"},
        {"sp ace", "sp%20ace"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::safeFileName(c.in), c.out) << c.in;
    }
}

}  // namespace

namespace {

// An object equal to others of its kind with the same key.
class Keyed : public os::Object {
  public:
    explicit Keyed(std::string key) : key_(std::move(key)) {}
    bool isEqual(const os::Object& other) const override {
        auto* o = dynamic_cast<const Keyed*>(&other);
        return o && o->key_ == key_;
    }
    size_t hash() const override { return std::hash<std::string>()(key_); }
    std::string description() const override { return "<Keyed " + key_ + ">"; }

  private:
    std::string key_;
};

TEST(ValueTest, ObjectValuesShareTheObjectAndCompareByItsEquality) {
    auto a = std::make_shared<Keyed>("a");
    os::Value v(a);
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v.getObject(), a);  // shared, not copied
    EXPECT_EQ(v.getObjectAs<Keyed>(), a);
    EXPECT_EQ(os::Value(1).getObject(), nullptr);
    EXPECT_EQ(os::Value(std::make_shared<os::Object>()).getObjectAs<Keyed>(), nullptr);

    EXPECT_EQ(v, os::Value(std::make_shared<Keyed>("a")));
    EXPECT_NE(v, os::Value(std::make_shared<Keyed>("b")));
    EXPECT_NE(v, os::Value("a"));
    EXPECT_TRUE(os::Value(std::shared_ptr<Keyed>()).isNull());

    os::Dictionary d{{"who", v}};
    os::Dictionary copy = d;
    EXPECT_EQ(copy.valueFor("who").getObject(), a);
    EXPECT_EQ(v.description(), "<Keyed a>");
    EXPECT_EQ(os::Value(d).toJSON(), R"({"who":null})");
}

TEST(ValueTest, ObjectSetsHoldEqualObjectsOnce) {
    os::ObjectSet<Keyed> set;
    set.insert(std::make_shared<Keyed>("a"));
    set.insert(std::make_shared<Keyed>("a"));
    set.insert(std::make_shared<Keyed>("b"));
    set.insert(nullptr);
    set.insert(nullptr);
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count(std::make_shared<Keyed>("b")), 1u);
}

}  // namespace

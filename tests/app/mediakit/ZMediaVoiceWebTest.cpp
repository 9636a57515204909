// The rules of the voice web services as tables: the voicemail language
// codes, the services' error codes, the redirect rule, the call-record
// mapping, the account information and the request helpers.

#include <gtest/gtest.h>

#include "app/mediakit/ZMediaAccount.h"
#include "app/mediakit/ZMediaCallRecord.h"
#include "app/mediakit/ZMediaConfigurationLoaders.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "platform/os/URLRequest.h"
#include "tests/support/OsFixture.h"

namespace {

class ZMediaVoiceWebTest : public testsupport::OsFixture {};

// Each row is a language, a country and the code expected for them. The country only picks among
// the codes of its language: "en" gives UK for GB but US when no country is given, and "es" gives
// E1 for US and ES for CL. A language with one code keeps it whatever the country, so "pt" with PT
// still gives BR. The last row shows that a known country does not help an unknown language: "xx"
// with GB gives US, not UK.
TEST_F(ZMediaVoiceWebTest, LanguageCodes) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"en", "AU", "AU"}, {"en", "PH", "PH"},      {"en", "GB", "UK"}, {"en", "US", "US"},
        {"en", "", "US"},   {"es", "AR", "AR"},      {"es", "US", "E1"}, {"es", "MX", "MX"},
        {"es", "CL", "ES"}, {"zh_Hant", "TW", "TW"}, {"zh", "HK", "HK"}, {"zh_Hans", "SG", "CN"},
        {"fr", "CA", "CF"}, {"fr", "BE", "FR"},      {"pt", "PT", "BR"}, {"de", "AT", "DE"},
        {"id", "", "ID"},   {"it", "", "IT"},        {"ko", "", "KR"},   {"th", "", "TH"},
        {"vi", "", "VN"},   {"xx", "GB", "US"},
    };
    for (const auto& [language, country, code] : cases) {
        EXPECT_EQ(zmediavoice::bestLanguageCode(language, country), code)
            << language << "_" << country;
    }
}

TEST_F(ZMediaVoiceWebTest, ServiceErrorCodes) {
    // Each service counts up from its own base, 1000 for voicemail and 2000 for forwarding, so
    // result -3 becomes 1003 or 2003. Voicemail has its own codes down to -4 and forwarding down
    // to -6. A result outside that range, 0 included, gets the bare base code, which is why -5 is
    // 1000 for one and 2005 for the other.
    const std::tuple<int, int64_t, int64_t> cases[] = {
        {-1, 1001, 2001}, {-2, 1002, 2002}, {-3, 1003, 2003}, {-4, 1004, 2004},
        {-5, 1000, 2005}, {-6, 1000, 2006}, {-7, 1000, 2000}, {0, 1000, 2000},
    };
    for (const auto& [result, voicemail, forwarding] : cases) {
        const os::Error v = ZMediaVoicemailConfigurationLoader::errorForResult(result);
        const os::Error f = ZMediaCallForwardingConfigurationLoader::errorForResult(result);
        EXPECT_EQ(v.code(), voicemail) << result;
        EXPECT_EQ(f.code(), forwarding) << result;
        EXPECT_EQ(v.domain(), kZMediaVoiceErrorDomain);
        EXPECT_FALSE(f.localizedDescription().empty());
    }
    EXPECT_EQ(ZMediaVoicemailConfigurationLoader::errorForResult(-2).localizedDescription(),
              "Invalid E-mail");
    EXPECT_EQ(ZMediaCallForwardingConfigurationLoader::errorForResult(-6).localizedDescription(),
              "You cannot forward calls to your Zelvo! Messenger Nearline number.");
}

TEST_F(ZMediaVoiceWebTest, RedirectsStayWithinTheDomain) {
    // A host matches when it is the domain itself or ends in a dot and the domain, whatever the
    // case of its letters. "evil-zelvo.com" ends in the right letters but has a hyphen before
    // them, so a plain suffix test would wrongly let it in.
    const std::tuple<const char*, bool> cases[] = {
        {"zelvo.com", true},
        {"webvoice.zelvo.com", true},
        {"WEBVOICE.Zelvo.COM", true},
        {"evil-zelvo.com", false},
        {"zelvo.com.evil.net", false},
        {"com", false},
        {"", false},
    };
    for (const auto& [host, within] : cases) {
        EXPECT_EQ(os::hostIsWithinDomain(host, "zelvo.com"), within) << host;
    }
    // Every host ends in the empty string, so an empty domain must be refused by a rule of its
    // own.
    EXPECT_FALSE(os::hostIsWithinDomain("zelvo.com", ""));
}

TEST_F(ZMediaVoiceWebTest, RecordMapping) {
    struct Case {
        const char* event;
        const char* kind;
        const char* av;
        ZMediaCallRecord::RecordType record;
        ZMediaCallRecord::CallType call;
    };
    // The event alone decides the record type, the kind and the AV mark together the call type. A
    // phone leg wins over the mark, so PC2PSTN with "AV" stays Phone while PC2PC with "AV" becomes
    // Video. The mark is matched by case: "av" leaves the call PCToPC. An event that is not known
    // still makes a record, of type Unknown.
    const Case cases[] = {
        {"INCOMING", "PC2PC", "", ZMediaCallRecord::Incoming, ZMediaCallRecord::PCToPC},
        {"OUTGOING", "PC2PSTN", "AV", ZMediaCallRecord::Outgoing, ZMediaCallRecord::Phone},
        {"MISSED", "PSTN2PC", "", ZMediaCallRecord::Missed, ZMediaCallRecord::Phone},
        {"MISSED", "PC2PC", "AV", ZMediaCallRecord::Missed, ZMediaCallRecord::Video},
        {"ANSWERED", "", "AV", ZMediaCallRecord::Unknown, ZMediaCallRecord::Video},
        {"", "PC2PC", "av", ZMediaCallRecord::Unknown, ZMediaCallRecord::PCToPC},
    };
    for (const Case& c : cases) {
        // Keys and values alternate, parted by "^$". An empty value has to keep its place: with no
        // event the text holds "16003^$^$16004", and if the empty part were dropped, 16004 would
        // be taken as the value of 16003 and every later pair would shift by one.
        std::string text = std::string("4^$alice^$5^$bob^$15^$1767225600^$16003^$") + c.event +
                           "^$16004^$" + c.kind + "^$16005^$" + c.av;
        const auto r = ZMediaCallRecord::make("1", ZMediaCallRecord::fieldsOf(text));
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->recordType(), c.record) << text;
        EXPECT_EQ(r->callType(), c.call) << text;
        // The text has no field for a duration, and the record then reports 0 instead of being
        // refused.
        EXPECT_EQ(r->duration(), 0);
    }
    // Without the ID, either party or a time there is no record; an odd last part is left out.
    for (const char* text : {"5^$bob^$15^$1", "4^$alice^$15^$1", "4^$alice^$5^$bob",
                             "4^$alice^$5^$bob^$15^$soon", "4^$alice^$5^$bob^$15"}) {
        EXPECT_FALSE(ZMediaCallRecord::make("1", ZMediaCallRecord::fieldsOf(text))) << text;
    }
    // The fields are complete here, so the empty record ID alone is the reason for the refusal.
    EXPECT_FALSE(ZMediaCallRecord::make("", ZMediaCallRecord::fieldsOf("4^$a^$5^$b^$15^$1")));
    // A time past the years 0000 to 9999 is refused where it comes in.
    const struct {
        const char* time;
        bool made;
    } times[] = {{"1e19", false},         {"-1e19", false},       {"1e300", false},
                 {"253402300800", false}, {"253402300799", true}, {"-62167219200", true}};
    for (const auto& t : times) {
        const auto r = ZMediaCallRecord::make(
            "1", ZMediaCallRecord::fieldsOf(std::string("4^$a^$5^$b^$15^$") + t.time));
        EXPECT_EQ(r.has_value(), t.made) << t.time;
        if (r) {
            // The description must show the time as the same whole number that came in, with no
            // exponent or fraction.
            EXPECT_NE(r->description().find(std::string(" at ") + t.time + " "), std::string::npos)
                << r->description();
        }
    }
    // The five parts make the pairs 4/a and 5/b; 16002 has no value after it and adds no field.
    const auto fields = ZMediaCallRecord::fieldsOf("4^$a^$5^$b^$16002");
    EXPECT_EQ(fields.size(), 2u);
}

TEST_F(ZMediaVoiceWebTest, AccountInformation) {
    ZMediaAccount account(nullptr);
    // Until the first account information arrives the balance reads as a placeholder, not as zero
    // or an empty string.
    EXPECT_EQ(account.balanceString(), "-.--");
    account.updateWithAccountInformation(
        "<accountinfo><account>Active</account><farline><balance><currency>$</currency>"
        "<amount>12.5</amount></balance></farline><nearline><numbers>"
        "<number> (408) 555-0100- </number><number>+14085550101</number></numbers></nearline>"
        "</accountinfo>");
    // The status is 0 for "Active" here and 1 for "Suspended" further down.
    EXPECT_EQ(account.accountStatus(), 0);
    // The amount is written with two decimals behind its currency, so 12.5 reads as 12.50.
    EXPECT_EQ(account.balanceString(), "$12.50");
    // Spaces, brackets and hyphens are trimmed from the ends of a number only. " (408) 555-0100- "
    // loses its opening bracket and its last hyphen but keeps the bracket and hyphen inside, and
    // the plus sign that starts the second number stays.
    EXPECT_EQ(account.phoneNumbers(), (std::vector<std::string>{"408) 555-0100", "+14085550101"}));
    // Text that is no XML, or a balance that is no number, leaves the values whole.
    for (const char* bad : {"<accountinfo><account>Sus",
                            "<accountinfo><farline><balance>"
                            "<currency>E</currency><amount>lots"
                            "</amount></balance></farline>"
                            "</accountinfo>"}) {
        // The second text is well-formed and has a currency that could be read. It must not be
        // stored when the amount fails, or the balance would become "E12.50", a mix of two
        // replies.
        account.updateWithAccountInformation(bad);
        EXPECT_EQ(account.balanceString(), "$12.50") << bad;
        EXPECT_EQ(account.phoneNumbers().size(), 2u) << bad;
    }
    account.updateWithAccountInformation("<accountinfo><account>Suspended</account></accountinfo>");
    EXPECT_EQ(account.accountStatus(), 1);
    // Invalidating brings back the placeholder balance and drops the numbers, so nothing of the
    // earlier replies can still be shown.
    account.invalidate();
    EXPECT_EQ(account.balanceString(), "-.--");
    EXPECT_TRUE(account.phoneNumbers().empty());
}

TEST_F(ZMediaVoiceWebTest, CookiesAndFormBodies) {
    // The credentials hold cookies with their attributes, as a server sets them. Only the value
    // before the first semicolon belongs in a request, so "zv; path=/; domain=.zelvo.com" is sent
    // as "Z=zv".
    const ZMediaVoiceCredentials credentials{"alice", "zv; path=/; domain=.zelvo.com",
                                             "tv; path=/"};
    os::URLRequest secure("https://webvoice.zelvo.com/x");
    EXPECT_TRUE(zmediavoice::setSessionCookies(secure, credentials));
    EXPECT_EQ(secure.valueForHTTPHeaderField("Cookie"), "Z=zv; T=tv");
    // On a plain http address the call fails and also removes a Cookie header that was already
    // there, so that no session cookie travels unencrypted.
    os::URLRequest plain("http://webvoice.zelvo.com/x");
    plain.setValue("Z=old", "Cookie");
    EXPECT_FALSE(zmediavoice::setSessionCookies(plain, credentials));
    EXPECT_FALSE(plain.valueForHTTPHeaderField("Cookie"));
    // A value's own "&" and "=" are escaped, or "a&b=c" would read as a second field. A space
    // becomes "+", so a real plus sign has to be sent as %2B.
    EXPECT_EQ(zmediavoice::formBody({{"crumb", "a&b=c"}, {"dest", "+1 408"}, {"em", "x@y"}}),
              "crumb=a%26b%3Dc&dest=%2B1+408&em=x%40y");
}

}  // namespace

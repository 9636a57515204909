#include "app/model/KLIdentity.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityAppleAB.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityFactory.h"
#include "app/model/KLIdentityLCS.h"
#include "app/model/KLIdentityLotus.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLIdentityZelvoAB.h"
#include "tests/support/TextPattern.h"

namespace {

using Make = std::function<std::shared_ptr<KLIdentity>()>;

std::string networkOf(const KLIdentity& identity) {
    auto* im = dynamic_cast<const KLIdentityIMProtocol*>(&identity);
    return im ? im->networkSpecifier() : "-";
}

TEST(KLIdentityTest, MakingAndParsingIdentities) {
    struct Case {
        const char* what;
        Make make;
        const char* className;  // null: no identity
        const char* identifier;
        const char* rawID;
        const char* service;
        const char* network;  // "-": not an IM-like identity
    };
    const Case cases[] = {
        {"e-mail", [] { return KLIdentityEmail::identityWithIdentifier("bob@example.org"); },
         "KLIdentityEmail", "mailto:bob@example.org", "bob@example.org", "mailto", "-"},
        {"telephone", [] { return KLIdentityTelephone::identityWithIdentifier("(555) 123-4567"); },
         "KLIdentityTelephone", "tel:+15551234567", "+15551234567", "tel", "SMS"},
        {"telephone with a letter",
         [] { return KLIdentityTelephone::identityWithIdentifier("(555) 1A3-4567"); }, nullptr},
        // Text without a digit would make every such number the one identity "tel:".
        {"telephone, empty", [] { return KLIdentityTelephone::identityWithIdentifier(""); },
         nullptr},
        {"telephone, brackets", [] { return KLIdentityTelephone::identityWithIdentifier("()"); },
         nullptr},
        {"telephone, dash", [] { return KLIdentityTelephone::identityWithIdentifier("-"); },
         nullptr},
        {"telephone, plus", [] { return KLIdentityTelephone::identityWithIdentifier("+"); },
         nullptr},
        {"telephone, dots", [] { return KLIdentityTelephone::identityWithIdentifier("..."); },
         nullptr},
        {"telephone, blanks", [] { return KLIdentityTelephone::identityWithIdentifier(" ( ) "); },
         nullptr},
        {"address book", [] { return KLIdentityAppleAB::identityWithIdentifier("42"); },
         "KLIdentityAppleAB", "-apple-ab-ref:42", "42", "-apple-ab-ref", "-"},
        {"web address book", [] { return KLIdentityZelvoAB::identityWithIdentifier("17"); },
         "KLIdentityZelvoAB", "-zelvo-ab-ref:17", "17", "-zelvo-ab-ref", "-"},
        {"messenger", [] { return KLIdentityZIM::identityWithIdentifier("bob"); }, "KLIdentityZIM",
         "zmsgr:bob ;zelvo", "bob", "zmsgr", "zelvo"},
        {"AIM", [] { return KLIdentityAIM::identityWithIdentifier("bob"); }, "KLIdentityAIM",
         "aim:bob ;aim", "bob", "aim", "aim"},
        {"MSN without domain", [] { return KLIdentityMSN::identityWithIdentifier("bob"); },
         "KLIdentityMSN", "msn:bob@msn.com ;msn", "bob@msn.com", "msn", "msn"},
        {"MSN with domain", [] { return KLIdentityMSN::identityWithIdentifier("b@live.test"); },
         "KLIdentityMSN", "msn:b@live.test ;msn", "b@live.test", "msn", "msn"},
        {"Lotus", [] { return KLIdentityLotus::identityWithIdentifier("bob"); }, "KLIdentityLotus",
         "lotus:bob@zelvo.com ;lotus", "bob@zelvo.com", "lotus", "lotus"},
        {"LCS", [] { return KLIdentityLCS::identityWithIdentifier("bob@corp.test"); },
         "KLIdentityLCS", "lcs:bob@corp.test ;lcs", "bob@corp.test", "lcs", "lcs"},
        {"base class", [] { return KLIdentity::identityWithIdentifier("x"); }, "KLIdentity",
         "none:x", "x", "none", "-"},
        {"network factory: jabber",
         [] { return KLIdentityFactory::imIdentityWithIdentifier("al@j.test", "jabber"); },
         "KLIdentityIM", "im:al@j.test ;jabber", "al@j.test", "im", "jabber"},
        {"network factory: zelvo",
         [] { return KLIdentityFactory::imIdentityWithIdentifier("bob", "zelvo"); },
         "KLIdentityZIM", "zmsgr:bob ;zelvo", "bob", "zmsgr", "zelvo"},
        {"network factory: msn",
         [] { return KLIdentityFactory::imIdentityWithIdentifier("bob", "msn"); }, "KLIdentityMSN",
         "msn:bob@msn.com ;msn", "bob@msn.com", "msn", "msn"},
        {"stored IM identifier",
         [] { return KLIdentityIM::identityWithRawIdentifier("zmsgr:bob ;zelvo"); },
         "KLIdentityZIM", "zmsgr:bob ;zelvo", "bob", "zmsgr", "zelvo"},
        {"stored IM identifier, other network",
         [] { return KLIdentityIM::identityWithRawIdentifier("im:uin ;icq"); }, "KLIdentityIM",
         "im:uin ;icq", "uin", "im", "icq"},
        {"stored IM identifier through a subclass",
         [] { return KLIdentityZIM::identityWithRawIdentifier("aim:bob ;aim"); }, "KLIdentityAIM",
         "aim:bob ;aim", "bob", "aim", "aim"},
        {"stored IM identifier without network",
         [] { return KLIdentityIM::identityWithRawIdentifier("zmsgr:bob"); }, nullptr},
        {"full e-mail identifier",
         [] { return KLIdentityEmail::identityWithRawIdentifier("mailto:bob@example.org"); },
         "KLIdentityEmail", "mailto:bob@example.org", "bob@example.org", "mailto", "-"},
        {"full identifier without prefix",
         [] { return KLIdentityEmail::identityWithRawIdentifier("bob@example.org"); }, nullptr},
        {"full telephone identifier",
         [] { return KLIdentityTelephone::identityWithRawIdentifier("tel:+15551234567"); },
         "KLIdentityTelephone", "tel:+15551234567", "+15551234567", "tel", "SMS"},
        {"full messenger identifier, own class",
         [] { return KLIdentityZIM::initWithRawIdentifier("zmsgr:bob ;zelvo"); }, "KLIdentityZIM",
         "zmsgr:bob ;zelvo", "bob", "zmsgr", "zelvo"},
        {"master identity",
         [] { return KLIdentityContact::identityWithRawIdentifier("KLContact:AB-12"); },
         "KLIdentityContact", "KLContact:AB-12", "AB-12", "KLContact", "-"},
        {"by class name",
         [] {
             return KLIdentityFactory::identityWithRawIdentifier(
                 *KLIdentityFactory::classNamed("KLIdentityMSN"), "msn:b@x.test ;msn");
         },
         "KLIdentityMSN", "msn:b@x.test ;msn", "b@x.test", "msn", "msn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto identity = c.make();
        if (!c.className) {
            EXPECT_EQ(identity, nullptr);
            continue;
        }
        ASSERT_NE(identity, nullptr);
        EXPECT_EQ(identity->className(), c.className);
        EXPECT_EQ(identity->identifier(), c.identifier);
        EXPECT_EQ(identity->rawID(), c.rawID);
        EXPECT_EQ(identity->serviceIdentifier(), c.service);
        EXPECT_EQ(networkOf(*identity), c.network);
        EXPECT_EQ(identity->label(), "home");
        EXPECT_FALSE(identity->isFavorite());

        // What a store keeps (class name and identifier) gives the identity back.
        const auto again = KLIdentityFactory::identityWithRawIdentifier(
            *KLIdentityFactory::classNamed(identity->className()), identity->identifier());
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->isEqual(*identity));
        EXPECT_EQ(again->rawID(), identity->rawID());
    }
    EXPECT_EQ(KLIdentityFactory::classNamed("KLIdentityStreet1"), nullptr);
}

TEST(KLIdentityTest, TheFactoryKnowsEveryClassByName) {
    const KLIdentityClass* const classes[] = {
        &KLIdentity::classObject(),          &KLIdentityEmail::classObject(),
        &KLIdentityTelephone::classObject(), &KLIdentityAppleAB::classObject(),
        &KLIdentityZelvoAB::classObject(),   &KLIdentityContact::classObject(),
        &KLIdentityIM::classObject(),        &KLIdentityZIM::classObject(),
        &KLIdentityAIM::classObject(),       &KLIdentityMSN::classObject(),
        &KLIdentityLotus::classObject(),     &KLIdentityLCS::classObject(),
    };
    for (const KLIdentityClass* c : classes) {
        EXPECT_EQ(KLIdentityFactory::classNamed(c->name()), c) << c->name();
        // A bare ID makes an identity of exactly that class.
        const auto identity = KLIdentityFactory::identityWithIdentifier(*c, "5551234");
        ASSERT_NE(identity, nullptr) << c->name();
        EXPECT_TRUE(identity->isMemberOfClass(*c)) << c->name();
    }
    // The stores' names for the same makers.
    EXPECT_EQ(KLIdentityClass::classNamed("KLIdentityAIM"), &KLIdentityAIM::classObject());
    EXPECT_EQ(KLIdentityAIM::classObject().identityWithRawIdentifier("zmsgr:b ;zelvo")->className(),
              "KLIdentityZIM");

    // A class the table does not hold makes nothing.
    const KLIdentityClass stranger("KLIdentityStreet", &KLIdentity::classObject(), "street",
                                   "identities");
    EXPECT_EQ(KLIdentityFactory::classNamed("KLIdentityStreet"), nullptr);
    EXPECT_EQ(KLIdentityFactory::identityWithIdentifier(stranger, "1"), nullptr);
    EXPECT_EQ(KLIdentityFactory::identityWithRawIdentifier(stranger, "street:1"), nullptr);
}

TEST(KLIdentityTest, RejectedNumbersAreLogged) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(KLIdentityTelephone::identityWithIdentifier("555-FLOWERS"), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Rejecting Number: 555-FLOWERS withTrimmedString: \"FLOWERS\""),
              std::string::npos)
        << log;
}

TEST(KLIdentityTest, TypedMessengerIDsAreNormalised) {
    const std::pair<const char*, const char*> cases[] = {
        {"John.Smith@Zelvo.co.uk", "john.smith"},
        {"Jane.Doe@ZELVO.com", "jane.doe"},
        {"li.wei@Zelvo.com.cn", "li.wei@zelvo.com.cn"},
        {"Hey!There you", "heythere you"},
        {"bob@example.org", "bob@example.org"},
        {"Zo\xC3\xAB_1+2", "zo_1+2"},
        {"!!!", nullptr},
        {"", nullptr},
        {"\xC3\x84\xC3\x96", nullptr},
    };
    for (const auto& [typed, rawID] : cases) {
        const auto identity = KLIdentityZIM::normalizedIdentityWithIdentifier(typed);
        if (!rawID) {
            EXPECT_EQ(identity, nullptr) << typed;
            continue;
        }
        ASSERT_NE(identity, nullptr) << typed;
        EXPECT_EQ(identity->rawID(), rawID) << typed;
        EXPECT_EQ(identity->identifier(), std::string("zmsgr:") + rawID + " ;zelvo");
    }
}

TEST(KLIdentityTest, EqualityIsSymmetricAndAgreesWithHashing) {
    // An IM identity whose full identifier is that of an AIM identity.
    const auto plainIM = KLIdentityIM::initWithRawIdentifier("aim:bob ;aim");
    ASSERT_NE(plainIM, nullptr);
    const auto aim = KLIdentityAIM::identityWithIdentifier("bob");
    ASSERT_EQ(plainIM->identifier(), aim->identifier());
    EXPECT_FALSE(plainIM->isEqual(*aim));
    EXPECT_FALSE(aim->isEqual(*plainIM));

    EXPECT_TRUE(KLIdentityZIM::identityWithIdentifier("Bob")->isEqual(
        *KLIdentityZIM::identityWithIdentifier("bob")));
    EXPECT_FALSE(KLIdentityFactory::imIdentityWithIdentifier("bob", "Jabber")
                     ->isEqual(*KLIdentityFactory::imIdentityWithIdentifier("bob", "jabber")));

    const std::vector<std::shared_ptr<KLIdentity>> pool = {
        KLIdentityZIM::identityWithIdentifier("bob"),
        KLIdentityZIM::identityWithIdentifier("BOB"),
        KLIdentityZIM::initWithRawIdentifier("zmsgr:Bob ;zelvo"),
        KLIdentityZIM::identityWithIdentifier("alice"),
        KLIdentityAIM::identityWithIdentifier("bob"),
        plainIM,
        KLIdentityFactory::imIdentityWithIdentifier("bob", "jabber"),
        KLIdentityFactory::imIdentityWithIdentifier("bob", "Jabber"),
        KLIdentityEmail::identityWithIdentifier("Bob@Example.org"),
        KLIdentityEmail::identityWithIdentifier("bob@example.org"),
        KLIdentity::identityWithIdentifier("bob@example.org"),
        KLIdentityTelephone::identityWithIdentifier("555 123 4567"),
        KLIdentityTelephone::identityWithIdentifier("+1 (555) 123-4567"),
        KLIdentityAppleAB::identityWithIdentifier("7"),
        KLIdentityZelvoAB::identityWithIdentifier("7"),
        std::make_shared<KLIdentityContact>(),
        // Identifiers longer than the hash folds on the stack.
        KLIdentityEmail::identityWithIdentifier(std::string(80, 'x') + "@Example.org"),
        KLIdentityEmail::identityWithIdentifier(std::string(80, 'X') + "@example.ORG"),
    };
    for (const auto& a : pool) {
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->isEqual(*a));
        for (const auto& b : pool) {
            SCOPED_TRACE(a->description() + " / " + b->description());
            EXPECT_EQ(a->isEqual(*b), b->isEqual(*a));
            if (a->isEqual(*b)) {
                EXPECT_EQ(a->hash(), b->hash());
                for (const auto& c : pool) {
                    if (b->isEqual(*c)) {
                        EXPECT_TRUE(a->isEqual(*c));
                    }
                }
            }
        }
    }
    // As keys of a hashed set: bob (three spellings), alice, AIM bob, the
    // plain IM bob, two jabber bobs, two e-mail forms, the base identity,
    // one number, two address-book references, one master identity, one
    // long address.
    const KLIdentitySet set(pool.begin(), pool.end());
    EXPECT_EQ(set.size(), 13u);
    EXPECT_EQ(set.count(KLIdentityZIM::identityWithIdentifier("bOb")), 1u);
}

TEST(KLIdentityTest, ValuesGiveBackTheirIdentitiesAndNothingElse) {
    // Another kind of object, which is no identity.
    struct Other : os::Object {};
    const auto master = std::make_shared<KLIdentityContact>();
    const std::shared_ptr<KLIdentity> identities[] = {
        KLIdentity::identityWithIdentifier("bob@example.org"),
        KLIdentityZIM::identityWithIdentifier("bob"),
        KLIdentityAIM::identityWithIdentifier("bob"),
        KLIdentityEmail::identityWithIdentifier("bob@example.org"),
        KLIdentityTelephone::identityWithIdentifier("+1 (555) 123-4567"),
        KLIdentityAppleAB::identityWithIdentifier("7"),
        master,
    };
    for (const auto& identity : identities) {
        ASSERT_NE(identity, nullptr);
        SCOPED_TRACE(identity->description());
        const os::Value value(identity);
        EXPECT_EQ(value.getObjectAs<KLIdentity>(), identity);
        EXPECT_EQ(os::objectAs<KLIdentity>(identity.get()), identity.get());
        // A class below the root is still found by its run-time type.
        EXPECT_EQ(value.getObjectAs<KLIdentityContact>() != nullptr, identity == master);
        EXPECT_EQ(value.getObjectAs<KLIdentityIM>() != nullptr,
                  identity->isKindOfClass(KLIdentityIM::classObject()));
    }
    const os::Value other(std::make_shared<Other>());
    EXPECT_NE(other.getObjectAs<os::Object>(), nullptr);
    EXPECT_EQ(other.getObjectAs<KLIdentity>(), nullptr);
    EXPECT_EQ(os::objectAs<KLIdentity>(other.getObject().get()), nullptr);
    EXPECT_EQ(os::Value("bob").getObjectAs<KLIdentity>(), nullptr);
    EXPECT_EQ(os::Value().getObjectAs<KLIdentity>(), nullptr);
    EXPECT_EQ(os::objectAs<KLIdentity>(static_cast<const os::Object*>(nullptr)), nullptr);
    // An identity is never taken for another object, nor another for it.
    EXPECT_FALSE(identities[1]->isEqual(*other.getObject()));
}

TEST(KLIdentityTest, KindsAnswerTheirDisplayIconsAndCapabilities) {
    struct Case {
        std::shared_ptr<KLIdentity> identity;
        const char* displayID;
        const char* iconName;
        const char* capability;
        const char* action;
        const char* table;
    };
    auto work = KLIdentityTelephone::identityWithIdentifier("5551234567");
    work->setLabel(kKLIdentityLabelWork);
    auto mobile = KLIdentityTelephone::identityWithIdentifier("5551234567");
    mobile->setLabel(kKLIdentityLabelMobile);
    auto pager = KLIdentityTelephone::identityWithIdentifier("5551234567");
    pager->setLabel("pager");
    const Case cases[] = {
        {KLIdentity::identityWithIdentifier("x"), "x", "", "", "Generic Capability", "identities"},
        {KLIdentityEmail::identityWithIdentifier("a@b.test"), "a@b.test", "",
         "kKLCapabilitySendEmail", "Send Mail", "identities_email"},
        {KLIdentityTelephone::identityWithIdentifier("5551234567"), "+1 (555) 123-4567",
         "network_icon_sms.png", "kKLCapabilityCallTelephone", "Call Home", "identities_phone"},
        {work, "+1 (555) 123-4567", "network_icon_sms.png", "kKLCapabilityCallTelephone",
         "Call Work", "identities_phone"},
        {mobile, "+1 (555) 123-4567", "network_icon_sms.png", "kKLCapabilityCallTelephone",
         "Call Mobile", "identities_phone"},
        {pager, "+1 (555) 123-4567", "network_icon_sms.png", "kKLCapabilityCallTelephone",
         "Call Number", "identities_phone"},
        {KLIdentityZIM::identityWithIdentifier("bob"), "bob", "network_icon_zelvo.png",
         "kKLCapabilitySendInstantMessage", "Send Message", "identities_im"},
        {KLIdentityLCS::identityWithIdentifier("b@c.test"), "b@c.test", "network_icon_zelvo.png",
         "kKLCapabilitySendInstantMessage", "Send Message", "identities_im"},
        {KLIdentityAIM::identityWithIdentifier("bob"), "bob", "network_icon_aim.png",
         "kKLCapabilitySendInstantMessage", "Send Message", "identities_im"},
        {KLIdentityMSN::identityWithIdentifier("b@c.test"), "b@c.test", "network_icon_msn.png",
         "kKLCapabilitySendInstantMessage", "Send Message", "identities_im"},
        {KLIdentityFactory::imIdentityWithIdentifier("bob", "icq"), "bob", "",
         "kKLCapabilitySendInstantMessage", "Send Message", "identities_im"},
        {KLIdentityAppleAB::identityWithIdentifier("3"), "3", "", "", "Generic Capability",
         "identities"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity->description());
        EXPECT_EQ(c.identity->displayID(), c.displayID);
        EXPECT_EQ(c.identity->iconName(), c.iconName);
        EXPECT_EQ(c.identity->defaultCapability(), c.capability);
        EXPECT_EQ(c.identity->localizedStringForCapability(c.identity->defaultCapability()),
                  c.action);
        EXPECT_EQ(c.identity->tableName(), c.table);
        EXPECT_EQ(c.identity->tableName(), c.identity->identityClass().tableName());
    }
    EXPECT_TRUE(work->isWork());
    EXPECT_FALSE(work->isHome());
    EXPECT_TRUE(mobile->isMobile());
}

TEST(KLIdentityTest, NetworkDisplayNames) {
    // Every network the messenger reaches is shown by a name of its own,
    // which the identity keeps through the identifier a store holds.
    std::set<std::string> names;
    for (const char* network :
         {kKLIdentityZIMNetworkSpecifierZelvo, kKLIdentityZIMNetworkSpecifierAIM,
          kKLIdentityZIMNetworkSpecifierMSN, kKLIdentityZIMNetworkSpecifierJabber,
          kKLIdentityZIMNetworkSpecifierICQ, kKLIdentityZIMNetworkSpecifierLotus,
          kKLIdentityZIMNetworkSpecifierLCS}) {
        const auto made = KLIdentityFactory::imIdentityWithIdentifier("x@y.test", network);
        const std::string name = made->networkDisplayName();
        EXPECT_FALSE(name.empty()) << network;
        EXPECT_TRUE(names.insert(name).second) << network << " shares the name " << name;
        const auto kept =
            KLIdentityFactory::identityWithRawIdentifier(made->identityClass(), made->identifier());
        const auto* im = dynamic_cast<const KLIdentityIM*>(kept.get());
        ASSERT_NE(im, nullptr) << network;
        EXPECT_EQ(im->networkDisplayName(), name) << network;
    }
    // A network it does not know is shown by none.
    EXPECT_EQ(KLIdentityFactory::imIdentityWithIdentifier("x@y.test", "irc")->networkDisplayName(),
              "");
}

TEST(KLIdentityTest, ClassesAndKinds) {
    const auto zim = KLIdentityZIM::identityWithIdentifier("bob");
    EXPECT_TRUE(zim->isKindOfClass(KLIdentityIM::classObject()));
    EXPECT_TRUE(zim->isKindOfClass(KLIdentity::classObject()));
    EXPECT_FALSE(zim->isMemberOfClass(KLIdentityIM::classObject()));
    EXPECT_FALSE(zim->isKindOfClass(KLIdentityTelephone::classObject()));
    EXPECT_NE(dynamic_cast<const KLIdentityIMProtocol*>(
                  KLIdentityTelephone::identityWithIdentifier("5551234").get()),
              nullptr);
    EXPECT_EQ(dynamic_cast<const KLIdentityIMProtocol*>(
                  KLIdentityEmail::identityWithIdentifier("a@b.test").get()),
              nullptr);
}

TEST(KLIdentityTest, FieldsOfParticularKinds) {
    auto person = KLIdentityAppleAB::identityWithIdentifier("42");
    EXPECT_EQ(person->recordID(), 42);
    person->setRecordID(-7);
    EXPECT_EQ(person->rawID(), "-7");
    EXPECT_EQ(person->identifier(), "-apple-ab-ref:42");  // the identifier stays as made
    EXPECT_EQ(KLIdentityZelvoAB::identityWithIdentifier("17x")->recordID(), 17);

    const KLIdentityContact first;
    const KLIdentityContact second;
    EXPECT_EQ(first.identifier().size(), std::string("KLContact:").size() + 36);
    EXPECT_EQ(first.identifier().rfind("KLContact:", 0), 0u);
    EXPECT_FALSE(first.isEqual(second));

    auto buddy = KLIdentityZIM::identityWithIdentifier("bob");
    EXPECT_EQ(buddy->availability(), 0);
    buddy->setFirstName("Bob");
    buddy->setLastName("Smith");
    buddy->setAvailability(3);
    EXPECT_TRUE(testsupport::matchesPattern(
        buddy->description(), R"(<KLIdentityZIM:0x[0-9a-f]+ zmsgr:bob ;zelvo "Bob Smith" \[3\]>)"))
        << buddy->description();
    EXPECT_TRUE(testsupport::matchesPattern(
        KLIdentityEmail::identityWithIdentifier("a@b.test")->description(),
        R"(<KLIdentityEmail:0x[0-9a-f]+ mailto:a@b.test>)"));

    EXPECT_EQ(KLIdentityZIM::identityWithIdentifier("Bob")->compare(
                  *KLIdentityZIM::identityWithIdentifier("alice")),
              std::weak_ordering::less);  // case-sensitive: "B" before "a"
}

}  // namespace

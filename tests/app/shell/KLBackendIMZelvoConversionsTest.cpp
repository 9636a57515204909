#include "app/shell/KLBackendIMZelvo+Conversions.h"

#include <gtest/gtest.h>

#include "app/model/KLAvailability.h"
#include "app/model/KLIdentityAIM.h"
#include "app/model/KLIdentityLCS.h"
#include "app/model/KLIdentityLotus.h"
#include "app/model/KLIdentityMSN.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/shell/KLBackendIMZelvo+Transfers.h"
#include "app/webservices/ZMIdentity.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMPresence.h"

namespace {

using Conv = KLBackendIMZelvoConversions;
using Transfers = KLBackendIMZelvoTransfers;

TEST(KLBackendIMZelvoConversionsTest, IdentitiesByNetwork) {
    struct Case {
        int32_t cloud;
        const char* className;
    };
    const Case cases[] = {{3, "KLIdentityAIM"}, {2, "KLIdentityMSN"}, {999, "KLIdentityTelephone"},
                          {0, "KLIdentityZIM"}, {9, "KLIdentityZIM"}, {5, "KLIdentityZIM"}};
    for (const auto& c : cases) {
        auto identity =
            Conv::klIdentityForZMIdentity(ZMIdentity::identityWithUid("4085551212", c.cloud));
        ASSERT_TRUE(identity) << c.cloud;
        EXPECT_EQ(identity->className(), c.className) << c.cloud;
        EXPECT_EQ(identity->label(), kKLIdentityLabelHome);
    }
    auto labelled = Conv::klIdentityForZMIdentity(ZMIdentity::identityWithUid("bob"), "work");
    EXPECT_EQ(labelled->label(), "work");
    EXPECT_EQ(Conv::klIdentityForZMIdentity(nullptr), nullptr);

    const std::pair<std::shared_ptr<KLIdentity>, int32_t> back[] = {
        {KLIdentityMSN::identityWithIdentifier("bob@hotmail.com"), 2},
        {KLIdentityAIM::identityWithIdentifier("bob"), 3},
        {KLIdentityLotus::identityWithIdentifier("bob@ibm.com"), 9},
        {KLIdentityLCS::identityWithIdentifier("bob@corp.com"), 1},
        {KLIdentityZIM::identityWithIdentifier("bob"), 0},
        {KLIdentityTelephone::identityWithIdentifier("4085551212"), 0}};
    for (const auto& [identity, cloud] : back) {
        ASSERT_TRUE(identity);
        auto web = Conv::zmIdentityForKLIdentity(identity);
        ASSERT_TRUE(web) << identity->description();
        EXPECT_EQ(web->cloud(), cloud) << identity->description();
        EXPECT_EQ(web->uid(), ZMIdentity(identity->rawID(), cloud).uid());
    }
    EXPECT_EQ(Conv::zmIdentityForKLIdentity(nullptr), nullptr);
}

TEST(KLBackendIMZelvoConversionsTest, MessagesBothWays) {
    auto smsMe = KLIdentityTelephone::identityWithIdentifier("4155550000");
    const os::Date date = os::Date::fromReferenceDate(1000);
    // A text message from a phone comes from the number labelled "mobile" to
    // the text-message connector's own number.
    ZMMessage fromPhone("hi", ZMIdentity::identityWithUid("4085551212", 999),
                        ZMIdentity::identityWithUid("alice"), date, "h1", 1, false);
    auto sms = Conv::klMessageForZMMessage(fromPhone, smsMe);
    EXPECT_EQ(sms->sender()->className(), "KLIdentityTelephone");
    EXPECT_EQ(sms->sender()->label(), kKLIdentityLabelMobile);
    EXPECT_EQ(sms->recipient(), smsMe);
    EXPECT_EQ(sms->text(), "hi");
    EXPECT_EQ(sms->date(), date);
    EXPECT_EQ(sms->externalHash(), "h1");
    EXPECT_EQ(sms->type(), 1);

    ZMMessage im("yo", ZMIdentity::identityWithUid("bob", 2), ZMIdentity::identityWithUid("alice"),
                 std::nullopt, "", 7, true);
    auto message = Conv::klMessageForZMMessage(im, smsMe);
    EXPECT_EQ(message->sender()->className(), "KLIdentityMSN");
    EXPECT_EQ(message->recipient()->className(), "KLIdentityZIM");
    EXPECT_EQ(message->type(), 0) << "other web types leave the message's own";
    EXPECT_TRUE(message->isLocal());

    // To a telephone: the number without its "+" (as the web identity
    // normalises it), cloud 999, no source.
    KLInstantMessage toPhone("text", KLIdentityZIM::identityWithIdentifier("alice"),
                             KLIdentityTelephone::identityWithIdentifier("+14085551212"), true);
    toPhone.setType(5);
    auto web = Conv::zmMessageForKLMessage(toPhone);
    EXPECT_EQ(web->source(), nullptr);
    EXPECT_EQ(web->target()->cloud(), 999);
    EXPECT_EQ(web->target()->uid(), ZMIdentity("14085551212", kZMCloudTelephone).uid());
    EXPECT_EQ(web->type(), 0);
    EXPECT_EQ(web->content(), "text");

    KLInstantMessage toBuddy("<ding>", KLIdentityZIM::identityWithIdentifier("alice"),
                             KLIdentityAIM::identityWithIdentifier("bob"), true);
    toBuddy.setType(2);
    toBuddy.setExternalHash("x");
    web = Conv::zmMessageForKLMessage(toBuddy);
    EXPECT_EQ(web->source()->uid(), "alice");
    EXPECT_EQ(web->target()->cloud(), 3);
    EXPECT_EQ(web->type(), 2);
    EXPECT_EQ(web->externalHash(), "x");
    EXPECT_EQ(web->date(), toBuddy.date());
}

TEST(KLBackendIMZelvoConversionsTest, PresenceAndAvailability) {
    const std::pair<int32_t, int32_t> in[] = {
        {0, kKLAvailabilityAvailable},  {99, kKLAvailabilityAvailable},
        {1, kKLAvailabilityBusy},       {9, kKLAvailabilityBusy},
        {12, kKLAvailabilityInvisible}, {999, kKLAvailabilityIdle},
        {-1, kKLAvailabilityOffline},   {14, kKLAvailabilityUnknown},
        {10, kKLAvailabilityUnknown}};
    for (const auto& [state, availability] : in) {
        EXPECT_EQ(Conv::klAvailabilityForZMPresence(ZMPresence::presenceWithState(state)),
                  availability)
            << state;
    }
    EXPECT_EQ(Conv::klAvailabilityForZMPresence(nullptr), kKLAvailabilityUnknown);

    const std::pair<int64_t, int32_t> out[] = {{1, 0},  {2, 999}, {3, 2},  {4, 0},
                                               {0, -1}, {5, -1},  {6, -1}, {7, -1}};
    for (const auto& [availability, state] : out) {
        auto presence = Conv::presenceForAvailability(availability, "at lunch");
        EXPECT_EQ(presence->state(), state) << availability;
        EXPECT_EQ(presence->message(), "at lunch");
    }
}

os::Array files(std::vector<std::pair<os::Value, os::Value>> entries) {
    os::Array array;
    for (auto& [name, size] : entries) {
        os::Dictionary file;
        file.set("fileName", name);
        file.set("fileSize", size);
        array.emplace_back(std::move(file));
    }
    return array;
}

TEST(KLBackendIMZelvoConversionsTest, OffersThatPass) {
    struct Case {
        os::Array files;
        bool accepted;
        bool photo;
    };
    const Case cases[] = {
        {files({{"report.pdf", 52428800}}), true, false},
        {files({{"report.pdf", 52428801}}), false, false},
        {files({{"Holiday.JPG", 1000}}), true, true},
        {files({{"clip.3gp", 1}}), true, false},
        {files({{"notes.TXT", 0}}), true, false},
        {files({{"tool.exe", 10}}), false, false},
        {files({{"noextension", 10}}), false, false},
        {files({{"a.pdf", 1}, {"b.pdf", 1}}), false, false},
        {files({}), false, false},
        {files({{"report.pdf", -1}}), false, false},
        {files({{"report.pdf", "12"}}), false, false},
        {files({{"../../.bashrc.txt", 10}}), false, false},
        {files({{"dir/x.png", 10}}), false, false},
        {files({{"..", 10}}), false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto offer = Transfers::acceptableOffer(cases[i].files);
        EXPECT_EQ(offer.has_value(), cases[i].accepted) << i;
        if (offer) {
            EXPECT_EQ(offer->isPhoto, cases[i].photo) << i;
        }
    }
}

TEST(KLBackendIMZelvoConversionsTest, RelaysAndReceivedPhotos) {
    const std::string server = "msg.zelvo.test";
    EXPECT_TRUE(Transfers::isAcceptableRelayServer("msg.zelvo.test", server, "relay.x", ""));
    EXPECT_TRUE(Transfers::isAcceptableRelayServer("relay.zelvo.test", server, "", ""));
    EXPECT_TRUE(Transfers::isAcceptableRelayServer("relay.x", server, "relay.x", ""));
    EXPECT_TRUE(Transfers::isAcceptableRelayServer("10.0.0.1", server, "relay.x", "10.0.0.1"));
    EXPECT_FALSE(Transfers::isAcceptableRelayServer("evil.example", server, "relay.x", "1.2.3.4"));
    EXPECT_FALSE(Transfers::isAcceptableRelayServer("", server, "", ""));

    auto photo = [](int w, int h) {
        std::vector<uint8_t> pixels(size_t(w) * h * 4, 200);
        return gfx::Image::imageWithPixels(w, h, gfx::PixelFormat::RGBA8, pixels.data(),
                                           size_t(w) * 4);
    };
    auto big = Transfers::imageForReceivedPhoto(photo(1100, 1000));
    EXPECT_EQ(big->size().width, 1024);
    EXPECT_LE(big->size().height, 1024);
    auto square = photo(1024, 1024);
    EXPECT_EQ(Transfers::imageForReceivedPhoto(square), square);
    EXPECT_EQ(Transfers::imageForReceivedPhoto(nullptr), nullptr);
}

}  // namespace

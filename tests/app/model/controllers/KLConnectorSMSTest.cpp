#include "app/model/controllers/KLConnectorSMS.h"

#include <gtest/gtest.h>

#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "tests/app/model/controllers/ControllersFixture.h"

namespace {

class Backend : public KLMessengerBackend {
  public:
    bool isConnected() const override { return true; }
    void sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) override {
        sent.push_back(message);
    }
    void sendResponse(bool, const std::shared_ptr<KLInstantMessageDocument>&) override {}
    void setPresence(int64_t, const std::string&) override {}
    void signIn() override {}
    std::vector<std::shared_ptr<KLInstantMessage>> sent;
};

class KLConnectorSMSTest : public controllerstest::ControllersFixture {
  protected:
    void TearDown() override {
        KLChatController::dispose();
        KLConnectorSMS::dispose();
        ControllersFixture::TearDown();
    }
};

TEST_F(KLConnectorSMSTest, ItsOwnIdentityAndItsAnswers) {
    auto sms = KLConnectorSMS::sharedConnector();
    auto me = sms->me();
    ASSERT_TRUE(me);
    EXPECT_EQ(sms->me(), me);  // the same object every time
    EXPECT_EQ(me->rawID(), "0");
    EXPECT_EQ(me->label(), "mobile");
    EXPECT_EQ(sms->title(), "SMS");
    EXPECT_EQ(sms->identityClass(), &KLIdentityTelephone::classObject());
    EXPECT_TRUE(sms->hasCapability(kKLCapabilitySendInstantMessage));
    EXPECT_EQ(sms->importOptions(), 0u);

    auto number = KLIdentityTelephone::initWithIdentifier("+14155550100");
    EXPECT_EQ(sms->contactInformationValueForKey(kKLContactInfoDisplayName, number).toString(),
              "+14155550100");
    EXPECT_TRUE(sms->contactInformationValueForKey(kKLContactInfoFirstName, number).isNull());
    EXPECT_TRUE(sms->contactInformationValueForKey(kKLContactInfoDisplayName,
                                                   KLIdentityZIM::initWithIdentifier("ann"))
                    .isNull());
    EXPECT_FALSE(sms->contactInformationForIdentity(number));
    EXPECT_TRUE(sms->allUniqueIdentities().empty());
    EXPECT_EQ(sms->numberOfUniqueIdentities() + sms->numberOfGroups(), 0u);
}

TEST_F(KLConnectorSMSTest, SendsThroughTheBackendAndOpensTheNumbersChat) {
    auto sms = KLConnectorSMS::sharedConnector();
    auto backend = std::make_shared<Backend>();
    sms->setBackend(backend);
    auto number = KLIdentityTelephone::initWithIdentifier("+14155550100");
    auto message = std::make_shared<KLInstantMessage>("hi", sms->me(), number, true);
    sms->sendInstantMessage(message);
    EXPECT_EQ(backend->sent, std::vector<std::shared_ptr<KLInstantMessage>>{message});

    sms->performCapability(kKLCapabilitySendEmail, number);
    EXPECT_TRUE(KLChatController::sharedController()->emptyChats().empty());
    sms->performCapability(kKLCapabilitySendInstantMessage, number);
    const auto& made = KLChatController::sharedController()->emptyChats();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->remoteIdentity()->rawID(), "+14155550100");
}

TEST_F(KLConnectorSMSTest, ImportFromItAddsNoContacts) {
    auto sms = KLConnectorSMS::sharedConnector();
    sources = {sms};
    controller()->shouldStartInitialImport();
    finishImports();
    EXPECT_EQ(sms->asynchronousDataDelegate(), controller().get());
    controller()->dataSourceInformOfIdentities(*sms, {});
    finishImports();
    EXPECT_TRUE(controller()->contactIdentities().empty());
}

}  // namespace

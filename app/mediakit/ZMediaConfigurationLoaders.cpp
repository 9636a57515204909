/*
 * Reads and changes voicemail and call forwarding settings on a web service and announces the
 * outcome through notifications. A read is one request; a change first fetches a crumb and then
 * posts its fields together with that crumb. The base class runs this exchange one at a time, so
 * starting another drops the one in progress, and it hands a good reply to the subclass's didLoad.
 * The subclasses supply the URLs, the fields, the error texts and the reading of the reply.
 * Replies to reads and changes are parsed alike, so both refresh the stored settings.
 */
#include "app/mediakit/ZMediaConfigurationLoaders.h"

#include <map>

#include "app/model/KLTelephoneHelpers.h"
#include "loomkit/xml/LKXMLElement.h"
#include "platform/os/Bundle.h"
#include "platform/os/Log.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Strings.h"
#include "platform/os/URLConnection.h"
#include "platform/os/URLRequest.h"

namespace {

void note(const std::string& text) {
    os::log("ZMediaKit: " + text);
}
// These two stand in for a missing crumb or number and also go out in the change notifications, so
// an observer has to expect them in place of a real value.
constexpr const char* kNoCrumb = "<no crumb>";
constexpr const char* kNoNumber = "<no number>";

// The description of a result, through the string table: keyed by the
// text itself, or by a key with the text as its default.
struct ResultText {
    // The code within kZMediaVoiceErrorDomain, not the negative result the server sent.
    int64_t code;
    const char* key;  // null: the text is the key
    const char* text;
};

os::Error errorOf(const ResultText& r) {
    const std::string description =
        r.key ? os::Bundle::main().localizedString(r.key, r.text) : os::localized(r.text);
    return os::Error::make(kZMediaVoiceErrorDomain, r.code, description);
}

}  // namespace

// The counterpart of postError: unwraps the error stored under "error". Gives nothing when the
// entry is missing or holds another kind of object.
std::optional<os::Error> errorOfNotification(const os::Dictionary& userInfo) {
    const os::Value* value = userInfo.get("error");
    const auto object = value ? value->getObjectAs<ZMediaErrorObject>() : nullptr;
    if (!object) {
        return std::nullopt;
    }
    return object->error();
}

// ---- the exchange both loaders run ----

class ZMediaConfigurationLoader::Delegate : public os::URLConnectionDelegate {
  public:
    // Collects one reply for the loader. The owner is a plain pointer, so the loader must call
    // forget() before it goes away or drops a running connection; after that, late callbacks do
    // nothing.
    explicit Delegate(ZMediaConfigurationLoader* owner) : owner_(owner) {}
    void forget() { owner_ = nullptr; }
    void didReceiveResponse(os::URLConnection&, const os::HTTPURLResponse& r) override {
        status_ = r.statusCode();
    }
    // The body may arrive in several pieces, so they are appended until loading finishes.
    void didReceiveData(os::URLConnection&, const std::string& data) override { body_ += data; }
    void didFinishLoading(os::URLConnection&) override {
        if (owner_) {
            owner_->finished(body_, status_);
        }
    }
    void didFailWithError(os::URLConnection&, const os::Error& error) override {
        if (owner_) {
            owner_->failed(error);
        }
    }

  private:
    ZMediaConfigurationLoader* owner_;
    std::string body_;
    int status_ = 0;
};

ZMediaConfigurationLoader::ZMediaConfigurationLoader(ZMediaVoiceCredentialSource credentials,
                                                     const char* what,
                                                     const char* errorNotification)
    : credentials_(std::move(credentials)), what_(what), errorNotification_(errorNotification) {}

// Cuts the delegate's pointer to this loader, which would otherwise dangle if the connection
// reported later.
ZMediaConfigurationLoader::~ZMediaConfigurationLoader() {
    cancel();
}

bool ZMediaConfigurationLoader::isLoading() const {
    return step_ != Step::Idle;
}

// Asked anew for each request, so the two requests of a change each get the values current at that
// moment. Without a source the credentials are empty.
ZMediaVoiceCredentials ZMediaConfigurationLoader::credentials() const {
    return credentials_ ? credentials_() : ZMediaVoiceCredentials{};
}

// Forgets the owner before cancelling, so nothing the connection still reports can reach the
// loader. Harmless when idle, and it posts no notification: a dropped exchange ends silently.
void ZMediaConfigurationLoader::cancel() {
    if (delegate_) {
        delegate_->forget();
    }
    if (connection_) {
        connection_->cancel();
    }
    connection_.reset();
    delegate_.reset();
    changeURL_.clear();
    changeFields_.clear();
    step_ = Step::Idle;
}

// Each request gets a fresh delegate, so the body of a crumb reply cannot run into that of the
// change. The step is set before the connection is made because finished() relies on it.
void ZMediaConfigurationLoader::send(const os::URLRequest& request, Step step) {
    delegate_ = std::make_shared<Delegate>(this);
    step_ = step;
    connection_ = os::URLConnection::connectionWithRequest(request, delegate_);
}

void ZMediaConfigurationLoader::startRead(const std::string& url) {
    cancel();
    send(zmediavoice::serviceRequest(url, credentials(), zmediavoice::serviceDomain()), Step::Read);
}

void ZMediaConfigurationLoader::startChange(
    const std::string& crumbURL, const std::string& changeURL,
    std::vector<std::pair<std::string, std::string>> fields) {
    // Must come before the two assignments, since cancel() clears the stored URL and fields.
    cancel();
    changeURL_ = changeURL;
    changeFields_ = std::move(fields);
    send(zmediavoice::serviceRequest(crumbURL, credentials(), zmediavoice::serviceDomain()),
         Step::Crumb);
}

void ZMediaConfigurationLoader::postError(const os::Error& error) const {
    os::Dictionary info;
    info["error"] = os::Value(std::make_shared<ZMediaErrorObject>(error));
    os::NotificationCenter::defaultCenter().post(errorNotification_, nullptr, std::move(info));
}

void ZMediaConfigurationLoader::failed(const os::Error& error) {
    // Makes the loader idle before observers hear of the failure, so one of them may start a new
    // exchange at once. If the crumb request failed, the waiting change is dropped with it.
    cancel();
    if (error.domain() == os::kURLErrorDomain && error.code() == os::kURLErrorRedirectRefused) {
        // Off the service's domain: the exchange ends, and nobody is told.
        note(std::string(what_) + ": a redirect was refused");
        return;
    }
    note(std::string(what_) + ": connection failed with error " + std::to_string(error.code()));
    os::Dictionary info;
    info[os::Error::kLocalizedDescriptionKey] = error.localizedDescription();
    info[os::Error::kUnderlyingErrorKey] = os::Value(std::make_shared<ZMediaErrorObject>(error));
    // Code 0 marks a transport failure; the original error travels underneath for callers that
    // need its domain and code.
    postError(os::Error(kZMediaVoiceErrorDomain, 0, std::move(info)));
}

void ZMediaConfigurationLoader::finished(const std::string& body, int status) {
    // The state of the exchange is moved into locals and the loader made idle first, because
    // everything below may start another exchange: observers of a notification, didLoad, or the
    // change request itself.
    const Step step = step_;
    std::string changeURL = std::move(changeURL_);
    auto fields = std::move(changeFields_);
    connection_.reset();
    delegate_.reset();
    step_ = Step::Idle;
    // Another status is only logged; whether the exchange succeeded is decided by the body below.
    if (status != 200) {
        note(std::string(what_) + ": HTTP response code " + std::to_string(status));
    }
    note(std::string(what_) + " information response of " + std::to_string(body.size()) + " bytes");
    std::string reason;
    // A body that is not valid UTF-8 never reaches the parser and leaves the reason empty, which
    // is how the conversion message below gets chosen.
    const auto envelope =
        os::isValidUTF8(body) ? zmediavoice::parseEnvelope(body, &reason) : std::nullopt;
    if (!envelope) {
        if (reason.empty()) {
            reason = "failed to convert content data to a string";
        }
        note(std::string(what_) + ": " + reason);
        os::Error error = serviceError(0);
        error.userInfo()[os::Error::kLocalizedFailureReasonKey] = reason;
        postError(error);
        return;
    }
    // Only negative results are errors. This also covers the crumb reply, so a refusal there ends
    // the change before anything is posted.
    if (envelope->result < 0) {
        note(std::string(what_) + ": response result error: " + std::to_string(envelope->result));
        postError(serviceError(envelope->result));
        return;
    }
    if (step == Step::Crumb) {
        const std::string crumb = zmediavoice::childText(*envelope->root, "crumb", kNoCrumb);
        if (crumb == kNoCrumb) {
            note(std::string(what_) + ": no crumb given");
            postError(serviceError(0));
            return;
        }
        // The crumb goes in front of the caller's fields: "em" and "pl" become "crumb", "em",
        // "pl", while switching forwarding off sends the crumb alone.
        fields.insert(fields.begin(), {"crumb", crumb});
        os::URLRequest change =
            zmediavoice::serviceRequest(changeURL, credentials(), zmediavoice::serviceDomain());
        change.setHTTPMethod("POST");
        change.setValue("application/x-www-form-urlencoded", "Content-Type");
        change.setHTTPBody(zmediavoice::formBody(fields));
        send(change, Step::Change);
        return;
    }
    // The flag is true for a read and false for the reply to a change.
    didLoad(*envelope, step == Step::Read);
}

// ---- voicemail ----

ZMediaVoicemailConfigurationLoader::ZMediaVoicemailConfigurationLoader(
    ZMediaVoiceCredentialSource credentials)
    : ZMediaConfigurationLoader(std::move(credentials), "Voicemail",
                                kZMVoicemailConfigErrorNotification) {}

// Maps a server result to a local error: -2 gives code 1002, while -5, -6 and any result not
// listed, such as 0, give 1000.
os::Error ZMediaVoicemailConfigurationLoader::errorForResult(int result) {
    static const std::map<int, ResultText> table = {
        {-1, {1001, nullptr, "Invalid Language"}}, {-2, {1002, nullptr, "Invalid E-mail"}},
        {-3, {1003, nullptr, "Invalid Crumb"}},    {-4, {1004, nullptr, "Invalid Cookie"}},
        {-5, {1000, nullptr, "Unknown error"}},    {-6, {1000, nullptr, "Unknown error"}},
    };
    const auto it = table.find(result);
    return errorOf(it != table.end() ? it->second : ResultText{1000, nullptr, "Unknown error"});
}

void ZMediaVoicemailConfigurationLoader::refreshSettingsFromServer() {
    startRead(zmediavoice::voicemailURL());
}

// False means the address was rejected here, with no request sent and any running exchange left
// alone. True only means the exchange has started; its outcome arrives as a notification.
bool ZMediaVoicemailConfigurationLoader::setSelectedEmailAddress(const std::string& email,
                                                                 const std::string& language,
                                                                 os::Error* error) {
    if (email.empty() || email.find('@') == std::string::npos) {
        if (error) {
            *error = zmediavoice::makeError(
                1005, "Invalid Email",
                "A valid email address was not provided, it was either too short or improperly "
                "formatted");
        }
        return false;
    }
    const std::string code = language.empty() ? zmediavoice::currentLanguageCode() : language;
    startChange(zmediavoice::voicemailURL(), zmediavoice::voicemailURL(),
                {{"em", email}, {"pl", code}});
    return true;
}

// Sends a local rejection through the same notification as a server error, so observers need only
// one path.
void ZMediaVoicemailConfigurationLoader::setSelectedEmailAddress(const std::string& email,
                                                                 const std::string& language) {
    os::Error error;
    if (!setSelectedEmailAddress(email, language, &error)) {
        postError(error);
    }
}

// Gives an empty list when "vmdest" is missing. Other child elements are skipped, and only the
// exact text "true" counts as selected.
std::vector<ZMediaVoicemailConfigurationLoader::Address>
ZMediaVoicemailConfigurationLoader::addressesOfReply(const zmediavoice::Envelope& envelope) {
    std::vector<Address> emails;
    if (const auto dest = envelope.root->firstChildNamed("vmdest")) {
        for (const auto& e : dest->childElements()) {
            if (e->name() == "email") {
                emails.push_back(
                    Address{e->stringValue(), e->attributeNamed("selected") == "true"});
            }
        }
    }
    return emails;
}

void ZMediaVoicemailConfigurationLoader::didLoad(const zmediavoice::Envelope& envelope,
                                                 bool fetch) {
    std::vector<Address> emails = addressesOfReply(envelope);
    os::Array list;
    for (const auto& a : emails) {
        list.push_back(os::Value(os::Dictionary{{"email", a.email}, {"selected", a.selected}}));
    }
    // Stored before the notification is posted, so an observer that asks the loader sees the new
    // addresses.
    emails_ = emails;
    os::Dictionary info;
    info["crumb"] = zmediavoice::childText(*envelope.root, "crumb", kNoCrumb);
    info["emailAddresses"] = os::Value(std::move(list));
    os::NotificationCenter::defaultCenter().post(kZMVoicemailConfigChangedNotification, nullptr,
                                                 std::move(info));
    bool anySelected = false;
    for (const auto& a : emails) {
        anySelected = anySelected || a.selected;
    }
    // An automatic choice follows only a read. If the reply to a change could trigger one too, a
    // server that kept reporting nothing selected would be sent changes without end.
    if (!fetch || anySelected || emails.empty()) {
        return;
    }
    // Nothing chosen yet: the user's own mailbox, else the first address.
    const std::string mine = credentials().userName + "@";
    std::string choice = emails.front().email;
    for (const auto& a : emails) {
        // A prefix test that includes the "@": user "ann" matches "ann@host" but not "anna@host".
        // Without a user name the first address stands.
        if (!credentials().userName.empty() && a.email.rfind(mine, 0) == 0) {
            choice = a.email;
        }
    }
    // The empty language selects the current one. The reply to this change brings a second
    // notification, now with the server's new selection.
    setSelectedEmailAddress(choice, "");
}

// ---- call forwarding ----

ZMediaCallForwardingConfigurationLoader::ZMediaCallForwardingConfigurationLoader(
    ZMediaVoiceCredentialSource credentials)
    : ZMediaConfigurationLoader(std::move(credentials), "Call forwarding",
                                kZMCallForwardingErrorNotification) {}

// Results -1 to -6 map to 2001 to 2006 and any other to 2000. The first two share their text with
// the fallback, so only the code tells them apart: -2 gives 2002, -9 gives 2000.
os::Error ZMediaCallForwardingConfigurationLoader::errorForResult(int result) {
    static constexpr const char* kTryLater =
        "Cannot setup call forwarding at this time. Please, try again later.";
    static const std::map<int, ResultText> table = {
        {-1, {2001, nullptr, kTryLater}},
        {-2, {2002, nullptr, kTryLater}},
        {-3,
         {2003, "Account Flagged STRING ID",
          "Call forwarding requires a funded 'Farline' account."}},
        {-4,
         {2004, "Call forwarding No Balance Error STRING ID",
          "Cannot setup call forwarding at this time. Please check if you have sufficient "
          "balance in your Zelvo! Farline account."}},
        {-5,
         {2005, "Invalid call forwarding number STRING ID",
          "Invalid number. Phone numbers should begin with '+' then followed by country code "
          "and then the number. Examples - 14085551212 or +91 98450 12345."}},
        {-6,
         {2006, "Cannot use DID number STRING ID",
          "You cannot forward calls to your Zelvo! Messenger Nearline number."}},
    };
    const auto it = table.find(result);
    return errorOf(it != table.end() ? it->second : ResultText{2000, nullptr, kTryLater});
}

void ZMediaCallForwardingConfigurationLoader::refreshSettingsFromServer() {
    startRead(zmediavoice::callForwardingBaseURL() + "/api.php");
}

// The crumb comes from its own page, and the "_method" in the second URL says whether forwarding
// is set or switched off. As with the voicemail address, true means started, not saved.
bool ZMediaCallForwardingConfigurationLoader::saveCallForwardingFlag(bool on,
                                                                     const std::string& number,
                                                                     os::Error* error) {
    const std::string base = zmediavoice::callForwardingBaseURL();
    // Switching off ignores the number, so an empty or malformed one does not stop it.
    if (!on) {
        startChange(base + "/justcrumb.php", base + "/api.php?_method=off", {});
        return true;
    }
    std::string normalized;
    std::string pretty;
    if (!KLTelephoneHelpers::normalizePhoneNumber(number, &normalized, &pretty)) {
        if (error) {
            *error = zmediavoice::makeError(2005, "Invalid Number",
                                            "A valid phone number was not provided, it was "
                                            "either too short or contained invalid characters");
        }
        return false;
    }
    // The server gets the normalized number, not the text as typed.
    startChange(base + "/justcrumb.php", base + "/api.php?_method=set", {{"dest", normalized}});
    return true;
}

// A number rejected locally is posted as an error notification instead of being returned.
void ZMediaCallForwardingConfigurationLoader::saveCallForwardingFlag(bool on,
                                                                     const std::string& number) {
    os::Error error;
    if (!saveCallForwardingFlag(on, number, &error)) {
        postError(error);
    }
}

// Forwarding counts as on only when "status" is exactly "1". A reply without "cfwd" reads as off
// with no number, and an empty destination is turned into the same placeholder as a missing one.
ZMediaCallForwardingConfigurationLoader::Forwarding
ZMediaCallForwardingConfigurationLoader::forwardingOfReply(const zmediavoice::Envelope& envelope) {
    const auto cfwd = envelope.root->firstChildNamed("cfwd");
    Forwarding out;
    out.on = cfwd && cfwd->attributeNamed("status") == "1";
    out.number = cfwd ? zmediavoice::childText(*cfwd, "destination", kNoNumber) : kNoNumber;
    if (out.number.empty()) {
        out.number = kNoNumber;
    }
    return out;
}

// Reads and changes are handled alike, so the flag is unused. The members are updated before
// posting, so observers find the loader and the notification in agreement.
void ZMediaCallForwardingConfigurationLoader::didLoad(const zmediavoice::Envelope& envelope, bool) {
    const Forwarding forwarding = forwardingOfReply(envelope);
    forwardIncomingCalls_ = forwarding.on;
    callForwardingNumber_ = forwarding.number;
    os::Dictionary info;
    info["forwardIncomingCalls"] = forwarding.on;
    info["callForwardingNumber"] = forwarding.number;
    info["crumb"] = zmediavoice::childText(*envelope.root, "crumb", kNoCrumb);
    os::NotificationCenter::defaultCenter().post(kZMCallForwardingChangedNotification, nullptr,
                                                 std::move(info));
}

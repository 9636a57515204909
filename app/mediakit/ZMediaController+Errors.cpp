// What the SDK's reports mean to the user: the errors of a call's release
// reasons and of its information codes, and the text logged for each
// information code.

#include <algorithm>
#include <initializer_list>

#include "app/mediakit/ZMediaController.h"
#include "platform/os/Bundle.h"

namespace {

// Turns the SDK's numeric codes into errors and log text by looking them up in constant tables,
// without touching the controller's state. Release reasons and information codes each have an
// error table, and a code with no row there yields nullopt, which callers take as nothing to
// report. The separate text table covers far more information codes and has a fallback, so that
// lookup always returns a string. The error texts are localised when an error is built, not in the
// tables.
struct ReleaseReasonEntry {
    std::initializer_list<int32_t> reasons;
    const char* description;
    const char* suggestion;  // null: none
    const char* option;      // null: none
    int64_t code;            // 0: the reason itself
};

const char* const kNotEnoughCredit =
    "You do not have enough Zelvo! Phone Call credit to make this call.";
const char* const kAddCredit = "You can add credit by visiting your Zelvo! Voice account page.";

// Keep each reason in one row only, since the first match wins. With code 0 the reason itself
// becomes the error's code: 22 takes the second row's text and stays 22. Reasons 12 and 18 share
// their text, but each gets its own named code, so callers can tell them apart.
const ReleaseReasonEntry kReleaseReasons[] = {
    {{1, 17},
     "The phone number you called is busy. Please try your call again later.",
     nullptr,
     nullptr,
     0},
    {{2, 9, 22, 23, 24},
     "We're very sorry. The Zelvo! Voice service could not make this call right now.",
     "Please try again a little bit later.",
     nullptr,
     0},
    {{8}, "The call has ended because it reached the maximum time allowed.", nullptr, nullptr, 0},
    {{12}, kNotEnoughCredit, kAddCredit, "Add Funds", kZMediaErrorNotEnoughCredit},
    {{13, 14, 16}, "You cannot call this number using Zelvo! Voice.", nullptr, nullptr, 0},
    {{15}, "The phone number you called is no longer in service.", nullptr, nullptr, 0},
    {{18}, kNotEnoughCredit, kAddCredit, "Add Funds", kZMediaErrorNotEnoughCreditFarline},
    {{19},
     "To make this call, you need to sign up for Zelvo! Farline.",
     nullptr,
     "Sign up",
     kZMediaErrorFarlineSignUp},
    {{20}, "This call ended because you failed to verify your credit card.", nullptr, nullptr, 0},
};

struct InformationEntry {
    int32_t info;
    const char* text;
};

// These texts are returned as they stand, without localisation. The numbering has gaps, such as
// 18, 19 and 44, which get the fallback text.
const InformationEntry kInformationTexts[] = {
    {1, "Remote HOLD"},
    {2, "Remote RESUME"},
    {3, "Other Call Active"},
    {4, "Unable To Find Audio"},
    {5, "Unable To Acquire Audio"},
    {6, "Voice Not Detected"},
    {7, "Audio Error"},
    {8, "Video Error"},
    {9, "Custom Error"},
    {10, "No Audio Packets"},
    {11, "No Video Packets"},
    {12, "Poor Audio Quality"},
    {13, "Good Audio Quality"},
    {14, "Poor Video Quality"},
    {15, "Good Video Quality"},
    {16, "Mic Mute Error"},
    {17, "Mic UnMute Error"},
    {20, "Set Speaker Volume Error"},
    {21, "Get Speaker Volume Error"},
    {22, "Media Error"},
    {23, "No Media"},
    {24, "Audio Connection Error"},
    {25, "Video Connection Error"},
    {26, "Custom Connection Error"},
    {27, "Audio Receive Codec Not Found"},
    {28, "Video Receive Codec Not Found"},
    {29, "Audio Negotiation Failed"},
    {30, "Video Negotiation Failed"},
    {31, "High CPU Use"},
    {32, "Music Streaming Started"},
    {33, "Music Streaming Ended"},
    {34, "Music Streaming Error"},
    {35, "Brisco mode Active, Call Answered"},
    {36, "Hold Failed"},
    {37, "Mic Muted"},
    {38, "Mic UnMuted"},
    {39, "Speaker Muted"},
    {40, "Speaker UnMuted"},
    {41, "Ringer Muted"},
    {42, "Ringer UnMuted"},
    {43, "Destroy Failed"},
    {45, "Media Update Failed"},
    {46, "Media Update Rejected"},
    {47, "Resume failed"},
    {48, "Incoming Frame Rate"},
    {49, "Video Connected"},
    {50, "Audio Connected"},
};

struct InformationError {
    int32_t info;
    const char* description;
    const char* reason;
    const char* suggestion;  // null: none
};

// Only a code listed here becomes an error on the call. Code 29, for instance, has a text in the
// table above but no row here, so _handleCallInfoEventWithData logs it and leaves the call alone.
const InformationError kInformationErrors[] = {
    {24, "Audio Connection Error", "Your network connection seems unstable.",
     "Please check your internet connections and try again."},
    {25, "Video Connection Error", "Your video connection seems unstable.",
     "Please check your internet connections and try again."},
    {36, "Hold Failed", "Call could not be put on hold, try again", nullptr},
};

}  // namespace

std::optional<os::Error> ZMediaController::_errorForCallReleaseReason(int32_t reason) {
    for (const ReleaseReasonEntry& entry : kReleaseReasons) {
        if (std::find(entry.reasons.begin(), entry.reasons.end(), reason) == entry.reasons.end()) {
            continue;
        }
        os::Dictionary info;
        info.set(os::Error::kLocalizedDescriptionKey, os::localized(entry.description));
        if (entry.suggestion != nullptr) {
            info.set(os::Error::kLocalizedRecoverySuggestionKey, os::localized(entry.suggestion));
        }
        if (entry.option != nullptr) {
            // The row's own action comes first and "Cancel" second; code that acts on a chosen
            // option by its index depends on this order.
            info.set(os::Error::kLocalizedRecoveryOptionsKey,
                     os::Array{os::localized(entry.option), os::localized("Cancel")});
        }
        return os::Error(kZMediaKitErrorDomain, entry.code != 0 ? entry.code : reason,
                         std::move(info));
    }
    // Reached for a reason without a row, such as 0 or 3. The call-status handler passes 0 when
    // the report has no reason, so such a call ends without an error.
    return std::nullopt;
}

std::optional<os::Error> ZMediaController::_errorForCallInformation(int32_t code) {
    for (const InformationError& entry : kInformationErrors) {
        if (entry.info != code) {
            continue;
        }
        os::Dictionary info;
        info.set(os::Error::kLocalizedDescriptionKey, os::localized(entry.description));
        // Description and reason are used without a null test, so a new row must fill both; only
        // the suggestion may be null.
        info.set(os::Error::kLocalizedFailureReasonKey, os::localized(entry.reason));
        if (entry.suggestion != nullptr) {
            info.set(os::Error::kLocalizedRecoverySuggestionKey, os::localized(entry.suggestion));
        }
        return os::Error(kZMediaKitErrorDomain, code, std::move(info));
    }
    return std::nullopt;
}

const char* ZMediaController::callInformationText(int32_t info) {
    for (const InformationEntry& entry : kInformationTexts) {
        if (entry.info == info) {
            return entry.text;
        }
    }
    // Like the table's entries this is a string literal, so the pointer stays valid for the life
    // of the process and is not the caller's to free.
    return "Unknown/No Error";
}

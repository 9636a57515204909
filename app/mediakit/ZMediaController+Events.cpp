// The SDK's reports: the callback on the SDK's system thread, the hand-off
// to the main thread, and what each report does to the calls, the
// notifications and the delegate.

#include "app/mediakit/ZMediaAccount.h"
#include "app/mediakit/ZMediaController.h"
#include "platform/os/Log.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "sdk/include/zmsdk/zmsdk.h"

namespace {

// Carries the SDK's reports over to the main thread and applies them to the controller, its calls
// and its observers. callback unpacks a report under the shared lock and queues it;
// _dispatchCallback then picks the handler for its code from one table and passes the session as
// an identity, by which the handlers for single calls find their call. A remote media update is
// the exception, answered inside callback and not queued. Since handlers run later than the
// report, the call may be gone by then, and they test for that.
std::string callText(const std::shared_ptr<ZMediaCall>& call) {
    return call != nullptr ? call->description() : std::string("(null)");
}

}  // namespace

void ZMediaController::callback(void* session, int32_t code, void* data, void* context) {
    auto* sdk = static_cast<tag_service_handle*>(context);
    // Declared before the lock and so destroyed after it: should this be the last reference, the
    // controller is torn down with the lock already released.
    const std::shared_ptr<ZMediaController> controller = sharedControllerIfAny();
    std::lock_guard<std::mutex> lock(_lock());
    // The order of the tests matters: the code tells what `data` points to, and null is ruled out
    // before the cast pointer is read.
    if (code == zmsdk_cb_call_status && data != nullptr &&
        static_cast<const tag_zmsdk_call_status_info*>(data)->status == zmsdk_call_remote_update) {
        // The peer's media update is accepted here, at once.
        os::log("Media Update Requested Remotely");
        const auto* record = static_cast<const tag_zmsdk_call_status_info*>(data);
        // Without a media record there is nothing to accept, but the report still ends here and
        // reaches no handler.
        if (record->media != nullptr) {
            zmsdk_accept_media_update(sdk, session, &record->media->media);
        }
        return;
    }
    // The queued work captures the unpacked info and not `data`, so whatever a handler needs from
    // the report has to be put into ZMediaCallbackInfo at this point.
    std::optional<ZMediaCallbackInfo> info = infoForCallbackFromPointer(code, data);
    if (!info || controller == nullptr) {
        return;
    }
    // Weak, so that a queued report does not keep the controller alive; if it is gone when the
    // main loop gets there, the report is dropped.
    std::weak_ptr<ZMediaController> weak = controller;
    os::RunLoop::main().performSoon([weak, code, session, sdk, info = std::move(*info)] {
        if (const std::shared_ptr<ZMediaController> c = weak.lock()) {
            c->_dispatchCallback(code, info, session, sdk);
        }
    });
}

const std::vector<ZMediaController::HandlerEntry>& ZMediaController::handlers() {
    // Built once, on first use. Codes must be unique, as dispatch stops at the first match, and a
    // report whose code has no row is ignored without a log line. Code 9 shares the statistics
    // handler with zmsdk_cb_call_stats.
    static const std::vector<HandlerEntry> table = {
        {zmsdk_cb_sdk_status, &ZMediaController::_handleSystemEventWithData},
        {zmsdk_cb_login_challenge, &ZMediaController::_handleAuthenticationChallengeEventWithData},
        {zmsdk_cb_authentication, &ZMediaController::_handleAuthenticationEventWithData},
        {zmsdk_cb_audio_event, &ZMediaController::_handleAudioEventWithData},
        {zmsdk_cb_call_status, &ZMediaController::_handleCallStatusEventWithData},
        {zmsdk_cb_call_info, &ZMediaController::_handleCallInfoEventWithData},
        {zmsdk_cb_incoming_call, &ZMediaController::_handleIncomingCallWithData},
        {zmsdk_cb_call_stats, &ZMediaController::_handleStatistics},
        {9, &ZMediaController::_handleStatistics},
        {zmsdk_cb_account_info, &ZMediaController::_handleAccountInformationUpdateWithData},
        {zmsdk_cb_pstn_billing, &ZMediaController::_handleCallBillingUpdateWithData},
        {zmsdk_cb_bandwidth, &ZMediaController::_handleBandwidthDetection},
        {zmsdk_cb_local_video, &ZMediaController::_handleLocalVideoUpdate},
    };
    return table;
}

void ZMediaController::_dispatchCallback(int32_t code, const ZMediaCallbackInfo& info,
                                         void* session, tag_service_handle* sdk) {
    for (const HandlerEntry& entry : handlers()) {
        if (entry.code == code) {
            // The native session pointer is the key to the call; handlers that concern the whole
            // SDK leave this argument unnamed.
            const std::shared_ptr<ZMediaIdentity> callValue =
                ZMediaIdentity::initWithIdentifier(ZMediaIdentity::RawID(session));
            (this->*entry.handler)(info, callValue, sdk);
            return;
        }
    }
}

void ZMediaController::postCallNotification(const char* name,
                                            const std::shared_ptr<ZMediaCall>& call) {
    // A missing call posts nothing, which lets the status handler use this without testing first.
    if (call != nullptr) {
        os::NotificationCenter::defaultCenter().post(name, call);
    }
}

// ---- the whole SDK ----

void ZMediaController::_handleSystemEventWithData(const ZMediaCallbackInfo& info,
                                                  const std::shared_ptr<ZMediaIdentity>&,
                                                  tag_service_handle*) {
    // `status` is optional: when absent it equals neither value, and the report has no effect.
    if (info.status == zmsdk_sdk_signing_in) {
        os::log("Media System Up");
    } else if (info.status == zmsdk_sdk_signed_in) {
        os::log("Media System Logged In");
        if (const std::shared_ptr<ZMediaControllerDelegate> delegate = delegate_.lock()) {
            delegate->mediaControllerDidCompleteLoginWithCredentials(*this, loginCredentials_);
        }
    }
}

void ZMediaController::_handleAuthenticationChallengeEventWithData(
    const ZMediaCallbackInfo& info, const std::shared_ptr<ZMediaIdentity>&, tag_service_handle*) {
    // Stored before the delegate is asked, so the credentials it is shown already include the
    // challenge. Its answer goes on through setLoginCredentials; with no delegate or no answer,
    // the login is not continued from here.
    loginCredentials_.challenge = info.challenge;
    const std::shared_ptr<ZMediaControllerDelegate> delegate = delegate_.lock();
    if (delegate == nullptr) {
        return;
    }
    if (const std::optional<ZMediaLoginCredentials> credentials =
            delegate->mediaControllerWillCompleteLoginWithCredentials(*this, loginCredentials_)) {
        setLoginCredentials(*credentials);
    }
}

void ZMediaController::_handleAuthenticationEventWithData(const ZMediaCallbackInfo& info,
                                                          const std::shared_ptr<ZMediaIdentity>&,
                                                          tag_service_handle*) {
    // Dropped whatever the outcome, so another attempt after a failure needs the password supplied
    // again.
    loginCredentials_.password.reset();
    // Compared directly and not through value_or(0), which would turn an absent status into a
    // success.
    if (info.status == 0) {
        os::log("Media SDK Authentication Succesful");
        // The account is there to hear it and reload its settings.
        userAccount();
        os::NotificationCenter::defaultCenter().post(ZMMediaLoginSuccessful);
    } else if (info.status == 1) {
        os::log("Media SDK Authentication Failed");
        os::NotificationCenter::defaultCenter().post(ZMMediaLoginFailed);
    }
}

void ZMediaController::_handleStatistics(const ZMediaCallbackInfo& info,
                                         const std::shared_ptr<ZMediaIdentity>& callValue,
                                         tag_service_handle*) {
    os::log("statistics for " + callText(callWithIdentity(callValue)) + ": " +
            std::to_string(info.stats ? info.stats->size() : 0) + " bytes");
}

void ZMediaController::_handleAccountInformationUpdateWithData(
    const ZMediaCallbackInfo& info, const std::shared_ptr<ZMediaIdentity>&, tag_service_handle*) {
    // Only the size is logged: the document names the user's numbers and balance.
    os::log("account information: " +
            std::to_string(info.accountInfo ? info.accountInfo->size() : 0) + " bytes");
    if (info.accountInfo) {
        userAccount()->updateWithAccountInformation(*info.accountInfo);
    }
}

void ZMediaController::_handleBandwidthDetection(const ZMediaCallbackInfo& info,
                                                 const std::shared_ptr<ZMediaIdentity>&,
                                                 tag_service_handle*) {
    // An absent value is logged as 0, so a 0 in this line does not prove that 0 was measured.
    os::log("bandwidth test: status " + std::to_string(info.status.value_or(0)) + ", upload " +
            std::to_string(info.uploadBandwidth.value_or(0)) + ", download " +
            std::to_string(info.downloadBandwidth.value_or(0)));
}

void ZMediaController::_handleLocalVideoUpdate(const ZMediaCallbackInfo& info,
                                               const std::shared_ptr<ZMediaIdentity>&,
                                               tag_service_handle*) {
    os::log("received local video data kind " +
            std::to_string(info.localVideo ? info.localVideo->kind : -1));
    // Kind 3 is taken as the end of local video. The status moves to stopped only if a stop had
    // been requested, while the notification goes out in either case.
    if (info.localVideo && info.localVideo->kind == 3) {
        if (localVideoStatus_ == kZMediaLocalVideoStopRequested) {
            localVideoStatus_ = kZMediaLocalVideoStopped;
        }
        os::NotificationCenter::defaultCenter().post(kZMediaLocalVideoStoppedNotification);
    }
}

// ---- one call ----

void ZMediaController::_handleAudioEventWithData(const ZMediaCallbackInfo& info,
                                                 const std::shared_ptr<ZMediaIdentity>& callValue,
                                                 tag_service_handle*) {
    const std::shared_ptr<ZMediaCall> call = callWithIdentity(callValue);
    const int32_t operation = info.audioOperation.value_or(0);
    // The operation doubles as the source given to the call. Values other than 1 and 2 are
    // ignored, including the 0 that stands for an absent one.
    if (call != nullptr && (operation == 1 || operation == 2)) {
        call->_updateAudioLevelForSource(operation, info.level.value_or(0));
    }
}

void ZMediaController::_handleCallStatusEventWithData(
    const ZMediaCallbackInfo& info, const std::shared_ptr<ZMediaIdentity>& callValue,
    tag_service_handle* sdk) {
    const std::shared_ptr<ZMediaCall> call = callWithIdentity(callValue);
    os::log("handle call status for " + callText(call));
    const int32_t status = info.status.value_or(0);
    // Lets the cases below run for a session with no known call: the log line is still written and
    // the status change is skipped.
    const auto setStatus = [&call](int32_t kitStatus) {
        if (call != nullptr) {
            call->_setStatus(kitStatus);
        }
    };
    switch (status) {
        case zmsdk_call_connecting:
            os::log("Connecting To Voice Server");
            setStatus(kZMediaCallStatusConnecting);
            break;
        case zmsdk_call_calling:
            os::log("Calling");
            postCallNotification(ZMMediaCallWillStartRinging, call);
            setStatus(kZMediaCallStatusCalling);
            break;
        case zmsdk_call_incoming:
            os::log("Incoming Phone Call Ring");
            setStatus(kZMediaCallStatusRinging);
            break;
        case zmsdk_call_proceeding:
            os::log("Call Proceeding");
            setStatus(kZMediaCallStatusRinging);
            break;
        case zmsdk_request_connect_ack:
            os::log("Request Connection Acknowledgement");
            // The acknowledgement needs both native handles and is skipped without them, but the
            // notification below does not depend on it. The established case posts
            // ZMMediaCallWillStart as well, so an observer must cope with hearing it twice for one
            // call.
            if (call != nullptr && call->nativeHandle() != nullptr && zmsdkHandle_ != nullptr) {
                zmsdk_connect_ack(zmsdkHandle_, call->nativeHandle(), 1);
            }
            postCallNotification(ZMMediaCallWillStart, call);
            break;
        case zmsdk_call_established:
            os::log("Call Established");
            // Works in one direction only: a call reported with video becomes a video call, but
            // one already marked as video is not turned back. An absent flag counts as no video.
            if (call != nullptr && info.isVideoCall.value_or(false) &&
                call->callType() != kZMediaCallTypeVideo) {
                call->setCallType(kZMediaCallTypeVideo);
            }
            // The status is set between the two notifications, so an observer of
            // ZMMediaCallDidStart finds the call already connected.
            postCallNotification(ZMMediaCallWillStart, call);
            setStatus(kZMediaCallStatusConnected);
            postCallNotification(ZMMediaCallDidStart, call);
            break;
        case zmsdk_call_held:
            os::log("SDK Hold");
            setStatus(kZMediaCallStatusOnHold);
            break;
        case zmsdk_call_ended:
            os::log("Call Ended (" + std::to_string(info.reason.value_or(0)) + ")");
            if (call != nullptr) {
                // The call gets its error before its status changes and before ZMMediaCallDidEnd
                // is posted. Reason 17, for example, hands it the busy text with code 17 first; a
                // reason without a row goes straight on to the ended status.
                if (const std::optional<os::Error> error =
                        _errorForCallReleaseReason(info.reason.value_or(0))) {
                    call->_handleError(*error);
                }
            }
            setStatus(kZMediaCallStatusEnded);
            postCallNotification(ZMMediaCallDidEnd, call);
            break;
        case zmsdk_call_finished:
            os::log("SDK Finished");
            // The last report of a session. A known call is marked finished before it is removed
            // from the controller. A declined session never became a call, so it is recognised by
            // its entry in declinedSessions_; erase returns 1 only the first time, so its native
            // call is destroyed once.
            if (call != nullptr) {
                call->_setStatus(kZMediaCallStatusFinished);
                _removeCall(call);
            } else if (callValue != nullptr && declinedSessions_.erase(callValue->handle()) != 0) {
                // `sdk` came with the report, so this works even when zmsdkHandle_ is null, one of
                // the cases in which a call is declined.
                zmsdk_destroy_call(sdk, callValue->handle());
            }
            break;
        default:
            break;
    }
}

void ZMediaController::_handleCallInfoEventWithData(
    const ZMediaCallbackInfo& info, const std::shared_ptr<ZMediaIdentity>& callValue,
    tag_service_handle*) {
    const std::shared_ptr<ZMediaCall> call = callWithIdentity(callValue);
    if (callValue != nullptr) {
        os::log("call information for " + callText(call));
    }
    // For this kind of report `status` holds the information code, not a call status.
    const int32_t code = info.status.value_or(0);
    os::log(callInformationText(code));
    if (call == nullptr) {
        return;
    }
    // The first three branches change the call's state and come before the error lookup, which is
    // left with the remaining codes. Another active call puts this one on hold itself, while a
    // remote hold is kept apart as a flag of its own.
    if (code == zmsdk_call_info_other_call_active) {
        call->_setStatus(kZMediaCallStatusOnHold);
    } else if (code == zmsdk_call_info_remote_hold || code == zmsdk_call_info_remote_resume) {
        // One comparison serves both codes: hold gives true, resume gives false. The muted pair
        // below works the same way.
        call->_setRemoteHold(code == zmsdk_call_info_remote_hold);
    } else if (code == zmsdk_call_info_mic_muted || code == zmsdk_call_info_mic_unmuted) {
        call->_setMuted(code == zmsdk_call_info_mic_muted);
    } else if (const std::optional<os::Error> error = _errorForCallInformation(code)) {
        call->_handleError(*error);
    }
}

void ZMediaController::_handleCallBillingUpdateWithData(
    const ZMediaCallbackInfo& info, const std::shared_ptr<ZMediaIdentity>& callValue,
    tag_service_handle*) {
    if (!info.billing) {
        return;
    }
    const zmsdk_pstn_call_billing_info_data& billing = *info.billing;
    os::log("Billing Update > Remaining Minutes: " + std::to_string(billing.remaining_minutes) +
            ", charging call: " + std::to_string(billing.charged) +
            ", session limit: " + std::to_string(billing.session_limit) +
            ", charge rate: " + std::to_string(billing.charge_rate));
    if (const std::shared_ptr<ZMediaCall> call = callWithIdentity(callValue)) {
        // The rate is divided by 1000, and the floating-point divisor keeps the fraction: 25
        // becomes 0.025, where integer division would give 0. The minutes become seconds, so 5
        // remaining minutes set a maximum duration of 300.
        call->_setChargedRate(billing.charge_rate / 1000.0);
        call->_setMaximumDuration(billing.remaining_minutes * 60.0);
    }
}

// ---- incoming calls ----

void ZMediaController::declineUnwanted(void* session, tag_service_handle* sdk) {
    os::log("an incoming call nobody can take is declined");
    // Recorded before declining, so the entry is there when the finished report arrives. That
    // report finds no call for the session and relies on this entry to destroy the native one.
    declinedSessions_.insert(session);
    zmsdk_decline_in_call(sdk, session);
}

void ZMediaController::_handleIncomingCallWithData(const ZMediaCallbackInfo& info,
                                                   const std::shared_ptr<ZMediaIdentity>&,
                                                   tag_service_handle* sdk) {
    // Without a session there is nothing to decline or answer, so the report is dropped.
    if (!info.incoming || info.incoming->session == nullptr) {
        return;
    }
    const ZMediaIncomingCallInfo& incoming = *info.incoming;
    const std::shared_ptr<ZMediaControllerDelegate> delegate = delegate_.lock();
    if (delegate == nullptr || zmsdkHandle_ == nullptr) {
        // The controller's own handle is preferred; when it has none, the one that came with the
        // report is used.
        declineUnwanted(incoming.session, zmsdkHandle_ != nullptr ? zmsdkHandle_ : sdk);
        return;
    }
    // The `true` sets this lookup apart from the others in the handlers, which leave it out and
    // allow for a null result. What follows fills in the call completely before anyone else is
    // told of it.
    const std::shared_ptr<ZMediaCall> call = callWithIdentity(
        ZMediaIdentity::initWithIdentifier(ZMediaIdentity::RawID(incoming.session)), true);
    call->setDevices(defaultDevices());
    call->_setStatus(kZMediaCallStatusCalling);
    call->setRemoteCallerID(ZMediaIdentity::identityWithIdentifier(incoming.callerID));
    call->setMediaController(weak_from_this());
    call->setIncoming(true);
    os::log("Handle incoming call " + call->description());
    // The telephone type is tested first, so a telephone call reported with video is still a phone
    // call; the video flag only decides between video and voice.
    call->setCallType(incoming.callType == zmsdk_call_type_telephone ? kZMediaCallTypePhone
                      : incoming.video                               ? kZMediaCallTypeVideo
                                                                     : kZMediaCallTypeVoice);
    // Voice and phone calls get their audio media set and updated in the SDK before the call is
    // announced; a video call skips this step.
    if (call->callType() != kZMediaCallTypeVideo) {
        ZMediaDescription audio = call->_audioMediaInfo();
        const tag_zmsdk_audio_media_info record = audio.configure(zmsdk_media_sendrecv, 1).record();
        zmsdk_set_audio_media(zmsdkHandle_, incoming.session, 1, &record);
        zmsdk_update_media(zmsdkHandle_, incoming.session);
    }
    // Added once devices, caller, direction and type are set, and before the notification and the
    // delegate, so whoever hears of the call finds it complete and already among the controller's
    // calls.
    _addNewCall(call);
    postCallNotification(ZMMediaCallWillStartRinging, call);
    delegate->mediaControllerDidReceiveCall(*this, call);
    // Comes last, so the delegate has been given the call before the SDK is told to go on with it.
    zmsdk_process_incoming_call(zmsdkHandle_, incoming.session);
}

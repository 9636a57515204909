#pragma once
// The phone's audio session, which the audio media control sets up
// (category, activation) and listens to (route changes): the one session
// of the process, shared with the media kit (platform/media/AudioSession.h).

#include "platform/media/AudioSession.h"

namespace rmc_audio {
namespace audio_session = ::media::audio_session;
}  // namespace rmc_audio

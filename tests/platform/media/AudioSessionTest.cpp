// The process's audio session as the media kit and the SDK share it: the
// speaker override moves the current route and tells the route's
// listeners once per change, the hardware's route and input reach the
// readers and their listeners, and interruptions go to every interruption
// listener, a begin leaving the session inactive.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/AudioSession.h"

namespace session = media::audio_session;

namespace {

struct Heard {
    std::vector<std::string> lines;
    static void property(void* self, uint32_t property, uint32_t, const void*) {
        static_cast<Heard*>(self)->lines.push_back(property == session::property_audio_route_change
                                                       ? "route " + session::current_route()
                                                       : "input");
    }
    static void interruption(void* self, uint32_t state) {
        static_cast<Heard*>(self)->lines.push_back(state == session::begin_interruption ? "begin"
                                                                                        : "end");
    }
};

class AudioSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session::restore_defaults();
        session::add_property_listener(session::property_audio_route_change, &Heard::property,
                                       &heard);
        session::add_property_listener(session::property_audio_input_available, &Heard::property,
                                       &heard);
        session::add_interruption_listener(&Heard::interruption, &heard);
    }
    void TearDown() override {
        session::remove_property_listener(session::property_audio_route_change, &Heard::property,
                                          &heard);
        session::remove_property_listener(session::property_audio_input_available, &Heard::property,
                                          &heard);
        session::remove_interruption_listener(&Heard::interruption, &heard);
        session::restore_defaults();
    }

    static int setOverride(uint32_t route) {
        return session::set_property(session::property_override_audio_route, sizeof route, &route);
    }
    static uint32_t read(uint32_t property) {
        uint32_t value = 0;
        uint32_t size = sizeof value;
        EXPECT_EQ(session::get_property(property, &size, &value), 0);
        return value;
    }

    Heard heard;
};

TEST_F(AudioSessionTest, TheSpeakerOverrideMovesTheRouteAndTellsEachChangeOnce) {
    EXPECT_EQ(session::current_route(), session::route_receiver_and_microphone);
    EXPECT_EQ(setOverride(session::override_audio_route_speaker), 0);
    EXPECT_EQ(setOverride(session::override_audio_route_speaker), 0);  // no change
    EXPECT_EQ(session::current_route(), session::route_speaker_and_microphone);
    EXPECT_EQ(read(session::property_override_audio_route), session::override_audio_route_speaker);
    // A headset plugged in meanwhile is not heard while the speaker is forced.
    session::set_hardware_route(session::route_headset_in_out);
    EXPECT_EQ(setOverride(session::override_audio_route_none), 0);
    EXPECT_EQ(session::current_route(), session::route_headset_in_out);
    EXPECT_EQ(setOverride(7), session::error_bad_value);
    EXPECT_EQ(heard.lines,
              (std::vector<std::string>{"route SpeakerAndMicrophone", "route HeadsetInOut"}));
}

TEST_F(AudioSessionTest, InputAvailabilityIsTheHardwaresAndOnlyReadable) {
    EXPECT_EQ(read(session::property_audio_input_available), 1u);
    session::set_input_available(false);
    session::set_input_available(false);
    EXPECT_EQ(read(session::property_audio_input_available), 0u);
    const uint32_t yes = 1;
    EXPECT_EQ(session::set_property(session::property_audio_input_available, sizeof yes, &yes),
              session::error_unsupported_property);
    uint32_t value = 0;
    uint32_t small = 2;
    EXPECT_EQ(session::get_property(session::property_audio_input_available, &small, &value),
              session::error_bad_property_size);
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"input"}));
}

TEST_F(AudioSessionTest, InterruptionsReachEveryListenerAndABeginDeactivates) {
    Heard other;
    session::add_interruption_listener(&Heard::interruption, &other);
    session::set_active(true);
    EXPECT_EQ(session::fire_interruption(session::begin_interruption), 2);
    EXPECT_FALSE(session::current_status().active);
    session::remove_interruption_listener(&Heard::interruption, &other);
    EXPECT_EQ(session::fire_interruption(session::end_interruption), 1);
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(other.lines, (std::vector<std::string>{"begin"}));
    EXPECT_EQ(session::current_status().interruptions, 1);
}

}  // namespace

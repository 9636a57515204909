/*
 * Turns input bytes into text, builds a player from it and then parses header and notes a second
 * time, aborting the process when a value leaves its range; zcl::exception is the accepted answer
 * to bad text.
 */
#include "tests/sdk/zcl/rtttl/fuzz/RtttlFuzzTargets.h"

#include <cstdlib>
#include <string>

#include "sdk/zcl/exception.h"
#include "sdk/zcl/rtttl/parser.h"
#include "sdk/zcl/rtttl/player.h"

namespace rtttlfuzz {

namespace {

// The shortest and longest note: 32nd at 900 bpm, a dotted whole at 25.
constexpr int kShortestMs = 240000000 / (900 * 32) / 1000;
// Works out to 14400 ms, and the shortest to 8 ms, both cut to whole milliseconds as the player
// does.
constexpr int kLongestMs = 360000000 / 25 / 1000;

bool checkNote(const zcl::rtttl::note_info& note, void* context) {
    const auto& tone = *static_cast<const zcl::rtttl::player*>(context);
    const bool letter = (note.note >= 'a' && note.note <= 'h') || note.note == 'p';
    const bool duration = note.duration == -1 || (note.duration >= 1 && note.duration <= 32);
    const bool octave = note.octave == -1 || (note.octave >= 4 && note.octave <= 8);
    const int ms = tone.duration_ms(note);
    if (!letter || !duration || !octave || ms < kShortestMs || ms > kLongestMs) {
        std::abort();
    }
    return true;
}

}  // namespace

int fuzzRingTone(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const zcl::rtttl::player tone(text, false);
        const auto& m = tone.model();
        if (m.default_duration < 1 || m.default_duration > 32 || m.default_octave < 4 ||
            m.default_octave > 8 || m.bpm < 25 || m.bpm > 900) {
            std::abort();
        }
        zcl::rtttl::model again;
        const unsigned notes = zcl::rtttl::parse_headers(again, text);
        // An offset equal to the size is allowed: the notes are then empty.
        if (notes > text.size()) {
            std::abort();
        }
        // The context is a plain void pointer, hence the const_cast; checkNote restores the const.
        zcl::rtttl::parse_notes(text, notes, &checkNote, const_cast<zcl::rtttl::player*>(&tone));
    } catch (const zcl::exception&) {
    }
    return 0;
}

}  // namespace rtttlfuzz

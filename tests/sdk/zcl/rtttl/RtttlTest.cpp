/*
 * Takes ring-tone text from parsing to playback. Header parsing fills a model and yields the
 * offset at which note parsing goes on, and a player turns each note into milliseconds and hands
 * tones to a sink. The playback tests run the player on another thread while the test thread
 * advances the fixture's clock, so note lengths are measured in simulated time. RecordingSink is
 * the state both threads share, guarded by its mutex. A test waits for the first note before it
 * moves the clock or stops the player, except where it stops a tone before its start.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/rtttl/parser.h"
#include "sdk/zcl/rtttl/player.h"
#include "sdk/zcl/rtttl/threaded_player.h"
#include "tests/support/OsFixture.h"

using namespace std::chrono_literals;

namespace {

using zcl::rtttl::model;
using zcl::rtttl::note_info;
using zcl::rtttl::player;
using zcl::rtttl::tone;

// Well-known melodies as they circulate in RTTTL.
const char kGranVals[] = "GranVals:d=4,o=5,b=225:8e6,8d6,f#,g#,8c#6,8b,d,e,8b,8a,c#,e,2a";
const char kFurElise[] =
    "FurElise:d=8,o=5,b=125:32p,e6,d#6,e6,d#6,e6,b,d6,c6,4a.,32p,c,e,a,4b.,32p,e,g#,b,4c.6,32p,e";
const char kOdeToJoy[] =
    "OdeToJoy : d=4, o=5, b=140 : e, e, f, g, g, f, e, d, c, c, d, e, e., 8d, 2d";

// Collects the notes from offset `start`, which is what parse_headers returned, or 0 for bare note
// text without a header. The lambda captures nothing and reaches the vector through the context
// pointer.
std::vector<note_info> notesOf(const std::string& text, unsigned start) {
    std::vector<note_info> notes;
    zcl::rtttl::parse_notes(
        text, start,
        [](const note_info& n, void* context) {
            static_cast<std::vector<note_info>*>(context)->push_back(n);
            return true;
        },
        &notes);
    return notes;
}

// Writes a note back as text, leaving out a duration or octave the text did not set, since those
// are held as -1. A note that relies on the defaults therefore reads "c" and not "4c5", which
// shows that the parser leaves defaults to the player.
std::string describe(const note_info& n) {
    std::string s;
    if (n.duration > 0) {
        s += std::to_string(n.duration);
    }
    s += n.note;
    if (n.sharp) {
        s += '#';
    }
    if (n.octave > 0) {
        s += std::to_string(n.octave);
    }
    if (n.dotted) {
        s += '.';
    }
    return s;
}

// Gives the message of the exception `f` throws. If nothing is thrown, the returned marker equals
// none of the expected messages, so the comparison fails and prints it.
template <class F>
std::string failure(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// The expected lengths follow from 240000 ms / bpm / duration, half as much again for a dotted
// note, with the fraction cut off. At 225 bpm a quarter is 266 ms and an eighth 133; at 125 bpm a
// dotted quarter is 480 + 240 = 720. The short "x:" rows pin the defaults of duration 4, octave 6
// and 63 bpm, so a plain "p" lasts 952 ms.
TEST(RtttlParserTest, RealRingtonesAndTheirNoteTimings) {
    struct Case {
        const char* text;
        model header;
        std::vector<std::string> notes;  // first notes, as read back
        std::vector<int> ms;             // their lengths at the tone's tempo
        // Length of the whole melody, while `notes` and `ms` may cover just its beginning.
        size_t count;
    };
    const Case cases[] = {
        {kGranVals,
         {"GranVals", 4, 5, 225},
         {"8e6", "8d6", "f#", "g#", "8c#6"},
         {133, 133, 266, 266, 133},
         13},
        // "4c.6": a dot before the octave makes the note dotted and drops the octave.
        {kFurElise,
         {"FurElise", 8, 5, 125},
         {"32p", "e6", "d#6", "e6", "d#6", "e6", "b", "d6", "c6", "4a."},
         {60, 240, 240, 240, 240, 240, 240, 240, 240, 720},
         22},
        {kOdeToJoy, {"OdeToJoy", 4, 5, 140}, {"e", "e", "f", "g"}, {428, 428, 428, 428}, 15},
        {"x:p", {"x", 4, 6, 63}, {"p"}, {952}, 1},
        {"x:4p.", {"x", 4, 6, 63}, {"4p."}, {1428}, 1},
        {"x:d=4,o=5,b=100:p,8p", {"x", 4, 5, 100}, {"p", "8p"}, {600, 300}, 2},
        {"x:b=900:32c,C,P", {"x", 4, 6, 900}, {"32c", "c", "p"}, {8, 66, 66}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        model m;
        const unsigned start = zcl::rtttl::parse_headers(m, c.text);
        EXPECT_EQ(m.name, c.header.name);
        EXPECT_EQ(m.default_duration, c.header.default_duration);
        EXPECT_EQ(m.default_octave, c.header.default_octave);
        EXPECT_EQ(m.bpm, c.header.bpm);
        const std::vector<note_info> notes = notesOf(c.text, start);
        EXPECT_EQ(notes.size(), c.count);
        const player p(c.text, false);
        // Both bounds are needed: the size check above does not stop the test, so a parser that
        // returned too few notes would otherwise be read past its end.
        for (size_t i = 0; i < c.notes.size() && i < notes.size(); ++i) {
            EXPECT_EQ(describe(notes[i]), c.notes[i]) << i;
            EXPECT_EQ(p.duration_ms(notes[i]), c.ms[i]) << i;
        }
    }
    model m;
    const std::vector<note_info> elise =
        notesOf(kFurElise, zcl::rtttl::parse_headers(m, kFurElise));
    ASSERT_EQ(elise.size(), 22u);
    EXPECT_EQ(describe(elise[19]), "4c.");  // written "4c.6"
    EXPECT_EQ(player(kFurElise, false).duration_ms(elise[19]), 720);
}

// Header values are tried just outside their ranges, such as 24 and 901 for a tempo that runs from
// 25 to 900. A bad header already throws from the player's constructor; bad notes are fed straight
// to the note parser.
TEST(RtttlParserTest, BadDefaultsAndNotes) {
    const std::pair<const char*, const char*> headers[] = {
        {"x:d=64:p", "rtttl::parser - duration value is out of range"},
        {"x:d=0:p", "rtttl::parser - duration value is out of range"},
        {"x:o=3:p", "rtttl::parser - octave value is out of range"},
        {"x:o=9:p", "rtttl::parser - octave value is out of range"},
        {"x:b=24:p", "rtttl::parser - bpm value is out of range"},
        {"x:b=901:p", "rtttl::parser - bpm value is out of range"},
        {"x:D=4:p", "rtttl::parser - unknown default value type"},
        {"x:d=:p", "rtttl::parser - invalid default value format"},
        {"x:d=4,,o=5:p", "rtttl::parser - invalid default value format"},
        {"x:dd=4:p", "rtttl::parser - invalid default value type"},
        {"x:d=x:p", "rtttl::parser - invalid default value"},
    };
    for (const auto& [header, message] : headers) {
        // Gives the lambda an ordinary variable to capture in place of the structured binding.
        const char* text = header;
        EXPECT_EQ(failure([&] { player p(text, false); }), message) << text;
    }

    const std::pair<const char*, const char*> notes[] = {
        {"i", "rtttl::parse_note: only a-g,h and p are valid notes"},
        {"4c5x", "rtttl::parse_note: invalide note format 2"},
        {"c,,d", "rtttl::parse_note: invalid note format 1"},
        {"64c", "rtttl::parser - duration value is out of range"},
        {"c9", "rtttl::parser - octave value is out of range"},
    };
    for (const auto& [note, message] : notes) {
        const char* text = note;
        EXPECT_EQ(failure([&] { notesOf(text, 0); }), message) << text;
    }
    // The parser throws the runtime's exception.
    EXPECT_THROW(notesOf("i", 0), zcl::exception);
}

class RecordingSink : public zcl::rtttl::tone_sink {
  public:
    struct Played {
        tone t;
        os::MonoTime at;
    };
    // Runs on the thread that plays the tone. The start time comes from the shared clock, so the
    // gaps between entries are simulated time.
    void play(const tone& t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        played_.push_back({t, os::Clock::shared().now()});
        cv_.notify_all();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_.size();
    }
    // Returns a copy, so a test can walk the notes without holding the lock.
    std::vector<Played> played() {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_;
    }
    // Waits (real time, briefly) until more than `n` notes have begun.
    bool waitBeyond(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate looks at the stored count, so a note that began before the wait is not
        // missed.
        return cv_.wait_for(lock, limit, [&] { return played_.size() > n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Played> played_;
};

class RtttlPlayerTest : public testsupport::OsFixture {
  protected:
    // Moves the clock on in small steps until `n` notes have begun.
    void playUntil(RecordingSink& sink, size_t n) {
        // Bounded at 2000 steps of 10 ms, 20 s of simulated time, so a stuck player fails the test
        // instead of hanging it. The short real wait lets the player's thread wake and begin its
        // next note before the clock moves again.
        for (int step = 0; step < 2000 && sink.count() < n; ++step) {
            clock->advance(10ms);
            sink.waitBeyond(sink.count(), 5ms);
        }
        ASSERT_GE(sink.count(), n);
    }
    // Moves the clock on until the playback has ended.
    void playToTheEnd(std::future<void>& done) {
        for (int step = 0; step < 2000 && done.wait_for(2ms) != std::future_status::ready; ++step) {
            clock->advance(10ms);
        }
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    }
    static int64_t msBetween(os::MonoTime a, os::MonoTime b) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
    }
};

TEST_F(RtttlPlayerTest, EveryNoteTakesItsDuration) {
    RecordingSink sink;
    player p("x:d=4,o=5,b=100:c,8p,e#,d#6", false, &sink);
    // `done` is declared after the sink and the player, so it is destroyed first, and its
    // destructor waits for the thread that still uses them.
    auto done = std::async(std::launch::async, [&] { p.main(); });
    ASSERT_TRUE(sink.waitBeyond(0, 10s));
    playToTheEnd(done);
    // "e#" cannot be played: the tone ends there.
    const auto played = sink.played();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].t.note, 'c');
    EXPECT_EQ(played[0].t.octave, 5);
    // Pitch counts semitones up from c, so c is 0 and g# is 8, while a pause has -1.
    EXPECT_EQ(played[0].t.pitch, 0);
    EXPECT_EQ(played[0].t.duration_ms, 600);
    EXPECT_EQ(played[1].t.note, 'p');
    EXPECT_EQ(played[1].t.pitch, -1);
    EXPECT_EQ(played[1].t.duration_ms, 300);
    EXPECT_GE(msBetween(played[0].at, played[1].at), 600);
}

TEST_F(RtttlPlayerTest, RepeatedNotesWaitInsteadOfSpinning) {
    RecordingSink sink;
    {
        zcl::rtttl::threaded_player tone("x:d=4,o=5,b=100:c,8g#", true, &sink);
        ASSERT_TRUE(sink.waitBeyond(0, 10s));
        // Six notes are three rounds of the two-note tone, so the player has to begin again twice.
        // The sixth starts after 2400 ms, well within the steps playUntil allows.
        playUntil(sink, 6);
    }  // stops and joins
    const auto played = sink.played();
    for (size_t i = 1; i < played.size(); ++i) {
        // Compares each start with the length of the note before it. A player that repeated
        // without waiting would show gaps near zero.
        EXPECT_GE(msBetween(played[i - 1].at, played[i].at), played[i - 1].t.duration_ms) << i;
    }
    EXPECT_EQ(played[1].t.pitch, 8);  // g#
    EXPECT_EQ(played[1].t.duration_ms, 300);
    EXPECT_EQ(played[2].t.note, 'c');  // the tone began again
}

TEST_F(RtttlPlayerTest, StopEndsALongNoteAtOnce) {
    RecordingSink sink;
    player p("x:d=1,o=5,b=25:p,c", true, &sink);  // a pause of 9.6 s
    auto done = std::async(std::launch::async, [&] { p.main(); });
    ASSERT_TRUE(sink.waitBeyond(0, 10s));
    p.stop();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);  // the clock never moved
    EXPECT_EQ(sink.count(), 1u);

    // A stop before the start ends the tone at its first note.
    RecordingSink second;
    player q("x:c,d,e", true, &second);
    q.stop();
    // Runs on the test's own thread with the clock standing still, so it returns only if the
    // earlier stop was remembered.
    q.main();
    EXPECT_EQ(second.count(), 1u);
}

// Repeating is switched on in both players, so that main() returns at all is the main check: an
// empty round must end the tone, not start another.
TEST_F(RtttlPlayerTest, ToneWithoutNotesEndsAtOnce) {
    RecordingSink sink;
    player empty("x:", true, &sink);
    empty.main();  // returns: nothing to repeat
    player defaultsOnly("x:d=4,o=5,b=100:", true, &sink);
    defaultsOnly.main();  // "d=4" read as a note: format error, ends
    EXPECT_EQ(sink.count(), 0u);
}

// The fields are letter, duration, octave, sharp and dotted. 'h' is reported as 'B' because both
// letters name the same pitch. A capital 'P' is unknown here, although the parser accepts one,
// because parsing turns letters into lower case first.
TEST(RtttlPlayNoteTest, UnplayableNotes) {
    player p("x:c", false);
    const std::pair<note_info, const char*> cases[] = {
        {{'e', 4, 5, true, false}, "rtttl::player::play_note- pitch 'E' cannot have '#'"},
        {{'b', -1, -1, true, false}, "rtttl::player::play_note- pitch 'B' cannot have '#'"},
        {{'h', -1, -1, true, false}, "rtttl::player::play_note- pitch 'B' cannot have '#'"},
        {{'p', -1, -1, true, false}, "rtttl::player::play_note- pause 'P' cannot have '#'"},
        {{'P', -1, -1, false, false}, "rtttl::player::play_note- unknown note"},
    };
    for (const auto& [note, message] : cases) {
        EXPECT_EQ(failure([&, n = note] { p.play_note(n); }), message);
        // Playing throws std::runtime_error, and playback ends the tone on such a note instead of
        // letting the error out of main().
        EXPECT_THROW(p.play_note(note), std::runtime_error);
    }
}

}  // namespace

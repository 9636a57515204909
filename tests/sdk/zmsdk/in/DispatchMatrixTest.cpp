// The incoming call machine's dispatch matrix: for every event it knows
// and every state, what the state does with the event — the transition it
// takes (">Target"), the class whose handler runs (r the framework's
// registration, b the shared base, cs the connected states' shared
// handlers, c connected's, lu the local update states', u updating's, ur
// and up the ringing and progress updates', ar accepting_remote_update's,
// ib the call's ringtone, ps the presenting states', pr the handlers that
// get the answer ready, own the state's own),
// 0 taken without a word, * the state's catch-all, "." nothing (the event
// is logged as unexpected and dropped). Every cell is read back from the
// states' own transition lists and dispatch tables.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/zmsdk/in/fsm.h"

namespace {

namespace f = zmsdk::in::fsm;
namespace ss = zmsdk::ss;

const char* const kStates[] = {"start",
                               "startup",
                               "alerting",
                               "wait_allocation_info",
                               "accepting",
                               "connect_ack",
                               "connected",
                               "wait_update_allocation",
                               "updating",
                               "updating_ringing",
                               "updating_progress",
                               "presenting_remote_update",
                               "wait_remote_update_allocation",
                               "accepting_remote_update",
                               "decline",
                               "hangup",
                               "play_disconnect",
                               "final"};

const std::map<std::string, std::string> kShort = {{"Su", "startup"},
                                                   {"Al", "alerting"},
                                                   {"WA", "wait_allocation_info"},
                                                   {"Ac", "accepting"},
                                                   {"CA", "connect_ack"},
                                                   {"Co", "connected"},
                                                   {"WU", "wait_update_allocation"},
                                                   {"Upd", "updating"},
                                                   {"UpR", "updating_ringing"},
                                                   {"UpP", "updating_progress"},
                                                   {"PR", "presenting_remote_update"},
                                                   {"WR", "wait_remote_update_allocation"},
                                                   {"AR", "accepting_remote_update"},
                                                   {"De", "decline"},
                                                   {"Ha", "hangup"},
                                                   {"PD", "play_disconnect"},
                                                   {"Fi", "final"}};

struct MatrixRow {
    int id;  // -2: any other event
    const char* cells;
};

// Columns in the order of kStates. Two roads are the machine's own: an
// action error ends a call from the connected states too, and an ended call
// refuses a registration itself.
const MatrixRow kMatrix[] = {
    {0, "r r r r r r r r r r r r r r r r r own"},
    {1, "r r r r r r r r r r r r r r r r r r"},
    {2, ". . . >Ac . >Co . >Upd . . . . >AR . . . . ."},
    {14, ">Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi ."},
    {15, "b b b b b b b b b b b b b b b b b ."},
    {16, "b b b b b b b b b b b b b b b b b ."},
    {18, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {19, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {20, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {21, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {23, ". . . . . . . . . . . . . . . . >Fi ."},
    {25, "b b b b b b b b b b b b b b b b b ."},
    {26, ". . . . . . c . . . . . . . . . . ."},
    {31, ". . . . . . . >Co . . . . . . . . . ."},
    {33, ". . own 0 0 . . . . . . . . . 0 . . ."},
    {1002, ">Su . . . . . . . . . . . . . . . . ."},
    {1009, ". . . . . >Co . . . . . . . . . . . ."},
    {1010, ". >Al . . . . . . . . . . . . . . . ."},
    {1011, ". . >WA . . . . . . . . . . . . . . ."},
    {1012, ">De >De >De >De . . . . . . . . . . . . . ."},
    {1013, "b b b b b b b b b b b b b b b b b ."},
    {1015, "ib ib ib ib ib ib ib ib ib ib ib ib ib ib ib ib ib ."},
    {1017, "own own own . . . . . . . . . . . . . . ."},
    {1018, "b b b b b b b lu lu lu lu b b b b b b ."},
    {1019, "b pr pr own own cs >WU lu lu lu lu cs cs cs b b b ."},
    {1020, ". . . . . . . . . . . >WR . . . . . ."},
    {1021, ". . . . . . . . . . . >Co . . . . . ."},
    {1023, ". . . . . cs c cs cs cs cs cs cs cs . . . ."},
    {1024, ". . . . . cs c cs cs cs cs cs cs cs . . . ."},
    {1025, ">De >De >De >De >Ha >Ha >Ha >Ha >Ha >Ha >Ha >Ha >Ha >Ha . . . ."},
    {1026, ". . . . . . c . . . . . . . . . . ."},
    {1027, ". . . . . . c . . . . . . . . . . ."},
    {1028, ". . . . . . c . . . . . . . . . . ."},
    {1029, ". . . . . . c . . . . . . . . . . ."},
    {1033, ">Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi >Fi own"},
    {1034, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {1035, ". . own . . . . . . . . . . . . . . ."},
    {1036, "b b b b b b b b b b b b b b b b b ."},
    {1038, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {1039, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {1040, "b ps ps ps b cs cs cs cs cs cs cs cs cs b b b ."},
    {1043, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {1045, "b b b b b b b b b b b b b b b b b b"},
    {1046, "b b b b b b b b b b b b b b b b b ."},
    {2004, "b b b b b b b b b b b b b b b b b ."},
    {2007, ". >Fi >Fi >Fi . . . . . . . . . . . . . ."},
    {3003, ". >Fi >Fi >Fi >PD >PD >PD >PD >PD >PD >PD >PD >PD >PD >Fi >PD . ."},
    {3004, "pr pr own >Ac . . . >Upd . . . . >AR . . . . ."},
    {3005, "pr pr own >De . . . >Co . . . . >Co . . . . ."},
    {3017, ". . . . . cs >PR >Co cs cs cs cs cs cs . . . ."},
    {3018, ". . . . >CA . . . . . . . . . . . . ."},
    {3019, ". . . . . . . . >CA >CA >CA . . . . . . ."},
    {3020, ". . . . . . . >Co >Co >Co >Co >Co >Co >Co . . . ."},
    {3021, ". . . . . . . . >UpR ur >UpR . . . . . . ."},
    {3022, ". . . . . . . . >UpP >UpP up . . . . . . ."},
    {3023, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {3024, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {3025, ". . . . . . . . . . . . . >CA . . . ."},
    {3026, ". . . . . . . . . . . . . >Co . . . ."},
    {5003, ". . own own own . . . u . . . . ar 0 . . ."},
    {5004, "b b b b own cs c cs cs cs cs cs cs cs b b b ."},
    {5005, "b b b b b cs cs cs cs cs cs cs cs cs b b b ."},
    {6002, "b b b b b b b b b b b b b b b b b ."},
    {6003, "b b b b b b c b b b b b b b b b b ."},
    {6004, "b b b b b b c b b b b b b b b b b ."},
    {6006, "b b b b b cs c cs cs cs cs cs cs cs b b b ."},
    {6008, "b b b b b b b b b b b b b b b b b ."},
    {6009, ". . . 0 0 cs cs cs cs cs cs cs cs cs . 0 . ."},
    {6012, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {6013, ". . . . . cs cs cs cs cs cs cs cs cs . . . ."},
    {-2, ". . . . . . . . . . . . . . . * * *"},
};

template <class T>
const char* name_of();
#define NAME_OF(S)                \
    template <>                   \
    const char* name_of<f::S>() { \
        return #S;                \
    }
NAME_OF(startup)
NAME_OF(alerting)
NAME_OF(wait_allocation_info)
NAME_OF(accepting)
NAME_OF(connect_ack)
NAME_OF(connected)
NAME_OF(wait_update_allocation)
NAME_OF(updating)
NAME_OF(updating_ringing)
NAME_OF(updating_progress)
NAME_OF(presenting_remote_update)
NAME_OF(wait_remote_update_allocation)
NAME_OF(accepting_remote_update)
NAME_OF(decline)
NAME_OF(hangup)
NAME_OF(play_disconnect)
NAME_OF(final)
#undef NAME_OF

// The code of the class that handles a row in `State`.
template <class State, class Handler>
std::string code_of() {
    if constexpr (std::is_same_v<Handler, State>) {
        return "own";
    } else if constexpr (std::is_same_v<Handler, ss::base_shared> ||
                         std::is_same_v<Handler, f::logged>) {
        return "b";
    } else if constexpr (std::is_same_v<Handler, ss::connected_states_shared>) {
        return "cs";
    } else if constexpr (std::is_same_v<Handler, ss::connected_shared>) {
        return "c";
    } else if constexpr (std::is_same_v<Handler, ss::local_update_states_shared>) {
        return "lu";
    } else if constexpr (std::is_same_v<Handler, ss::updating_shared>) {
        return "u";
    } else if constexpr (std::is_same_v<Handler, ss::updating_ringing_shared>) {
        return "ur";
    } else if constexpr (std::is_same_v<Handler, ss::updating_progress_shared>) {
        return "up";
    } else if constexpr (std::is_same_v<Handler, ss::accepting_remote_update_shared>) {
        return "ar";
    } else if constexpr (std::is_same_v<Handler, f::presenting_states>) {
        return "ps";
    } else if constexpr (std::is_same_v<Handler, f::preparing>) {
        return "pr";
    } else if constexpr (std::is_same_v<Handler, f::ringtone>) {
        return "ib";
    } else if constexpr (std::is_same_v<Handler, f::taken>) {
        return "0";
    } else if constexpr (std::is_same_v<Handler, f::hangup_states> ||
                         std::is_same_v<Handler, f::play_disconnect_base> ||
                         std::is_same_v<Handler, f::final>) {
        return "*";
    } else {
        return "?";
    }
}

using Column = std::map<int, std::string>;

template <class State, class... T>
void add_transitions(Column& c, zcl::smx::transition_list<T...>) {
    ((c[T::event_type::id] = std::string(">") + name_of<typename T::target_type>()), ...);
}

template <class State, class... R>
void add_rows(Column& c, ss::rows<R...>) {
    auto add = [&c](int id, const std::string& code) {
        if (c.count(id) == 0) {  // a transition is found first
            c[id] = id == zcl::smx::any_event::id ? "*" : code;
        }
    };
    (add(R::event_type::id, code_of<State, typename R::handler_type>()), ...);
}

template <class... E>
void add_common(Column& c, zcl::smx::event_list<E...>) {
    ((c.count(E::id) == 0 ? (void)(c[E::id] = "r") : (void)0), ...);
}

template <class State>
Column column() {
    Column c;
    if constexpr (requires { typename State::transitions; }) {
        add_transitions<State>(c, typename State::transitions());
    }
    add_rows<State>(c, typename State::rows_type());
    add_common(c, typename State::common_handlers());
    return c;
}

std::map<std::string, Column> wiring() {
    return {{"start", column<f::start>()},
            {"startup", column<f::startup>()},
            {"alerting", column<f::alerting>()},
            {"wait_allocation_info", column<f::wait_allocation_info>()},
            {"accepting", column<f::accepting>()},
            {"connect_ack", column<f::connect_ack>()},
            {"connected", column<f::connected>()},
            {"wait_update_allocation", column<f::wait_update_allocation>()},
            {"updating", column<f::updating>()},
            {"updating_ringing", column<f::updating_ringing>()},
            {"updating_progress", column<f::updating_progress>()},
            {"presenting_remote_update", column<f::presenting_remote_update>()},
            {"wait_remote_update_allocation", column<f::wait_remote_update_allocation>()},
            {"accepting_remote_update", column<f::accepting_remote_update>()},
            {"decline", column<f::decline>()},
            {"hangup", column<f::hangup>()},
            {"play_disconnect", column<f::play_disconnect>()},
            {"final", column<f::final>()}};
}

std::vector<std::string> split(const char* cells) {
    std::vector<std::string> out;
    std::string word;
    for (const char* p = cells;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty()) {
                out.push_back(word);
            }
            word.clear();
            if (*p == '\0') {
                break;
            }
        } else {
            word += *p;
        }
    }
    return out;
}

std::string expanded(const std::string& cell) {
    if (cell.size() > 1 && cell[0] == '>') {
        return ">" + kShort.at(cell.substr(1));
    }
    return cell;
}

TEST(DispatchMatrix, EveryCellIsWhatTheStateDoes) {
    std::map<std::string, Column> w = wiring();
    for (const MatrixRow& row : kMatrix) {
        const std::vector<std::string> cells = split(row.cells);
        ASSERT_EQ(cells.size(), std::size(kStates)) << row.id;
        for (size_t i = 0; i < cells.size(); ++i) {
            Column& c = w[kStates[i]];
            const auto found = c.find(row.id);
            const std::string actual = found == c.end() ? "." : found->second;
            EXPECT_EQ(actual, expanded(cells[i])) << "event " << row.id << " in " << kStates[i];
            if (found != c.end()) {
                c.erase(found);
            }
        }
    }
    // Nothing is wired that the matrix does not name.
    for (const auto& [state, rest] : w) {
        for (const auto& [id, code] : rest) {
            ADD_FAILURE() << "event " << id << " in " << state << " is wired as " << code;
        }
    }
}

}  // namespace

#pragma once
// The SDK's log: one call per record with a module name, a function name
// (usually __PRETTY_FUNCTION__, of which the log keeps the bare name) or a
// log context, and a printf format with its arguments. Every function may
// be called from any thread; all of them do nothing while no log is
// configured (zlog_configure).
//
// Lines reach the files within a bounded time, not always before the call
// returns (ZLogAppender.h): a line at the error level or above is written
// at once, with everything before it; zlog_flush writes every line so far.
//
// A line reads: time of day "HH:MM:SS.mmm", the level's tag (" [D] " ...),
// "[", module, " - ", thread context, " - ", function name, "] ", message.
//
// Secrets are masked before a line is written: whatever a record's
// arguments hold, these values never reach a log file (each is replaced by
// "***", the name before it is kept):
//   - the value of a cookie header, field or call: "Z-Cookie: ...",
//     "Cookie: ...", "Set-Cookie: ..." (also with "=" for ":"),
//     "setCookie(...", "cookies {...", "cookie Z=...", up to the end of the
//     line;
//   - Authorization and Proxy-Authorization values: the digest
//     response="..." parameter, or the whole credential of any other scheme
//     ("Basic ***");
//   - relay tokens: the contents of <token>...</token> elements, and the
//     value of a header or field whose name ends in "token": followed by
//     ":" ("Z-Token: ...", "RELAY-TOKEN: ...") up to the end of the line,
//     followed by "=" ("Z-Token=...", "relay token=...", "?token=...") up to
//     the next blank, ';', ',', '&', '<', '>' or quote;
//   - passwords: the value after "password", "passwd" or "pwd" followed by
//     ":" or "=" (quoted or up to the next blank, ';', ',' or '&').
// Names are matched without regard to case. Callers still never pass
// credentials knowingly; the masking is the safety net for message texts
// (SIP messages, bodies, records, URLs) logged whole.

// Levels of the records and of the threshold.
enum {
    ZLOG_LEVEL_ALL = 0,
    ZLOG_LEVEL_DETAIL_DEBUG = 1,
    ZLOG_LEVEL_DEBUG = 2,
    ZLOG_LEVEL_STATUS = 3,
    ZLOG_LEVEL_WARNING = 4,
    ZLOG_LEVEL_ERROR = 5,
    ZLOG_LEVEL_SYSTEM = 6,
    ZLOG_LEVEL_OFF = 7,
};

// One record at level 1, 2, 3, 4 or 5. Written when the level is at or
// above the threshold.
void zlog_detail_debug(const char* module, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void zlog_debug(const char* module, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void zlog_status(const char* module, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void zlog_warning(const char* module, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void zlog_error(const char* module, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Creates the log on the first call: files <directory><name>_<i><extension>
// for i from 0 to file_count - 1 (the directory carries its trailing '/'),
// each up to max_file_size bytes (at least 10240; at least one file), at
// threshold `level`. Every call counts one reference; later calls change
// nothing else while the log exists.
void zlog_configure(const char* directory, const char* name, const char* extension, int level,
                    int file_count, int max_file_size);
// Drops one reference; the last one writes the end line and closes the log.
void zlog_cleanup();

void zlog_set_global_level(int level);
// Writes every line logged so far to the files (or standard output).
void zlog_flush();
// Whether a record at `level` would be written now: a configured log whose
// threshold is at or below it. Lock-free, for callers that would otherwise
// build a record's text for nothing.
bool zlog_writes(int level);
// With mapping on, a thread's lines carry the context of the thread it is
// mapped to (see zlog_map_thread); off, the context is empty.
void zlog_enable_thread_mapping(bool enable);
// Maps `thread` to show the context of `target` (one step through target's
// own mapping); a thread keeps its first mapping. Target 0 removes the
// thread's mapping and its context name.
void zlog_map_thread(const unsigned int& thread, unsigned int target);
// Names the calling thread's context (the first name given stays) and maps
// the thread to itself when it was mapped.
void zlog_set_thread_context(const char* name);
// A performance marker: no effect.
void zlog_perf(const char* module, const char* function, int marker);

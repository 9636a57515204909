#pragma once
// The log's writer: one line per record into a small ring of files
// <directory><name>_<i><extension>. When the current file reaches its
// maximum size the writer moves to the next index (back to 0 after the
// last) and starts that file afresh. A file that cannot be opened sends the
// lines to standard output.
//
// Lines are gathered in memory and written by a thread of the writer's own,
// so that no caller waits for the disk: kFlushDelay of the process clock
// (os::Clock::shared()) after the first line that is not yet written, or at once when kFlushSize
// bytes are pending. Some lines are written before append() returns, together with every line
// before them: a line at the error level or above (what comes before a failure is on disk when it
// happens), the line that fills a file (the files change at line boundaries, as they did), and any
// line that finds kMaxPending bytes still waiting (a disk slower than the callers holds them up
// rather than losing lines). flush() and the destructor write everything appended before them. A
// process that ends by exit() has its lines written (zlog_configure registers that); one killed by
// a signal loses at most the lines of the last kFlushDelay below the error level.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/os/Clock.h"

namespace zlog {

// Tags written for the levels 0 to 7.
extern const char* const LogLevelStr[8];

// The local time of day of the shared clock as "HH:MM:SS.mmm".
std::string time_of_day();

// The bare function name from a compiler function signature:
// "void callstat_append(tag_service_handle*)" gives "callstat_append", a
// text without '(' (or ending with it) is returned whole, one starting
// with '(' gives "".
std::string function_word(const char* function);
// The same, as a view into `function` (empty for null).
std::string_view function_word_view(const char* function);

}  // namespace zlog

class ZLogAppender {
  public:
    static constexpr std::chrono::milliseconds kFlushDelay{50};
    static constexpr std::size_t kFlushSize = 64 * 1024;
    static constexpr std::size_t kMaxPending = 1024 * 1024;

    // A count below 1 becomes 1, a maximum below 10240 becomes 10240.
    ZLogAppender(const char* name, const char* extension, const std::string& directory,
                 int file_count, int max_file_size);
    // Writes what is pending, then closes the file.
    ~ZLogAppender();
    ZLogAppender(const ZLogAppender&) = delete;
    ZLogAppender& operator=(const ZLogAppender&) = delete;

    // One line: the time of day, the level's tag, "[module - context -
    // function word] " and the message, which is written as it stands.
    // Any thread.
    void append(const char* module, const char* function, const char* context, int level,
                std::string_view message);
    // Writes every line appended before it. Any thread.
    void flush();

    unsigned long current_index() const;
    // The bytes of the current file, the lines not yet written included.
    unsigned long current_size() const;
    unsigned long file_count() const { return count_; }
    unsigned long max_size() const { return max_; }
    const std::string& file_name(unsigned long index) const { return names_.at(index); }
    bool writes_to_stdout() const;

  private:
    // With mutex_ held: the time of day of now, appended to `out`.
    void add_time_of_day(std::string& out);
    // With mutex_ held: writes pending_ and empties it.
    void write_pending();
    // With io_ held: writes `text` to the file, or to standard output.
    void write_out(std::string_view text);
    // With both held: the next file, as the current one is full.
    void move_to_next_file();
    void open_current();
    void writer_loop();
    // With mutex_ held: whether kFlushDelay has passed since the first line pending.
    bool delay_passed() const;

    unsigned long max_ = 0;
    unsigned long count_ = 0;
    std::map<unsigned long, std::string> names_;

    // Taken before io_ when both are.
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the writer waits on this
    std::string pending_;
    unsigned long size_ = 0;
    unsigned long index_ = 0;
    os::MonoTime first_pending_at_{};
    bool writer_idle_ = false;
    bool stop_ = false;
    std::time_t cached_second_ = -1;  // the second whose "HH:MM:SS" is cached
    char cached_hms_[16] = {};

    mutable std::mutex io_;  // the file and every write to it
    std::FILE* file_ = nullptr;

    std::thread writer_;  // last: started once everything above is made
};

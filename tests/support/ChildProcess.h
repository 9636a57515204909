#pragma once
// testsupport::ChildProcess: a program the test starts as a process of its
// own, its standard output read line by line by the test and its standard
// error appended to a log file. Destroying it ends the process (SIGTERM)
// and waits for it. One thread only.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Sends `signal` to `target` (a process id, or minus a process group's id)
// and waits up to `bound` for process `pid` to end; one that has not is sent
// SIGKILL (at `target` too). Reaps `pid` and returns its waitpid status, or
// nullopt when it had to be killed. The wait watches the process's
// descriptor; where the kernel gives none, it asks waitpid without blocking
// at short pauses until the bound.
std::optional<int> endProcess(pid_t pid, pid_t target, int signal, std::chrono::milliseconds bound);

class ChildProcess {
  public:
    // Starts words[0] with the arguments after it, in the test's
    // environment with `environment` put over it.
    ChildProcess(std::vector<std::string> words, const std::string& logPath,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Whether it was started and has not been stopped.
    bool running() const { return pid_ > 0; }
    // Its process id while it runs.
    pid_t pid() const { return pid_; }
    // The output's lines "<word> <value>" (as word -> value) up to the line
    // `last`; none when the output ends first or `last` does not come
    // within `bound` (a watchdog, so that a test fails instead of hanging).
    std::optional<std::map<std::string, std::string>> readUntil(
        const std::string& last, std::chrono::seconds bound = std::chrono::seconds(60));
    // SIGTERM, then the exit status (-1 when it did not exit normally).
    // A process that has not ended within `bound` (a watchdog, so that a
    // test fails instead of hanging) is killed, and gives -2.
    int stop(std::chrono::seconds bound = std::chrono::seconds(120));

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string buffer_;
};

}  // namespace testsupport

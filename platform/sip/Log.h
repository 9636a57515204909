#pragma once
// The SIP layer's log hook. Records carry a level, the module name, the
// writing function's name and the text. Every text is cleaned of secrets
// (see redactSecrets) before it reaches the sink, so a sink may write what
// it is given.

#include <functional>
#include <string>
#include <string_view>

namespace sip {

// The levels of the SDK log: 1 detail debug, 2 debug, 3 status, 4 warning, 5 error.
enum class LogLevel : int { DetailDebug = 1, Debug = 2, Status = 3, Warning = 4, Error = 5 };

// The module name the layer's records carry.
inline constexpr const char* kLogModule = "sip";

using LogSink = std::function<void(int level, const char* module, const char* function,
                                   const std::string& text)>;

// The levels a sink writes: true for a level it takes.
using LogFilter = std::function<bool(int level)>;

// Installs the process-wide sink (an empty function removes it), with the
// levels it writes (all of them when `writes` is empty). The sink and its
// filter may be called from any thread that uses the layer, the sink one
// record at a time.
void setLogSink(LogSink sink, LogFilter writes = {});
bool hasLogSink();
// Whether a record at `level` would reach the sink: one is installed and
// writes that level. A caller that builds a record's text asks first.
bool logs(LogLevel level);

// Hands one record to the sink, after redactSecrets; nothing happens (no
// masking either) without a sink or at a level it does not write.
void log(LogLevel level, const char* function, std::string_view text);

// The text with every secret replaced by "[redacted]": the credentials of
// Authorization and Proxy-Authorization headers (the scheme stays), the
// values of the "Z-Cookie" and "Z-Token" headers, and the contents of
// <token> elements in message bodies. Header names are matched without
// regard to case, folded continuation lines included.
std::string redactSecrets(std::string_view text);

inline constexpr const char* kRedacted = "[redacted]";

}  // namespace sip

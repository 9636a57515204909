#include "platform/sip/Log.h"

#include <memory>
#include <mutex>

#include "platform/sip/HeaderNames.h"

namespace sip {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

// The sink with the levels it writes.
struct Installed {
    LogSink sink;
    LogFilter writes;
    bool takes(LogLevel level) const { return !writes || writes(static_cast<int>(level)); }
};

std::shared_ptr<const Installed>& sinkSlot() {
    static std::shared_ptr<const Installed> sink;
    return sink;
}

std::shared_ptr<const Installed> installed() {
    std::lock_guard<std::mutex> lock(sinkMutex());
    return sinkSlot();
}

enum class Mask { None, Credentials, Value };

// How a header line of this name is masked.
Mask maskFor(std::string_view name) {
    if (equalsIgnoreCase(name, "Authorization") || equalsIgnoreCase(name, "Proxy-Authorization")) {
        return Mask::Credentials;
    }
    if (equalsIgnoreCase(name, "Z-Cookie") || equalsIgnoreCase(name, "Z-Token")) {
        return Mask::Value;
    }
    return Mask::None;
}

// Masks one line (without its line end) that starts a header field.
// Returns true when the line was masked.
bool maskHeaderLine(std::string_view line, std::string& out) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        name.remove_suffix(1);
    }
    const Mask mask = maskFor(name);
    if (mask == Mask::None) {
        return false;
    }
    out.append(line.substr(0, colon + 1));
    out.push_back(' ');
    if (mask == Mask::Credentials) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        const size_t end = value.find_first_of(" \t");
        if (end != std::string_view::npos) {
            out.append(value.substr(0, end));
            out.push_back(' ');
        }
    }
    out.append(kRedacted);
    return true;
}

// Replaces the contents of every <token> element.
std::string maskTokens(std::string text) {
    static constexpr std::string_view kOpen = "<token";
    size_t pos = 0;
    for (;;) {
        size_t open = std::string::npos;
        for (size_t i = pos; i + kOpen.size() <= text.size(); ++i) {
            if (text[i] == '<' &&
                equalsIgnoreCase(std::string_view(text).substr(i, kOpen.size()), kOpen)) {
                const char next = i + kOpen.size() < text.size() ? text[i + kOpen.size()] : '>';
                if (next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n') {
                    open = i;
                    break;
                }
            }
        }
        if (open == std::string::npos) {
            return text;
        }
        const size_t tagEnd = text.find('>', open);
        if (tagEnd == std::string::npos) {
            text.erase(open);
            text.append(kRedacted);
            return text;
        }
        const size_t contentStart = tagEnd + 1;
        size_t contentEnd = text.find('<', contentStart);
        if (contentEnd == std::string::npos) {
            contentEnd = text.size();
        }
        if (contentEnd > contentStart) {
            text.replace(contentStart, contentEnd - contentStart, kRedacted);
            contentEnd = contentStart + std::char_traits<char>::length(kRedacted);
        }
        pos = contentEnd;
    }
}

}  // namespace

void setLogSink(LogSink sink, LogFilter writes) {
    std::shared_ptr<const Installed> next;
    if (sink) {
        next = std::make_shared<const Installed>(Installed{std::move(sink), std::move(writes)});
    }
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::move(next);
}

bool hasLogSink() {
    return installed() != nullptr;
}

bool logs(LogLevel level) {
    const std::shared_ptr<const Installed> sink = installed();
    return sink && sink->takes(level);
}

void log(LogLevel level, const char* function, std::string_view text) {
    const std::shared_ptr<const Installed> sink = installed();
    if (!sink || !sink->takes(level)) {
        return;
    }
    const std::string clean = redactSecrets(text);
    sink->sink(static_cast<int>(level), kLogModule, function != nullptr ? function : "", clean);
}

std::string redactSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool skippingContinuation = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const bool hasNewline = end != std::string_view::npos;
        if (!hasNewline) {
            end = text.size();
        }
        std::string_view line = text.substr(pos, end - pos);
        std::string_view lineEnd = hasNewline ? std::string_view("\n") : std::string_view();
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            lineEnd = hasNewline ? std::string_view("\r\n") : std::string_view("\r");
        }
        pos = hasNewline ? end + 1 : end;

        const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
        if (continuation && skippingContinuation) {
            continue;  // the folded rest of a masked header
        }
        skippingContinuation = false;
        if (!continuation && maskHeaderLine(line, out)) {
            skippingContinuation = true;
        } else {
            out.append(line);
        }
        out.append(lineEnd);
    }
    return maskTokens(std::move(out));
}

}  // namespace sip

#include "app/webservices/ZMSessionLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

#include "platform/os/Bundle.h"
#include "platform/os/Date.h"
#include "platform/os/Files.h"
#include "platform/os/Strings.h"
#include "sdk/zcl/log/log_redaction.h"

namespace {

constexpr const char* kMaskedParameters[] = {"c", "sid", "token", "passwd"};
// The names whose values are masked in any text, in lower case.
constexpr std::string_view kMaskedNames[] = {"c",     "sid",      "crumb", "sessionid",
                                             "token", "password", "passwd"};
// The names whose values are what users wrote (messages and status texts),
// in lower case: the log keeps their length only.
constexpr std::string_view kTextNames[] = {"message", "msg", "presencemessage"};

bool isMaskedParameter(std::string_view name) {
    for (const char* p : kMaskedParameters) {
        if (name == p) {
            return true;
        }
    }
    return false;
}

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

using Range = std::pair<size_t, size_t>;  // [first, second)

// Where the value after a separator at `v` ends: a quoted text up to its
// closing quote (or the end of the text), else up to a delimiter. Nothing
// for a JSON object or array, whose own keys are masked where they stand.
std::optional<Range> valueAt(const std::string& text, size_t v) {
    if (v >= text.size() || text[v] == '{' || text[v] == '[') {
        return std::nullopt;
    }
    if (text[v] == '"') {
        size_t e = v + 1;
        while (e < text.size() && text[e] != '"') {
            e += text[e] == '\\' ? 2 : 1;
        }
        return Range{v + 1, std::min(e, text.size())};
    }
    const size_t e = text.find_first_of("&;,}] \t\r\n\"'<>", v);
    return Range{v, e == std::string::npos ? text.size() : e};
}

size_t skipBlanks(const std::string& text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    return i;
}

// The value of one of `names` that starts at `i`, as a parameter
// ("name=value") or a JSON key ("\"name\": value").
template <size_t N>
std::optional<Range> valueOfNameAt(const std::string& text, const std::string& low, size_t i,
                                   const std::string_view (&names)[N]) {
    for (std::string_view name : names) {
        const size_t e = i + name.size();
        if (low.compare(i, name.size(), name) != 0 || (e < text.size() && isNameChar(text[e]))) {
            continue;
        }
        if (i > 0 && text[i - 1] == '"') {
            if (e >= text.size() || text[e] != '"') {
                continue;
            }
            const size_t colon = skipBlanks(text, e + 1);
            if (colon < text.size() && text[colon] == ':') {
                return valueAt(text, skipBlanks(text, colon + 1));
            }
        } else if (const size_t eq = skipBlanks(text, e); eq < text.size() && text[eq] == '=') {
            return valueAt(text, skipBlanks(text, eq + 1));
        }
    }
    return std::nullopt;
}

// The text with the value of each of `names` replaced by what `replace`
// makes of it.
template <size_t N, typename Replace>
std::string replaceValuesOf(const std::string& text, const std::string_view (&names)[N],
                            Replace replace) {
    const std::string low = os::asciiLowercase(text);
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && isNameChar(text[i - 1])) {
            continue;  // inside a longer name
        }
        const auto value = valueOfNameAt(text, low, i, names);
        if (!value || value->second <= value->first) {
            continue;
        }
        out.append(text, copied, value->first - copied);
        out.append(replace(value->second - value->first));
        copied = value->second;
        i = value->second - 1;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// The text with the values of the session's names replaced by the mask.
std::string maskSessionValues(const std::string& text) {
    return replaceValuesOf(text, kMaskedNames,
                           [](size_t) { return std::string(kZMSessionLogMask); });
}

// The text with the users' own texts replaced by their length.
std::string lengthsOfTexts(const std::string& text) {
    return replaceValuesOf(text, kTextNames, [](size_t n) {
        // Appended in turn: GCC 12 takes a literal put
        // before a temporary string for an unbounded copy.
        return std::string("(").append(std::to_string(n)).append(" bytes)");
    });
}

}  // namespace

ZMSessionLogger::FileHandle::~FileHandle() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void ZMSessionLogger::FileHandle::writeData(std::string_view data) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

os::SharedInstance<ZMSessionLogger>& ZMSessionLogger::holder() {
    static os::SharedInstance<ZMSessionLogger> h;
    return h;
}

std::shared_ptr<ZMSessionLogger> ZMSessionLogger::sharedLogger() {
    return holder().get();
}

void ZMSessionLogger::dispose() {
    holder().dispose();
}

ZMSessionLogger::ZMSessionLogger()
    : fileName_(os::joinPath(os::documentsDirectory(), "session.log")) {
    const int fd = ::open(fileName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return;
        }
        handle_ = std::make_shared<FileHandle>(fd);
    }
}

ZMSessionLogger::~ZMSessionLogger() = default;

std::string ZMSessionLogger::sessionLogFileName() const {
    return fileName_;
}

std::shared_ptr<ZMSessionLogger::FileHandle> ZMSessionLogger::logFileHandle() const {
    return handle_;
}

void ZMSessionLogger::logClientHeader() {
    const os::Bundle& bundle = os::Bundle::main();
    if (auto handle = logFileHandle()) {
        handle->writeData(bundle.objectForInfoDictionaryKey("CFBundleDisplayName") + " - v" +
                          bundle.objectForInfoDictionaryKey("CFBundleShortVersionString") + " (" +
                          bundle.objectForInfoDictionaryKey("CFBundleVersion") + ")\n");
    }
}

void ZMSessionLogger::logExchange(const os::URLRequest& request,
                                  const os::HTTPURLResponse& response,
                                  const std::optional<std::string>& replyBody,
                                  const os::Error* transportError) {
    auto handle = logFileHandle();
    if (!handle) {
        return;
    }
    const std::string date = os::Date::now().description();
    const std::string url = maskedURL(request.url());
    std::string text;
    if (response.statusCode() != 0 || !transportError) {
        text = date + " : " + std::to_string(response.statusCode()) + " : " + request.httpMethod() +
               " " + url + "\n";
    } else {
        text = date + " : ??? : " + request.httpMethod() + " " + url + " " +
               maskedBody(transportError->localizedDescription()) + "\n";
    }
    if (!request.httpBody().empty()) {
        text += "==> " + loggedBody(request.httpBody()) + "\n";
    }
    if (replyBody && !replyBody->empty()) {
        text += "<== " + loggedBody(*replyBody) + "\n";
    }
    handle->writeData(text);
}

std::string ZMSessionLogger::maskedURL(const std::string& url) {
    const size_t query = url.find('?');
    if (query == std::string::npos) {
        return url;
    }
    const size_t fragment = url.find('#', query);
    const size_t end = fragment == std::string::npos ? url.size() : fragment;
    std::string out = url.substr(0, query + 1);
    size_t start = query + 1;
    while (start <= end) {
        size_t amp = url.find('&', start);
        if (amp == std::string::npos || amp > end) {
            amp = end;
        }
        const std::string_view item(url.data() + start, amp - start);
        const size_t eq = item.find('=');
        if (eq != std::string_view::npos && isMaskedParameter(item.substr(0, eq))) {
            out.append(item.substr(0, eq + 1));
            out.append(kZMSessionLogMask);
        } else {
            out.append(item);
        }
        if (amp < end) {
            out.push_back('&');
        }
        start = amp + 1;
    }
    out.append(url, end, std::string::npos);
    return out;
}

std::string ZMSessionLogger::maskedBody(const std::string& body) {
    return zlog::mask_secrets(maskSessionValues(body));
}

std::string ZMSessionLogger::loggedBody(const std::string& whole) {
    // The users' texts go first, over the whole body, so a cut cannot
    // leave part of one behind.
    const std::string body = lengthsOfTexts(whole);
    if (body.size() <= kZMSessionLogBodyLimit) {
        return maskedBody(body);
    }
    // Cut at a character boundary. A value cut short is masked to the cut,
    // and what follows the cut is never written.
    size_t cut = kZMSessionLogBodyLimit;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return maskedBody(body.substr(0, cut)) + " ... (" + std::to_string(whole.size()) +
           " bytes in all)";
}

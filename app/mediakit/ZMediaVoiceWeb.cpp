#include "app/mediakit/ZMediaVoiceWeb.h"

#include <cstdlib>
#include <map>

#include "app/webservices/String+URLParamEncoding.h"
#include "loomkit/xml/LKXMLDocument.h"
#include "loomkit/xml/LKXMLElement.h"
#include "loomkit/xml/LKXMLReader.h"
#include "platform/os/Bundle.h"
#include "platform/os/URLRequest.h"

namespace zmediavoice {

namespace {

constexpr const char* kURLsTable = "URLs";

std::string tableOr(const char* key, const std::string& fallback) {
    return os::Bundle::main().tableString(key, kURLsTable).value_or(fallback);
}

// The host without its port.
std::string hostName(const std::string& host) {
    const size_t colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

std::string bareCookieValue(const std::string& value) {
    std::string bare = value.substr(0, value.find(';'));
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) {
        bare.pop_back();
    }
    return bare;
}

bool setSessionCookies(os::URLRequest& request, const ZMediaVoiceCredentials& credentials) {
    request.setValue("", "Cookie");
    const std::string z = bareCookieValue(credentials.zCookie);
    const std::string t = bareCookieValue(credentials.tCookie);
    if (request.url().rfind("https://", 0) != 0 || z.empty() || t.empty()) {
        return false;
    }
    request.setValue("Z=" + z + "; T=" + t, "Cookie");
    return true;
}

std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) {
            body += '&';
        }
        body += stringByURLEncodingAsStringParameter(name) + "=" +
                stringByURLEncodingAsStringParameter(value);
    }
    return body;
}

os::URLRequest serviceRequest(const std::string& url, const ZMediaVoiceCredentials& credentials,
                              const std::string& domain) {
    os::URLRequest request(url, 30.0);
    request.setRedirectPolicy(os::URLRedirectPolicy::SecureWithinDomain);
    request.setRedirectDomain(domain);
    request.setValue("no-cache", "Cache-Control");
    // The replies are small pages; anything far larger is no reply of theirs.
    request.setMaximumReplyLength(1 << 20);
    (void)setSessionCookies(request, credentials);
    return request;
}

std::string voiceWebHost() {
    // The built-in host is its own key.
    return tableOr(kZMediaVoiceWebHostKey, kZMediaVoiceWebHostKey);
}

std::string voicemailURL() {
    return tableOr(kZMediaVoicemailURLKey, "https://" + voiceWebHost() + kZMediaVoicemailPath);
}

std::string callForwardingBaseURL() {
    return tableOr(kZMediaCallForwardingURLKey,
                   "https://" + voiceWebHost() + kZMediaCallForwardingPath);
}

std::string serviceDomain() {
    return tableOr(kZMediaVoiceServiceDomainKey, hostName(voiceWebHost()));
}

std::optional<Envelope> parseEnvelope(const std::string& text, std::string* reason) {
    os::Error error;
    const auto document = LKXMLReader::parseXMLString(text, &error);
    if (!document) {
        *reason = "cannot parse XML document";
        return std::nullopt;
    }
    Envelope envelope;
    envelope.root = document->rootElement();
    if (!envelope.root) {
        *reason = "cannot find XML document root node";
        return std::nullopt;
    }
    if (envelope.root->name() != "response") {
        *reason = "response node not present";
        return std::nullopt;
    }
    const std::string result = envelope.root->attributeNamed("result");
    char* end = nullptr;
    const long value = result.empty() ? -1 : std::strtol(result.c_str(), &end, 10);
    const bool whole =
        result.empty() || (end && *end == '\0' && value >= -1000000 && value <= 1000000);
    envelope.result = whole ? static_cast<int>(value) : -1;
    return envelope;
}

std::string childText(const LKXMLElement& element, const std::string& name,
                      const std::string& fallback) {
    const auto child = element.firstChildNamed(name);
    return child ? child->stringValue() : fallback;
}

std::string bestLanguageCode(const std::string& language, const std::string& country) {
    struct Rule {
        std::map<std::string, std::string> byCountry;
        std::string otherwise;
    };
    static const std::map<std::string, Rule> rules = {
        {"en", {{{"AU", "AU"}, {"PH", "PH"}, {"GB", "UK"}}, "US"}},
        {"es", {{{"AR", "AR"}, {"US", "E1"}, {"MX", "MX"}}, "ES"}},
        {"zh", {{{"HK", "HK"}, {"TW", "TW"}}, "CN"}},
        {"zh_Hans", {{{"HK", "HK"}, {"TW", "TW"}}, "CN"}},
        {"zh_Hant", {{{"HK", "HK"}, {"TW", "TW"}}, "CN"}},
        {"fr", {{{"CA", "CF"}}, "FR"}},
        {"pt", {{}, "BR"}},
        {"de", {{}, "DE"}},
        {"id", {{}, "ID"}},
        {"it", {{}, "IT"}},
        {"ko", {{}, "KR"}},
        {"th", {{}, "TH"}},
        {"vi", {{}, "VN"}},
    };
    const auto rule = rules.find(language);
    if (rule == rules.end()) {
        return "US";
    }
    const auto code = rule->second.byCountry.find(country);
    return code != rule->second.byCountry.end() ? code->second : rule->second.otherwise;
}

std::string currentLanguageCode() {
    // "ll[_Script][_CC][.encoding][@modifier]", as the environment names it.
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(variable); v && *v) {
            name = v;
            break;
        }
    }
    name = name.substr(0, name.find_first_of(".@"));
    std::vector<std::string> parts;
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find_first_of("_-", start), name.size());
        parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    std::string language = parts.empty() ? "" : parts[0];
    std::string country;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].size() == 4) {
            language += "_" + parts[i];  // a script
        } else {
            country = parts[i];
        }
    }
    return bestLanguageCode(language, country);
}

os::Error makeError(int64_t code, const std::string& description,
                    const std::string& failureReason) {
    return os::Error::make(kZMediaVoiceErrorDomain, code, os::localized(description),
                           failureReason.empty() ? "" : os::localized(failureReason));
}

}  // namespace zmediavoice

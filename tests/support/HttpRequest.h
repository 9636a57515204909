#pragma once
// One HTTP request as the clients send it (os::URLConnection), waited for:
// a body goes with its content type, cookies in a Cookie header. For tests
// that speak to the network stand-in's web services (which must listen on
// 127.0.0.1). Synchronous; any thread.
//
//   const testsupport::Answer a = testsupport::send(base + "/config/pwtoken_get?...");
//   EXPECT_EQ(a.status, 200);

#include <string>

namespace testsupport {

struct Answer {
    int status = 0;  // 0: no answer
    std::string body;
    // Whether an answer came, and the connection's error when none did.
    bool answered = false;
    std::string error;
};

// The request, waited for (30 s at most).
Answer send(const std::string& url, const std::string& method = "GET", const std::string& body = "",
            const std::string& cookies = "",
            const std::string& type = "application/json; charset=utf-8");

}  // namespace testsupport

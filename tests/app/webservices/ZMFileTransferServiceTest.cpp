// The file-relay client against the network stand-in's relay: files
// uploaded and downloaded with progress; failed, truncated and oversized
// downloads reported as failures with their partial file removed; relay
// addresses, temporary file names and cancelling.

#include "app/webservices/ZMFileTransferService.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include "app/webservices/ZMIdentity.h"
#include "platform/os/Files.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MessengerStandIn.h"
#include "tests/support/OsFixture.h"

namespace {

using testsupport::MessengerStandIn;
using testsupport::ScriptedHttpServer;

// Both sides of a transfer are users of the Zelvo cloud; the relay addresses carry only their user
// ids.
std::shared_ptr<ZMIdentity> transferUser(const std::string& uid) {
    return std::make_shared<ZMIdentity>(uid, kZMCloudZelvo);
}

// Writes down each report as a line.
class Recorder : public ZMFileTransferServiceDelegate {
  public:
    // The fields are read by the tests without a lock, so the reports have to arrive on the thread
    // that pumps.
    void fileTransferServiceTransferFailedWithError(ZMFileTransferService&, const os::Error& e,
                                                    const std::string& sid) override {
        lines.push_back("failed " + sid + " " + e.domain() + " " + std::to_string(e.code()));
        lastError = e;
    }
    // Serves both directions. A download brings the path of its file and gives "complete ft1
    // file"; an upload has no path and gives "complete ft1".
    void fileTransferServiceTransferCompleteForSession(
        ZMFileTransferService&, const std::string& sid,
        const std::optional<std::string>& p) override {
        lines.push_back("complete " + sid + (p ? " file" : ""));
        path = p;
    }
    void fileTransferServiceUpdateTransferProgress(ZMFileTransferService&, float progress,
                                                   const std::string& sid) override {
        // The session id is dropped, so the values of two transfers would mix. A test that checks
        // progress uses one recorder for one transfer.
        progresses.push_back(progress);
        (void)sid;
    }
    // Failure and completion each write a line and progress doesn't, so this turns true at the end
    // of the first transfer, whichever way it ends.
    bool ended() const { return !lines.empty(); }

    std::vector<std::string> lines;
    std::vector<float> progresses;
    std::optional<std::string> path;
    os::Error lastError;
};

// The names of the temporary folder's transfer files.
std::vector<std::string> transferFiles() {
    std::vector<std::string> names;
    // A folder that can't be opened gives an empty list, the same as a folder without transfer
    // files.
    if (DIR* dir = ::opendir(os::temporaryDirectory().c_str())) {
        while (dirent* e = ::readdir(dir)) {
            // Searching backwards from position 0 can match only at the start of the name, so this
            // is a test for the prefix.
            if (std::string(e->d_name).rfind("FileTransfer-", 0) == 0) {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

class ZMFileTransferServiceTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        for (const char* user : {"alice", "bob"}) {
            standIn.addAccount(user, "pw");
        }
        const auto account = *standIn.account("bob");
        // The service gets bob's cookies, so the later check that none of them reaches the relay
        // has something to find.
        service = std::make_unique<ZMFileTransferService>(
            os::Dictionary{{"Z", account.z}, {"T", account.t}});
        service->setDelegate(&calls);
    }
    void TearDown() override {
        // Ends the service before the fixture it runs on is taken down; the recorder it reports to
        // is a member and still exists.
        service.reset();
        OsFixture::TearDown();
    }

    // A file alice has put on the relay for bob, and its token.
    std::string relayed(const std::string& data) {
        // The relay gives out a token for the offer first; the upload and bob's later download
        // both have to name it.
        const auto token = standIn.network().offerRelay("alice", "bob", "up", "a.jpg", relay());
        EXPECT_TRUE(token);
        ZMFileTransferService sender(os::Dictionary{});
        Recorder sent;
        sender.setDelegate(&sent);
        // The receiver comes first and the sender second, as in the downloads. Swapping them would
        // turn the sender and recver fields of the address round.
        sender.uploadFileData(data, relay(), transferUser("bob"), transferUser("alice"), *token,
                              "up");
        // Waits for the end of the upload, since the sender is local to this helper and the file
        // must be on the relay before a test downloads it.
        EXPECT_TRUE(pumpUntil([&] { return sent.ended(); }));
        EXPECT_EQ(sent.lines, std::vector<std::string>{"complete up"});
        return *token;
    }
    std::string relay() const { return standIn.host(); }
    void download(const std::string& token, uint64_t size, const std::string& name = "a.jpg",
                  const std::string& host = "") {
        service->downloadFileFromRelayServer(host.empty() ? relay() : host, transferUser("bob"),
                                             transferUser("alice"), token, "ft1", name, size);
    }

    MessengerStandIn standIn;
    Recorder calls;
    std::unique_ptr<ZMFileTransferService> service;
};

TEST_F(ZMFileTransferServiceTest, AFileGoesUpAndComesDownThroughTheRelayWithProgress) {
    std::string data(300 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // i * 7 alone repeats after 256 bytes, so a lost or swapped block could go unseen. i /
        // 1024 shifts the pattern with each kilobyte: byte 0 is 0, while byte 1024 is 7168 + 1,
        // which is 1 in its low eight bits.
        data[i] = static_cast<char>(i * 7 + i / 1024);
    }
    const auto token = *standIn.network().offerRelay("bob", "alice", "ft1", "a.jpg", relay());
    service->uploadFileData(data, relay(), transferUser("alice"), transferUser("bob"), token,
                            "ft1");
    // The upload counts from the moment of the call, before anything has been pumped.
    EXPECT_EQ(service->uploadsCount(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return calls.ended(); }));
    EXPECT_EQ(calls.lines, std::vector<std::string>{"complete ft1"});
    ASSERT_FALSE(calls.progresses.empty());
    // Progress is a fraction that never goes back and ends at exactly 1. How many steps it takes
    // depends on how the data is sent, so that number isn't checked.
    EXPECT_FLOAT_EQ(calls.progresses.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(calls.progresses.begin(), calls.progresses.end()));
    EXPECT_EQ(service->uploadsCount(), 0u);

    // Alice takes it from the relay.
    ZMFileTransferService receiver(os::Dictionary{});
    Recorder received;
    receiver.setDelegate(&received);
    // The receiver uses the same token and has no cookies at all. The offered size equals the
    // data's length, which the download needs in order to succeed.
    receiver.downloadFileFromRelayServer(relay(), transferUser("alice"), transferUser("bob"), token,
                                         "ft1", "a.JPG", data.size());
    EXPECT_EQ(receiver.downloadsCount(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return received.ended(); }));
    EXPECT_EQ(received.lines, std::vector<std::string>{"complete ft1 file"});
    EXPECT_EQ(os::readFile(*received.path), data);
    // The offered name was "a.JPG"; only its extension is kept, in lower case. The rest of the
    // file name is the service's own.
    EXPECT_EQ(received.path->substr(received.path->size() - 4), ".jpg");
    EXPECT_EQ(received.path->find(os::temporaryDirectory() + "/FileTransfer-"), 0u);
    ASSERT_FALSE(received.progresses.empty());
    EXPECT_FLOAT_EQ(received.progresses.back(), 1.0f);
    EXPECT_EQ(receiver.downloadsCount(), 0u);

    // The token alone authorises: no cookie goes to the relay.
    for (const auto& r : standIn.requests()) {
        // Covers the upload as well as the download. The upload is the telling one, because that
        // service was given cookies.
        EXPECT_EQ(r.header("Cookie"), "") << r.path;
    }
    // Downloads go to "/" and uploads to "/relay", so this finds the download alone.
    const auto down = standIn.requestsTo("/").back();
    // The comparison stops at ".rand=", since its value is the time and differs from run to run.
    EXPECT_NE(down.query.find("token=" + token + "&sender=bob&recver=alice&.rand="),
              std::string::npos);
}

TEST_F(ZMFileTransferServiceTest, AnEmptyFileReportsNoProgressOnlyCompletion) {
    const auto token = relayed("");
    // With a size of 0 there is no fraction to report, but the transfer still has to complete and
    // hand over a file.
    download(token, 0);
    ASSERT_TRUE(pumpUntil([&] { return calls.ended(); }));
    EXPECT_EQ(calls.lines, std::vector<std::string>{"complete ft1 file"});
    EXPECT_TRUE(calls.progresses.empty());
    EXPECT_EQ(os::readFile(*calls.path), "");
}

TEST_F(ZMFileTransferServiceTest, FailedTruncatedAndOversizedDownloadsFailAndLeaveNoFile) {
    const std::string data(5000, 'd');
    const auto token = relayed(data);
    // A relay that cuts the answer short of what its header said.
    ScriptedHttpServer cut(
        ScriptedHttpServer::Scheme::Https,
        ScriptedHttpServer::reply("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", 1200));
    struct Case {
        std::string what;
        std::string token;
        uint64_t size;
        std::string host;
        std::string domain;
        int code;
    };
    // The relay holds 5000 bytes. Offered as 5001, the download ends one byte short and is
    // truncated; offered as 4999, it gets one byte too many. The cut server announces 5000 and
    // sends 1200, which the URL layer reports under its own error domain. The same token serves
    // several cases, so a failed download doesn't use it up.
    const Case cases[] = {
        {"unknown token: the relay's error page", "rt0", 10, "", ZMFileTransferServiceErrorDomain,
         kZMFileTransferErrorHTTPStatus},
        {"the relay sends less than was offered", token, data.size() + 1, "",
         ZMFileTransferServiceErrorDomain, kZMFileTransferErrorTruncated},
        {"the relay sends more than was offered", token, data.size() - 1, "",
         ZMFileTransferServiceErrorDomain, kZMFileTransferErrorTooLarge},
        {"the connection ends early", token, data.size(), cut.hostAndPort(), os::kURLErrorDomain,
         os::kURLErrorNetworkConnectionLost},
    };
    for (const auto& c : cases) {
        // Assigned in place, so the recorder keeps its address and the service's delegate pointer
        // stays valid.
        calls = Recorder{};
        download(c.token, c.size, "a.jpg", c.host);
        ASSERT_TRUE(pumpUntil([&] { return calls.ended(); })) << c.what;
        EXPECT_EQ(calls.lines,
                  std::vector<std::string>{"failed ft1 " + c.domain + " " + std::to_string(c.code)})
            << c.what;
        // Even when more arrives than was offered, progress must not pass 1. A transfer that fails
        // early may have reported none.
        EXPECT_TRUE(calls.progresses.empty() || calls.progresses.back() <= 1.0f) << c.what;
        EXPECT_EQ(service->downloadsCount(), 0u) << c.what;
        // Checked as soon as the failure is reported, so the partial file must be gone by then.
        EXPECT_TRUE(transferFiles().empty()) << c.what;
        // Only the error page case carries a status, the relay's 404; for the others the lookup
        // gives 0.
        EXPECT_EQ(calls.lastError.userInfo().integerFor(ZMFileTransferServiceStatusKey),
                  c.code == kZMFileTransferErrorHTTPStatus ? 404 : 0)
            << c.what;
    }
}

TEST_F(ZMFileTransferServiceTest, BadRelayAddressesAndOffersAboveTheLimitAreRefusedUnsent) {
    struct Case {
        std::string host;
        uint64_t size;
        int code;
    };
    // "/" and "?" would send the token to another path, "@" would turn the first part into a user
    // name, and 99999 is above the highest port, 65535. The last case has a good address but a
    // size one byte over the limit.
    const Case cases[] = {
        {"relay.test/steal?x=", 10, kZMFileTransferErrorInvalidRelay},
        {"user@relay.test", 10, kZMFileTransferErrorInvalidRelay},
        {"relay.test:99999", 10, kZMFileTransferErrorInvalidRelay},
        {"", 10, kZMFileTransferErrorInvalidRelay},
        {relay(), kZMFileTransferMaximumSize + 1, kZMFileTransferErrorTooLarge},
    };
    for (const auto& c : cases) {
        calls = Recorder{};
        // Calls the service directly, because download() would replace an empty host by the relay.
        // The empty case is sent as a single space.
        service->downloadFileFromRelayServer(c.host.empty() ? " " : c.host, transferUser("bob"),
                                             transferUser("alice"), "t", "ft1", "a.jpg", c.size);
        // A refused download is never counted, not even before pumping. The report is read only
        // after pump(), so it may come later than the call.
        EXPECT_EQ(service->downloadsCount(), 0u) << c.host;
        pump();
        EXPECT_EQ(
            calls.lines,
            std::vector<std::string>{"failed ft1 " + std::string(ZMFileTransferServiceErrorDomain) +
                                     " " + std::to_string(c.code)})
            << c.host;
    }
    calls = Recorder{};
    // Uploads check the address too: the "/x" after the host is enough to refuse it.
    service->uploadFileData("x", "relay.test/x", transferUser("alice"), transferUser("bob"), "t",
                            "up");
    pump();
    EXPECT_EQ(calls.lines.size(), 1u);
    // Holds for the whole test: none of the refusals sent a request or left a file.
    EXPECT_TRUE(standIn.requests().empty());
    EXPECT_TRUE(transferFiles().empty());
    // Capital letters, digits, a hyphen, dots and a port in range are all fine in a relay address.
    EXPECT_TRUE(ZMFileTransferService::isAcceptableRelayHost("Relay-1.msg.zelvo.com:8443"));
}

TEST_F(ZMFileTransferServiceTest, TemporaryFilesTakeOnlyASafeExtensionOfTheOfferedName) {
    // The extension is what follows the last dot, in lower case: "a.tar.gz" gives "gz". A slash in
    // it refuses it whole, so "../../etc/passwd" gives nothing, while a space or a quote is just
    // dropped, so that "j p\"g" becomes "jpg". Nothing after the dot, or 17 letters, gives no
    // extension.
    const std::pair<const char*, const char*> names[] = {
        {"photo.JPG", "jpg"}, {"a.tar.gz", "gz"},          {"../../etc/passwd", ""},
        {"x.p/hp", ""},       {"x.j p\"g", "jpg"},         {"noextension", ""},
        {"dot.", ""},         {"x.abcdefghijklmnopq", ""},
    };
    for (const auto& [name, extension] : names) {
        EXPECT_EQ(ZMFileTransferService::safeExtension(name), extension) << name;
    }
    // Two downloads of one name get two files, which cancelling leaves behind.
    ScriptedHttpServer silent(ScriptedHttpServer::Scheme::Https, ScriptedHttpServer::silent());
    // The server never answers, so both downloads stay open. Their files are listed without
    // pumping, so each must exist when its call returns.
    download("t", 10, "../same.pdf", silent.hostAndPort());
    download("t", 10, "../same.pdf", silent.hostAndPort());
    auto files = transferFiles();
    ASSERT_EQ(files.size(), 2u);
    // Name, token and session are the same in both calls, so the difference must come from the
    // service's own part of the file name.
    EXPECT_NE(files[0], files[1]);
    for (const auto& f : files) {
        EXPECT_EQ(f.substr(f.size() - 4), ".pdf");
    }
    // Cancelling takes effect on the count at once and is silent: even after pumping there is
    // neither a failure nor a completion.
    service->cancelAllTransfers();
    EXPECT_EQ(service->downloadsCount(), 0u);
    pump();
    EXPECT_TRUE(calls.lines.empty());
    EXPECT_EQ(transferFiles().size(), 2u);
}

TEST_F(ZMFileTransferServiceTest, RelayUrlsCarryTheSecondsSince1970AndTheLetterL) {
    // Fixes the clock so that the ".rand" field, the time in seconds followed by the letter, can
    // be compared as a whole.
    clock->setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1300000000)));
    // The token's "+" becomes %2B and its "/" becomes %2F; a bare "+" in a query is commonly read
    // as a space and would change the token.
    EXPECT_EQ(ZMFileTransferService::downloadUrl("relay.test", transferUser("bob"),
                                                 transferUser("alice"), "a+b/c"),
              "https://relay.test/?token=a%2Bb%2Fc&sender=alice&recver=bob&.rand=1300000000l");
    // An upload differs from a download only in the path "/relay". The port is kept, and the
    // receiver is again the first of the two users.
    EXPECT_EQ(ZMFileTransferService::uploadUrl("relay.test:444", transferUser("bob"),
                                               transferUser("alice"), "t"),
              "https://relay.test:444/relay?token=t&sender=alice&recver=bob&.rand=1300000000l");
    // Everything after a "#" is a fragment and isn't sent, so the token would be lost; such a host
    // gives no address at all.
    EXPECT_EQ(ZMFileTransferService::downloadUrl("relay.test#", transferUser("bob"),
                                                 transferUser("alice"), "t"),
              std::nullopt);
}

}  // namespace

// The display-image client against the network stand-in: pictures
// uploaded, fetched, kept in the image store until they expire; the
// server's failures, placeholders and replies that are no picture; the
// queue tests and cancelling.

#include "app/webservices/ZMDisplayImageService.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/model/KLIdentityZIM.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/webservices/ZMIdentity.h"
#include "platform/gfx/Image.h"
#include "tests/support/MessengerStandIn.h"
#include "tests/support/OsFixture.h"

namespace {

using testsupport::MessengerStandIn;

// Puts the user in the Zelvo cloud, which is why the request paths in these tests contain
// "/zelvo/". The service takes its identities as shared pointers, so the helper returns one.
std::shared_ptr<ZMIdentity> id(const std::string& uid) {
    return std::make_shared<ZMIdentity>(uid, kZMCloudZelvo);
}

// A 2x2 picture whose red value is the tag, as PNG data.
std::string picture(uint8_t tag) {
    // Holds four equal pixels of four bytes each, 16 bytes in all. As the pixels are equal, a
    // reader may look at whichever one it likes to find the tag.
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 4; ++i) {
        rgba.insert(rgba.end(), {tag, 10, 20, 255});
    }
    // The 8 is the length of a row in bytes: 2 pixels of 4 bytes. PNG is lossless, so the red
    // value comes back exactly when tagOf reads the decoded picture.
    const auto data = gfx::Image::imageWithPixels(2, 2, gfx::PixelFormat::RGBA8, rgba.data(), 8)
                          ->pngRepresentation();
    return std::string(data.begin(), data.end());
}

// A missing picture gives -1, which lies outside the 0 to 255 of a red value and so can't be
// mistaken for a tag, not even for tag 0.
int tagOf(const gfx::ImagePtr& image) {
    return image ? image->pixelAt(1, 1).r : -1;
}

// Writes down each report (from the workers) as a line: the kind, the
// identity, the size of the data or "none", the error code or "ok".
class ImageRecorder : public ZMDisplayImageServiceDelegate {
  public:
    // The data is a plain string here and not an optional, so an upload line shows a size even
    // when the upload failed.
    void displayImageServiceUploadedCustomImageData(ZMDisplayImageService&, const std::string& data,
                                                    const ZMIdentityRef& identity,
                                                    const std::optional<os::Error>& e) override {
        note("uploaded", identity, data, e);
    }
    // The size constant is joined to the kind, as in "avatar4", so that reports for several sizes
    // of one user can be told apart.
    void displayImageServiceDownloadedAvatarImageData(ZMDisplayImageService&,
                                                      const std::optional<std::string>& data,
                                                      const ZMIdentityRef& identity, int size,
                                                      const std::optional<os::Error>& e) override {
        note("avatar" + std::to_string(size), identity, data, e);
    }
    void displayImageServiceDownloadedCustomImageData(ZMDisplayImageService&,
                                                      const std::optional<std::string>& data,
                                                      const ZMIdentityRef& identity,
                                                      const std::optional<os::Error>& e) override {
        note("custom", identity, data, e);
    }
    void displayImageServiceDownloadedDisplayImageData(ZMDisplayImageService&,
                                                       const std::optional<std::string>& data,
                                                       const ZMIdentityRef& identity,
                                                       const std::optional<os::Error>& e) override {
        note("display", identity, data, e);
    }

    // Returns a copy made under the lock, so a test can go through the lines while a worker adds
    // another.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex);
        return lines_;
    }
    // Holds the data of the latest report only. A report without data empties it, so a picture
    // from an earlier fetch can't pass for the result of the last one.
    std::optional<std::string> lastData() const {
        std::lock_guard<std::mutex> lock(mutex);
        return last_;
    }
    // Takes no lock of its own, because lines() locks the same mutex and a std::mutex can't be
    // locked twice by one thread.
    size_t count() const { return lines().size(); }

  private:
    // Shared by the four callbacks. Data and error are written independently: "custom alice none
    // ok" is a reply without a picture, while "display alice none ZMDisplayImageServiceErrorDomain
    // -1" is a failure.
    void note(const std::string& kind, const ZMIdentityRef& identity,
              const std::optional<std::string>& data, const std::optional<os::Error>& e) {
        std::lock_guard<std::mutex> lock(mutex);
        last_ = data;
        lines_.push_back(kind + " " + (identity ? identity->uid() : "?") + " " +
                         (data ? std::to_string(data->size()) : "none") + " " +
                         (e ? e->domain() + " " + std::to_string(e->code()) : "ok"));
    }
    // Mutable so that the const readers can lock it; it guards both fields below.
    mutable std::mutex mutex;
    std::vector<std::string> lines_;
    std::optional<std::string> last_;
};

class ZMDisplayImageServiceTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        // The accounts have to exist before client() runs, because it dereferences the account it
        // looks up.
        for (const char* user : {"alice", "bob"}) {
            standIn.addAccount(user, "pw");
        }
        alice = client("alice", aliceCalls);
        bob = client("bob", bobCalls);
    }
    void TearDown() override {
        // Dropping our pointer need not end the service at once, as work in progress may still
        // hold it. The weak pointer shows when the last owner has let go, and pumping meanwhile
        // lets that work finish before the image store and the fixture are taken down.
        for (auto* s : {&alice, &bob}) {
            std::weak_ptr<ZMDisplayImageService> gone = *s;
            s->reset();
            pumpUntil([&] { return gone.expired(); });
        }
        KLDataCacheImages::dispose();
        OsFixture::TearDown();
    }

    std::shared_ptr<ZMDisplayImageService> client(const std::string& user, ImageRecorder& calls) {
        const auto account = *standIn.account(user);
        auto s = std::make_shared<ZMDisplayImageService>(
            os::Dictionary{{"Z", account.z}, {"T", account.t}});
        s->setServer(standIn.host());
        s->setCrumb(account.crumb);
        s->setDelegate(&calls);
        return s;
    }

    // Waits until the queue is empty, so that a test can then look at the reports. A failed wait
    // marks the test as failed but returns from this helper only; the calling test goes on.
    void settle(ZMDisplayImageService& s) {
        ASSERT_TRUE(pumpUntil([&] { return s.queue().operationCount() == 0; }));
    }

    // Uploads the picture as alice's custom image.
    void upload(const std::string& data) {
        // Returns only after the upload has ended and been reported, so a fetch made next by bob
        // meets the new picture.
        alice->uploadCustomImageData(data, "image/png", id("alice"),
                                     os::Operation::Priority::Normal);
        settle(*alice);
        ASSERT_EQ(aliceCalls.lines().back(),
                  "uploaded alice " + std::to_string(data.size()) + " ok");
    }

    MessengerStandIn standIn;
    ImageRecorder aliceCalls, bobCalls;
    std::shared_ptr<ZMDisplayImageService> alice, bob;
};

TEST_F(ZMDisplayImageServiceTest, PicturesAreFetchedKeptInTheStoreAndFetchedAgainWhenExpired) {
    // What the owner does with a result: the picture, or "none", in the store.
    auto store = KLDataCacheImages::defaultCache();
    // The store is keyed by the app's own identity type and the service by ZMIdentity; both stand
    // for the same alice here.
    const auto alicePerson = KLIdentityZIM::identityWithIdentifier("alice");
    // Runs one whole fetch: download, wait, decode, store. Without data the picture is null and is
    // still added, which is how the store learns that alice has none.
    const auto fetchIntoStore = [&] {
        bob->downloadDisplayImageForIdentity(id("alice"), kZMDisplayImageSize64,
                                             os::Operation::Priority::Normal);
        settle(*bob);
        const auto data = bobCalls.lastData();
        const auto image =
            data ? gfx::Image::imageWithData(os::Data(data->begin(), data->end())) : nullptr;
        ASSERT_TRUE(store->addDisplayImage(image, alicePerson));
    };
    bool cached = false;
    bool expired = false;

    // No picture yet: the server has nothing ("noimg"), the store learns it.
    fetchIntoStore();
    EXPECT_EQ(bobCalls.lines().back(), "display alice none ZMDisplayImageServiceErrorDomain -1");
    // A null picture with cached set means "known to have none", which differs from an identity
    // the store has never been told about.
    EXPECT_EQ(store->displayImageForIdentity(alicePerson, &cached, &expired), nullptr);
    EXPECT_TRUE(cached);

    upload(picture(7));
    fetchIntoStore();
    store->applicationDidReceiveMemoryWarning();  // read the file, not the memory layer
    EXPECT_EQ(tagOf(store->displayImageForIdentity(alicePerson, &cached, &expired)), 7);
    EXPECT_FALSE(expired);
    // Taken from the latest request to this path, the one made after the upload. The size constant
    // appears as its word "64", and the request carries bob's cookies and client id, not alice's.
    const auto request = standIn.requestsTo("/v1/displayImage/zelvo/alice").back();
    EXPECT_EQ(request.query, "size=64&noimg=1");
    EXPECT_EQ(request.header("Cookie"), bob->cookiesString());
    EXPECT_EQ(request.header("X-Client-ID"), bob->deviceUUID());

    // Two weeks later the stored picture has expired; a new fetch brings the new one.
    upload(picture(9));
    // 15 days are 360 hours, one day past the two weeks. Picture 9 is already on the server but
    // hasn't been fetched, so the store can only know picture 7.
    advance(std::chrono::hours(24 * 15));
    store->applicationDidReceiveMemoryWarning();
    // An expired picture is still handed out, with the flag set, so the caller has something to
    // show until a new fetch ends.
    EXPECT_EQ(tagOf(store->displayImageForIdentity(alicePerson, &cached, &expired)), 7);
    EXPECT_TRUE(expired);
    fetchIntoStore();
    store->applicationDidReceiveMemoryWarning();
    // Adding the new picture replaced the old one and started its age afresh, so the flag is clear
    // again.
    EXPECT_EQ(tagOf(store->displayImageForIdentity(alicePerson, &cached, &expired)), 9);
    EXPECT_FALSE(expired);

    // Compares the whole PNG data and not just the tag: the custom image comes back byte for byte
    // as it was uploaded.
    bob->downloadCustomImageForIdentity(id("alice"), os::Operation::Priority::High);
    settle(*bob);
    EXPECT_EQ(bobCalls.lastData(), picture(9));
}

TEST_F(ZMDisplayImageServiceTest, PlaceholdersBlankPicturesAndRepliesThatAreNoPictureGiveNoData) {
    // The server's placeholder avatars of every size, and its blank custom image.
    for (int size = kZMDisplayImageSizeFull; size <= kZMDisplayImageSizeSmall; ++size) {
        // Each size in the loop has a word, so the optional can be dereferenced. The range runs
        // from 1 to 6, as the expected lines below show.
        EXPECT_TRUE(ZMDisplayImageService::isAvatarPlaceholder(
            network::WebServiceRoutes::placeholderPicture(
                *ZMDisplayImageService::wordForSize(size))));
        bob->downloadAvatarImageForIdentity(id("alice"), size, os::Operation::Priority::Normal);
    }
    bob->downloadCustomImageForIdentity(id("alice"), os::Operation::Priority::Normal);
    settle(*bob);
    auto lines = bobCalls.lines();
    // The seven downloads share a queue and may end in any order; sorting makes the comparison
    // independent of it.
    std::sort(lines.begin(), lines.end());
    // A placeholder is reported as "none ok", without an error, unlike the display image of a user
    // without a picture, which fails with -1.
    EXPECT_EQ(lines, (std::vector<std::string>{"avatar1 alice none ok", "avatar2 alice none ok",
                                               "avatar3 alice none ok", "avatar4 alice none ok",
                                               "avatar5 alice none ok", "avatar6 alice none ok",
                                               "custom alice none ok"}));
    // The opposite case: a real picture must not be taken for a placeholder, or users would lose
    // their avatars.
    EXPECT_FALSE(ZMDisplayImageService::isAvatarPlaceholder(picture(1)));
    EXPECT_TRUE(ZMDisplayImageService::isBlankImage(network::WebServiceRoutes::blankPicture()));

    // A reply that is no picture counts as none, without an error.
    standIn.script("/v1/displayImage/custom/zelvo/alice",
                   {MessengerStandIn::Reply{200, "<html></html>", "text/html"}});
    // The scripted reply has status 200, so only its content can show that it is no picture.
    bob->downloadCustomImageForIdentity(id("alice"), os::Operation::Priority::Normal);
    settle(*bob);
    EXPECT_EQ(bobCalls.lines().back(), "custom alice none ok");
}

TEST_F(ZMDisplayImageServiceTest, FailuresAreTriedAgainOnlyWhileTheServerFails) {
    using Reply = MessengerStandIn::Reply;
    // The replies are served in order, one per request; tries is the number of requests expected,
    // and reported is the last line the recorder should hold.
    struct Case {
        std::vector<Reply> replies;
        size_t tries;
        std::string reported;
    };
    // The 4 in "avatar4" is the value of kZMDisplayImageSize64, not a count of tries.
    const std::string failed = "avatar4 alice none ZMDisplayImageServiceErrorDomain -1";
    // Three 503 replies use up three tries and end in one failure. A 404 is final after one
    // request. A 500 followed by a picture succeeds on the second try, and the report shows
    // nothing of the first.
    const Case cases[] = {
        {{Reply{503, ""}, Reply{503, ""}, Reply{503, ""}}, 3, failed},
        {{Reply{404, ""}}, 1, failed},
        {{Reply{500, ""}, Reply{200, picture(3), "image/png"}},
         2,
         "avatar4 alice " + std::to_string(picture(3).size()) + " ok"},
    };
    const std::string path = "/v1/displayImage/avatar/zelvo/alice";
    for (const auto& c : cases) {
        // Clears the earlier cases' requests, as they went to the same path and would be counted
        // as tries of this one.
        standIn.clearRequests();
        standIn.script(path, c.replies);
        bob->downloadAvatarImageForIdentity(id("alice"), kZMDisplayImageSize64,
                                            os::Operation::Priority::Normal);
        settle(*bob);
        EXPECT_EQ(standIn.requestsTo(path).size(), c.tries) << c.reported;
        EXPECT_EQ(bobCalls.lines().back(), c.reported);
    }
}

TEST_F(ZMDisplayImageServiceTest, QueueTestsCountDisplayImagesAndAvatarsAsOneKind) {
    // A suspended queue keeps the operations waiting, so the questions below are asked of known
    // contents and not of a race with the workers.
    bob->queue().setSuspended(true);
    bob->downloadAvatarImageForIdentity(id("alice"), kZMDisplayImageSize96,
                                        os::Operation::Priority::Low);
    bob->downloadCustomImageForIdentity(id("carol"), os::Operation::Priority::High);
    // The waiting operation is an avatar download of size 96, yet it counts as a display image
    // download. "Alice" matches "alice", so the identities are compared without regard to case.
    EXPECT_TRUE(bob->isDownloadingDisplayImageForIdentity(ZMIdentity("Alice")));
    EXPECT_TRUE(
        bob->isDownloadingAvatarImageForIdentity(ZMIdentity("alice"), kZMDisplayImageSize96));
    // The avatar question also compares the size: 96 is waiting, 64 is not.
    EXPECT_FALSE(
        bob->isDownloadingAvatarImageForIdentity(ZMIdentity("alice"), kZMDisplayImageSize64));
    // Custom images are a kind of their own in both directions: alice's avatar doesn't count as
    // one, and carol's custom image doesn't count as a display image.
    EXPECT_FALSE(bob->isDownloadingCustomImageForIdentity(ZMIdentity("alice")));
    EXPECT_TRUE(bob->isDownloadingCustomImageForIdentity(ZMIdentity("carol")));
    EXPECT_FALSE(bob->isDownloadingDisplayImageForIdentity(ZMIdentity("carol")));

    // Cancelled while waiting: never run, never reported.
    for (int i = 0; i < 8; ++i) {
        bob->downloadDisplayImageForIdentity(id("alice"), kZMDisplayImageSize64,
                                             os::Operation::Priority::Normal);
    }
    // Called while the queue is still suspended, so none of the operations has started.
    bob->cancelAllTransfers();
    EXPECT_FALSE(bob->isDownloadingDisplayImageForIdentity(ZMIdentity("alice")));
    // Resumed so that an operation that had survived the cancelling would now run and leave a
    // request or a report behind.
    bob->queue().setSuspended(false);
    settle(*bob);
    EXPECT_EQ(bobCalls.count(), 0u);
    EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(ZMDisplayImageServiceTest, UrlsEscapeTheUserIdAndRefuseIdentitiesThatNameNoResource) {
    // This host is never contacted; it only gives the addresses below a fixed beginning.
    bob->setServer("img.test");
    bob->setCrumb("a/b c");
    // As decoded from an archive, where no normalisation drops the odd characters.
    ZMIdentity odd("x", kZMCloudWindowsLive);
    odd.setUid("x&y=z");
    EXPECT_EQ(bob->baseUrl(), "https://img.test/v1/displayImage");
    // "&" becomes %26 and "=" becomes %3D, so the user id stays one path segment and can't be read
    // as query fields.
    EXPECT_EQ(bob->displayImageUrl(odd, kZMDisplayImageSizeMedium),
              "https://img.test/v1/displayImage/msn/x%26y%3Dz?size=medium&noimg=1");
    // Avatar addresses carry the size but no "noimg" field, unlike display image addresses.
    EXPECT_EQ(bob->avatarImageUrl(odd, kZMDisplayImageSizeFull),
              "https://img.test/v1/displayImage/avatar/msn/x%26y%3Dz?size=full");
    // Only the upload address carries the crumb. Its "/" becomes %2F and its space becomes "+",
    // the form used in a query.
    EXPECT_EQ(bob->customImageUploadUrl(odd),
              "https://img.test/v1/displayImage/custom/msn/x%26y%3Dz?c=a%2Fb+c");
    // 7 lies just past the last size, 6, and has no word, so there is no address to build.
    EXPECT_EQ(bob->displayImageUrl(odd, 7), std::nullopt);
    // As a path segment ".." means the parent folder, so the address would point at another
    // resource than a user's picture.
    EXPECT_EQ(bob->customImageUrl(ZMIdentity("..")), std::nullopt);

    // An identity that names nothing is reported as failed without a request.
    bob->setServer(standIn.host());
    bob->downloadCustomImageForIdentity(id(""), os::Operation::Priority::Normal);
    settle(*bob);
    // The two spaces after "custom" surround the empty user id.
    EXPECT_EQ(bobCalls.lines(),
              std::vector<std::string>{"custom  none ZMDisplayImageServiceErrorDomain -1"});
    EXPECT_TRUE(standIn.requests().empty());
}

}  // namespace

// Images on a rich-text page: placement, captions, and loading through the
// kit's URL manager from a loopback server.

#include <gtest/gtest.h>

#include <httplib.h>

#include "loomkit/LKRTVImageDrawable.h"
#include "loomkit/LKRichTextView.h"
#include "loomkit/url/LKURLManager.h"
#include "platform/gfx/ImageContext.h"
#include "platform/os/Reachability.h"
#include "platform/os/URLConnection.h"
#include "tests/platform/ui/UiFixture.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using testsupport::LoopbackHttpServer;

// A PNG of one colour.
os::Data pngOf(int width, int height, gfx::Color color) {
    gfx::ImageContext image(gfx::Size{double(width), double(height)});
    image.context().setFillColor(color);
    image.context().fillRect(gfx::Rect(0, 0, width, height));
    return image.makeImage()->pngRepresentation();
}

class LKRichTextViewImagesTest : public uitest::UiFixture {
  protected:
    void SetUp() override {
        UiFixture::SetUp();
        os::Reachability::setProbe(
            [](const std::string&) { return uint32_t(os::kReachabilityFlagsReachable); });
        LKURLManager::Settings settings;
        settings.reachabilityHost = "zelvo.test";
        manager = LKURLManager::create(settings);
        pumpUntil([&] { return manager->networkStatus() != kLKNetworkStatusUnknown; });
        LKRTVImageLoader::setURLManager(manager);
        const std::string red(reinterpret_cast<const char*>(redPNG.data()), redPNG.size());
        http.server().Get("/red.png", [red](const httplib::Request&, httplib::Response& res) {
            res.set_content(red, "image/png");
        });
        http.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("no picture", "text/plain");
        });
        http.start();
    }
    void TearDown() override {
        view.reset();
        LKRTVImageLoader::setURLManager(nullptr);
        manager.reset();
        pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; });
        os::Reachability::setProbe(nullptr);
        UiFixture::TearDown();
    }
    // A page `width` wide with a block open.
    LKRichTextView& page(double width = 280) {
        view = std::make_shared<LKRichTextView>(gfx::Rect(0, 0, width, 10));
        view->pushLayoutUsingTheme(true);
        view->startBlock(-1, false);
        return *view;
    }
    // The image drawables placed so far: those of the pending line, then the block's.
    std::vector<std::shared_ptr<LKRTVImageDrawable>> images() const {
        std::vector<std::shared_ptr<LKRTVImageDrawable>> out;
        auto collect = [&](const std::vector<std::shared_ptr<LKRTVDrawable>>& list) {
            for (const auto& d : list) {
                if (auto image = std::dynamic_pointer_cast<LKRTVImageDrawable>(d)) {
                    out.push_back(image);
                }
            }
        };
        if (view->lineBox()) {
            collect(view->lineBox()->drawables);
        }
        collect(view->currentDiv()->drawables());
        return out;
    }

    const os::Data redPNG = pngOf(20, 10, gfx::Color::redColor());
    LoopbackHttpServer http;
    std::shared_ptr<LKURLManager> manager;
    std::shared_ptr<LKRichTextView> view;
};

TEST_F(LKRichTextViewImagesTest, OneLoadPerURLRefreshesEveryImageAndDrawsItAtItsSize) {
    LKRichTextView& v = page();
    const std::string url = http.baseUrl() + "/red.png";
    v.addImageWithURL(url, gfx::Size{20, 10}, std::nullopt, std::nullopt, 0, 0);
    v.addImageWithURL(url, gfx::Size{20, 10}, std::nullopt, std::nullopt, 0, 0);
    ASSERT_TRUE(v.isLoadingImages());
    ASSERT_EQ(v.imageLoaders().size(), 1u);
    EXPECT_EQ(v.imageLoaders().at(url)->drawables().size(), 2u);
    ASSERT_TRUE(pumpUntil([&] { return !v.isLoadingImages(); }));
    EXPECT_EQ(http.requests().size(), 1u);

    v.flushLineBox();
    const auto placed = images();
    ASSERT_EQ(placed.size(), 2u);
    for (const auto& image : placed) {
        ASSERT_TRUE(image->storedImage());
        EXPECT_EQ(image->storedImage()->size(), (gfx::Size{20, 10}));
        EXPECT_TRUE(image->request());
    }
    // Drawn where they were placed, side by side, and nothing beyond.
    v.endBlockWithPadding(false, 0);
    v.popLayout();
    gfx::ImageContext out(gfx::Size{80, 20});
    v.drawRect(out.context(), gfx::Rect(0, 0, 80, 20));
    const auto pixels = out.makeImage();
    EXPECT_EQ(pixels->pixelAt(placed[0]->x() + 5, placed[0]->y() + 5),
              (gfx::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixels->pixelAt(placed[1]->x() + 15, placed[1]->y() + 5),
              (gfx::Pixel{255, 0, 0, 255}));
    EXPECT_NE(pixels->pixelAt(placed[1]->x() + 25, placed[1]->y() + 5),
              (gfx::Pixel{255, 0, 0, 255}));
}

TEST_F(LKRichTextViewImagesTest, OnlyWebImagesLoad) {
    struct Case {
        std::string url;
        bool loads;
    };
    const Case cases[] = {
        {http.baseUrl() + "/red.png", true}, {"HTTPS://127.0.0.1:1/x.png", true},
        {"file:///etc/hostname", false},     {"ftp://127.0.0.1/x.png", false},
        {"zmsgr:sendim?u=x", false},         {"data:image/png;base64,AAAA", false},
    };
    for (const auto& c : cases) {
        LKRichTextView& v = page();
        v.addImageWithURL(c.url, gfx::Size{20, 10}, std::nullopt, std::nullopt, 0, 0);
        EXPECT_EQ(v.isLoadingImages(), c.loads) << c.url;
        ASSERT_EQ(images().size(), 1u);
        EXPECT_FALSE(images()[0]->storedImage()) << c.url;
        EXPECT_FALSE(images()[0]->request()) << c.url;
    }
}

TEST_F(LKRichTextViewImagesTest, AFailedLoadShowsTheFallbackAndNoPictureLeavesAnEmptyBox) {
    LKRichTextView& v = page();
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
    v.addImageWithURL(refused + "/a.png", gfx::Size{20, 20}, std::nullopt, std::nullopt, 1, 2);
    v.addImageWithURL(refused + "/b.png", gfx::Size{100, 100}, std::nullopt, std::nullopt, 1, 0);
    v.addImageWithURL(http.baseUrl() + "/text", gfx::Size{30, 30}, std::nullopt, std::nullopt, 0,
                      0);
    ASSERT_TRUE(pumpUntil([&] { return !v.isLoadingImages(); }));
    const auto placed = images();
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0]->storedImage(), LKRTVDrawable::kitImage("missing-small.png"));
    EXPECT_EQ(placed[0]->effect(), 0);
    EXPECT_EQ(placed[0]->fillStyle(), 0);
    EXPECT_EQ(placed[1]->storedImage(), LKRTVDrawable::kitImage("missing-large.png"));
    EXPECT_FALSE(placed[2]->storedImage());
    EXPECT_FALSE(placed[2]->request());
}

TEST_F(LKRichTextViewImagesTest, ImagesAreNarrowedToTheLineKeepingTheirProportions) {
    struct Case {
        gfx::Size declared;
        uint8_t effect;
        gfx::Size placed;
    };
    const Case cases[] = {
        {{400, 200}, 0, {280, 140}},
        {{400, 200}, 2, {260, 130}},
        {{100, 50}, 0, {100, 50}},
        // A huge declared size: an empty box of bounded size.
        {{10, 1e9}, 0, {10, kLKRTVMaximumImageSide}},
        {{1e9, 1e9}, 0, {280, 280}},
    };
    for (const auto& c : cases) {
        LKRichTextView& v = page();
        v.addImageWithURL(http.baseUrl() + "/red.png", c.declared, std::nullopt, std::nullopt, 0,
                          c.effect);
        ASSERT_EQ(images().size(), 1u);
        const auto& image = *images()[0];
        EXPECT_EQ(image.width(), c.placed.width) << c.declared.width;
        EXPECT_EQ(image.height(), c.placed.height) << c.declared.width;
        const bool sane = c.declared.height < kLKRTVMaximumImageSide && c.declared.width < 1e6;
        EXPECT_EQ(v.isLoadingImages(), sane);
    }
}

TEST_F(LKRichTextViewImagesTest, NothingIsPlacedWhenTheLineBudgetIsSpent) {
    LKRichTextView& v = page();
    v.startBlock(1, false);
    v.addText("one line only and then some more words that wrap");
    v.flushLineBox();
    ASSERT_EQ(v.maxLines(), 0);
    v.addImageWithURL(http.baseUrl() + "/red.png", gfx::Size{20, 10}, std::nullopt, std::nullopt, 0,
                      0);
    EXPECT_TRUE(images().empty());
    ASSERT_EQ(v.imageLoaders().size(), 1u);
    EXPECT_TRUE(v.imageLoaders().begin()->second->drawables().empty());
}

TEST_F(LKRichTextViewImagesTest, ACaptionIsCentredUnderItsImageInTheCaptionLook) {
    LKRichTextView& v = page();
    v.theme().setFontColorCaptionOutsideModules(gfx::Color::blueColor());
    auto picture = gfx::Image::imageWithData(redPNG);
    v.addImage(picture, std::string("hi"), std::nullopt, 0, 0);
    ASSERT_EQ(images().size(), 1u);
    const auto& caption = images()[0]->caption();
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->width(), 20);
    EXPECT_EQ(caption->x(), images()[0]->x());
    ASSERT_EQ(caption->drawables().size(), 1u);
    const auto& text = static_cast<const LKRTVStringDrawable&>(*caption->drawables()[0]);
    EXPECT_EQ(text.string(), "hi");
    EXPECT_EQ(text.color(), std::optional<gfx::Color>(gfx::Color::blueColor()));
    EXPECT_EQ(text.font()->pointSize(), v.theme().fontSizeCaption());
    EXPECT_NEAR(text.x() + text.width() / 2.0, 10, 1);
    EXPECT_EQ(images()[0]->totalHeight(), 10 + caption->height());
}

TEST_F(LKRichTextViewImagesTest, PicturesAreDecodedOnlyWithinTheirBounds) {
    // PNG and JPEG headers give their size; anything else none.
    EXPECT_EQ(LKRTVImageDrawable::declaredPixelSize(redPNG), (gfx::Size{20, 10}));
    const auto jpeg = gfx::Image::imageWithData(redPNG)->jpegRepresentation(0.8);
    EXPECT_EQ(LKRTVImageDrawable::declaredPixelSize(jpeg), (gfx::Size{20, 10}));
    EXPECT_TRUE(LKRTVImageDrawable::decodeImage(jpeg));
    for (const os::Data& junk :
         {os::Data{}, os::Data{0xFF, 0xD8}, os::Data(redPNG.begin(), redPNG.begin() + 20),
          os::Data{'G', 'I', 'F', '8', '9', 'a'}}) {
        EXPECT_FALSE(LKRTVImageDrawable::declaredPixelSize(junk));
        EXPECT_FALSE(LKRTVImageDrawable::decodeImage(junk));
    }
    // A header that declares a huge picture is refused before decoding.
    os::Data huge = redPNG;
    huge[16] = 0x00, huge[17] = 0x01, huge[18] = 0x00, huge[19] = 0x00;  // 65,536 wide
    EXPECT_EQ(LKRTVImageDrawable::declaredPixelSize(huge)->width, 65536);
    EXPECT_FALSE(LKRTVImageDrawable::decodeImage(huge));
}

}  // namespace

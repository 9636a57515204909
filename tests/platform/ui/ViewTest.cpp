#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/View.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

using namespace ui;
using uitest::UiFixture;

class ViewTest : public UiFixture {};

class CountingView : public View {
  public:
    using View::View;
    void layoutSubviews() override { ++layouts; }
    int layouts = 0;
};

TEST_F(ViewTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
    struct Case {
        unsigned mask;
        Rect expected;
    };
    const unsigned L = ViewAutoresizingFlexibleLeftMargin, W = ViewAutoresizingFlexibleWidth,
                   R = ViewAutoresizingFlexibleRightMargin, T = ViewAutoresizingFlexibleTopMargin,
                   H = ViewAutoresizingFlexibleHeight, B = ViewAutoresizingFlexibleBottomMargin;
    // The parent grows from 100 x 100 to 200 x 150; the child is at (10, 10, 30, 30),
    // so its margins are 10 and 60.
    const Case cases[] = {
        {ViewAutoresizingNone, Rect(10, 10, 30, 30)},
        {W, Rect(10, 10, 130, 30)},
        {L, Rect(110, 10, 30, 30)},
        {R, Rect(10, 10, 30, 30)},
        {L | R, Rect(10 + 100.0 * 10 / 70, 10, 30, 30)},
        {L | W | R, Rect(20, 10, 60, 30)},
        {W | H, Rect(10, 10, 130, 80)},
        {T | H, Rect(10, 22.5, 30, 67.5)},
        {T | B, Rect(10, 10 + 50.0 * 10 / 70, 30, 30)},
    };
    for (const auto& c : cases) {
        auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
        auto child = std::make_shared<View>(Rect(10, 10, 30, 30));
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        parent->setFrame(Rect(0, 0, 200, 150));
        const Rect f = child->frame();
        EXPECT_NEAR(f.x(), c.expected.x(), 1e-9) << "mask " << c.mask;
        EXPECT_NEAR(f.y(), c.expected.y(), 1e-9) << "mask " << c.mask;
        EXPECT_NEAR(f.width(), c.expected.width(), 1e-9) << "mask " << c.mask;
        EXPECT_NEAR(f.height(), c.expected.height(), 1e-9) << "mask " << c.mask;
    }
    // Switched off for the parent, nothing follows.
    auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto child = std::make_shared<View>(Rect(10, 10, 30, 30));
    child->setAutoresizingMask(W | H);
    parent->addSubview(child);
    parent->setAutoresizesSubviews(false);
    parent->setBounds(Rect(0, 0, 300, 300));
    EXPECT_EQ(child->frame(), Rect(10, 10, 30, 30));
}

TEST_F(ViewTest, SizeChangesAskForLayoutOnTheNextPass) {
    auto v = std::make_shared<CountingView>(Rect(0, 0, 100, 100));
    showView(v);
    const int before = v->layouts;
    v->setFrame(Rect(0, 0, 120, 100));
    v->setFrame(Rect(0, 0, 140, 100));
    EXPECT_EQ(v->layouts, before);  // not at once
    pump();
    EXPECT_EQ(v->layouts, before + 1);  // once for both changes
    v->setCenter({100, 100});           // a move is no size change
    pump();
    EXPECT_EQ(v->layouts, before + 1);
}

TEST_F(ViewTest, HitTestingFindsTheFrontmostInteractiveView) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    auto a = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto b = std::make_shared<View>(Rect(50, 50, 100, 100));  // partly outside a
    auto c = std::make_shared<View>(Rect(200, 0, 100, 100));
    auto d = std::make_shared<View>(Rect(200, 0, 100, 100));  // over c
    a->addSubview(b);
    root->addSubview(a);
    root->addSubview(c);
    root->addSubview(d);
    auto w = showView(root);
    EXPECT_EQ(w->hitTest({60, 60}, nullptr), b.get());
    EXPECT_EQ(w->hitTest({10, 10}, nullptr), a.get());
    EXPECT_EQ(w->hitTest({120, 120}, nullptr), root.get());  // b outside its superview's bounds
    EXPECT_EQ(w->hitTest({250, 50}, nullptr), d.get());
    d->setHidden(true);
    EXPECT_EQ(w->hitTest({250, 50}, nullptr), c.get());
    c->setUserInteractionEnabled(false);
    EXPECT_EQ(w->hitTest({250, 50}, nullptr), root.get());
    d->setHidden(false);
    d->setAlpha(0);
    EXPECT_EQ(w->hitTest({250, 50}, nullptr), root.get());
    // A scaled view is hit where it is drawn.
    auto e = std::make_shared<View>(Rect(100, 300, 40, 40));
    root->addSubview(e);
    e->setTransform(AffineTransform::makeScale(2, 2));
    EXPECT_EQ(w->hitTest({85, 285}, nullptr), e.get());
    EXPECT_EQ(w->hitTest({75, 285}, nullptr), root.get());
}

TEST_F(ViewTest, CoordinatesConvertThroughOffsetsAndTransforms) {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    auto scroller = std::make_shared<View>(Rect(10, 20, 200, 200));
    scroller->setBounds(Rect(0, 50, 200, 200));  // content moved up by 50
    auto inner = std::make_shared<View>(Rect(5, 60, 50, 50));
    scroller->addSubview(inner);
    root->addSubview(scroller);
    showView(root);
    EXPECT_EQ(inner->convertPointToView({0, 0}, nullptr), (Point{15, 30}));
    EXPECT_EQ(inner->convertPointFromView({15, 30}, nullptr), (Point{0, 0}));
    EXPECT_EQ(inner->convertRectToView(Rect(0, 0, 10, 10), root.get()), Rect(15, 30, 10, 10));
    // Mirrored (as a front camera's preview): x runs the other way about the centre.
    auto mirrored = std::make_shared<View>(Rect(100, 100, 40, 20));
    mirrored->setTransform(AffineTransform::makeScale(-1, 1));
    root->addSubview(mirrored);
    EXPECT_EQ(mirrored->frame(), Rect(100, 100, 40, 20));
    EXPECT_EQ(mirrored->convertPointToView({0, 0}, root.get()), (Point{140, 100}));
    EXPECT_EQ(mirrored->convertPointFromView({140, 100}, root.get()), (Point{0, 0}));
    EXPECT_EQ(mirrored->convertPointToView({10, 5}, inner.get()), (Point{130 - 15, 105 - 30}));
}

class LoggingView : public View {
  public:
    LoggingView(std::string name, std::vector<std::string>& log)
        : View(Rect(0, 0, 10, 10)), name_(std::move(name)), log_(log) {}
    void willMoveToSuperview(View* s) override {
        log_.push_back(name_ + (s ? ".willMoveToSuperview" : ".willMoveToNoSuperview"));
    }
    void didMoveToSuperview() override { log_.push_back(name_ + ".didMoveToSuperview"); }
    void willMoveToWindow(Window* w) override {
        log_.push_back(name_ + (w ? ".willMoveToWindow" : ".willMoveToNoWindow"));
    }
    void didMoveToWindow() override { log_.push_back(name_ + ".didMoveToWindow"); }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST_F(ViewTest, SubviewOrderAndMoveCallbacks) {
    std::vector<std::string> log;
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    auto w = showView(root);
    auto a = std::make_shared<LoggingView>("a", log);
    auto b = std::make_shared<View>();
    auto c = std::make_shared<View>();
    root->addSubview(a);
    EXPECT_EQ(log, (std::vector<std::string>{"a.willMoveToSuperview", "a.willMoveToWindow",
                                             "a.didMoveToSuperview", "a.didMoveToWindow"}));
    root->addSubview(b);
    root->insertSubview(c, 0);
    ASSERT_EQ(root->subviews().size(), 3u);
    EXPECT_EQ(root->subviews()[0].get(), c.get());
    root->bringSubviewToFront(c.get());
    EXPECT_EQ(root->subviews().back().get(), c.get());
    root->sendSubviewToBack(a.get());
    EXPECT_EQ(root->subviews().front().get(), a.get());
    root->insertSubviewAbove(a, b.get());
    EXPECT_EQ(root->subviews()[1].get(), a.get());
    b->setTag(42);
    EXPECT_EQ(root->viewWithTag(42), b.get());
    EXPECT_EQ(w->viewWithTag(7), nullptr);
    log.clear();
    std::weak_ptr<View> weakA = a;
    a->removeFromSuperview();
    EXPECT_EQ(log, (std::vector<std::string>{"a.willMoveToNoSuperview", "a.willMoveToNoWindow",
                                             "a.didMoveToSuperview", "a.didMoveToWindow"}));
    EXPECT_EQ(a->window(), nullptr);
    a.reset();
    EXPECT_TRUE(weakA.expired());  // the superview held the only other reference
    // A view cannot be put inside itself or its own subview.
    root->addSubview(b);
    b->addSubview(root);
    EXPECT_EQ(root->superview(), w.get());
}

TEST_F(ViewTest, RenderedViewShowsBackgroundBorderAndCorners) {
    auto v = std::make_shared<View>(Rect(0, 0, 40, 40));
    v->setBackgroundColor(Color::colorWithRed(1, 0, 0));
    v->layer().setCornerRadius(10);
    v->layer().setBorderWidth(2);
    v->layer().setBorderColor(Color::colorWithRed(0, 0, 1));
    auto image = host->renderView(*v);
    EXPECT_EQ(image->pixelAt(0, 0).a, 0);                             // corner cut
    EXPECT_EQ(image->pixelAt(20, 20), (gfx::Pixel{255, 0, 0, 255}));  // background
    EXPECT_EQ(image->pixelAt(20, 0), (gfx::Pixel{0, 0, 255, 255}));   // border on top
}

TEST_F(ViewTest, AViewThatOnlyDrawsAgainHasOnlyItsRectangleOnScreenDrawnAgain) {
    auto& app = Application::sharedApplication();
    auto box = std::make_shared<View>(Rect(20, 30, 200, 200));
    auto inner = std::make_shared<View>(Rect(10, 20, 40, 50));
    box->addSubview(inner);
    auto window = showView(box);
    window->setFrame(Rect(0, 20, 320, 460));  // below the status bar
    host->update();
    struct Case {
        const char* what;
        std::function<void()> change;
        bool all;
        std::vector<Rect> rects;  // screen points
    };
    const Case cases[] = {
        {"drawn again", [&] { inner->setNeedsDisplay(); }, false, {Rect(30, 70, 40, 50)}},
        {"a part drawn again",
         [&] { inner->setNeedsDisplayInRect(Rect(5, 5, 10, 100)); },
         false,
         {Rect(35, 75, 10, 45)}},
        {"its colour",
         [&] { inner->setBackgroundColor(Color::whiteColor()); },
         false,
         {Rect(30, 70, 40, 50)}},
        {"two apart",
         [&] {
             inner->setNeedsDisplay();
             box->setNeedsDisplayInRect(Rect(150, 150, 10, 10));
         },
         false,
         {Rect(30, 70, 40, 50), Rect(170, 200, 10, 10)}},
        {"two that meet",
         [&] {
             inner->setNeedsDisplay();
             box->setNeedsDisplayInRect(Rect(0, 0, 20, 30));
         },
         false,
         {Rect(20, 50, 50, 70)}},
        {"moved",
         [&] {
             inner->setCenter({100, 100});
         },
         true,
         {}},
        {"a frame it has already", [&] { inner->setFrame(inner->frame()); }, false, {}},
        {"hidden", [&] { inner->setHidden(true); }, true, {}},
        {"out of the window", [&] { inner->removeFromSuperview(); }, true, {}},
    };
    for (const auto& c : cases) {
        (void)app.takeDamage();
        c.change();
        const auto damage = app.takeDamage();
        EXPECT_EQ(damage.all, c.all) << c.what;
        EXPECT_EQ(damage.rects, c.rects) << c.what;
    }
    // Drawing a view outside any window marks nothing.
    (void)app.takeDamage();
    inner->setNeedsDisplay();
    EXPECT_TRUE(app.takeDamage().isEmpty());
}

TEST_F(ViewTest, APartOfTheScreenDrawnAloneIsThatPartOfTheWholePicture) {
    // Text, a rounded and bordered box that clips, a half-transparent group
    // reaching past its parent, and a turned view.
    auto root = std::make_shared<View>(Rect(0, 0, 320, 460));
    root->setBackgroundColor(Color::colorWithWhite(0.9));
    auto box = std::make_shared<View>(Rect(20, 30, 200, 120));
    box->setBackgroundColor(Color::colorWithRed(0.2, 0.4, 0.8));
    box->layer().setCornerRadius(12);
    box->layer().setBorderWidth(3);
    box->setClipsToBounds(true);
    auto label = std::make_shared<Label>(Rect(10, 10, 240, 30));
    label->setText("Somebody with a long name");
    box->addSubview(label);
    root->addSubview(box);
    auto group = std::make_shared<View>(Rect(150, 200, 100, 100));
    group->setAlpha(0.5);
    auto past = std::make_shared<View>(Rect(-40, 60, 200, 80));
    past->setBackgroundColor(Color::colorWithRed(1, 0.5, 0));
    group->addSubview(past);
    root->addSubview(group);
    auto turned = std::make_shared<Label>(Rect(40, 340, 200, 40));
    turned->setText("Turned");
    turned->setTransform(AffineTransform::makeRotation(0.3));
    root->addSubview(turned);
    showView(root);
    const double scale = 2;
    const auto whole = renderScreenImage(scale);
    for (const Rect part : {Rect(0, 0, 320, 480), Rect(25, 45, 100, 30), Rect(110, 250, 60, 90),
                            Rect(30, 330, 150, 70), Rect(200.5, 120, 19.5, 41)}) {
        const auto drawn = renderScreenImageInRect(scale, part);
        ASSERT_TRUE(drawn);
        const int x0 = static_cast<int>(part.x() * scale), y0 = static_cast<int>(part.y() * scale);
        // The same pixels, but for the rounding of anti-aliased edges of
        // turned and half-transparent drawing (a few levels at most).
        int most = 0;
        for (int y = 0; y < drawn->pixelHeight(); ++y) {
            for (int x = 0; x < drawn->pixelWidth(); ++x) {
                const auto a = drawn->pixelAt(x, y), b = whole->pixelAt(x0 + x, y0 + y);
                for (const int d : {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a}) {
                    most = std::max(most, std::abs(d));
                }
            }
        }
        EXPECT_LE(most, 4) << toString(part);
    }
}

}  // namespace

// The overlay's layout rules as tables.
#include "host/windows/overlay_geometry.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace geometry = host::overlay_geometry;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

namespace {

std::string describe(const QRectF &r) {
    return geometry::frameString(r).toStdString();
}

TEST(OverlayGeometry, AppearanceSizeKeepsCentreAndTopAndStaysOnTheScreen) {
    struct Case {
        const char *name;
        QRectF window;
        std::optional<QRectF> visible;
        QRectF expected;
    };
    const Case cases[] = {
        // Bounded by the largest overlay; centre (720) and top edge kept.
        {"1440x900", {200, 40, 1040, 820}, QRectF(0, 0, 1440, 900), {200, 40, 1040, 820}},
        // 48 less than the screen each way; centre 520 kept, top 0 kept.
        {"1024x700", {0, 0, 1040, 820}, QRectF(0, 0, 1024, 700), {32, 0, 976, 652}},
        // The lower bound beats the margin; too large, so aligned to the right and top.
        {"600x500", {100, 50, 1040, 820}, QRectF(100, 50, 600, 500), {80, 50, 620, 480}},
        // A window low on the screen is lifted until its bottom fits.
        {"low", {100, 600, 1040, 820}, QRectF(0, 0, 1440, 900), {100, 80, 1040, 820}},
        // Pushed right onto a second screen's left edge.
        {"second screen",
         {1300, 100, 800, 600},
         QRectF(1440, 0, 1920, 1080),
         {1440, 100, 1040, 820}},
        // No screen known: the fallback frame 1024 x 768.
        {"no screen", {0, 0, 1040, 820}, std::nullopt, {32, 0, 976, 720}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe(geometry::frameOnAppearance(c.window, c.visible)), describe(c.expected))
            << c.name;
    }
}

TEST(OverlayGeometry, ResizeArgumentsMustBeAMapOfTwoNumbers) {
    struct Case {
        const char *name;
        Value arguments;
        std::optional<QPointF> expected;
    };
    const Case cases[] = {
        {"integers", ValueMap{{"dx", -2000}, {"dy", 0}}, QPointF(-2000, 0)},
        {"floats", ValueMap{{"dx", 12.5}, {"dy", -3.0}}, QPointF(12.5, -3)},
        {"list", ValueList{Value(1), Value(2)}, std::nullopt},
        {"string dx", ValueMap{{"dx", "5"}, {"dy", 0}}, std::nullopt},
        {"missing dy", ValueMap{{"dx", 5}}, std::nullopt},
        {"null dy", ValueMap{{"dx", 5}, {"dy", nullptr}}, std::nullopt},
        {"no arguments", Value(), std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(geometry::resizeDelta(c.arguments), c.expected) << c.name;
    }
}

TEST(OverlayGeometry, ResizeKeepsTheTopLeftWithinMinimumAndScreen) {
    const QRectF frame(100, 60, 1040, 820);
    const QRectF screen(0, 0, 1440, 900);
    struct Case {
        const char *name;
        QPointF delta;
        QSizeF minimum;
        QRectF expected;
    };
    const Case cases[] = {
        {"shrink to the floor", {-2000, 0}, {0, 0}, {100, 60, 520, 820}},
        {"larger window minimum", {-2000, -2000}, {600, 500}, {100, 60, 600, 500}},
        {"grow to the screen width", {5000, 0}, {0, 0}, {100, 60, 1440, 820}},
        {"down is positive dy", {10, 20}, {0, 0}, {100, 60, 1050, 840}},
        {"shrink height", {0, -2000}, {0, 0}, {100, 60, 1040, 420}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe(geometry::resizedFrame(frame, c.minimum, screen, c.delta)),
                  describe(c.expected))
            << c.name;
    }
    // A screen smaller than the minimum wins over it.
    EXPECT_EQ(describe(geometry::resizedFrame(frame, {}, QRectF(0, 0, 500, 400), {0, 0})),
              describe(QRectF(100, 60, 500, 400)));
}

TEST(OverlayGeometry, OnScreenNeedsFourThousandSquarePixelsOnOneScreen) {
    const QRectF left(0, 0, 1440, 900);
    const QRectF right(1440, 0, 1440, 900);
    struct Case {
        const char *name;
        QRectF frame;
        QList<QRectF> screens;
        bool onScreen;
    };
    const Case cases[] = {
        // 50 x 80 in the bottom-right corner.
        {"4000", {1390, 820, 1040, 820}, {left}, true},
        // 43 x 93.
        {"3999", {1397, 807, 1040, 820}, {left}, false},
        {"entirely off", {-3000, -3000, 1040, 820}, {left}, false},
        // 43 x 93 on each of two screens: the best overlap counts, not the sum.
        {"split over two", {1397, 807, 86, 820}, {left, right}, false},
        {"on the second screen", {1600, 100, 600, 400}, {left, right}, true},
        {"no screens", {0, 0, 1040, 820}, {}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(geometry::isOnScreen(c.frame, c.screens), c.onScreen) << c.name;
    }
}

TEST(OverlayGeometry, RestoreCentresOnTheScreenShrinkingToFit) {
    EXPECT_EQ(describe(geometry::centredFrame({-3000, -3000, 1040, 820}, {0, 0, 1440, 900})),
              describe(QRectF(200, 40, 1040, 820)));
    EXPECT_EQ(describe(geometry::centredFrame({0, 0, 1040, 820}, {1440, 28, 1024, 700})),
              describe(QRectF(1440, 28, 1024, 700)));
}

TEST(OverlayGeometry, FrameStringGivesOriginAndSizeInBraces) {
    EXPECT_EQ(geometry::frameString({32, 0, 976, 652}), QStringLiteral("{{32, 0}, {976, 652}}"));
    EXPECT_EQ(geometry::frameString({12.5, -3, 620.25, 480}),
              QStringLiteral("{{12.5, -3}, {620.25, 480}}"));
}

}  // namespace

#pragma once

#include "toolkit/value.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// The overlay's layout rules, free of any window so they can be checked as
// tables. Rectangles are in Qt's desktop coordinates: origin at the top left,
// y growing downwards; a "visible frame" is a screen's available geometry
// (without panels and docks).
namespace host::overlay_geometry {

inline constexpr QSizeF kPanelContentSize{1040, 820};
inline constexpr QSizeF kMinimumSize{520, 420};
inline constexpr QSizeF kAppearanceMinimum{620, 480};
inline constexpr double kScreenMargin = 48;
inline constexpr double kDragStripHeight = 48;
inline constexpr double kOnScreenArea = 4000;
inline constexpr QRectF kFallbackVisibleFrame{0, 0, 1024, 768};

// The overlay's frame when it appears over window: sized to the visible frame
// less the margin within the appearance bounds, keeping the window's
// horizontal centre and top edge, then kept inside the visible frame; one
// larger than the screen is aligned to its top right. No visible frame known:
// the fallback frame.
QRectF frameOnAppearance(const QRectF &window, const std::optional<QRectF> &visibleFrame);

// The {dx, dy} of a resize request; nothing unless arguments is a map whose
// dx and dy are both numbers.
std::optional<QPointF> resizeDelta(const toolkit::Value &arguments);

// frame grown by delta with its top-left corner fixed: at least the larger of
// minimumSize and kMinimumSize, at most the visible frame's size (the screen
// wins over the minimum).
QRectF resizedFrame(const QRectF &frame, const QSizeF &minimumSize, const QRectF &visibleFrame,
                    const QPointF &delta);

// The largest area frame shares with any of the visible frames.
double largestVisibleOverlap(const QRectF &frame, const QList<QRectF> &visibleFrames);
// True when some visible frame shows at least kOnScreenArea of frame.
bool isOnScreen(const QRectF &frame, const QList<QRectF> &visibleFrames);
// frame centred on the visible frame, shrunk to fit it.
QRectF centredFrame(const QRectF &frame, const QRectF &visibleFrame);

// "{{x, y}, {width, height}}", the form the visibility report and log use.
QString frameString(const QRectF &frame);

}  // namespace host::overlay_geometry

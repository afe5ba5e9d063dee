/*
 * Works out overlay rectangles by arithmetic alone and hands each result back to the caller, which
 * does the moving. Sizes are settled before positions, and where limits conflict the one applied
 * last decides, so the order of the min and max steps matters. The visibility test measures
 * overlap one screen at a time; restoreOverlayVisibility in the main window recentres the panel
 * only when that test fails.
 */
#include "overlay_geometry.h"

#include "protocol/desktop_audio_protocol.h"

#include <algorithm>

namespace host::overlay_geometry {

QRectF frameOnAppearance(const QRectF &window, const std::optional<QRectF> &visibleFrame) {
    const QRectF v = visibleFrame.value_or(kFallbackVisibleFrame);
    // The fallback frame of 1024 by 768 gives 976 by 720. A screen 600 wide gives 552, raised to
    // 620, so the result can be wider than the screen.
    const double width = std::min(std::max(v.width() - kScreenMargin, kAppearanceMinimum.width()),
                                  kPanelContentSize.width());
    const double height =
        std::min(std::max(v.height() - kScreenMargin, kAppearanceMinimum.height()),
                 kPanelContentSize.height());
    double x = window.center().x() - width / 2;
    double top = window.top();
    // The last bound applied wins: a frame larger than the screen ends up at
    // the right edge and at the top, where its drag strip stays reachable.
    x = std::max(x, v.left());
    top = std::min(top, v.top() + v.height() - height);
    // For that 620 wide frame on a 600 wide screen starting at 0, this bound is -20 and overrides
    // the left bound above.
    x = std::min(x, v.left() + v.width() - width);
    top = std::max(top, v.top());
    return {x, top, width, height};
}

std::optional<QPointF> resizeDelta(const toolkit::Value &arguments) {
    const auto delta = protocol::desktop_audio::ResizeArguments::decode(arguments);
    if (!delta) return std::nullopt;
    return QPointF(delta->dx, delta->dy);
}

QRectF resizedFrame(const QRectF &frame, const QSizeF &minimumSize, const QRectF &visibleFrame,
                    const QPointF &delta) {
    const double lowerWidth = std::max(minimumSize.width(), kMinimumSize.width());
    const double lowerHeight = std::max(minimumSize.height(), kMinimumSize.height());
    double width = std::max(frame.width() + delta.x(), lowerWidth);
    double height = std::max(frame.height() + delta.y(), lowerHeight);
    // The screen's cap comes after the minimum: a width of 530 with dx -50 gives 480, is raised to
    // 520, and on a screen 500 wide ends at 500.
    width = std::min(width, visibleFrame.width());
    height = std::min(height, visibleFrame.height());
    return {frame.left(), frame.top(), width, height};
}

double largestVisibleOverlap(const QRectF &frame, const QList<QRectF> &visibleFrames) {
    double largest = 0;
    for (const QRectF &visible : visibleFrames) {
        const double width =
            std::min(frame.left() + frame.width(), visible.left() + visible.width()) -
            std::max(frame.left(), visible.left());
        const double height =
            std::min(frame.top() + frame.height(), visible.top() + visible.height()) -
            std::max(frame.top(), visible.top());
        // Each side is clamped before multiplying, since a frame diagonally off the screen has two
        // negative sides whose product would look like a real overlap.
        largest = std::max(largest, std::max(width, 0.0) * std::max(height, 0.0));
    }
    return largest;
}

bool isOnScreen(const QRectF &frame, const QList<QRectF> &visibleFrames) {
    // Overlaps are not added up: a frame showing 3000 on each of two screens counts as off screen.
    return !visibleFrames.isEmpty() && largestVisibleOverlap(frame, visibleFrames) >= kOnScreenArea;
}

QRectF centredFrame(const QRectF &frame, const QRectF &visibleFrame) {
    const double width = std::min(frame.width(), visibleFrame.width());
    const double height = std::min(frame.height(), visibleFrame.height());
    const QPointF centre = visibleFrame.center();
    return {centre.x() - width / 2, centre.y() - height / 2, width, height};
}

QString frameString(const QRectF &frame) {
    const auto number = [](double value) { return QString::number(value, 'g', 12); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(number(frame.x()), number(frame.y()), number(frame.width()), number(frame.height()));
}

}  // namespace host::overlay_geometry

/*
 * Draws small named icons as vector shapes and hands them out as pixmaps or as icons with a dimmed
 * disabled state. A request for an icon goes through shellPixmap twice, once per colour.
 * shellPixmap looks in Qt's application-wide pixmap cache and, on a miss, sets up a transparent
 * pixmap, pen and brush before draw adds the shape. draw leaves pen and brush alone, so stroke
 * width and filling are decided by name in shellPixmap. The cache ties all this to the GUI thread.
 */
#include "shell_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <cmath>

namespace {

// Coordinates are fractions of the side s with y growing downward, so one branch serves every
// size. Names match case-sensitively. An unknown name draws nothing, and shellPixmap then caches
// and returns a fully transparent pixmap.
void draw(QPainter &p, const QString &name, qreal s) {
    // With s = 18, at(0.5, 0.22) gives the point (9, 3.96).
    const auto at = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
    const auto rect = [s](qreal x, qreal y, qreal w, qreal h) {
        return QRectF(x * s, y * s, w * s, h * s);
    };
    if (name == QLatin1String("account")) {
        p.drawEllipse(rect(0.34, 0.12, 0.32, 0.32));
        // Qt takes arc angles in sixteenths of a degree, counterclockwise from three o'clock, so
        // this is the upper half of the ellipse. The box reaches down to 1.22, but the drawn half
        // ends at its middle, 0.87, inside the icon.
        p.drawArc(rect(0.16, 0.52, 0.68, 0.7), 0, 180 * 16);
    } else if (name == QLatin1String("wallet")) {
        p.drawRoundedRect(rect(0.1, 0.25, 0.8, 0.55), 0.1 * s, 0.1 * s);
        p.drawRoundedRect(rect(0.58, 0.42, 0.32, 0.2), 0.05 * s, 0.05 * s);
    } else if (name == QLatin1String("refresh") || name == QLatin1String("update")) {
        // The arc runs from 40 to 330 degrees and leaves a gap on the right. Its start lies near
        // (0.745, 0.294), which is why the arrow tip sits at (0.75, 0.28).
        p.drawArc(rect(0.18, 0.18, 0.64, 0.64), 40 * 16, 290 * 16);
        const QPointF tip = at(0.75, 0.28);
        p.drawLine(tip, at(0.75, 0.08));
        p.drawLine(tip, at(0.55, 0.28));
    } else if (name == QLatin1String("document")) {
        QPainterPath page;
        page.moveTo(at(0.22, 0.1));
        page.lineTo(at(0.6, 0.1));
        page.lineTo(at(0.78, 0.28));
        page.lineTo(at(0.78, 0.9));
        page.lineTo(at(0.22, 0.9));
        page.closeSubpath();
        p.drawPath(page);
        for (qreal y : {0.45, 0.6, 0.75}) p.drawLine(at(0.34, y), at(0.66, y));
    } else if (name == QLatin1String("book")) {
        p.drawLine(at(0.5, 0.22), at(0.5, 0.85));
        // A polyline does not close itself, so the first point is repeated at the end.
        p.drawPolyline(QPolygonF({at(0.5, 0.22), at(0.12, 0.15), at(0.12, 0.78), at(0.5, 0.85),
                                  at(0.88, 0.78), at(0.88, 0.15), at(0.5, 0.22)}));
    } else if (name == QLatin1String("plus")) {
        p.drawLine(at(0.5, 0.18), at(0.5, 0.82));
        p.drawLine(at(0.18, 0.5), at(0.82, 0.5));
    } else if (name == QLatin1String("upload") || name == QLatin1String("export")) {
        const bool up = name == QLatin1String("upload");
        p.drawLine(at(0.5, 0.14), at(0.5, 0.64));
        // Both arrows share the shaft from 0.14 to 0.64. The wings lie 0.2 inside the tip: below
        // it for upload (0.34), above it for export (0.44).
        const qreal tipY = up ? 0.14 : 0.64, wingY = up ? 0.34 : 0.44;
        p.drawLine(at(0.5, tipY), at(0.3, wingY));
        p.drawLine(at(0.5, tipY), at(0.7, wingY));
        p.drawPolyline(QPolygonF({at(0.16, 0.62), at(0.16, 0.86), at(0.84, 0.86), at(0.84, 0.62)}));
    } else if (name == QLatin1String("edit")) {
        p.drawPolygon(QPolygonF(
            {at(0.2, 0.8), at(0.24, 0.62), at(0.66, 0.2), at(0.8, 0.34), at(0.38, 0.76)}));
    } else if (name == QLatin1String("close")) {
        p.drawLine(at(0.25, 0.25), at(0.75, 0.75));
        p.drawLine(at(0.75, 0.25), at(0.25, 0.75));
    } else if (name == QLatin1String("check")) {
        p.drawPolyline(QPolygonF({at(0.2, 0.52), at(0.42, 0.74), at(0.82, 0.28)}));
    } else if (name == QLatin1String("warning")) {
        p.drawPolygon(QPolygonF({at(0.5, 0.12), at(0.9, 0.85), at(0.1, 0.85)}));
        p.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        // A point comes out as a round dot as wide as the pen, thanks to the round cap, so its
        // size follows the pen width chosen in shellPixmap.
        p.drawPoint(at(0.5, 0.72));
    } else if (name == QLatin1String("info")) {
        p.drawEllipse(rect(0.12, 0.12, 0.76, 0.76));
        p.drawLine(at(0.5, 0.45), at(0.5, 0.7));
        p.drawPoint(at(0.5, 0.32));
    } else if (name == QLatin1String("mic")) {
        p.drawRoundedRect(rect(0.36, 0.1, 0.28, 0.48), 0.14 * s, 0.14 * s);
        // Starting at 180 degrees and sweeping 180 counterclockwise passes through the bottom,
        // giving a cup. Its lowest point is 0.3 + 0.45 = 0.75, where the stem begins.
        p.drawArc(rect(0.24, 0.3, 0.52, 0.45), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.75), at(0.5, 0.9));
    } else if (name == QLatin1String("settings")) {
        p.drawEllipse(rect(0.3, 0.3, 0.4, 0.4));
        for (int k = 0; k < 8; ++k) {
            // Eight spokes, 45 degrees apart, run from radius 0.22 to 0.38, starting just outside
            // the circle of radius 0.2. For k = 0 the spoke goes from (0.72, 0.5) to (0.88, 0.5).
            const qreal a = k * M_PI / 4;
            p.drawLine(at(0.5 + 0.22 * std::cos(a), 0.5 + 0.22 * std::sin(a)),
                       at(0.5 + 0.38 * std::cos(a), 0.5 + 0.38 * std::sin(a)));
        }
    } else if (name == QLatin1String("play")) {
        p.drawPolygon(QPolygonF({at(0.3, 0.18), at(0.8, 0.5), at(0.3, 0.82)}));
    } else if (name == QLatin1String("pause")) {
        p.drawLine(at(0.36, 0.2), at(0.36, 0.8));
        p.drawLine(at(0.64, 0.2), at(0.64, 0.8));
    } else if (name == QLatin1String("stop")) {
        p.drawRoundedRect(rect(0.24, 0.24, 0.52, 0.52), 0.06 * s, 0.06 * s);
    } else if (name == QLatin1String("logout")) {
        p.drawPolyline(QPolygonF({at(0.5, 0.15), at(0.18, 0.15), at(0.18, 0.85), at(0.5, 0.85)}));
        p.drawLine(at(0.4, 0.5), at(0.88, 0.5));
        p.drawLine(at(0.88, 0.5), at(0.72, 0.34));
        p.drawLine(at(0.88, 0.5), at(0.72, 0.66));
    } else if (name == QLatin1String("flag")) {
        p.drawLine(at(0.25, 0.1), at(0.25, 0.9));
        p.drawPolygon(QPolygonF({at(0.25, 0.14), at(0.8, 0.3), at(0.25, 0.5)}));
    } else if (name == QLatin1String("bolt")) {
        p.drawPolygon(QPolygonF({at(0.58, 0.08), at(0.22, 0.56), at(0.48, 0.56), at(0.4, 0.92),
                                 at(0.78, 0.42), at(0.52, 0.42)}));
    } else if (name == QLatin1String("timer")) {
        p.drawEllipse(rect(0.16, 0.2, 0.68, 0.68));
        p.drawLine(at(0.5, 0.54), at(0.5, 0.36));
        p.drawLine(at(0.4, 0.1), at(0.6, 0.1));
    } else if (name == QLatin1String("grip")) {
        for (qreal x : {0.38, 0.62})
            for (qreal y : {0.25, 0.5, 0.75}) p.drawPoint(at(x, y));
    } else if (name == QLatin1String("sparkle")) {
        QPainterPath star;
        star.moveTo(at(0.5, 0.08));
        // Control points close to the centre pull each side inward, which makes the four tips
        // sharp. The last curve ends on the starting point, so the outline is closed.
        star.quadTo(at(0.55, 0.45), at(0.92, 0.5));
        star.quadTo(at(0.55, 0.55), at(0.5, 0.92));
        star.quadTo(at(0.45, 0.55), at(0.08, 0.5));
        star.quadTo(at(0.45, 0.45), at(0.5, 0.08));
        p.drawPath(star);
    } else if (name == QLatin1String("collapse")) {
        p.drawPolyline(QPolygonF({at(0.22, 0.62), at(0.5, 0.34), at(0.78, 0.62)}));
    } else if (name == QLatin1String("gift")) {
        p.drawRect(rect(0.16, 0.4, 0.68, 0.46));
        p.drawRect(rect(0.1, 0.28, 0.8, 0.12));
        p.drawLine(at(0.5, 0.28), at(0.5, 0.86));
        // The two loops mirror each other and meet at (0.5, 0.2). This one omits its lower right
        // quarter, the next its lower left.
        p.drawArc(rect(0.28, 0.1, 0.22, 0.2), 0, 270 * 16);
        p.drawArc(rect(0.5, 0.1, 0.22, 0.2), -90 * 16, 270 * 16);
    } else if (name == QLatin1String("shield")) {
        QPainterPath shield;
        shield.moveTo(at(0.5, 0.1));
        shield.lineTo(at(0.84, 0.22));
        shield.quadTo(at(0.84, 0.72), at(0.5, 0.9));
        shield.quadTo(at(0.16, 0.72), at(0.16, 0.22));
        shield.closeSubpath();
        p.drawPath(shield);
    } else if (name == QLatin1String("trash")) {
        p.drawLine(at(0.14, 0.26), at(0.86, 0.26));
        p.drawPolyline(QPolygonF({at(0.4, 0.26), at(0.4, 0.12), at(0.6, 0.12), at(0.6, 0.26)}));
        p.drawPolygon(QPolygonF({at(0.24, 0.26), at(0.3, 0.88), at(0.7, 0.88), at(0.76, 0.26)}));
    } else if (name == QLatin1String("clear")) {
        p.drawEllipse(rect(0.14, 0.14, 0.72, 0.72));
        p.drawLine(at(0.26, 0.74), at(0.74, 0.26));
    } else if (name == QLatin1String("share")) {
        for (const QPointF &c : {at(0.74, 0.22), at(0.26, 0.5), at(0.74, 0.78)})
            p.drawEllipse(c, 0.1 * s, 0.1 * s);
        // The links stop about 0.103 from the circle centres, just beyond the radius of 0.1, so
        // they do not run into the unfilled circles.
        p.drawLine(at(0.35, 0.45), at(0.65, 0.27));
        p.drawLine(at(0.35, 0.55), at(0.65, 0.73));
    } else if (name == QLatin1String("copy")) {
        p.drawRoundedRect(rect(0.32, 0.32, 0.5, 0.52), 0.06 * s, 0.06 * s);
        // Only two edges of the rear sheet are drawn, because the unfilled front sheet would not
        // hide the rest.
        p.drawPolyline(QPolygonF({at(0.2, 0.66), at(0.2, 0.16), at(0.64, 0.16)}));
    }
}

}  // namespace

// size is in logical pixels; the pixmap holds size times ratio device pixels.
QPixmap shellPixmap(const QString &name, const QColor &color, int size) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Screens ask for the same few icons on every refresh (a live session
    // refreshes its face every second): draw each once.
    const QString key = QStringLiteral("velquor-icon/%1/%2/%3/%4")
                            .arg(name)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(size)
                            .arg(ratio);
    QPixmap pixmap;
    // The key must hold everything that changes the picture. Its colour part includes alpha, which
    // keeps a disabled icon apart from the normal one, and the ratio separates pixmaps made for
    // different screen scales.
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    // At size 18 and ratio 1.5 this allocates 27 by 27 device pixels. Setting the ratio before the
    // painter opens keeps drawing coordinates in 0 to 18.
    pixmap = QPixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it needs clearing before shapes are drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the icon but never drops below 1.4: size 18 gives about 1.64, while
    // size 14 would give 1.27 and is raised to 1.4.
    QPen pen(color, std::max(1.4, size / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Filling affects closed shapes only, so the pole of the flag remains a plain line.
    const bool filled = name == QLatin1String("play") || name == QLatin1String("bolt") ||
                        name == QLatin1String("sparkle") || name == QLatin1String("flag");
    painter.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    if (name == QLatin1String("grip") || name == QLatin1String("warning") ||
        name == QLatin1String("info")) {
        QPen dots = pen;
        // The wider pen makes the dots readable, about 2.13 instead of 1.64 at size 18. It also
        // thickens the outlines of warning and info.
        dots.setWidthF(pen.widthF() * 1.3);
        painter.setPen(dots);
    }
    draw(painter, name, size);
    // Painting has to finish before the pixmap is shared with the cache and the caller.
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QIcon shellIcon(const QString &name, const QColor &color, int size) {
    QIcon icon(shellPixmap(name, color, size));
    QColor dim = color;
    // This replaces the alpha of the given colour rather than scaling it. Supplying a disabled
    // pixmap keeps Qt from generating its own greyed version.
    dim.setAlphaF(0.4);
    icon.addPixmap(shellPixmap(name, dim, size), QIcon::Disabled);
    return icon;
}

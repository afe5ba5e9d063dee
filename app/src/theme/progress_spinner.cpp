/*
 * Paints a faint full ring with a stronger 100-degree arc on top, and turns that arc by repainting
 * as an endless animation advances. The animation's handler stores the current angle and requests
 * a repaint, and the paint code reads the angle back. Show and hide events start and stop the
 * animation, so a hidden spinner causes no repaints.
 */
#include "progress_spinner.h"

#include "app_theme.h"

#include <QPainter>
#include <QVariantAnimation>

ProgressSpinner::ProgressSpinner(int diameter, QWidget *parent)
    : QWidget(parent),
      _diameter(diameter),
      _color(AppTheme::light().accent),
      _animation(new QVariantAnimation(this)) {
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Loading"));
    _animation->setStartValue(0.0);
    _animation->setEndValue(360.0);
    _animation->setDuration(1100);
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _angle = value.toReal();
        update();
    });
}

void ProgressSpinner::setColor(const QColor &color) {
    _color = color;
    update();
}

QSize ProgressSpinner::sizeHint() const {
    return {_diameter, _diameter};
}

void ProgressSpinner::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    _animation->start();
}

void ProgressSpinner::hideEvent(QHideEvent *event) {
    _animation->stop();
    QWidget::hideEvent(event);
}

void ProgressSpinner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on its path, so the path moves inwards by half a stroke to keep the ring
    // inside the widget: a diameter of 48 gives a stroke of 4.8 and an inset of 2.4.
    const qreal stroke = std::max(2.0, _diameter / 10.0);
    const QRectF arc = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = _color;
    track.setAlphaF(0.18f);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(arc);
    painter.setPen(QPen(_color, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in 1/16 degree, counter-clockwise; turn clockwise.
    painter.drawArc(arc, static_cast<int>(-_angle * 16), 100 * 16);
}

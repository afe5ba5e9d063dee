/*
 * Paints a blurred rounded rectangle from a separate widget stacked under its target. Events on
 * the target lead to _follow(), which copies its geometry and visibility, while painting reuses a
 * cached pixmap until the target's size changes. Widget and picture both grow by margin(), which
 * is why the pixmap fits at 0,0.
 */
#include "soft_shadow.h"

#include <QEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

SoftShadow::SoftShadow(QWidget *target, const Look &look)
    : QWidget(target->parentWidget()), _target(target), _look(look) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    _follow();
}

int SoftShadow::margin(const Look &look) {
    // A blur radius of 24 with an offset of (0, 8) gives 32. Using the larger axis on all four
    // sides keeps the target centred in the footprint.
    return int(std::ceil(look.blurRadius +
                         std::max(std::abs(look.offset.x()), std::abs(look.offset.y()))));
}

QImage SoftShadow::render(QSize size, const Look &look) {
    const int grow = margin(look);
    QImage picture(size.grownBy(QMargins(grow, grow, grow, grow)),
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // Qt's own blur, through a one-item scene, rather than a blur of our own.
    QGraphicsScene scene;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(grow, grow) + look.offset, QSizeF(size)), look.cornerRadius,
                         look.cornerRadius);
    auto *item = scene.addPath(shape, Qt::NoPen, look.color);
    auto *blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(look.blurRadius);
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    QPainter painter(&picture);
    const QRectF whole(picture.rect());
    // Equal rectangles map scene units to pixels one to one; with no source given, the scene's own
    // bounds would be scaled to fit.
    scene.render(&painter, whole, whole);
    return picture;
}

bool SoftShadow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _target) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ZOrderChange:
                _follow();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SoftShadow::_follow() {
    const int grow = margin(_look);
    setGeometry(_target->geometry().adjusted(-grow, -grow, grow, grow));
    // isVisibleTo() ignores whether the parent itself is shown yet, so a shadow made before its
    // window appears is not left hidden.
    setVisible(_target->isVisibleTo(parentWidget()));
    stackUnder(_target);
}

void SoftShadow::paintEvent(QPaintEvent *) {
    if (_pictureFor != _target->size()) {
        _picture = QPixmap::fromImage(render(_target->size(), _look));
        _pictureFor = _target->size();
    }
    QPainter(this).drawPixmap(0, 0, _picture);
}

#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

// A soft shadow under a rounded widget, painted from a picture that is made
// once per size. QGraphicsDropShadowEffect looks the same but renders and
// blurs its whole widget again for every repaint inside it; a card with live
// audio meters asks for that many times a second.
class SoftShadow : public QWidget {
public:
    struct Look {
        qreal cornerRadius = 0;
        qreal blurRadius = 0;
        QPointF offset;
        QColor color;
    };

    // Lives beside `target` (same parent, stacked under it) and follows its
    // geometry and visibility.
    SoftShadow(QWidget *target, const Look &look);

    // The picture for a target of `size`, blurred edge included: the shadow's
    // whole footprint is `size` grown by `margin(look)` on every side.
    static QImage render(QSize size, const Look &look);
    static int margin(const Look &look);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _follow();

    QWidget *_target;
    Look _look;
    QPixmap _picture;
    QSize _pictureFor;
};

#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// An indeterminate circular progress indicator: an arc that turns while the
// widget is visible. Qt Widgets has no such control; a busy QProgressBar is a
// bar, not the round spinner the screens call for.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    // `diameter` in pixels; the stroke scales with it.
    explicit ProgressSpinner(int diameter, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _diameter;
    QColor _color;
    QVariantAnimation *_animation;
    qreal _angle = 0;
};

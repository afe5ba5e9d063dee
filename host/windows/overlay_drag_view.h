#pragma once

#include <QWidget>

namespace host {

// The strip along the top of the overlay by which the user moves it. The
// window manager does the moving, so the overlay follows the pointer the way
// any title bar would, snapping and workspace edges included.
class OverlayDragView : public QWidget {
    Q_OBJECT

public:
    explicit OverlayDragView(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

}  // namespace host

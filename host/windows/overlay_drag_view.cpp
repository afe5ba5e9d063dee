#include "overlay_drag_view.h"

#include <QMouseEvent>
#include <QWindow>

namespace host {

OverlayDragView::OverlayDragView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("overlayDragView"));
    setAccessibleName(QStringLiteral("Move overlay"));
    setCursor(Qt::OpenHandCursor);
    // Nothing of its own is drawn: the application's view shows through.
    setAttribute(Qt::WA_NoSystemBackground);
}

void OverlayDragView::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && window()->windowHandle() &&
        window()->windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace host

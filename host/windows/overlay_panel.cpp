/*
 * Provides a frameless, always-on-top window that carries one borrowed view and stays out of the
 * keyboard focus. setContent() puts the view into a layout without margins, and takeContent()
 * gives it back. Drag strips are direct children outside that layout, so their stacking and size
 * are kept up by hand.
 */
#include "overlay_panel.h"

#include "host/windows/overlay_drag_view.h"
#include "host/windows/overlay_geometry.h"

#include <QVBoxLayout>

namespace host {

OverlayPanel::OverlayPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("overlayPanel"));
    setWindowTitle(QStringLiteral("Velquor"));
    setAccessibleName(QStringLiteral("Velquor"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing the panel does not count towards Qt's quit on the last closed window.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    resize(overlay_geometry::kPanelContentSize.toSize());
}

void OverlayPanel::setContent(QWidget *view) {
    if (!view || view == content_) return;
    // Adding the view also makes the panel its parent.
    layout()->addWidget(view);
    view->show();
    content_ = view;
    // The drag strip stays on top of the view it lies over.
    for (auto *strip : findChildren<OverlayDragView *>(Qt::FindDirectChildrenOnly)) strip->raise();
}

QWidget *OverlayPanel::takeContent() {
    QWidget *view = content_;
    if (!view) return nullptr;
    layout()->removeWidget(view);
    view->hide();
    // Removing a widget from a layout keeps its parent, so this step is what frees the view from
    // the panel's ownership.
    view->setParent(nullptr);
    content_ = nullptr;
    return view;
}

void OverlayPanel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Pinned to the top edge at full width, whatever the panel's size.
    for (auto *strip : findChildren<OverlayDragView *>(Qt::FindDirectChildrenOnly)) {
        strip->setGeometry(0, 0, width(), int(overlay_geometry::kDragStripHeight));
    }
}

}  // namespace host

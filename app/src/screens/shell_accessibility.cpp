#include "shell_accessibility.h"

#include <QSet>
#include <QString>
#include <QWidget>

namespace {

QSet<QString> &screenClasses() {
    static QSet<QString> classes;
    return classes;
}

QAccessibleInterface *shownChildrenFactory(const QString &className, QObject *object) {
    if (!screenClasses().contains(className)) return nullptr;
    auto *widget = qobject_cast<QWidget *>(object);
    return widget ? new ShownChildrenAccessible(widget) : nullptr;
}

}  // namespace

ShownChildrenAccessible::ShownChildrenAccessible(QWidget *widget)
    : QAccessibleWidget(widget, QAccessible::Client) {}

QList<QWidget *> ShownChildrenAccessible::_shownChildren() const {
    QList<QWidget *> shown;
    for (QObject *object : widget()->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !child->isWindow() && !child->isHidden()) shown << child;
    }
    return shown;
}

int ShownChildrenAccessible::childCount() const {
    return static_cast<int>(_shownChildren().size());
}

QAccessibleInterface *ShownChildrenAccessible::child(int index) const {
    const QList<QWidget *> shown = _shownChildren();
    if (index < 0 || index >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown.at(index));
}

int ShownChildrenAccessible::indexOfChild(const QAccessibleInterface *child) const {
    if (!child) return -1;
    return static_cast<int>(_shownChildren().indexOf(qobject_cast<QWidget *>(child->object())));
}

void ShownChildrenAccessible::installFor(const char *className) {
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(shownChildrenFactory);
        return true;
    }();
    screenClasses().insert(QString::fromLatin1(className));
}

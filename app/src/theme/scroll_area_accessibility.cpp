#include "scroll_area_accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface *scrollAreaAccessible(const QString &className, QObject *object) {
    // Only the two classes Qt answers with the unchecked interface; anything
    // derived from them that has an interface of its own (item views, text
    // edits) keeps it, because it is asked for under its own class name first.
    if (className != QLatin1String("QScrollArea") &&
        className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(object))
        return new QAccessibleWidget(area, QAccessible::Client);
    return nullptr;
}

}  // namespace

void installScrollAreaAccessibility() {
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(scrollAreaAccessible);
        return true;
    }();
}

#pragma once

// A screen reader's view of a window: every node of the accessibility tree
// reachable from a root, with what it would announce, and the two faults a
// reader meets most: a name heard twice and a hidden widget still listed.

#include <QAccessible>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace testsupport {

struct AccessibleNode {
    QString name;
    QAccessible::Role role = QAccessible::NoRole;
    QObject *object = nullptr;
    // The names of the nodes above it, outermost first (unnamed ones left out).
    QStringList namedAncestors;
};

inline void collectAccessible(QAccessibleInterface *node, QStringList ancestors,
                              QList<AccessibleNode> &out, int depth = 0) {
    if (!node || !node->isValid() || depth > 64) return;
    const QString name = node->text(QAccessible::Name).trimmed();
    out << AccessibleNode{name, node->role(), node->object(), ancestors};
    if (!name.isEmpty()) ancestors << name;
    // A list box is one control to a reader: its entries are heard when it
    // opens, not as its children.
    if (node->role() == QAccessible::ComboBox) return;
    for (int index = 0; index < node->childCount(); ++index)
        collectAccessible(node->child(index), ancestors, out, depth + 1);
}

inline QList<AccessibleNode> accessibleTree(QWidget *root) {
    QList<AccessibleNode> nodes;
    collectAccessible(QAccessible::queryAccessibleInterface(root), {}, nodes);
    return nodes;
}

// Names a reader hears twice in a row: a group (or any node) named like a
// node inside it, as when a box takes the name of the label it holds.
inline QStringList namesAnnouncedTwice(const QList<AccessibleNode> &nodes) {
    QStringList faults;
    for (const AccessibleNode &node : nodes) {
        if (!node.name.isEmpty() && node.namedAncestors.contains(node.name))
            faults << node.namedAncestors.join(QStringLiteral(" › ")) + QStringLiteral(" › ") +
                          node.name;
    }
    return faults;
}

// Widgets listed although the view they belong to (a child of `root`: a
// face, a panel) is hidden. Hidden parts of a shown view stay listed as not
// showing, the way every Qt window lists them.
inline QStringList hiddenViewsListed(const QList<AccessibleNode> &nodes, const QWidget *root) {
    QStringList faults;
    for (const AccessibleNode &node : nodes) {
        auto *widget = qobject_cast<QWidget *>(node.object);
        const QWidget *view = widget;
        while (view && view->parentWidget() != root) view = view->parentWidget();
        if (view && view->isHidden())
            faults << QStringLiteral("%1 (%2)").arg(
                widget->objectName().isEmpty() ? node.name : widget->objectName(),
                QString::fromLatin1(widget->metaObject()->className()));
    }
    return faults;
}

}  // namespace testsupport

#pragma once

#include <QAccessibleWidget>
#include <QList>

// The signed-in screen shows one face at a time (the setup page or the
// overlay) and the account panel only while open; the others are hidden
// widgets of the same screen. Qt's widget interface lists hidden children
// too, so a screen reader on the overlay still walked through every control
// of the setup page. The screen's interface lists only what it shows.
class ShownChildrenAccessible : public QAccessibleWidget {
public:
    explicit ShownChildrenAccessible(QWidget *widget);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

    // Makes the screen of that class answer with this interface; once per program.
    static void installFor(const char *className);

private:
    QList<QWidget *> _shownChildren() const;
};

#pragma once

#include <QLabel>
#include <QString>

// The App's one label type. It never interprets its text: at Qt's automatic
// format a label renders anything that looks like HTML, and an <img> in an
// answer, a resume line or a server message would make Qt load whatever
// file or device it names. Labels whose text we wrote are of this type too,
// so no helper can forget it when its text later comes from elsewhere.
class PlainTextLabel : public QLabel {
    Q_OBJECT
public:
    explicit PlainTextLabel(QWidget *parent = nullptr);
    explicit PlainTextLabel(const QString &text, QWidget *parent = nullptr);
};

// A tooltip that shows text exactly as given. Qt renders a tooltip as rich
// text whenever it looks like HTML and offers no plain format for it, so the
// text is escaped into a paragraph instead. Empty stays empty (no tooltip).
QString plainToolTip(const QString &text);

#include "plain_text_label.h"

#include <QTextDocument>

PlainTextLabel::PlainTextLabel(QWidget *parent) : PlainTextLabel(QString(), parent) {}

PlainTextLabel::PlainTextLabel(const QString &text, QWidget *parent) : QLabel(parent) {
    // Before the text: a label at the automatic format parses it as it is set.
    setTextFormat(Qt::PlainText);
    setText(text);
}

QString plainToolTip(const QString &text) {
    if (text.isEmpty()) return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

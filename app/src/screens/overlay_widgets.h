#pragma once

#include "interview_session_model.h"

#include <QFrame>
#include <QPointF>
#include <QScrollArea>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QColor;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The pieces the overlay panel is built of, and the small helpers that keep
// its once-a-second refresh from repainting what did not change.
namespace overlay {

// A function: the theme reads the application's font, absent while statics are initialised.
QColor textColour();
QLabel *icon(const QString &name, const QColor &color, QWidget *parent, int size = 16);
QLabel *text(const QString &content, const char *role, QWidget *parent);
void setTextIfChanged(QLabel *label, const QString &content);
// A button keeps its icon unless it changes, so it is not repainted.
void setIconIfChanged(QAbstractButton *button, const QString &name, const QColor &color,
                      int size = 18);
// Screen readers are not told of a new name unless it changed.
void setNameIfChanged(QWidget *widget, const QString &name);
// Re-applies the style sheet after a dynamic property changed.
void restyle(QWidget *widget, const char *property, const QVariant &value);
// A labelled box ("QUESTION", "ANSWER") holding one text; returns the text.
QLabel *addBox(QVBoxLayout *column, const QString &caption, const char *role, QWidget *parent);
// The same box around a body of another kind.
void addBox(QVBoxLayout *column, const QString &caption, QWidget *body, QWidget *parent);

}  // namespace overlay

// A scroll area that asks for the height of its text at its width (Qt's asks
// for a few fixed lines), so the layout shows all of it where there is room
// and shrinks it, scrolling, where there is not.
class FittedScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

// The header absorbs clicks so they do not reach what lies below the
// panel; moving the window is the host's drag strip's job.
class HeaderRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// One answered question of the history; reused across redraws so a
// streaming answer or a new entry does not rebuild the whole list.
class HistoryCard : public QFrame {
public:
    HistoryCard(const InterviewSessionModel::InterviewExchange &exchange, QWidget *parent);

    QString question;
    QString answer;
    QLabel *caption;
    QPushButton *report;
};

// The resize grip: every drag movement goes to the host as the change since
// the previous one.
class ResizeGrip : public QWidget {
public:
    ResizeGrip(std::function<void(double, double)> onDrag, QWidget *parent);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void(double, double)> _onDrag;
    QPointF _last;
};

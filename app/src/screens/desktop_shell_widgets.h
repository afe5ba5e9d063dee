#pragma once

#include "src/theme/plain_text_label.h"

#include <QString>
#include <QWidget>

#include <utility>

// One audio level bar: the label above, a rounded bar below whose fill is
// level × 8 (so ordinary speech fills it), bright green once it carries sound.
// Screen readers see a progress bar named "<label> audio level" whose value
// is the fill in percent.
class AudioLevelIndicator : public QWidget {
    Q_OBJECT
public:
    AudioLevelIndicator(QString label, QWidget *parent = nullptr);

    void setLevel(double level);
    double level() const { return _level; }
    double fill() const;
    // round(100 × fill), the value announced.
    int percent() const;
    bool isAudible() const;
    // Bright green above this fill, dim below.
    static constexpr double kAudibleFill = 0.02;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // What the bar looks like: its filled length in quarter pixels and its
    // colour.
    std::pair<int, bool> drawn() const;

    QString _label;
    double _level = 0;
};

// One line of text cut with an ellipsis to the width it is given; the whole
// text is its tooltip and accessible name.
class ElidedLabel : public PlainTextLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QString text, QWidget *parent = nullptr);
    const QString &fullText() const { return _fullText; }
    void setFullText(const QString &text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _fullText;
};

class QDialog;

// Makes a click outside the dialog (on the window below it) reject the
// dialog, like a dismissible barrier.
void rejectOnOutsideClick(QDialog *dialog);

// The look of the shell's dialogs: navy with a light-blue border, a bold
// title (object name "dialogTitle"), text buttons (property textButton) and
// a filled primary action (property primary).
QString dialogStyleSheet();

class QVBoxLayout;

// Gives `dialog` the object name `name`, the title (also its accessible name
// and its bold first line) and the look above, followed by `extraStyle`;
// returns the column that holds the title, 24, 22, 24 and 18 from the edges
// and 12 between its lines.
QVBoxLayout *setUpTitledDialog(QDialog *dialog, const QString &title, const char *name,
                               const QString &extraStyle = QString());

class QToolButton;

// A flat button showing one of the shell's icons; its tooltip and accessible
// name are `name`.
QToolButton *namedIconButton(const QString &icon, const QString &name, const char *objectName,
                             QWidget *parent);

class QAbstractButton;

// Gives a dialog's button the look of `kind` ("primary": filled accent;
// "textButton": text only). The style is re-applied, as a dialog button box
// polishes its buttons as soon as they are added.
void setDialogButtonKind(QAbstractButton *button, const char *kind);

class QScrollArea;

// A frameless area that scrolls its widget up and down only, the widget kept
// as wide as the area.
QScrollArea *verticalScrollArea(const QString &objectName, QWidget *parent);

#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

class QTimer;

// A small indeterminate progress circle for buttons and status rows.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int diameter, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _diameter;
    int _angle = 0;
    QTimer *_timer;
};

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
    QString _label;
    double _level = 0;
};

// One line of text cut with an ellipsis to the width it is given.
class ElidedLabel : public QLabel {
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

#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class ElidedLabel;
class InterviewSessionModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Where an answer came from, under the answer: the first source on one line
// with "…and N more", and every source on its own line once expanded. The
// texts come from the server and are shown as plain text.
class SourcesLine : public QWidget {
    Q_OBJECT
public:
    explicit SourcesLine(QWidget *parent = nullptr);

    // New sources collapse the line again; the same ones keep how it is.
    void setSources(const QStringList &sources);
    const QStringList &sources() const { return _sources; }
    bool expanded() const { return _expanded; }
    void setExpanded(bool expanded);
    // What a screen reader says of the sources as part of the card they are
    // in: every source, whether the line is collapsed or not.
    QString spokenText() const;
    static QString spokenText(const QStringList &sources);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _redraw();

    QStringList _sources;
    bool _expanded = false;
    ElidedLabel *_first = nullptr;
    QLabel *_more = nullptr;
    QLabel *_all = nullptr;
    QPushButton *_toggle = nullptr;
};

// A small "Typed" chip beside a card's caption: the question was asked by
// typing rather than heard.
QLabel *typedMarker(QWidget *parent);

// The ask bar under the answers: the single-line field "Type a question…"
// and "Answer now", with the notice "Answer now" left when it had nothing to
// send. The field wants the keyboard only once clicked; the overlay window
// does not take the focus otherwise, so the bar says when to take it and
// when to give it back.
class AskBar : public QWidget {
    Q_OBJECT
public:
    explicit AskBar(QWidget *parent = nullptr);
    ~AskBar() override;

    void setState(bool canAsk, const std::optional<QString> &notice);
    QLineEdit *field() const { return _field; }
    QPushButton *answerNowButton() const { return _answerNow; }
    QLabel *notice() const { return _notice; }
    // Between a click in the field and its leaving.
    bool holdsKeyboard() const { return _holdsKeyboard; }
    // Another control that Tab reaches from the bar without leaving it.
    void addToKeyboardPath(QWidget *control);

Q_SIGNALS:
    void answerNowRequested();
    void questionTyped(const QString &question);
    // The overlay window should accept the keyboard (true), or give it back
    // to the window that had it (false). Sent once per change.
    void keyboardWanted(bool wanted);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _send();
    void _leave();
    void _setHoldsKeyboard(bool holds);

    QLineEdit *_field = nullptr;
    QPushButton *_answerNow = nullptr;
    QLabel *_notice = nullptr;
    bool _holdsKeyboard = false;
    QList<QWidget *> _keyboardPath;
    QMetaObject::Connection _focusWatch;
};

// The candidate's controls of the overlay, built into its card and drawn
// from the model: the ask bar, and on the live card the "Typed" chip, the
// sources under the answer and "Not a question".
class OverlayControls : public QObject {
    Q_OBJECT
public:
    // `liveColumn` is the live card's layout (the sources and "Not a
    // question" go at its end); `cardColumn` the panel's, where the ask bar
    // is inserted at `askBarIndex`.
    OverlayControls(InterviewSessionModel &model, QWidget *liveCard, QVBoxLayout *liveColumn,
                    QVBoxLayout *cardColumn, int askBarIndex);

    void refresh();
    AskBar *askBar() const { return _askBar; }

private:
    void _wantKeyboard(bool wanted);

    InterviewSessionModel &_model;
    QPointer<QWidget> _liveCard;
    AskBar *_askBar = nullptr;
    SourcesLine *_sources = nullptr;
    QLabel *_typed = nullptr;
    QPushButton *_dismiss = nullptr;
};

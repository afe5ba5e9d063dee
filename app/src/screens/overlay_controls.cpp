// The candidate's controls on the overlay: asking by typing, "Answer now",
// "Not a question" and the sources of an answer.

#include "overlay_controls.h"

#include "desktop_shell_widgets.h"
#include "interview_session_model.h"
#include "overlay_widgets.h"

#include "src/services/desktop_audio_capture_service.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The chip is styled on its own: the panel's sheet makes every label transparent.
const char *kTypedMarkerStyle =
    "QLabel { color: {onSurface}; background: {accent/30}; border: 1px solid {link/63}; "
    "border-radius: 8px; padding: 1px 8px; font-size: 10px; font-weight: 700; }";

const char *kControlsStyle = R"(
QLineEdit#askField { color: {onSurface}; background: {black/20}; border: 1px solid {white/27}; border-radius: 10px; padding: 7px 10px; selection-background-color: {accent/60}; }
QLineEdit#askField:focus { border-color: {link}; background: {black/30}; }
QLineEdit#askField:disabled { color: {onSurface/35}; border-color: {white/12}; }
QPushButton#answerNowButton { color: {onSurface}; background: {accent/30}; border: 1px solid {link/63}; border-radius: 10px; padding: 7px 12px; font-weight: 600; }
QPushButton#answerNowButton:hover { background: {accent/42}; }
QPushButton#answerNowButton:focus, QPushButton[role="text"]:focus { border: 1px solid {link}; }
QPushButton#answerNowButton:disabled { color: {onSurface/35}; background: {white/5}; border-color: {white/12}; }
QLabel#askNotice { color: {warning}; }
QLabel[role="sources"] { color: {onSurface/82}; }
QPushButton#answerSourcesToggle { padding: 2px 0px; }
)";

QString controlsStyle() {
    return AppTheme::light().expand(QString::fromLatin1(kControlsStyle));
}

QPushButton *textButton(const QString &label, const QString &objectName, QWidget *parent) {
    auto *button = new QPushButton(label, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(label);
    button->setProperty("role", "text");
    return button;
}

// Names and styles one of these controls and gives it its column.
QVBoxLayout *controlColumn(QWidget *control, const QString &name, int leftMargin, int spacing) {
    control->setObjectName(name);
    control->setStyleSheet(controlsStyle());
    auto *column = new QVBoxLayout(control);
    column->setContentsMargins(leftMargin, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

}  // namespace

// --- SourcesLine ---

SourcesLine::SourcesLine(QWidget *parent) : QWidget(parent) {
    QVBoxLayout *column = controlColumn(this, QStringLiteral("answerSources"), 2, 2);
    // Expanded, every source stands where the first one was, one a line,
    // and the toggle follows them.
    _all = overlay::text(QString(), "sources", this);
    _all->setObjectName(QStringLiteral("answerSourcesAll"));
    _all->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_all);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _first = new ElidedLabel(QString(), this);
    _first->setObjectName(QStringLiteral("answerSourcesFirst"));
    _first->setProperty("role", "sources");
    // Its full width when there is room, cut short only when there is not.
    _first->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(_first);
    _more = overlay::text(QString(), "dim", this);
    _more->setObjectName(QStringLiteral("answerSourcesMore"));
    _more->setWordWrap(false);
    row->addWidget(_more);
    _toggle = textButton(QString(), QStringLiteral("answerSourcesToggle"), this);
    row->addWidget(_toggle);
    row->addStretch(1);
    column->addLayout(row);
    connect(_toggle, &QPushButton::clicked, this, [this] { setExpanded(!_expanded); });
    _redraw();
}

void SourcesLine::setSources(const QStringList &sources) {
    if (sources == _sources) return;
    _sources = sources;
    _expanded = false;
    _redraw();
}

void SourcesLine::setExpanded(bool expanded) {
    if (_expanded == expanded) return;
    _expanded = expanded;
    _redraw();
}

QString SourcesLine::spokenText() const {
    return spokenText(_sources);
}

QString SourcesLine::spokenText(const QStringList &sources) {
    if (sources.isEmpty()) return {};
    return QStringLiteral("Sources: ") + sources.join(QStringLiteral("; "));
}

void SourcesLine::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A single long source needs the toggle only while it does not fit.
    if (_sources.size() == 1 && !_expanded) _redraw();
}

void SourcesLine::_redraw() {
    setVisible(!_sources.isEmpty());
    if (_sources.isEmpty()) return;
    const int others = int(_sources.size()) - 1;
    _first->setFullText(_sources.first());
    _first->setVisible(!_expanded);
    _more->setText(others > 0 ? QStringLiteral("…and %1 more").arg(others) : QString());
    _more->setVisible(!_expanded && others > 0);
    _all->setText(_sources.join(QLatin1Char('\n')));
    _all->setVisible(_expanded);
    // Against the whole line, so that the toggle's own room cannot flip it.
    const bool cut =
        _first->fontMetrics().horizontalAdvance(_sources.first()) > contentsRect().width() - 2;
    _toggle->setVisible(_expanded || others > 0 || cut);
    const QString label = _expanded ? QStringLiteral("Show less") : QStringLiteral("Show all");
    _toggle->setText(label);
    overlay::setNameIfChanged(_toggle, _expanded ? QStringLiteral("Show fewer sources")
                                                 : QStringLiteral("Show all sources"));
    // The lines are read as they are; the card they sit in carries the
    // sources as one text (a name here too would have them read twice).
}

QLabel *typedMarker(QWidget *parent) {
    auto *marker = new PlainTextLabel(QStringLiteral("Typed"), parent);
    marker->setObjectName(QStringLiteral("typedMarker"));
    marker->setAccessibleName(QStringLiteral("Typed question"));
    marker->setStyleSheet(AppTheme::light().expand(QString::fromLatin1(kTypedMarkerStyle)));
    marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return marker;
}

// --- AskBar ---

AskBar::AskBar(QWidget *parent) : QWidget(parent) {
    QVBoxLayout *column = controlColumn(this, QStringLiteral("askBar"), 0, 4);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("askField"));
    _field->setPlaceholderText(QStringLiteral("Type a question…"));
    _field->setAccessibleName(QStringLiteral("Type a question"));
    _field->setAccessibleDescription(QStringLiteral("Enter asks the question, Escape clears it"));
    _field->setToolTip(plainToolTip(QStringLiteral("Enter asks · Esc clears")));
    // What the backend takes as one question; longer would be refused whole.
    _field->setMaxLength(4000);
    _field->setClearButtonEnabled(false);
    _field->installEventFilter(this);
    row->addWidget(_field, 1);
    _answerNow = new QPushButton(QStringLiteral("Answer now"), this);
    _answerNow->setObjectName(QStringLiteral("answerNowButton"));
    _answerNow->setAccessibleName(QStringLiteral("Answer now"));
    _answerNow->setAccessibleDescription(
        QStringLiteral("Answers the interviewer's latest words as a question"));
    _answerNow->setToolTip(plainToolTip(QStringLiteral("Answer now (Super+Shift+A)")));
    // Clicking it must not take the keyboard from the meeting window.
    _answerNow->setFocusPolicy(Qt::TabFocus);
    row->addWidget(_answerNow);
    column->addLayout(row);
    _notice = overlay::text(QString(), "", this);
    _notice->setObjectName(QStringLiteral("askNotice"));
    _notice->hide();
    column->addWidget(_notice);
    setTabOrder(_field, _answerNow);

    _keyboardPath = {_field, _answerNow};
    // Leaving is the focus going anywhere off the controls' own Tab path: a
    // click on another window (none of ours has the focus then), on another
    // control of the panel, or Tab past the last of them.
    _focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (_holdsKeyboard && !_keyboardPath.contains(now)) _setHoldsKeyboard(false);
    });
    connect(_field, &QLineEdit::returnPressed, this, &AskBar::_send);
    connect(_answerNow, &QPushButton::clicked, this, &AskBar::answerNowRequested);
}

AskBar::~AskBar() {
    // A widget going away moves the focus; that must not reach a half-destroyed bar.
    disconnect(_focusWatch);
}

void AskBar::setState(bool canAsk, const std::optional<QString> &notice) {
    _answerNow->setEnabled(canAsk);
    // While paused or ending, what was typed stays in the field for later.
    _field->setEnabled(canAsk);
    if (!canAsk) _setHoldsKeyboard(false);
    _notice->setVisible(notice.has_value());
    overlay::setTextIfChanged(_notice, notice.value_or(QString()));
}

bool AskBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _field) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                // The overlay window refuses the keyboard until asked: a click
                // alone gives the field the focus inside it but no key presses.
                if (_field->isEnabled()) _setHoldsKeyboard(true);
                break;
            case QEvent::FocusIn:
                // Reached by Tab once the window has the keyboard.
                if (_field->isEnabled()) _setHoldsKeyboard(true);
                break;
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                    _leave();
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AskBar::addToKeyboardPath(QWidget *control) {
    if (control && !_keyboardPath.contains(control)) _keyboardPath << control;
}

void AskBar::_send() {
    const QString question = _field->text().trimmed();
    if (question.isEmpty() || !_field->isEnabled()) return;
    _field->clear();
    Q_EMIT questionTyped(question);
}

void AskBar::_leave() {
    _field->clear();
    _field->clearFocus();
    _setHoldsKeyboard(false);
}

void AskBar::_setHoldsKeyboard(bool holds) {
    if (_holdsKeyboard == holds) return;
    _holdsKeyboard = holds;
    Q_EMIT keyboardWanted(holds);
}

// --- OverlayControls ---

OverlayControls::OverlayControls(InterviewSessionModel &model, QWidget *liveCard,
                                 QVBoxLayout *liveColumn, QVBoxLayout *cardColumn, int askBarIndex)
    : QObject(liveCard), _model(model), _liveCard(liveCard) {
    _typed = typedMarker(liveCard);
    _typed->setObjectName(QStringLiteral("liveTypedMarker"));
    // Beside the card's caption, as in the history, so it costs no line.
    QLayoutItem *head = liveColumn->count() > 0 ? liveColumn->itemAt(0) : nullptr;
    if (QWidget *caption = head ? head->widget() : nullptr) {
        auto *row = new QHBoxLayout();
        row->setSpacing(8);
        liveColumn->removeWidget(caption);
        row->addWidget(caption, 1);
        row->addWidget(_typed, 0, Qt::AlignVCenter);
        liveColumn->insertLayout(0, row);
    } else if (auto *row = qobject_cast<QBoxLayout *>(head ? head->layout() : nullptr)) {
        row->addWidget(_typed, 0, Qt::AlignVCenter);
    } else {
        liveColumn->insertWidget(0, _typed, 0, Qt::AlignRight);
    }

    _sources = new SourcesLine(liveCard);
    liveColumn->addWidget(_sources);
    _dismiss = textButton(QStringLiteral("Not a question"), QStringLiteral("notAQuestionButton"),
                          liveCard);
    _dismiss->setAccessibleDescription(
        QStringLiteral("Hides this answer and tells Velquor the words were not a question"));
    _dismiss->setToolTip(plainToolTip(QStringLiteral("Not a question: hide this answer")));
    _dismiss->setStyleSheet(controlsStyle());
    _dismiss->setFocusPolicy(Qt::TabFocus);
    liveColumn->addWidget(_dismiss, 0, Qt::AlignRight);

    _askBar = new AskBar(cardColumn->parentWidget());
    cardColumn->insertWidget(askBarIndex, _askBar);
    auto *sourcesToggle = _sources->findChild<QPushButton *>();
    QWidget::setTabOrder(_askBar->answerNowButton(), _dismiss);
    QWidget::setTabOrder(_dismiss, sourcesToggle);
    _askBar->addToKeyboardPath(_dismiss);
    _askBar->addToKeyboardPath(sourcesToggle);

    connect(_askBar, &AskBar::answerNowRequested, this, [this] { _model.answerNow(); });
    connect(_askBar, &AskBar::questionTyped, this,
            [this](const QString &question) { _model.askTyped(question); });
    connect(_askBar, &AskBar::keyboardWanted, this, &OverlayControls::_wantKeyboard);
    connect(_dismiss, &QPushButton::clicked, this, [this] { _model.dismissLiveAnswer(); });
}

void OverlayControls::refresh() {
    _askBar->setState(_model.canAskManually(), _model.controlNotice());
    const bool answerShown = !_model.displayedAnswer().isEmpty();
    _typed->setVisible(answerShown && _model.displayedTyped());
    _dismiss->setVisible(answerShown && !_model.displayedTyped());
    _sources->setSources(answerShown ? _model.displayedSources() : QStringList());
    // Screen readers read the card with its sources, collapsed or not.
    if (_liveCard) _liveCard->setAccessibleDescription(_sources->spokenText());
}

void OverlayControls::_wantKeyboard(bool wanted) {
    // A host that cannot hand the keyboard over leaves the field usable by
    // mouse; nothing the candidate needs to hear about.
    [](DesktopAudioCaptureService *capture, bool take) -> QCoro::Task<void> {
        try {
            co_await capture->setOverlayKeyboardFocus(take);
        } catch (...) {
        }
    }(&_model.audioCapture(), wanted);
}

// The compact overlay panel drawn while a session runs, and the answer
// report dialog behind its history cards.

#include "overlay_view.h"

#include "answer_text_view.h"
#include "desktop_shell_widgets.h"
#include "interview_session_model.h"
#include "overlay_controls.h"
#include "overlay_state_chip.h"
#include "overlay_widgets.h"
#include "shell_icons.h"

#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"
#include "src/theme/progress_spinner.h"
#include "src/theme/soft_shadow.h"

#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

using toolkit::Value;
using toolkit::ValueMap;

namespace {

// Template rather than a finished sheet: the names in braces are colours that AppTheme::expand
// must fill in before Qt parses it. The role and card selectors match dynamic properties set on
// the widgets and the # selectors match object names, so renaming either in the code silently
// drops its rule.
const char *kOverlayStyle = R"(
QFrame#overlayCard { background: {overlayPanel}; border: 1px solid {white/24}; border-radius: 18px; }
QWidget#overlayList { background: transparent; }
QScrollArea { background: transparent; border: none; }
QLabel { color: {onSurface}; background: transparent; }
QLabel[role="brand"] { font-weight: 700; font-size: 14px; }
QLabel[role="dim"] { color: {onSurface/67}; }
QLabel[role="caption"] { color: {link}; font-size: 10px; font-weight: 700; letter-spacing: 1px; }
QLabel[role="boxLabel"] { color: {onSurface/55}; font-size: 10px; font-weight: 700; letter-spacing: 1px; }
QLabel[role="transcript"] { font-style: italic; color: {onSurface/82}; }
QLabel[role="answer"] { font-size: 14px; }
QLabel[role="placeholder"] { color: {onSurface/59}; }
QLabel[role="diagnostics"] { color: {onSurface/71}; font-family: "DejaVu Sans Mono"; font-size: 10px; }
QFrame[card="live"] { background: {accent/15}; border: 1px solid {link/47}; border-radius: 12px; }
QFrame[card="latest"] { background: {white/10}; border: 1px solid {white/31}; border-radius: 12px; }
QFrame[card="older"] { background: {white/4}; border: 1px solid {white/12}; border-radius: 12px; }
QFrame[card="listening"] { background: {white/5}; border: 1px dashed {white/24}; border-radius: 12px; }
QFrame[card="box"] { background: {black/20}; border: none; border-radius: 8px; }
QFrame#overlayErrorBox { background: {error/16}; border: 1px solid {error/59}; border-radius: 10px; }
QLabel#overlayError { color: {danger}; }
QPushButton { color: {onSurface}; background: {white/5}; border: 1px solid {white/27}; border-radius: 10px; padding: 8px 12px; }
QPushButton:hover { background: {white/12}; }
QPushButton:disabled { color: {onSurface/35}; border-color: {white/12}; }
QPushButton[role="paused"] { color: {success}; border-color: {success/63}; background: {success/12}; }
QPushButton[role="text"] { background: transparent; border: none; color: {link}; padding: 2px 6px; font-weight: 600; }
QPushButton#overlayLogOutButton { font-size: 18px; padding: 0; }
QPushButton:focus { border: 2px solid {link}; }
QPushButton[role="text"]:focus { border: 1px solid {link}; border-radius: 6px; }
QPushButton[role="scale"] { padding: 2px 8px; border-radius: 8px; font-weight: 700; font-size: 12px; }
QFrame[card="livePaused"] { background: {white/4}; border: 1px solid {white/16}; border-radius: 12px; }
QLabel[role="pausedCaption"] { color: {onSurface/71}; font-size: 10px; font-weight: 700; letter-spacing: 1px; }
QFrame#overlayPausedBanner { background: {white/10}; border: 1px solid {white/40}; border-radius: 10px; }
QLabel[role="bannerTitle"] { font-weight: 700; font-size: 15px; }
QLabel#overlayAudioWarning { color: {warning}; background: {warning/14}; border: 1px solid {warning/60}; border-radius: 10px; padding: 6px 10px; font-weight: 600; }
)";

// The list's type at the reading size; %1 is the scale. Only the reading
// scales: the header, levels and controls keep their size, so that the
// controls row fits the overlay's smallest size at any reading size.
QString listStyle(double scale, bool paused) {
    // Sizes are rounded to whole pixels with halves away from zero: at a scale of 1.25, 14 gives
    // 17.5 and so 18px, and 10 gives 12.5 and so 13px.
    const auto px = [scale](int size) { return QString::number(std::lround(size * scale)); };
    // This sheet is set on the list itself, and Qt prefers a nearer sheet to an inherited one
    // however specific the inherited selector is. The plain QLabel rule would therefore blow the
    // small captions up to 14px, which is why their sizes are stated again here.
    QString sheet = QStringLiteral(
                        "QLabel { font-size: %1px; }"
                        "QLabel[role=\"caption\"], QLabel[role=\"boxLabel\"], "
                        "QLabel[role=\"pausedCaption\"] { font-size: %2px; }"
                        "QLabel[role=\"answer\"] { font-size: %3px; }")
                        .arg(px(14), px(10), px(14));
    // Paused, the content steps back behind the banner.
    if (paused) {
        // The dimming rule beats the inherited colour of every label in the list for the same
        // reason, so the error text has to be given its danger colour again or it would fade with
        // the rest.
        sheet += AppTheme::light().expand(QStringLiteral(
            "QLabel { color: {onSurface/50}; } QLabel#overlayError { color: {danger}; }"));
    }
    return sheet;
}

// At most this much of the diagnostics block stays in view however small the
// overlay; the answer list keeps its own minimum first.
constexpr int kDiagnosticsMinimumHeight = 40;

}  // namespace

using namespace overlay;

// Builds the widgets and wires the model's frequent signals to narrow updates, so that a level
// change, a wallet tick or a few more heard words do not cost a whole _refreshOverlayFace.
OverlayView::OverlayView(InterviewSessionModel &model, QWidget *parent)
    : QWidget(parent), _model(model) {
    // Must come before the connections: the slots use the pointers in _overlayWidgets without
    // checking them, and those are filled in here.
    _buildOverlayFace();
    connect(&_model, &InterviewSessionModel::levelsChanged, this, &OverlayView::_refreshLevels);
    connect(&_model, &InterviewSessionModel::walletTicked, this,
            &OverlayView::_refreshOverlayWallet);
    connect(&_model, &InterviewSessionModel::transcriptGrew, this,
            &OverlayView::_showTranscriptThrottled);
}

// The timer comes from the model's clock and its callback captures this view, so a pending one is
// cancelled before the view goes. There is no timer while no transcript interval is running.
OverlayView::~OverlayView() {
    if (_transcriptTimer) _transcriptTimer->cancel();
}

// The card sits in no layout of the view, so Qt does not move it by itself and its geometry is
// worked out again on every resize.
void OverlayView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _placeOverlayCard();
}

// Zooms the reading text from the keyboard. Both the platform's own zoom shortcuts and the
// explicit Ctrl combinations count.
void OverlayView::keyPressEvent(QKeyEvent *event) {
    // Ctrl together with Alt or Meta is left alone, as it may be another shortcut. Shift is not
    // excluded, because many layouts need it to type a plus.
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool control =
        (modifiers & Qt::ControlModifier) && !(modifiers & (Qt::AltModifier | Qt::MetaModifier));
    const int key = event->key();
    // Ctrl+= is Ctrl+plus without Shift on most layouts.
    const bool larger = event->matches(QKeySequence::ZoomIn) ||
                        (control && (key == Qt::Key_Plus || key == Qt::Key_Equal));
    const bool smaller = event->matches(QKeySequence::ZoomOut) || (control && key == Qt::Key_Minus);
    // Other keys go to the base class, which ignores them so that they can travel on to the parent
    // widget.
    if (!larger && !smaller) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The scale is a whole number of percent, as _applyReadingScale divides it by 100. Keys and
    // buttons move it by the same step and leave the redraw to the model's refresh.
    const int step = InterviewSessionModel::kReadingScaleStep;
    _model.setReadingScale(_model.readingScale() + (larger ? step : -step));
    event->accept();
}

// Runs once, from the constructor, and creates the fixed widgets of the panel from top to bottom.
// Labels whose text depends on the session start empty and are filled by the refresh methods;
// history cards are added later by _refreshHistoryCards. Qt parents own the widgets, and
// _overlayWidgets just keeps pointers for the refreshes.
void OverlayView::_buildOverlayFace() {
    auto *face = this;
    face->setObjectName(QStringLiteral("overlayFace"));
    // The template is plain ASCII, so fromLatin1 loses nothing. Setting the sheet on the view lets
    // it reach the whole card below.
    face->setStyleSheet(AppTheme::light().expand(QString::fromLatin1(kOverlayStyle)) +
                        AppTheme::light().scrollBarStyleSheet());
    auto *card = new QFrame(face);
    card->setObjectName(QStringLiteral("overlayCard"));
    _overlayWidgets.card = card;
    // The card is 65 % opaque and a shadow takes its strength from what casts
    // it: 110 of 255 through the card's 0xA6.
    new SoftShadow(card, {.cornerRadius = 18,
                          .blurRadius = 28,
                          .offset = {0, 6},
                          .color = QColor(0, 0, 0, 110 * 0xA6 / 255)});

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    // 1: header.
    auto *header = new HeaderRow(card);
    header->setCursor(Qt::SizeAllCursor);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(6);
    headerRow->addWidget(icon(QStringLiteral("grip"), QColor(255, 255, 255, 150), header));
    headerRow->addWidget(icon(QStringLiteral("bolt"), QColor(0xF5, 0xC8, 0x4C), header));
    auto *brand = text(QStringLiteral("Velquor"), "brand", header);
    brand->setWordWrap(false);
    headerRow->addWidget(brand);
    _overlayWidgets.status = new ElidedLabel(QString(), header);
    _overlayWidgets.status->setObjectName(QStringLiteral("overlayStatus"));
    _overlayWidgets.status->setAlignment(Qt::AlignRight);
    _overlayWidgets.status->setProperty("role", "dim");
    // The one stretching item of the header: the status takes the width left over, which keeps the
    // chip and the scale buttons at the right edge.
    headerRow->addWidget(_overlayWidgets.status, 1);
    _overlayWidgets.stateChip = new OverlayStateChip(header);
    headerRow->addWidget(_overlayWidgets.stateChip);
    // Makes one of the two text size buttons. Their visible text is too terse to be read aloud, so
    // each gets a spoken name and a tip that also gives the key combination.
    const auto scaleButton = [header](const QString &text, const QString &name,
                                      const QString &accessible, const QString &tip) {
        auto *button = new QPushButton(text, header);
        button->setObjectName(name);
        button->setAccessibleName(accessible);
        button->setToolTip(tip);
        button->setProperty("role", "scale");
        return button;
    };
    _overlayWidgets.smaller =
        scaleButton(QStringLiteral("A−"), QStringLiteral("readingSmallerButton"),
                    QStringLiteral("Smaller text"), QStringLiteral("Smaller text (Ctrl+minus)"));
    _overlayWidgets.larger =
        scaleButton(QStringLiteral("A+"), QStringLiteral("readingLargerButton"),
                    QStringLiteral("Larger text"), QStringLiteral("Larger text (Ctrl+plus)"));
    headerRow->addWidget(_overlayWidgets.smaller);
    headerRow->addWidget(_overlayWidgets.larger);
    column->addWidget(header);

    // 2: time row.
    auto *time = new QHBoxLayout();
    time->addWidget(icon(QStringLiteral("timer"), textColour(), card));
    // Stays empty until _refreshOverlayWallet writes the time. Word wrap is turned off so that a
    // changing time cannot make the row two lines high and shift the list.
    _overlayWidgets.left = text(QString(), "", card);
    _overlayWidgets.left->setObjectName(QStringLiteral("overlayTimeLeft"));
    _overlayWidgets.left->setWordWrap(false);
    time->addWidget(_overlayWidgets.left);
    time->addStretch();
    _overlayWidgets.used = text(QString(), "dim", card);
    _overlayWidgets.used->setObjectName(QStringLiteral("overlayTimeUsed"));
    _overlayWidgets.used->setWordWrap(false);
    time->addWidget(_overlayWidgets.used);
    column->addLayout(time);

    // Outside the list, so that they stay in view wherever the list is scrolled.
    _overlayWidgets.pausedBanner = new QFrame(card);
    // The banner and the audio warning below it are shown and hidden by _refreshGlance, according
    // to the model's paused state and its current warning.
    _overlayWidgets.pausedBanner->setObjectName(QStringLiteral("overlayPausedBanner"));
    auto *banner = new QHBoxLayout(_overlayWidgets.pausedBanner);
    banner->setContentsMargins(12, 6, 12, 6);
    banner->setSpacing(10);
    banner->addWidget(icon(QStringLiteral("pause"), textColour(), _overlayWidgets.pausedBanner));
    auto *bannerTitle = text(QStringLiteral("Paused"), "bannerTitle", _overlayWidgets.pausedBanner);
    bannerTitle->setObjectName(QStringLiteral("pausedBannerTitle"));
    bannerTitle->setWordWrap(false);
    banner->addWidget(bannerTitle);
    banner->addWidget(text(QStringLiteral("Nothing is heard or billed until you resume."), "dim",
                           _overlayWidgets.pausedBanner),
                      1);
    column->addWidget(_overlayWidgets.pausedBanner);
    _overlayWidgets.audioWarning = text(QString(), "", card);
    _overlayWidgets.audioWarning->setObjectName(QStringLiteral("overlayAudioWarning"));
    column->addWidget(_overlayWidgets.audioWarning);

    // 3: the list.
    _overlayScrollController = new QScrollArea(card);
    _overlayScrollController->setObjectName(QStringLiteral("overlayScroll"));
    // The list follows the width of the viewport, so its labels wrap to the overlay's width and
    // the list grows downwards only.
    _overlayScrollController->setWidgetResizable(true);
    // A bar that came and went would change the viewport's width and wrap the text anew just as an
    // answer outgrows the view; a permanent one keeps the wrap width steady.
    _overlayScrollController->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _overlayScrollController->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(_overlayScrollController);
    list->setObjectName(QStringLiteral("overlayList"));
    _overlayWidgets.list = list;
    // The order in which items are added here is the order on screen, and _readerPlace searches
    // the list in that same order. A new item has to be added in both places, or it cannot hold
    // the reader's place.
    auto *items = new QVBoxLayout(list);
    items->setContentsMargins(0, 0, 8, 0);
    items->setSpacing(10);

    _overlayWidgets.listening = new QFrame(list);
    _overlayWidgets.listening->setObjectName(QStringLiteral("listeningCard"));
    _overlayWidgets.listening->setProperty("card", "listening");
    auto *listening = new QVBoxLayout(_overlayWidgets.listening);
    listening->setContentsMargins(12, 8, 12, 10);
    listening->addWidget(text(QStringLiteral("LISTENING · FINALIZING LATEST QUESTION"), "caption",
                              _overlayWidgets.listening));
    _overlayWidgets.transcript = text(QString(), "transcript", _overlayWidgets.listening);
    _overlayWidgets.transcript->setObjectName(QStringLiteral("liveTranscript"));
    listening->addWidget(_overlayWidgets.transcript);
    items->addWidget(_overlayWidgets.listening);

    _overlayWidgets.live = new QFrame(list);
    _overlayWidgets.live->setObjectName(QStringLiteral("liveAnswerCard"));
    _overlayWidgets.live->setProperty("card", "live");
    auto *live = new QVBoxLayout(_overlayWidgets.live);
    live->setContentsMargins(12, 10, 12, 10);
    live->setSpacing(6);
    // The card is a group its caption names (the caption is its buddy), not
    // a second name of its own: a screen reader would say it twice.
    _overlayWidgets.liveCaption =
        text(QStringLiteral("ANSWERING LIVE"), "caption", _overlayWidgets.live);
    _overlayWidgets.liveCaption->setObjectName(QStringLiteral("liveCaption"));
    _overlayWidgets.liveCaption->setBuddy(_overlayWidgets.live);
    live->addWidget(_overlayWidgets.liveCaption);
    _overlayWidgets.liveQuestion =
        addBox(live, QStringLiteral("QUESTION"), "", _overlayWidgets.live);
    _overlayWidgets.liveQuestion->setObjectName(QStringLiteral("liveQuestion"));
    _overlayWidgets.liveAnswer = new AnswerTextView();
    _overlayWidgets.liveAnswer->setObjectName(QStringLiteral("liveAnswer"));
    // The answer view is created without a parent, and addBox gives it one. The lookup of the
    // label through parentWidget() just below therefore has to come after this call.
    addBox(live, QStringLiteral("ANSWER"), _overlayWidgets.liveAnswer, _overlayWidgets.live);
    // The box's label stands over the text where a wide card centres it.
    QLabel *answerLabel = _overlayWidgets.liveAnswer->parentWidget()->findChild<QLabel *>();
    // The label is the context of the connection, so the lambda that captured it is disconnected
    // when the label is destroyed.
    connect(_overlayWidgets.liveAnswer, &AnswerTextView::columnLeftChanged, answerLabel,
            [answerLabel](int left) { answerLabel->setContentsMargins(left, 0, 0, 0); });
    items->addWidget(_overlayWidgets.live);

    _overlayWidgets.historyHeading =
        text(QStringLiteral("INTERVIEW HISTORY · SCROLL TO REVIEW"), "caption", list);
    _overlayWidgets.historyHeading->setObjectName(QStringLiteral("historyHeading"));
    items->addWidget(_overlayWidgets.historyHeading);
    // The cards have a layout of their own, so _refreshHistoryCards can take them out and add them
    // again without knowing where the placeholder and the error box stand.
    _overlayWidgets.historyLayout = new QVBoxLayout();
    _overlayWidgets.historyLayout->setSpacing(10);
    items->addLayout(_overlayWidgets.historyLayout);

    _overlayWidgets.placeholder =
        text(QStringLiteral("Listening for the interviewer’s question…"), "placeholder", list);
    _overlayWidgets.placeholder->setObjectName(QStringLiteral("overlayPlaceholder"));
    _overlayWidgets.placeholder->setAlignment(Qt::AlignCenter);
    _overlayWidgets.placeholder->setMinimumHeight(60);
    items->addWidget(_overlayWidgets.placeholder);

    _overlayWidgets.errorBox = new QFrame(list);
    _overlayWidgets.errorBox->setObjectName(QStringLiteral("overlayErrorBox"));
    auto *errorColumn = new QVBoxLayout(_overlayWidgets.errorBox);
    errorColumn->setContentsMargins(10, 8, 10, 8);
    _overlayWidgets.error = text(QString(), "", _overlayWidgets.errorBox);
    _overlayWidgets.error->setObjectName(QStringLiteral("overlayError"));
    errorColumn->addWidget(_overlayWidgets.error);
    items->addWidget(_overlayWidgets.errorBox);
    // Takes up the spare height when the entries are shorter than the view, so that they stay at
    // the top instead of being spread out.
    items->addStretch();
    // QScrollArea wants the widget's layout in place before the widget is handed over, so this
    // follows the building of the list. The area owns the list from here on.
    _overlayScrollController->setWidget(list);
    _overlayScrollController->setMinimumHeight(kAnswerListMinimumHeight);
    // The stretch factor gives the list the height that the fixed rows do not need, so a taller
    // overlay shows more of the answers.
    column->addWidget(_overlayScrollController, 1);

    // 3a: the candidate's controls, on the live card and under the list.
    _controls = new OverlayControls(_model, _overlayWidgets.live, live, column, column->count());

    // 4: levels.
    auto *levels = new QHBoxLayout();
    levels->setSpacing(16);
    _overlayWidgets.meetingLevel = new AudioLevelIndicator(QStringLiteral("Meeting"), card);
    _overlayWidgets.meetingLevel->setObjectName(QStringLiteral("meetingLevel"));
    _overlayWidgets.microphoneLevel = new AudioLevelIndicator(QStringLiteral("Microphone"), card);
    _overlayWidgets.microphoneLevel->setObjectName(QStringLiteral("microphoneLevel"));
    levels->addWidget(_overlayWidgets.meetingLevel);
    levels->addWidget(_overlayWidgets.microphoneLevel);
    column->addLayout(levels);

    // 5-6: diagnostics.
    _overlayWidgets.diagnosticsToggle = new QPushButton(card);
    _overlayWidgets.diagnosticsToggle->setObjectName(QStringLiteral("diagnosticsToggle"));
    _overlayWidgets.diagnosticsToggle->setProperty("role", "text");
    column->addWidget(_overlayWidgets.diagnosticsToggle, 0, Qt::AlignLeft);
    _overlayWidgets.diagnostics = text(QString(), "diagnostics", card);
    _overlayWidgets.diagnostics->setObjectName(QStringLiteral("diagnosticsBlock"));
    // Lets the user select and copy the diagnostics with the mouse.
    _overlayWidgets.diagnostics->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The block scrolls on its own: at the overlay's smallest size its nine
    // lines would otherwise squeeze the answers to a sliver.
    auto *diagnosticsScroll = new FittedScrollArea(card);
    diagnosticsScroll->setObjectName(QStringLiteral("diagnosticsScroll"));
    diagnosticsScroll->setAccessibleName(QStringLiteral("Audio diagnostics"));
    diagnosticsScroll->setWidgetResizable(true);
    diagnosticsScroll->setFrameShape(QFrame::NoFrame);
    diagnosticsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    diagnosticsScroll->setWidget(_overlayWidgets.diagnostics);
    diagnosticsScroll->setMinimumHeight(kDiagnosticsMinimumHeight);
    _overlayWidgets.diagnosticsScroll = diagnosticsScroll;
    column->addWidget(diagnosticsScroll);

    // 7: controls.
    auto *controls = new QHBoxLayout();
    controls->setSpacing(8);
    // A single ampersand in button text marks a shortcut letter, so it is doubled to be drawn. The
    // accessible name further down is plain text and has just one.
    _overlayWidgets.end = new QPushButton(QStringLiteral("End Session && Hide"), card);
    _overlayWidgets.end->setIcon(shellIcon(QStringLiteral("stop"), textColour()));
    _overlayWidgets.end->setObjectName(QStringLiteral("endSessionButton"));
    _overlayWidgets.end->setAccessibleName(QStringLiteral("End Session & Hide"));
    _overlayWidgets.end->setMinimumHeight(44);
    controls->addWidget(_overlayWidgets.end, 1);
    _overlayWidgets.pause = new QPushButton(card);
    _overlayWidgets.pause->setObjectName(QStringLiteral("pauseButton"));
    _overlayWidgets.pause->setMinimumHeight(44);
    // A layout inside the button places the spinner over its left end. The button draws its text
    // without regard to this layout, so _refreshOverlayFace puts spaces before the text while the
    // spinner shows.
    auto *pauseInside = new QHBoxLayout(_overlayWidgets.pause);
    pauseInside->setContentsMargins(12, 0, 0, 0);
    auto *pauseSpinner = new ProgressSpinner(14, _overlayWidgets.pause);
    pauseSpinner->setColor(AppTheme::light().onSurface);
    _overlayWidgets.pauseSpinner = pauseSpinner;
    pauseInside->addWidget(_overlayWidgets.pauseSpinner, 0, Qt::AlignVCenter);
    pauseInside->addStretch();
    controls->addWidget(_overlayWidgets.pause, 1);
    _overlayWidgets.logOut = new QPushButton(card);
    _overlayWidgets.logOut->setIcon(
        shellIcon(QStringLiteral("logout"), AppTheme::light().dangerSoft, 22));
    _overlayWidgets.logOut->setIconSize(QSize(22, 22));
    _overlayWidgets.logOut->setObjectName(QStringLiteral("overlayLogOutButton"));
    _overlayWidgets.logOut->setToolTip(QStringLiteral("End session and log out"));
    _overlayWidgets.logOut->setAccessibleName(QStringLiteral("End session and log out"));
    _overlayWidgets.logOut->setFixedSize(54, 54);
    controls->addWidget(_overlayWidgets.logOut);
    // The grip hands its movement to the model and does not touch the view's size; the new size
    // comes back through resizeEvent, which places the card.
    controls->addWidget(
        new ResizeGrip([this](double dx, double dy) { _model.resizeOverlay(dx, dy); }, card));
    column->addLayout(controls);

    // The session buttons just pass the request to the model. Their enabled state, text and icon
    // change in _refreshOverlayFace, from what the model then reports.
    connect(_overlayWidgets.end, &QPushButton::clicked, this, [this] { _model._endSession(); });
    connect(_overlayWidgets.pause, &QPushButton::clicked, this,
            [this] { _model._toggleSessionPause(); });
    // Signing out is left to whoever listens to the signal; the view itself ends nothing here.
    connect(_overlayWidgets.logOut, &QPushButton::clicked, this,
            [this] { Q_EMIT signOutRequested(); });
    connect(_overlayWidgets.diagnosticsToggle, &QPushButton::clicked, this,
            [this] { _model.setShowDiagnostics(!_model.showDiagnostics()); });
    connect(_overlayWidgets.smaller, &QPushButton::clicked, this, [this] {
        _model.setReadingScale(_model.readingScale() - InterviewSessionModel::kReadingScaleStep);
    });
    connect(_overlayWidgets.larger, &QPushButton::clicked, this, [this] {
        _model.setReadingScale(_model.readingScale() + InterviewSessionModel::kReadingScaleStep);
    });
    // Only the user's own scrolling (wheel, drag, keys, the bar's arrows)
    // triggers actions; the view's own moves set the value directly.
    QScrollBar *bar = _overlayScrollController->verticalScrollBar();
    // Qt emits actionTriggered after it has moved sliderPosition but before value follows, so
    // value would still be the old place. With a minimum of 0, scrolling to 40 stops following the
    // newest entry and scrolling back to 0 takes it up again.
    connect(bar, &QScrollBar::actionTriggered, this,
            [this, bar] { _followLatest = bar->sliderPosition() <= bar->minimum(); });
    // Gives the list its sizes and the scale buttons their limits right away, before the first
    // full refresh.
    _applyReadingScale();
}

// Centres the card across the view with a margin of 18 on each side and at the top, within fixed
// limits of size.
void OverlayView::_placeOverlayCard() {
    if (!_overlayWidgets.card) return;
    // A view 1000 wide gives a card of 964 at x 18. At 2000 the card stops at 1600 and is centred
    // at x 200. The height is limited in the same way, but the card stays at the top: a view 1400
    // high gets a card of 1200 at y 18.
    const int width = std::clamp(this->width() - 36, 420, 1600);
    const int height = std::clamp(this->height() - 36, 320, 1200);
    _overlayWidgets.card->setGeometry((this->width() - width) / 2, 18, width, height);
}

// Matches the cards to the model's history, where index 0 is the newest exchange. That newest one
// is skipped while the live card shows its finished answer, or it would be on screen twice.
void OverlayView::_refreshHistoryCards() {
    // Reuse the card of each entry still shown, in the new order.
    const int first = _model.displayedAnswerFinal() && !_model.history().isEmpty() ? 1 : 0;
    // Starts with every current card. A card leaves this list when an entry claims it, so two
    // identical exchanges still get a card each, and what remains at the end belongs to no entry.
    QList<HistoryCard *> unused = _overlayWidgets.historyCards;
    QList<HistoryCard *> cards;
    for (int index = first; index < _model.history().size(); ++index) {
        const InterviewSessionModel::InterviewExchange &exchange = _model.history()[index];
        HistoryCard *card = nullptr;
        // Question and answer must both be equal. A card's text is never rewritten, so an entry
        // whose answer changed gets a new card and the old one is deleted.
        for (qsizetype at = 0; at < unused.size(); ++at) {
            if (unused[at]->question == exchange.question &&
                unused[at]->answer == exchange.answer) {
                card = unused.takeAt(at);
                break;
            }
        }
        if (!card) {
            card = new HistoryCard(exchange, _overlayWidgets.list);
            connect(card->report, &QPushButton::clicked, this, [this] { _reportCurrentAnswer(); });
        }
        // Numbers count from the oldest, so an entry keeps its number as newer ones arrive. With
        // five entries, index 0 reads "LATEST QUESTION · 5" and index 2 reads "QUESTION 3". The
        // caption is set on reused cards too, as the newest turns into an older one.
        const QString caption =
            index == 0 ? QStringLiteral("LATEST QUESTION · %1").arg(_model.history().size())
                       : QStringLiteral("QUESTION %1").arg(_model.history().size() - index);
        setTextIfChanged(card->caption, caption);
        card->setObjectName(QStringLiteral("historyCard%1").arg(index));
        // _reportCurrentAnswer takes the model's latest answer and not the text of the card, so
        // the button may appear on the newest card alone.
        card->report->setVisible(index == 0);
        restyle(card, "card", index == 0 ? "latest" : "older");
        cards << card;
    }
    // Deleted only after the new cards were created, so a new card cannot have the address of an
    // old one and the comparison of pointers below can be relied on. A deleted card also leaves
    // its layout by itself.
    for (HistoryCard *card : std::as_const(unused)) delete card;
    // An unchanged set of cards needs no new layout. After a deletion the two lists always differ,
    // so the stored list is replaced and keeps no pointer to a deleted card.
    if (cards != _overlayWidgets.historyCards) {
        for (HistoryCard *card : std::as_const(cards))
            _overlayWidgets.historyLayout->removeWidget(card);
        // Screen readers walk the children in stacking order, not the
        // layout's: keep that order newest first too, before the placeholder.
        for (HistoryCard *card : std::as_const(cards)) {
            // The cards were taken out first because addWidget appends: adding them again one by
            // one gives the layout the new order.
            _overlayWidgets.historyLayout->addWidget(card);
            card->stackUnder(_overlayWidgets.placeholder);
            // Shown now rather than in the layout's later turn, so that the
            // reader's place is kept against the list as it will be drawn.
            card->show();
        }
        _overlayWidgets.historyCards = cards;
    }
}

// Shows the first change at once and starts the interval. Changes during it return at the timer
// check, and when it ends this method runs again with whatever the text is by then. It changes the
// label alone; showing and hiding the listening card is left to _refreshOverlayFace.
void OverlayView::_showTranscriptThrottled() {
    // Every interim result of the speech service changes the text, several
    // times a second while the interviewer talks, and each new text lays the
    // wrapped label out again; that kept a whole overlay refresh and a text
    // layout per result on the main thread. The label follows the speech at
    // most every kTranscriptInterval, always ending on the latest text.
    if (_transcriptTimer) return;
    // This also ends the cycle: if nothing new was heard during the interval, no further timer
    // starts.
    if (_overlayWidgets.transcript->text() == _model.liveTranscript()) return;
    // A longer text can wrap onto another line and push down what stands below it, so the reader's
    // place is noted before and restored after.
    const ReaderPlace place = _readerPlace();
    setTextIfChanged(_overlayWidgets.transcript, _model.liveTranscript());
    _keepReaderPlace(place);
    // The timer is cancelled with the view; the queued step below is dropped
    // with it, as `this` is its context.
    _transcriptTimer = _model.clock().singleShot(kTranscriptInterval, [this] {
        // Released before showing, so that the next change starts a new interval.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Done in a queued step so that the timer is not released from inside its own
                // callback. While it is set, the method above returns at once, so it has to be
                // cleared before the next call.
                _transcriptTimer.reset();
                if (_model.running() && !_model.liveTranscript().isEmpty())
                    _showTranscriptThrottled();
            },
            Qt::QueuedConnection);
    });
}

// Called for each wallet tick as well as by the full refresh. Both labels are outside the scrolled
// list, so the reader's place needs no care here.
void OverlayView::_refreshOverlayWallet() {
    setTextIfChanged(
        _overlayWidgets.left,
        InterviewSessionModel::_durationLabel(_model.balanceSeconds()) + QStringLiteral(" left"));
    setTextIfChanged(_overlayWidgets.used,
                     InterviewSessionModel::_durationLabel(_model.sessionConsumedSeconds()) +
                         QStringLiteral(" used"));
}

void OverlayView::_refreshLevels() {
    _overlayWidgets.meetingLevel->setLevel(_model.meetingLevel());
    _overlayWidgets.microphoneLevel->setLevel(_model.microphoneLevel());
}

// Brings the whole panel in line with the model. The order matters at both ends: the reader's
// place is taken before anything in the list changes and put back after the last change that can
// alter its height.
void OverlayView::_refreshOverlayFace() {
    // A new session starts at the newest entry.
    if (_model.running() && !_wasRunning) _followLatest = true;
    // Remembers the state for the next call, so that following is switched on when a session
    // starts and not at every refresh during it, which would pull back a user who has scrolled
    // away.
    _wasRunning = _model.running();
    // Comes after the start of a session was handled, because _readerPlace chooses its anchor by
    // _followLatest.
    const ReaderPlace place = _readerPlace();
    _placeOverlayCard();
    _overlayWidgets.status->setFullText(_model.status());
    _refreshOverlayWallet();

    _overlayWidgets.listening->setVisible(!_model.liveTranscript().isEmpty());
    setTextIfChanged(_overlayWidgets.transcript, _model.liveTranscript());
    _overlayWidgets.live->setVisible(!_model.displayedAnswer().isEmpty());
    setTextIfChanged(_overlayWidgets.liveQuestion, _model.displayedQuestion());
    _overlayWidgets.liveAnswer->setText(_model.displayedAnswer());
    _controls->refresh();
    _overlayWidgets.historyHeading->setVisible(!_model.history().isEmpty());
    _refreshHistoryCards();
    // Shown while there is neither a past exchange nor any heard text, so that the list does not
    // look empty at the start.
    _overlayWidgets.placeholder->setVisible(_model.history().isEmpty() &&
                                            _model.liveTranscript().isEmpty());
    _overlayWidgets.errorBox->setVisible(_model.error().has_value());
    setTextIfChanged(_overlayWidgets.error, _model.error().value_or(QString()));

    _refreshLevels();

    const QString toggle = _model.showDiagnostics() ? QStringLiteral("Hide audio diagnostics")
                                                    : QStringLiteral("Audio diagnostics");
    _overlayWidgets.diagnosticsToggle->setText(toggle);
    setIconIfChanged(_overlayWidgets.diagnosticsToggle,
                     _model.showDiagnostics() ? QStringLiteral("collapse") : QStringLiteral("info"),
                     AppTheme::light().link, 14);
    setNameIfChanged(_overlayWidgets.diagnosticsToggle, toggle);
    _overlayWidgets.diagnosticsScroll->setVisible(_model.showDiagnostics());
    // The text is built only while the block is open. Its number of lines can change, so the
    // scroll area is told to have its size worked out again.
    if (_model.showDiagnostics()) {
        setTextIfChanged(_overlayWidgets.diagnostics, _model._diagnosticsText());
        _overlayWidgets.diagnosticsScroll->updateGeometry();
    }

    // No second request can be made from these two buttons while the model is still busy with one.
    _overlayWidgets.end->setEnabled(!_model.sessionBusy());
    _overlayWidgets.pause->setEnabled(!_model.sessionBusy());
    QString pause;
    // While busy, paused() still gives the state being left, so a paused session reads
    // "Resuming…". Otherwise the text names what a click will do.
    if (_model.sessionBusy()) {
        pause = _model.paused() ? QStringLiteral("Resuming…") : QStringLiteral("Pausing…");
    } else {
        pause =
            _model.paused() ? QStringLiteral("Resume Session") : QStringLiteral("Pause Session");
    }
    _overlayWidgets.pauseSpinner->setVisible(_model.sessionBusy());
    const QColor pauseColour = _model.paused() ? AppTheme::light().success : textColour();
    // An empty icon name while busy leaves the place to the spinner.
    setIconIfChanged(_overlayWidgets.pause,
                     _model.sessionBusy() ? QString()
                     : _model.paused()    ? QStringLiteral("play")
                                          : QStringLiteral("pause"),
                     pauseColour);
    // The five spaces keep the centred text clear of the spinner at the left end. The accessible
    // name set next has none, so that it reads cleanly.
    _overlayWidgets.pause->setText(_model.sessionBusy() ? QStringLiteral("     ") + pause : pause);
    setNameIfChanged(_overlayWidgets.pause, pause);
    // Qt does not apply property selectors again when a property changes, so this goes through
    // restyle rather than a bare setProperty.
    restyle(_overlayWidgets.pause, "role", _model.paused() ? "paused" : "");
    // Before the place is restored, as it can change the font sizes in the list and with them the
    // height of every entry.
    _refreshGlance();
    _keepReaderPlace(place);
}

// Updates what must be understood at a glance: the state chip, the audio warning and the paused
// look. It ends with the reading scale, since the list's sheet depends on the paused state too.
void OverlayView::_refreshGlance() {
    _overlayWidgets.stateChip->setPhase(_model.phase());
    const std::optional<QString> warning = _model.audioWarning();
    // Read before setVisible below changes it. isHidden tells whether the label itself was hidden,
    // whereas isVisible would also be false while the overlay is off screen and would cause a
    // repeated alert.
    const bool warningWasShown = !_overlayWidgets.audioWarning->isHidden();
    setTextIfChanged(_overlayWidgets.audioWarning, warning.value_or(QString()));
    _overlayWidgets.audioWarning->setVisible(warning.has_value());
    // Announced when a warning appears, not at every refresh while it stays. By now the label has
    // its text and is shown, so a screen reader finds the warning when it handles the event.
    if (warning && !warningWasShown && QAccessible::isActive()) {
        // Qt Widgets has no live region: the new warning is announced as an alert.
        QAccessibleEvent event(_overlayWidgets.audioWarning, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }

    // Paused, nothing on the card may look live: the caption says so in
    // dim type and the card loses the live colours.
    const bool paused = _model.paused();
    _overlayWidgets.pausedBanner->setVisible(paused);
    setTextIfChanged(_overlayWidgets.liveCaption, paused ? QStringLiteral("PAUSED · LAST ANSWER")
                                                         : QStringLiteral("ANSWERING LIVE"));
    restyle(_overlayWidgets.liveCaption, "role", paused ? "pausedCaption" : "caption");
    restyle(_overlayWidgets.live, "card", paused ? "livePaused" : "live");
    // The answer view is given its colour by a call, while the labels around it are dimmed by the
    // sheet from listStyle. Both have to change together for an even paused look.
    _overlayWidgets.liveAnswer->setColour(paused ? AppTheme::withOpacity(textColour(), 0.5)
                                                 : textColour());
    _applyReadingScale();
}

// Applies the model's reading scale and paused state to the list and the answer view.
void OverlayView::_applyReadingScale() {
    const int scale = _model.readingScale();
    const bool paused = _model.paused();
    _overlayWidgets.smaller->setEnabled(scale > InterviewSessionModel::kMinReadingScale);
    _overlayWidgets.larger->setEnabled(scale < InterviewSessionModel::kMaxReadingScale);
    // A new style sheet makes Qt style and lay out the whole list again, so it is set only on a
    // real change. The paused state is compared as well because it is part of the sheet. The
    // buttons are updated before this return and so are right in either case.
    if (scale == _appliedScale && paused == _appliedPaused) return;
    _appliedScale = scale;
    _appliedPaused = paused;
    // The model counts in percent and the list in factors: 125 becomes 1.25.
    _overlayWidgets.list->setStyleSheet(listStyle(scale / 100.0, paused));
    _overlayWidgets.liveAnswer->setScale(scale / 100.0);
}

// Keeping the reader's place: nothing moves under a reader. While the user
// follows the newest entry the live card, once shown, stays where it is
// however its answer grows or a new question starts above it; without one
// the list shows its top. Once the user scrolled away, the entry at the top
// of the view stays at the same height, whatever arrives above it.
OverlayView::ReaderPlace OverlayView::_readerPlace() const {
    const QScrollBar *bar = _overlayScrollController->verticalScrollBar();
    QWidget *list = _overlayWidgets.list;
    const int value = bar->value();
    if (_followLatest) {
        // A scroll to the newest entry still running goes on to its new end.
        if (_overlayScroll) return {};
        // The offset is the card's distance from the top of the view: a card at 300 with the bar
        // at 250 gives 50. _liveShown must hold as well, so that a card which has not yet been
        // through _keepReaderPlace is no anchor; a live card appearing for the first time is
        // scrolled to instead.
        if (_liveShown && _overlayWidgets.live->isVisibleTo(list))
            return {_overlayWidgets.live, _overlayWidgets.live->y() - value};
        // An empty place while following makes _keepReaderPlace scroll to the newest entry.
        return {};
    }
    // Listed from top to bottom as on screen, so the first match below is the topmost entry in
    // view.
    QList<QWidget *> items{_overlayWidgets.listening, _overlayWidgets.live,
                           _overlayWidgets.historyHeading};
    for (HistoryCard *card : _overlayWidgets.historyCards) items << card;
    items << _overlayWidgets.placeholder << _overlayWidgets.errorBox;
    for (QWidget *item : std::as_const(items)) {
        // Takes the first entry that does not end above the view. With the bar at 120, an entry
        // from 0 to 99 is passed over and one from 110 to 209 is taken with an offset of -10, as
        // its first 10 pixels are scrolled away. isVisibleTo ignores whether the overlay itself is
        // on screen.
        if (item->isVisibleTo(list) && item->geometry().bottom() >= value)
            return {item, item->y() - value};
    }
    return {};
}

// Second half of the pair with _readerPlace: lays the changed list out and moves the bar so that
// the anchor is again at its old distance from the top of the view.
void OverlayView::_keepReaderPlace(const ReaderPlace &place) {
    // Recorded even when no session runs, so that the next _readerPlace knows the true state of
    // the card.
    const bool liveNow = _overlayWidgets.live->isVisibleTo(_overlayWidgets.list);
    _liveShown = liveNow;
    if (!_model.running()) return;
    // The list is laid out now, before anything is painted, so that the place
    // is put back in the frame that shows the change.
    // A change deep in a card (a longer answer) reaches the list's layout one
    // nesting level per posted request: they are all handled here.
    for (int level = 0; level < 6; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Completes the list's own layout, so that the positions read below are the new ones.
    _overlayWidgets.list->layout()->activate();
    QScrollBar *bar = _overlayScrollController->verticalScrollBar();
    if (place.anchor && place.anchor->isVisibleTo(_overlayWidgets.list)) {
        // If 80 pixels arrived above an anchor that was at 300 with an offset of 50, it is now at
        // 380 and the bar goes to 330. Setting the value does not emit actionTriggered, so this
        // move is not taken for the user's scrolling, and Qt limits it to the bar's range.
        bar->setValue(place.anchor->y() - place.offset);
        return;
    }
    // Without an anchor, a user who follows is taken to the newest entry; one who has scrolled
    // away is left where the bar is.
    if (_followLatest) _scrollOverlayToLatest();
}

// The bar value that puts the newest entry at the top of the view: the live card if it is shown,
// otherwise the start of the list.
int OverlayView::_latestTop() const {
    const QScrollBar *bar = _overlayScrollController->verticalScrollBar();
    const int top = _overlayWidgets.live->isVisibleTo(_overlayWidgets.list)
                        ? _overlayWidgets.live->y()
                        : bar->minimum();
    // A card near the end cannot reach the top of the view. If it is at 300 and the bar ends at
    // 220, the target is 220, which also lets the check for having arrived succeed.
    return std::clamp(top, bar->minimum(), bar->maximum());
}

// Scrolls smoothly to the newest entry. Several calls in one turn of the event loop lead to one
// scroll, as the flag holds until the queued step runs.
void OverlayView::_scrollOverlayToLatest() {
    if (_scrollQueued) return;
    _scrollQueued = true;
    // After the redraw that the change queued, so the list has its new height.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so that the early returns below do not block later requests.
            _scrollQueued = false;
            // Checked when the step runs and not when it was queued: in between, the session may
            // have ended, the list may have been hidden or the user may have scrolled away.
            if (!_model.running() || !_overlayScrollController->isVisible() || !_followLatest)
                return;
            QScrollBar *bar = _overlayScrollController->verticalScrollBar();
            const int target = _latestTop();
            if (bar->value() == target) return;
            // Deltas arrive faster than 260 ms: one animation at a time, each
            // new one starting where the last one got to, so they never fight.
            if (_overlayScroll) _overlayScroll->stop();
            auto *scroll = new QPropertyAnimation(bar, "value", bar);
            scroll->setObjectName(QStringLiteral("overlayScrollAnimation"));
            scroll->setDuration(260);
            scroll->setEasingCurve(QEasingCurve::OutCubic);
            // Read after the running animation was stopped, so the new one goes on from the place
            // reached without a jump.
            scroll->setStartValue(bar->value());
            scroll->setEndValue(target);
            _overlayScroll = scroll;
            // The animation deletes itself when it ends or is stopped, so nothing here has to free
            // it.
            scroll->start(QAbstractAnimation::DeleteWhenStopped);
        },
        Qt::QueuedConnection);
}

// Asks for a reason and an optional comment, then sends the report. As a coroutine it waits for
// the dialog without blocking the event loop, so the session and the overlay go on meanwhile.
QCoro::Task<void> OverlayView::_reportCurrentAnswer() {
    if (_model.latestAnswer().isEmpty()) co_return;
    // Copied before the dialog opens: a new answer may arrive while the user is writing, and the
    // report has to be about the one that was chosen.
    const QString answer = _model.latestAnswer();
    const QString question = _model.latestQuestion();

    // The dialog is a child of the view and can be destroyed while the coroutine waits. The
    // QPointer then turns null, which is checked before the fields are read.
    QPointer<QDialog> dialog = new QDialog(this);
    QVBoxLayout *column =
        setUpTitledDialog(dialog, QStringLiteral("Report this AI answer"), "reportDialog");
    column->setContentsMargins(22, 20, 22, 16);
    auto *reasonLabel = new PlainTextLabel(QStringLiteral("Reason"), dialog);
    column->addWidget(reasonLabel);
    auto *reason = new QComboBox(dialog);
    reason->setObjectName(QStringLiteral("reportReason"));
    reason->setAccessibleName(QStringLiteral("Reason"));
    reason->setFixedWidth(480);
    // The first text of each pair is shown and the second is stored as the item's data, which
    // becomes the report's category. The displayed words can change without changing what is sent.
    for (const auto &[label, value] : QList<std::pair<QString, QString>>{
             {QStringLiteral("Inaccurate"), QStringLiteral("inaccurate")},
             {QStringLiteral("Unsafe"), QStringLiteral("unsafe")},
             {QStringLiteral("Irrelevant"), QStringLiteral("irrelevant")},
             {QStringLiteral("Privacy concern"), QStringLiteral("privacy")},
             {QStringLiteral("Other"), QStringLiteral("other")}})
        reason->addItem(label, value);
    column->addWidget(reason);
    column->addWidget(new PlainTextLabel(QStringLiteral("Comment (optional)"), dialog));
    auto *comment = new QPlainTextEdit(dialog);
    comment->setObjectName(QStringLiteral("reportComment"));
    comment->setAccessibleName(QStringLiteral("Comment (optional)"));
    comment->setFixedWidth(480);
    // Room for about three lines plus 18 pixels for the frame and margins: with a line spacing of
    // 17 that is 69.
    comment->setFixedHeight(comment->fontMetrics().lineSpacing() * 3 + 18);
    column->addWidget(comment);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("reportCancel"));
    auto *send = buttons->addButton(QStringLiteral("Send report"), QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("reportSend"));
    setDialogButtonKind(send, "primary");
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);

    rejectOnOutsideClick(dialog);
    DialogResult finished(dialog);
    const int result = co_await finished;
    // The same value as the first item of the list, for the case that no reason can be read from
    // the dialog.
    QString category = QStringLiteral("inaccurate");
    QString note;
    // The reason and comment fields are children of the dialog, so they may be used only while it
    // exists. Both are read before the dialog is given up for deletion.
    if (dialog) {
        if (reason->currentData().isValid()) category = reason->currentData().toString();
        note = comment->toPlainText().trimmed();
        dialog->deleteLater();
    }
    // Whatever closes the dialog other than the send button ends here, and nothing is reported.
    if (result != QDialog::Accepted) co_return;
    co_await _scope.guard(_model.reportAnswer(answer, question, category, note));
}

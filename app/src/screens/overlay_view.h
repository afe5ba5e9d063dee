#pragma once

#include "toolkit/clock.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/timer.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class AnswerTextView;
class AudioLevelIndicator;
class ElidedLabel;
class OverlayStateChip;
class HistoryCard;
class InterviewSessionModel;
class OverlayControls;
class QFrame;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The compact overlay panel shown while a session runs: status, time, the
// live card and history, audio levels, diagnostics and the session controls.
// It draws the model and calls its operations; signing out is the shell's.
class OverlayView : public QWidget {
    Q_OBJECT
public:
    explicit OverlayView(InterviewSessionModel &model, QWidget *parent = nullptr);
    ~OverlayView() override;

    // Redraws everything from the model.
    void _refreshOverlayFace();
    // The card's place in a window of the view's size.
    void _placeOverlayCard();

    // The answers' list never shrinks below this for the blocks around it.
    static constexpr int kAnswerListMinimumHeight = 120;
    // The live transcript's label, at most once per interval while it grows.
    static constexpr toolkit::Milliseconds kTranscriptInterval{250};

Q_SIGNALS:
    void signOutRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Ctrl+minus and Ctrl+plus change the reading size while the overlay has focus.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _buildOverlayFace();
    // The overlay's two wallet figures alone.
    void _refreshOverlayWallet();
    void _refreshLevels();
    void _refreshHistoryCards();
    void _scrollOverlayToLatest();
    // The reading size: the list's text and the live answer.
    void _applyReadingScale();
    void _refreshGlance();
    // What the reader looks at before a change, put back after it (see
    // _keepReaderPlace in the source).
    struct ReaderPlace {
        QPointer<QWidget> anchor;
        int offset = 0;
    };
    ReaderPlace _readerPlace() const;
    void _keepReaderPlace(const ReaderPlace &place);
    // Where the view rests while the user follows the newest entry: the live
    // card's top while it is shown, else the list's top.
    int _latestTop() const;
    void _showTranscriptThrottled();
    QCoro::Task<void> _reportCurrentAnswer();

    InterviewSessionModel &_model;
    QScrollArea *_overlayScrollController = nullptr;

    struct OverlayWidgets {
        QFrame *card = nullptr;
        ElidedLabel *status = nullptr;
        OverlayStateChip *stateChip = nullptr;
        QPushButton *smaller = nullptr;
        QPushButton *larger = nullptr;
        QLabel *audioWarning = nullptr;
        QFrame *pausedBanner = nullptr;
        QWidget *list = nullptr;
        QLabel *left = nullptr;
        QLabel *used = nullptr;
        QFrame *listening = nullptr;
        QLabel *transcript = nullptr;
        QFrame *live = nullptr;
        QLabel *liveCaption = nullptr;
        QLabel *liveQuestion = nullptr;
        AnswerTextView *liveAnswer = nullptr;
        QLabel *historyHeading = nullptr;
        QVBoxLayout *historyLayout = nullptr;
        QList<HistoryCard *> historyCards;  // in the order shown
        QLabel *placeholder = nullptr;
        QFrame *errorBox = nullptr;
        QLabel *error = nullptr;
        AudioLevelIndicator *meetingLevel = nullptr;
        AudioLevelIndicator *microphoneLevel = nullptr;
        QPushButton *diagnosticsToggle = nullptr;
        QLabel *diagnostics = nullptr;
        QScrollArea *diagnosticsScroll = nullptr;  // holds `diagnostics`
        QPushButton *end = nullptr;
        QPushButton *pause = nullptr;
        QWidget *pauseSpinner = nullptr;
        QPushButton *logOut = nullptr;
    } _overlayWidgets;
    bool _scrollQueued = false;
    // The user has not scrolled away from the newest entry (or came back to
    // the top); while set, new entries are brought into view.
    bool _followLatest = true;
    bool _liveShown = false;
    bool _wasRunning = false;
    int _appliedScale = 0;
    bool _appliedPaused = false;
    // The running scroll to the newest entry; a newer one takes over from where it is.
    QPointer<QPropertyAnimation> _overlayScroll;
    std::unique_ptr<toolkit::Timer> _transcriptTimer;
    // The candidate's controls (overlay_controls.h); owned by the live card.
    OverlayControls *_controls = nullptr;

    toolkit::LifetimeScope _scope;
};

#pragma once

#include "toolkit/clock.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/timer.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class AudioLevelIndicator;
class ElidedLabel;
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

private:
    void _buildOverlayFace();
    // The overlay's two wallet figures alone.
    void _refreshOverlayWallet();
    void _refreshLevels();
    void _refreshHistoryCards();
    void _scrollOverlayToLatest();
    void _showTranscriptThrottled();
    QCoro::Task<void> _reportCurrentAnswer();

    InterviewSessionModel &_model;
    QScrollArea *_overlayScrollController = nullptr;

    struct OverlayWidgets {
        QFrame *card = nullptr;
        ElidedLabel *status = nullptr;
        QLabel *left = nullptr;
        QLabel *used = nullptr;
        QFrame *listening = nullptr;
        QLabel *transcript = nullptr;
        QFrame *live = nullptr;
        QLabel *liveQuestion = nullptr;
        QLabel *liveAnswer = nullptr;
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
    // The running scroll to the newest entry; a newer one takes over from where it is.
    QPointer<QPropertyAnimation> _overlayScroll;
    std::unique_ptr<toolkit::Timer> _transcriptTimer;
    // The candidate's controls (overlay_controls.h); owned by the live card.
    OverlayControls *_controls = nullptr;

    toolkit::LifetimeScope _scope;
};

#pragma once

#include "backend_client.h"
#include "desktop_audio_capture_service.h"
#include "interview_answer_queue.h"
#include "interviewer_question_buffer.h"
#include "live_session_service.h"
#include "pcm16_frame_chunker.h"
#include "speech_recognition_event.h"
#include "speech_turn_assembler.h"
#include "toolkit/clock.h"
#include "toolkit/lifetime_scope.h"
#include "toolkit/subscription.h"
#include "toolkit/value.h"
#include "web_socket_connection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Runs one live interview session: the two audio pipelines ("interviewer" is
// the meeting audio, "candidate" the microphone), one speech-to-text socket
// per speaker, the live answer stream, and the watchdogs that keep capture
// and speech alive. Reports to its owner only through the callbacks.
//
// Its work is kept in one source file a job: the lifecycle and pipelines in
// desktop_interview_service.cpp, meeting-audio watch, capture recovery and
// diagnostics in _capture.cpp, the speech sockets and framing in _speech.cpp,
// recognised turns and the question buffer in _turns.cpp; the answer queue
// with the live answer hand-over is an object of its own, InterviewAnswerQueue.
class DesktopInterviewService {
public:
    static constexpr int kFrameBytes = 3200;
    static constexpr qsizetype kMaxPendingAudioBytes = 160000;
    static constexpr double kAudibleRms = 0.002;
    static constexpr toolkit::Milliseconds kSpeechConnectTimeout{12000};
    static constexpr toolkit::Milliseconds kSpeechReadyTimeout{14000};
    static constexpr toolkit::Milliseconds kSpeechPingInterval{20000};

    explicit DesktopInterviewService(DesktopAudioCaptureService *capture,
                                     BackendClient backend = BackendClient(),
                                     toolkit::Clock *clock = nullptr);
    ~DesktopInterviewService();
    DesktopInterviewService(const DesktopInterviewService &) = delete;
    DesktopInterviewService &operator=(const DesktopInterviewService &) = delete;

    QCoro::Task<toolkit::ValueMap> checkPermissions();
    QCoro::Task<toolkit::ValueMap> requestPermissions();
    QCoro::Task<void> start(QString bundleIdentifier, QString sessionId, QString accessToken,
                            QString language);
    QCoro::Task<toolkit::ValueMap> pause();
    QCoro::Task<void> resume();
    QCoro::Task<void> stop(bool endRemoteSession = true);
    QCoro::Task<void> dispose();

    // "Answer now" looks back this far for the interviewer's words.
    static constexpr toolkit::Milliseconds kAnswerNowWindow{60000};
    // The longest question the service takes.
    static constexpr qsizetype kMaxQuestionCharacters = 4000;
    // Sends the interviewer's latest turn (finished, or the words heard so
    // far) to be answered whatever the judge thinks; false when no session
    // runs or nothing was heard from the interviewer within kAnswerNowWindow.
    bool answerNow();
    // A question the candidate typed, answered like a heard one; false when
    // no session runs or the text is blank.
    bool askTyped(const QString &text);
    // "Not a question": the answer being given or shown last is dropped from
    // here on, and the service is told the turn was judged wrongly. False
    // when there was no answer to dismiss.
    bool dismissAnswer();
    // What the latest onAnswer or onAnswerDelta is about (its turn, whether
    // it was typed, its sources); read it inside the callback.
    const InterviewAnswerQueue::ShownAnswer &shownAnswer() const { return _answers.shownAnswer(); }

    std::function<void(const QString &)> onStatus;
    std::function<void(const QString &)> onInterviewerText;
    std::function<void(const QString &)> onCandidateText;
    std::function<void(const QString &question, const QString &answer)> onAnswer;
    std::function<void(const QString &question, const QString &answer)> onAnswerDelta;
    std::function<void(const toolkit::ValueMap &)> onDiagnostics;
    std::function<void(const std::exception_ptr &)> onError;

    bool isActive() const { return _active; }
    bool hasSession() const { return _sessionId.has_value(); }

    // Root mean square of 16-bit little-endian samples, in -1.0..1.0 units.
    static double _pcmRms(const QByteArray &block);
    // ws(s)://host/<base path>/companion/stt?sessionId=&speaker=&language=
    static QUrl speechUri(const QUrl &base, const QString &sessionId, const QString &speaker,
                          const QString &language);
    // 2^min(attempts, 5) seconds.
    static toolkit::Milliseconds speechReconnectDelay(int attempts);
    // The diagnostics map as published every 2 s.
    toolkit::ValueMap _diagnostics() const;

private:
    // Tests and benchmarks reach the audio path and counters through this.
    friend class DesktopInterviewServiceProbe;

    // The speaker keys of the two paths, also the speech service's speaker names.
    static inline const QString kInterviewer = QStringLiteral("interviewer");
    static inline const QString kCandidate = QStringLiteral("candidate");

    // Everything the engine keeps for one speaker's path from captured audio
    // to recognised turns.
    struct SpeakerPath {
        std::unique_ptr<WebSocketConnection> socket;
        bool connected = false;
        toolkit::Subscription speechSubscription;
        toolkit::Subscription audioSubscription;
        std::shared_ptr<toolkit::Timer> reconnectTimer;
        int reconnectAttempts = 0;
        // Frames held while the socket is down, oldest first.
        std::deque<QByteArray> pendingAudio;
        qsizetype pendingAudioBytes = 0;
        Pcm16FrameChunker chunker{kFrameBytes};
        SpeechTurnAssembler assembler;
        std::shared_ptr<toolkit::Timer> endpointTimer;
    };
    SpeakerPath &_path(const QString &speaker);
    const SpeakerPath &_path(const QString &speaker) const;

    // Lifecycle and pipelines.
    QCoro::Task<void> _startCapturePipelines();
    // Increments the generation and starts the pipelines; their failure is
    // handed back in failure rather than thrown, so that the caller can undo
    // its own steps (co_await is not allowed inside a catch handler).
    QCoro::Task<void> _startPipelinesOfNewGeneration(std::exception_ptr &failure);
    QCoro::Task<void> _stopCapturePipelines();
    static toolkit::ValueMap _unwrapUsage(const toolkit::ValueMap &response);
    void _resetSessionFields();
    void _clearAudioBuffers();

    // Handlers and checks.
    void _onInterviewerAudio(const QByteArray &block);
    void _onCaptureStatus(const QString &text, qint64 generation);
    void _checkMeetingAudio();
    void _checkCaptureHealth();
    QCoro::Task<void> _recoverNativeCapture();
    void _publishDiagnostics();

    // Speech sockets and framing.
    QCoro::Task<std::unique_ptr<WebSocketConnection>> _connect(QString speaker, qint64 generation);
    void _scheduleReconnect(const QString &speaker);
    void _flushBufferedAudio(const QString &speaker);
    void _frameAndSendAudio(const QString &speaker, const QByteArray &block);
    void _sendAudio(const QString &speaker, const QByteArray &frame);
    void _checkSpeechStream();
    void _restartSpeechSocket();

    // Recognition results, questions and answers.
    void _handleSpeech(const QString &speaker, const QByteArray &data, bool binary);
    void _completeTurn(const QString &speaker, const QString &text,
                       std::optional<double> confidence, const QString &revises = {});
    void _bufferInterviewerQuestion(const QString &text, std::optional<double> confidence,
                                    const QString &revises = {});
    void _flushBufferedInterviewerQuestion();
    void _recordCandidate(const QString &text);
    // The interviewer's words of the turn being heard or just finished.
    void _heardInterviewer(const QString &text);
    void _reportDismissal(const QString &turnId);
    QString _turnId();
    void _resetSpeechState();

    void _status(const QString &text) const;
    // The live answer client's statuses that the status line shows: a loss,
    // the return after it, and any text that speaks of something lost.
    void _onLiveStatus(const QString &text);
    void _error(const std::exception_ptr &error) const;
    toolkit::WallTime _now() const { return _clock->now(); }

    DesktopAudioCaptureService *_capture;
    toolkit::Clock *_clock;
    LiveSessionService _liveSession;
    BackendClient _backend;
    SpeakerPath _interviewer;
    SpeakerPath _candidate;
    toolkit::Subscription _statusSubscription;
    std::optional<QString> _sessionId;
    std::optional<QString> _accessToken;
    bool _active = false;
    qint64 _generation = 0;
    InterviewerQuestionBuffer _questionBuffer;
    // The interviewer's latest turn as "Answer now" sends it: its words, when
    // they were last heard, and its id once it was queued or sent.
    struct HeardTurn {
        QString text;
        toolkit::WallTime heardAt;
        std::optional<QString> turnId;
    };
    std::optional<HeardTurn> _latestInterviewerTurn;
    std::unique_ptr<toolkit::Timer> _questionFlushTimer;
    QSet<QString> _candidateFingerprints;
    std::unique_ptr<toolkit::Timer> _meetingAudioCheckTimer;
    std::unique_ptr<toolkit::Timer> _healthTimer;
    std::unique_ptr<toolkit::Timer> _speechWatchdogTimer;
    std::unique_ptr<toolkit::Timer> _diagnosticsTimer;
    qint64 _meetingBytes = 0;
    qint64 _audibleMeetingBytes = 0;
    bool _meetingAudioAnnounced = false;
    std::optional<toolkit::WallTime> _lastAudibleAt;
    std::optional<toolkit::WallTime> _speechWatchdogSince;
    std::optional<QString> _audioSourceBundleId;
    QString _language = QStringLiteral("en-US");
    // Reads the fields above and the callbacks, so it is declared after them.
    InterviewAnswerQueue _answers;
    qint64 _meetingFramesReceived = 0;
    qint64 _meetingFramesSent = 0;
    qint64 _meetingFramesDropped = 0;
    qint64 _speechReconnects = 0;
    qint64 _captureReconnects = 0;
    bool _recoveringCapture = false;
    // The host's text for a capture stopped because the computer went to
    // sleep; present until a run starts capture again. Capture is stopped on
    // purpose then: the silence checks keep quiet, and after the wake the
    // status line names the stop again.
    std::optional<QString> _captureSleepStop;
    // The live answer stream was lost in this run and has not come back yet.
    bool _liveAnswersLost = false;
    std::optional<toolkit::WallTime> _lastTranscriptAt;
    // The last turn id handed out, so that ids stay unique within one microsecond.
    qint64 _lastTurnMicros = 0;
    // Last, so that it ends first: coroutines that resume after the engine
    // was destroyed unwind instead of touching the members above.
    toolkit::LifetimeScope _scope;
};

#pragma once

#include "assembled_speech_turn.h"
#include "speech_recognition_event.h"
#include "toolkit/clock.h"

#include <QString>
#include <QStringList>

#include <optional>

// Keeps one speaker's current utterance as clean text while interim and final
// recognition results arrive, and hands out the finished turn.
class SpeechTurnAssembler {
public:
    // The finished turn when the event ends the utterance, otherwise none.
    std::optional<AssembledSpeechTurn> add(const SpeechRecognitionEvent &event);
    // The turn for the current text (none when empty); resets in both cases.
    std::optional<AssembledSpeechTurn> finish();
    void reset();

    // The utterance as it should be shown now.
    const QString &text() const { return _text; }

private:
    struct Unsettled {
        double start;
        QString text;
    };
    void _clearUtterance();

    // A turn finished from interim text only: a speech service that falls
    // behind may still send results about the same speech (same start), and
    // those revise that turn instead of following it.
    std::optional<Unsettled> _unsettled;
    std::optional<double> _start;
    QStringList _segments;
    double _confidenceSum = 0.0;
    qint64 _confidenceWords = 0;
    QString _text;
};

// Text conventions shared by the functions below and the engine.
namespace speech_text {
// Whitespace runs (Unicode) become one space; the ends are trimmed.
QString normalize(const QString &text);
// Lower case, runs of anything but a-z, 0-9, "+", "#" and "." become one space, normalized.
QString canon(const QString &text);
QStringList words(const QString &text);
bool endsWithSentenceMark(const QString &text);
}  // namespace speech_text

// How long to wait for more speech before the turn counts as finished.
toolkit::Milliseconds utteranceSilenceDelay(const QString &text, bool isFinal, bool speechFinal);
bool isLikelyIncompleteQuestion(const QString &text);
bool shouldExtendUtteranceEndpoint(const QString &previous, const QString &current,
                                   bool speechFinal);
QString mergeSpeechFragments(const QString &earlier, const QString &later);
bool likelySameInterviewerQuestion(const QString &a, const QString &b);
bool isQuestionExtension(const QString &earlier, const QString &later);
QStringList mergeTranscriptSegments(const QStringList &segments, const QString &incoming);
QStringList mergeProviderFinalTranscript(const QStringList &segments, const QString &current,
                                         const QString &finalText);
QString recoverDroppedSpeechOpening(const QString &interim, const QString &finalText);

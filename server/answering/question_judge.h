#pragma once

#include "domain/speaker.h"

#include "toolkit/clock.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace server {

class QuestionAdviser;
class QuestionModel;

// A turn said before the one being judged, by either side of the call.
struct EarlierTurn {
    Speaker speaker = Speaker::Interviewer;
    QString text;
};
// The turns just before the one judged, oldest first; only the last
// QuestionContext::kTurns of them count.
using TurnsBefore = QList<EarlierTurn>;

// Decides whether an interviewer's words, as a speech service delivers them
// (lower case, little punctuation, contractions, fillers), are a question or
// request that deserves an answer.
//
// The rules look for a question cue anywhere in the turn, so a preamble
// ("we're moving to kubernetes next quarter, have you done a migration like
// that") does not hide the question behind it:
//  - a request: an imperative ("walk me through", "describe", "give me an
//    overview") or the interviewer's wish or curiosity ("i'd love to hear",
//    "i'm curious how");
//  - an interrogative opening ("what", "how would you", "whats", "how'd"),
//    an auxiliary before its subject ("have you", "is there"), or a tag
//    addressed to the candidate ("you led that, right");
//  - a final "?".
// A cue does not count when its clause is about the meeting rather than the
// candidate, small talk or a rhetorical aside: those never get an answer, even
// phrased as questions. Meeting talk is told first by who is asked to do what
// (the interviewer asking leave for their own side's action, checking the
// candidate is there and ready, asking for a hand with the call, "we" as the
// two sides of the call), then by the call's own things (audio, screen,
// links, timing) unless the clause asks about the candidate's work or a
// design ("have you built", "how would you"), where those words are a topic.
// Cues inside text being read out ("the task says ...") do not count either.
// Turns with no cue are statements.
//
// The rules' verdict stands alone where they are sure: an empty or too short
// turn, or meeting talk told by who is to do what. Everything else is decided by a
// linear model (QuestionModel) over the turn's words and the rules' findings:
// phrase lists tuned on one corpus caught the same forms phrased otherwise
// badly (rhetorical questions and small talk put as questions above all),
// while word weights learnt from the corpus carry over to new wording. The
// rules still catch more of the questions on new text than the model does, so
// their verdict counts too: the model's score is held to a low threshold where
// the rules would answer and to a high one where they would not, so that it
// overrules them only when it is sure. The reason names the rule or the
// model's strongest features.
//
// Hand-written rather than built on a parser such as link-grammar: parsers
// expect punctuated, well-formed sentences, and recognised speech arrives as
// run-ons with slips; the rules also have to stay explainable and take
// microseconds, since they run on every interviewer turn.
class QuestionJudge {
public:
    struct Verdict {
        bool isQuestion = false;  // phrased as a question or request
        bool shouldAnswer = false;
        // The rules' cue was weak (a lone "?", a tag or a wh-question with
        // nobody addressed, a rhetorical veto) or the model's score was near
        // its threshold: a language model may decide.
        bool ambiguous = false;
        QString question;  // cleaned: fillers dropped, capitalised, punctuated
        // Which rule decided, or the model with the rules' reason and its
        // strongest features: fixed words and the model's own vocabulary,
        // never words it has not learnt.
        QString reason;
    };

    // The rules and the built-in model: deterministic and fast enough to run
    // on every turn.
    //
    // With the turns before it, a turn is weighed as part of the conversation:
    // right after the candidate asked something the interviewer is answering,
    // a check that they were understood after explaining something asks the
    // candidate nothing, and a few words after the candidate's story ("and the
    // result?") ask for more of it.
    static Verdict judge(const QString &text, const TurnsBefore &before = {});
    // With another model, or none (the rules alone): for training and
    // measuring models.
    static Verdict judge(const QString &text, const QuestionModel *model,
                         const TurnsBefore &before = {});
    // The features the model weighs for a turn; empty when the rules settle
    // it alone.
    static QStringList features(const QString &text, const TurnsBefore &before = {});

    // Lower-case words without punctuation, one space apart: two texts with
    // the same fingerprint are the same question.
    static QString fingerprint(const QString &text);

    struct AdviserSettings {
        QUrl url;  // an OpenAI-compatible chat-completions address
        QString model;
        QByteArray apiKey;
        // Kept short: the verdict holds up the answer to a live question.
        toolkit::Milliseconds firstTokenTimeout{2000};
        toolkit::Milliseconds totalTimeout{4000};
    };

    // Without an adviser, decide() is judge().
    QuestionJudge();
    QuestionJudge(AdviserSettings settings, toolkit::Clock &clock);
    ~QuestionJudge();

    // judge()'s verdict; for a turn it finds ambiguous, the language
    // model's yes or no when it gives one in time, else still judge()'s.
    QCoro::Task<Verdict> decide(QString text, TurnsBefore before = {});

    // The instruction sent to the model and the reading of its reply
    // (nullopt: no usable yes or no).
    // With the turn before, the last words of it are quoted too.
    static QString adviserPrompt(const QString &text, const TurnsBefore &before = {});
    static std::optional<bool> readAdvice(const QString &reply);

private:
    std::unique_ptr<QuestionAdviser> adviser_;
};

}  // namespace server

/*
 * Asks a language model whether the interviewer's last turn wants an answer from the candidate,
 * and turns the reply into yes, no or no opinion. advise() sends the text from prompt() through an
 * LlmAnswerEngine as if it were an interview question, then hands the reply to readAdvice(). A
 * failure or time-out ends as an empty reply, which reads as no opinion.
 */
#include "question_adviser.h"

#include "answer_engine.h"
#include "llm_answer_engine.h"
#include "question_context.h"

#include <QLoggingCategory>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorJudge)

namespace server {

namespace {

// Stands in for the composer behind the language model: an empty answer
// tells advise() that the model gave nothing in time.
class NoAdvice : public AnswerEngine {
public:
    QCoro::Task<QString> answer(AnswerRequest, DeltaSink) override { co_return QString(); }
};

}  // namespace

// The engine keeps a reference to the clock, so the clock must outlive the adviser. The settings
// are matched by position, and the two time-outs share a type: swapped, they would still compile.
QuestionAdviser::QuestionAdviser(const QuestionJudge::AdviserSettings &settings,
                                 toolkit::Clock &clock)
    : engine_(std::make_unique<LlmAnswerEngine>(
          LlmAnswerEngine::Settings{settings.url, settings.model, settings.apiKey,
                                    settings.firstTokenTimeout, settings.totalTimeout},
          clock, std::make_unique<NoAdvice>())) {}

QuestionAdviser::~QuestionAdviser() = default;

// The arguments are taken by value so that the coroutine owns them while it is suspended. The
// adviser must outlive the task, since its engine is at work during the wait.
QCoro::Task<std::optional<bool>> QuestionAdviser::advise(QString text, TurnsBefore before) {
    AnswerRequest request;
    request.question = prompt(text, before);
    QString reply;
    try {
        auto asking = engine_->answer(std::move(request), {});
        reply = co_await std::move(asking);
    } catch (const std::exception &error) {
        // The reply is still empty here, so a failure gives no opinion instead of reaching the
        // caller.
        qCDebug(lcVelquorJudge) << "adviser failed:" << error.what();
    }
    co_return readAdvice(reply);
}

QString QuestionAdviser::prompt(const QString &text, const TurnsBefore &before) {
    // Double quotes become single ones so that spoken words cannot end the quotation around them
    // in the prompt.
    const auto quoted = [](const QString &words) {
        QString out = words.simplified();
        out.replace(u'"', u'\'');
        return out;
    };
    // The turn before, its last words only: enough to tell an answer to the
    // candidate's question or a follow-up to their story.
    QString said = QStringLiteral("the interviewer just said: \"%1\"").arg(quoted(text));
    if (!before.isEmpty()) {
        const auto &last = before.last();
        auto words = quoted(last.text).split(u' ', Qt::SkipEmptyParts);
        // Keeps the end of the turn: with five words over the limit, the copy starts at index 5.
        if (words.size() > QuestionContext::kWordsRead)
            words = words.mid(words.size() - QuestionContext::kWordsRead);
        if (!words.isEmpty()) {
            // One arg() call fills all three places in a single pass, so a "%2" inside the spoken
            // words stays as it is.
            said = QStringLiteral("the %1 said: \"%2\", and then the interviewer said: \"%3\"")
                       .arg(last.speaker == Speaker::Candidate ? QStringLiteral("candidate")
                                                               : QStringLiteral("interviewer"),
                            words.join(u' '), quoted(text));
        }
    }
    return QStringLiteral(
               "Do not answer the interview question. Reply with one word, yes or no. In a job "
               "interview %1. Is this last turn a question or request that the candidate should "
               "answer now? Meeting logistics, small talk, thanks, rhetorical asides, reading "
               "text aloud, the interviewer's own statements and answers to the candidate's "
               "questions are not.")
        .arg(said);
}

// Only the first word counts, so a reply that opens with anything but yes or no gives no opinion.
std::optional<bool> QuestionAdviser::readAdvice(const QString &reply) {
    const auto words = QuestionJudge::fingerprint(reply).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return std::nullopt;
    if (words.first() == u"yes") return true;
    if (words.first() == u"no") return false;
    return std::nullopt;
}

}  // namespace server

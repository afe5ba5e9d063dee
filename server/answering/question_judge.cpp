#include "question_judge.h"

#include "question_adviser.h"
#include "question_context.h"
#include "question_features.h"
#include "question_model.h"
#include "question_rules.h"

#include <QLoggingCategory>
#include <QStringList>

#include <cmath>

// Verdict reasons are for diagnosis only: enable with
// QT_LOGGING_RULES="velquor.server.judge.debug=true".
Q_LOGGING_CATEGORY(lcVelquorJudge, "velquor.server.judge", QtInfoMsg)

namespace server {

namespace {

// How far from the model's threshold (in its score's units, log-odds) a
// verdict counts as unsure and may be left to the language model.
constexpr double kUnsureMargin = 1.0;

}  // namespace

QString QuestionJudge::fingerprint(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u' ') {
            out += c;
        } else if (c.isSpace()) {
            out += u' ';
        }
    }
    return out.simplified();
}

QuestionJudge::Verdict QuestionJudge::judge(const QString &text, const TurnsBefore &before) {
    const auto &model = QuestionModel::embedded();
    return judge(text, model.isEmpty() ? nullptr : &model, before);
}

QuestionJudge::Verdict QuestionJudge::judge(const QString &text, const QuestionModel *model,
                                            const TurnsBefore &before) {
    auto rules = judging::applyRules(text);
    const auto context = QuestionContext::lastTurn(before);
    judging::weighContext(rules, context);
    auto verdict = rules.verdict;
    if (model && !rules.settled) {
        const auto features = judging::featuresWithContext(rules, context);
        const double score = model->score(features);
        // The rules' verdict counts as evidence: where they would answer, the
        // model overrules them only when it is sure the turn is chatter, and
        // where they would not, only when it is sure it is a question.
        const double threshold =
            rules.verdict.shouldAnswer ? model->thresholdWithRules() : model->threshold();
        verdict.shouldAnswer = score > threshold;
        verdict.isQuestion = verdict.isQuestion || verdict.shouldAnswer;
        // Near the threshold the model is unsure; so were the rules if they
        // found the cue weak. Either way a language model may decide.
        verdict.ambiguous = rules.verdict.ambiguous || std::abs(score - threshold) < kUnsureMargin;
        // Feature names are the model's own vocabulary, learnt from the corpus:
        // words the model has never seen carry no weight and never show here.
        QStringList strongest;
        for (const auto &c : model->strongest(features, verdict.shouldAnswer, 3)) {
            strongest << c.feature;
        }
        verdict.reason = (verdict.shouldAnswer ? QStringLiteral("model: answer")
                                               : QStringLiteral("model: no answer")) +
                         QStringLiteral(" (rules: ") + rules.verdict.reason + QStringLiteral("; ") +
                         strongest.join(QStringLiteral(", ")) + u')';
    }
    qCDebug(lcVelquorJudge) << "verdict:" << verdict.reason
                            << (verdict.ambiguous ? "(ambiguous)" : "");
    return verdict;
}

QStringList QuestionJudge::features(const QString &text, const TurnsBefore &before) {
    auto rules = judging::applyRules(text);
    const auto context = QuestionContext::lastTurn(before);
    judging::weighContext(rules, context);
    return rules.settled ? QStringList() : judging::featuresWithContext(rules, context);
}

QuestionJudge::QuestionJudge() = default;

QuestionJudge::QuestionJudge(AdviserSettings settings, toolkit::Clock &clock)
    : adviser_(std::make_unique<QuestionAdviser>(settings, clock)) {}

QuestionJudge::~QuestionJudge() = default;

QString QuestionJudge::adviserPrompt(const QString &text, const TurnsBefore &before) {
    return QuestionAdviser::prompt(text, before);
}

std::optional<bool> QuestionJudge::readAdvice(const QString &reply) {
    return QuestionAdviser::readAdvice(reply);
}

QCoro::Task<QuestionJudge::Verdict> QuestionJudge::decide(QString text, TurnsBefore before) {
    auto verdict = judge(text, before);
    if (!adviser_ || !verdict.ambiguous || verdict.reason == u"too short") co_return verdict;
    const auto advice = co_await adviser_->advise(text, before);
    if (!advice) {
        qCDebug(lcVelquorJudge) << "no usable advice, keeping the rules' verdict";
        co_return verdict;
    }
    verdict.shouldAnswer = *advice;
    verdict.isQuestion = verdict.isQuestion || *advice;
    verdict.reason = *advice ? QStringLiteral("adviser: yes") : QStringLiteral("adviser: no");
    qCDebug(lcVelquorJudge) << "verdict:" << verdict.reason;
    co_return verdict;
}

}  // namespace server

#pragma once

#include "question_judge.h"

#include "toolkit/clock.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace server {

class AnswerEngine;

// The language model the question judge asks about a turn it finds
// ambiguous: one word, yes or no, within the settings' short time-outs.
class QuestionAdviser {
public:
    QuestionAdviser(const QuestionJudge::AdviserSettings &settings, toolkit::Clock &clock);
    ~QuestionAdviser();

    // The model's yes or no for the turn; nullopt when it failed, gave
    // nothing in time or no plain yes or no.
    QCoro::Task<std::optional<bool>> advise(QString text, TurnsBefore before);

    // What QuestionJudge::adviserPrompt and readAdvice give.
    static QString prompt(const QString &text, const TurnsBefore &before);
    static std::optional<bool> readAdvice(const QString &reply);

private:
    std::unique_ptr<AnswerEngine> engine_;
};

}  // namespace server

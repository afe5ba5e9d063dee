#pragma once

#include "answer_composer.h"
#include "answer_writer.h"
#include "phrase_bank.h"
#include "question_topic.h"
#include "resume_material.h"

#include <QSet>

namespace server {

// One answer of the built-in composer: the question's kind and topic decide
// its parts, the resume material fills them, the writer keeps it within its
// length and clear of what the session's earlier answers said.
class AnswerBuilder {
public:
    explicit AnswerBuilder(const AnswerRequest &request);
    QString run();

private:
    using Achievement = ResumeMaterial::Achievement;

    QList<const Achievement *> ranked(const QSet<QString> &topic,
                                      const QStringList &storyWords = {}) const {
        return material_.ranked(topic, writer_, storyWords);
    }
    QStringList nextSteps() const;
    QStringList told(const Achievement &a) const;
    QString referencePassage() const;

    // By kind (answer_composer.cpp).
    void introduction();
    void behavioural();
    void motivation();
    void strengths();
    void experienceWith();
    void technical();
    void general();
    void extras();

    // By topic (topic_answers.cpp); false when the topic has no answer of
    // its own and the kind decides.
    bool byTopic();
    // A situation, action and result told from one achievement, the one
    // whose words fit the topic best.
    // Without anyAchievement, only one whose line has a story word will do.
    void story(const QStringList &storyWords, const QStringList &approach, bool anyAchievement);
    void failure();
    void weakness();
    void fiveYears();
    void whyLeave();
    void salaryNotice();
    void availability();
    void questionsForUs();

    const AnswerRequest &request_;
    AnswerComposer::Kind kind_;
    QuestionTopic topic_;
    QSet<QString> question_;
    ResumeMaterial material_;
    AnswerWriter writer_;
    phrase_bank::Context context_;
    QSet<const Achievement *> used_;  // achievements this answer has told
};

}  // namespace server

#pragma once

#include <QString>
#include <QStringList>

namespace server {

// What an interview question is about, finer than the kind of answer it
// wants: "how do you handle conflict" and "tell me about a mistake" both want
// a story, but not the same story, and "any questions for us" wants
// questions back.
enum class QuestionTopic {
    None,
    Conflict,         // with a colleague, a manager, another team
    Pressure,         // pressure, deadlines, a busy day
    DifficultPerson,  // a patient, customer, parent, client or stakeholder
    Failure,          // a mistake or failure and what was learnt
    Weakness,
    FiveYears,
    WhyJob,        // why this job, this company
    WhyLeave,      // why leave the current job
    SalaryNotice,  // pay expectations, notice period, start date
    Availability,  // shifts, travel, on site, weekends
    QuestionsForUs,
    Development,  // helping others grow: training, mentoring
};

namespace question_topic {

QuestionTopic of(const QString &question);
// The person a difficult-person question names ("patient", "parent"),
// singular and lower case; empty when it names none.
QString personNamed(const QString &question);
// Words of a resume line that make it the story for this topic.
QStringList storyWords(QuestionTopic topic, const QString &person);

}  // namespace question_topic

}  // namespace server

#pragma once

#include "answer_phrasing.h"
#include "answer_writer.h"
#include "candidate_trade.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace server {

// What a resume gives an answer to say: its jobs, the achievements under
// them as first-person clauses, its skills and qualifications, and the
// words they are compared by.
class ResumeMaterial {
public:
    struct Entry {
        QString title;
        QString organisation;
        QString dates;
        QStringList bullets;
    };

    struct Achievement {
        int entry = -1;  // -1: a project or an achievement outside the job list
        QString line;
        QString clause;
        answer_phrasing::Outcome outcome;
        bool hasFigure = false;
    };

    ResumeMaterial(const QJsonObject &profile, const QString &resumeText);

    // The words a text is compared by: lower case, stemmed, without the
    // words every question and resume line shares.
    static QSet<QString> terms(const QString &text);
    static int overlap(const QSet<QString> &a, const QSet<QString> &b);

    // The achievements best matching the topic, best first; those the
    // earlier answers told are left for later.
    QList<const Achievement *> ranked(const QSet<QString> &topic, const AnswerWriter &writer,
                                      const QStringList &storyWords = {}) const;
    QString role(const Entry &e) const;      // "a Backend Engineer at Corvid Payments"
    QString at(const Achievement &a) const;  // "At Corvid Payments, " or ""
    QStringList skillsNamedIn(const QSet<QString> &topic) const;
    // How the resume names a tool or subject when it names it anywhere:
    // "EPIC (electronic patient record)" for "Epic", "SAP Retail 7.5" for
    // "SAP Retail". Empty when it does not.
    QString mentionOf(const QString &subject) const;

    const QList<Entry> &entries() const { return entries_; }
    const QList<Achievement> &achievements() const { return achievements_; }
    const QStringList &skills() const { return skills_; }
    const QStringList &qualifications() const { return qualifications_; }
    const QString &headline() const { return headline_; }
    const QString &summary() const { return summary_; }
    const QJsonArray &education() const { return education_; }
    Trade trade() const { return trade_; }

private:
    QList<Entry> entries_;
    QList<Achievement> achievements_;
    QStringList skills_;
    QStringList qualifications_;
    QString headline_;
    QString summary_;
    QJsonArray education_;
    QStringList lines_;  // every line the resume's text and profile hold
    Trade trade_;
};

}  // namespace server

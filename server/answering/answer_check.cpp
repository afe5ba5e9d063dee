/*
 * Tests a finished answer by pattern matching and returns the first reason to turn it down, or an
 * empty string. Voice is checked first, then organisation names, then figures; the last two are
 * looked up in one text joined from the question, the student name, the profile and the
 * references.
 */
#include "answer_check.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace server::answer_check {

namespace {

using Re = QRegularExpression;

// The profile goes in as JSON text, so values at any depth can be found, and its field names count
// as known text too.
QString knownText(const AnswerRequest &request) {
    QString known = request.question + u'\n' + request.studentName + u'\n' +
                    QString::fromUtf8(QJsonDocument(request.profile).toJson());
    for (const auto &reference : request.references) known += u'\n' + reference.text;
    return known;
}

// An empty result makes fault() skip its by-name test; a single letter is too short to count.
QString firstNameOf(const AnswerRequest &request) {
    auto name = request.profile.value(QStringLiteral("name")).toString().simplified();
    if (name.isEmpty()) name = request.studentName.simplified();
    const auto first = name.section(u' ', 0, 0);
    // "Student" is what the desktop sends when no name was entered.
    return first.size() >= 2 && first != QStringLiteral("Student") ? first : QString();
}

}  // namespace

QString fault(const QString &answer, const AnswerRequest &request) {
    static const Re firstPerson(QStringLiteral("\\b(I|I'm|I've|I'd|I'll|my|me|mine)\\b"));
    if (!firstPerson.match(answer).hasMatch()) return QStringLiteral("not in the first person");
    static const Re thirdPerson(
        QStringLiteral("\\bthe (candidate|applicant|interviewee)\\b|^(he|she|they) (is|has|was|"
                       "worked|led|would)\\b"),
        Re::CaseInsensitiveOption);
    if (thirdPerson.match(answer).hasMatch()) return QStringLiteral("about the candidate");
    if (const auto first = firstNameOf(request); !first.isEmpty()) {
        // Depends on the name, so it is built per call, escaped in case the name holds pattern
        // characters.
        const Re named(QStringLiteral("\\b") + Re::escape(first) +
                       QStringLiteral("\\s+(is|has|was|worked|led|would|brings|can)\\b"));
        if (named.match(answer).hasMatch()) return QStringLiteral("about the candidate by name");
    }
    const auto known = knownText(request);
    // An employer: the capitalised name after "at", "for" or "joined".
    static const Re employer(QStringLiteral(
        "\\b(?:[Aa]t|[Ff]or|joined|[Ww]ith)\\s+((?:[A-Z][\\w&'.-]*)(?:\\s+(?:&\\s+)?(?!I\\b)[A-Z]"
        "[\\w&'.-]*){0,4})"));
    static const QSet<QString> common{"I", "Monday", "Friday", "Christmas", "English"};
    // The word class takes dots, so "joined Hill & Sons." captures "Hill & Sons." and the full
    // stop must go before the lookup.
    for (auto it = employer.globalMatch(answer); it.hasNext();) {
        auto name = it.next().captured(1);
        while (name.endsWith(u'.') || name.endsWith(u'\'')) name.chop(1);
        if (common.contains(name) || name.size() < 2) continue;
        if (!known.contains(name, Qt::CaseInsensitive))
            return QStringLiteral("names an organisation the documents do not");
    }
    // A figure is quoted as written, so it is found as written.
    static const Re figure(QStringLiteral("[$€£]?\\d[\\d,.]*(?:\\.\\d+)?\\s?%?"));
    // From "in 2019, I" the match is "2019, "; trimming and chopping leave "2019".
    for (auto it = figure.globalMatch(answer); it.hasNext();) {
        auto value = it.next().captured().trimmed();
        while (value.endsWith(u'.') || value.endsWith(u',')) value.chop(1);
        if (!known.contains(value)) return QStringLiteral("quotes a figure the documents do not");
    }
    return {};
}

}  // namespace server::answer_check

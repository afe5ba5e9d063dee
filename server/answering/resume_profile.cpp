#include "resume_profile.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace server::resume_profile {

namespace {

enum class Section { Header, Summary, Experience, Education, Skills, Other };

const QRegularExpression &emailPattern() {
    static const QRegularExpression p(
        QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"));
    return p;
}

const QRegularExpression &phonePattern() {
    static const QRegularExpression p(QStringLiteral("\\+?\\(?\\d[\\d ().-]{6,}\\d"));
    return p;
}

const QRegularExpression &datePattern() {
    static const QString month =
        QStringLiteral("(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\\.?\\s+");
    static const QRegularExpression p(
        QStringLiteral("((?:%1)?(?:19|20)\\d{2}\\s*(?:-|–|—|to)\\s*(?:(?:%1)?(?:19|20)\\d{2}|"
                       "present|current|now|today))")
            .arg(month),
        QRegularExpression::CaseInsensitiveOption);
    return p;
}

const QRegularExpression &degreePattern() {
    static const QRegularExpression p(
        QStringLiteral("\\b(B\\.?Sc|B\\.?A|M\\.?Sc|M\\.?A|MBA|Ph\\.?D|B\\.?Tech|M\\.?Tech|B\\.?Eng|"
                       "M\\.?Eng|BS|MS|Bachelor|Master|Doctor|Diploma|Associate)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return p;
}

const QRegularExpression &institutionPattern() {
    static const QRegularExpression p(
        QStringLiteral("\\b(University|College|Institute|School|Academy|Polytechnic)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return p;
}

std::optional<Section> heading(const QString &line) {
    auto key = line.toLower();
    key.remove(QRegularExpression(QStringLiteral("[^a-z ]")));
    key = key.simplified();
    if (key.split(u' ').size() > 4) return std::nullopt;
    static const QList<QPair<QStringList, Section>> table{
        {{"experience", "work experience", "professional experience", "employment",
          "employment history", "work history", "career history"},
         Section::Experience},
        {{"education", "academic background", "qualifications", "education and training"},
         Section::Education},
        {{"skills", "technical skills", "core skills", "key skills", "core competencies",
          "skills and tools"},
         Section::Skills},
        {{"summary", "profile", "professional summary", "objective", "about me"}, Section::Summary},
        {{"projects", "certifications", "awards", "publications", "interests", "languages",
          "references", "volunteering"},
         Section::Other},
    };
    for (const auto &[names, section] : table) {
        if (names.contains(key)) return section;
    }
    return std::nullopt;
}

bool isBullet(const QString &line) {
    return !line.isEmpty() && QStringLiteral("-•*·▪◦‣–").contains(line.front());
}

QString stripBullet(QString line) {
    while (!line.isEmpty() &&
           (QStringLiteral("-•*·▪◦‣–").contains(line.front()) || line.front().isSpace())) {
        line.remove(0, 1);
    }
    return line.trimmed();
}

bool looksLikeName(const QString &line) {
    const auto words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2 || words.size() > 4) return false;
    static const QRegularExpression word(QStringLiteral("^[A-Z][A-Za-z'\\-.]*$"));
    return std::all_of(words.begin(), words.end(),
                       [](const QString &w) { return word.match(w).hasMatch(); });
}

QJsonObject experienceHeader(QString line, QString dates) {
    if (dates.isEmpty()) {
        const auto match = datePattern().match(line);
        if (match.hasMatch()) {
            dates = match.captured(1).simplified();
            line.remove(match.capturedStart(1), match.capturedLength(1));
        }
    }
    line = line.simplified();
    while (!line.isEmpty() && QStringLiteral(",|-–—()").contains(line.back())) line.chop(1);
    line = line.trimmed();
    QString title = line;
    QString organisation;
    static const QRegularExpression separator(
        QStringLiteral("\\s+at\\s+|\\s*[,|]\\s*|\\s+[-–—]\\s+"));
    const auto match = separator.match(line);
    if (match.hasMatch()) {
        title = line.left(match.capturedStart()).trimmed();
        organisation = line.mid(match.capturedEnd()).trimmed();
        static const QRegularExpression company(
            QStringLiteral("\\b(Inc|Ltd|LLC|Corp|GmbH|plc|Limited|Company|Group)\\b"));
        if (company.match(title).hasMatch() && !company.match(organisation).hasMatch()) {
            std::swap(title, organisation);
        }
    }
    return {{"title", title},
            {"organisation", organisation},
            {"dates", dates},
            {"bullets", QJsonArray()}};
}

}  // namespace

const QStringList &skillVocabulary() {
    static const QStringList skills{
        // Languages and platforms
        "Python",
        "Java",
        "JavaScript",
        "TypeScript",
        "C++",
        "C#",
        "Go",
        "Rust",
        "Ruby",
        "PHP",
        "Kotlin",
        "Swift",
        "Scala",
        "R",
        "SQL",
        "Bash",
        "HTML",
        "CSS",
        "Qt",
        "React",
        "Angular",
        "Vue",
        "Node.js",
        "Django",
        "Flask",
        "Spring",
        ".NET",
        "Linux",
        // Data and infrastructure
        "PostgreSQL",
        "MySQL",
        "MongoDB",
        "Redis",
        "Kafka",
        "Spark",
        "Hadoop",
        "Apache Airflow",
        "Airflow",
        "Snowflake",
        "BigQuery",
        "Tableau",
        "Power BI",
        "Excel",
        "Docker",
        "Kubernetes",
        "Terraform",
        "AWS",
        "Azure",
        "GCP",
        "Git",
        "CI/CD",
        "Jenkins",
        "GraphQL",
        "REST",
        "Microservices",
        "Machine Learning",
        "Deep Learning",
        "TensorFlow",
        "PyTorch",
        "Pandas",
        "NumPy",
        "Data Analysis",
        "Statistics",
        "ETL",
        // Professional
        "Project Management",
        "Product Management",
        "Agile",
        "Scrum",
        "Kanban",
        "Leadership",
        "Stakeholder Management",
        "Communication",
        "Negotiation",
        "Budgeting",
        "Forecasting",
        "Sales",
        "Marketing",
        "Customer Service",
        "Recruiting",
        "Mentoring",
        "Public Speaking",
        "Risk Management",
        "Financial Analysis",
        "Accounting",
        "Operations",
        "UX Design",
        "Figma",
        "Salesforce",
        "SAP",
        "Jira",
    };
    return skills;
}

QJsonObject extract(const QString &text) {
    QStringList lines;
    for (const auto &raw : text.split(u'\n')) {
        const auto line = raw.simplified();
        if (!line.isEmpty()) lines << line;
    }

    QJsonObject profile;
    const auto email = emailPattern().match(text);
    profile.insert(QStringLiteral("email"), email.hasMatch() ? email.captured() : QString());
    QString phone;
    for (const auto &line : lines) {
        auto withoutDates = line;
        withoutDates.remove(datePattern());
        const auto match = phonePattern().match(withoutDates);
        if (match.hasMatch() &&
            match.captured().count(QRegularExpression(QStringLiteral("\\d"))) >= 7) {
            phone = match.captured().trimmed();
            break;
        }
    }
    profile.insert(QStringLiteral("phone"), phone);

    QString name;
    QString headline;
    Section section = Section::Header;
    QJsonArray experience;
    QJsonArray education;
    QString pendingDates;
    for (const auto &line : lines) {
        if (const auto next = heading(line)) {
            section = *next;
            pendingDates.clear();
            continue;
        }
        switch (section) {
            case Section::Header: {
                const bool contact =
                    emailPattern().match(line).hasMatch() || phonePattern().match(line).hasMatch();
                if (contact) break;
                if (name.isEmpty() && looksLikeName(line)) {
                    name = line;
                } else if (!name.isEmpty() && headline.isEmpty() && line.split(u' ').size() <= 12) {
                    headline = line;
                }
                break;
            }
            case Section::Experience: {
                const auto dateMatch = datePattern().match(line);
                const bool onlyDates =
                    dateMatch.hasMatch() && dateMatch.capturedLength(1) >= line.size() - 2;
                if (isBullet(line)) {
                    if (experience.isEmpty()) break;
                    auto entry = experience.last().toObject();
                    auto bullets = entry.value(QStringLiteral("bullets")).toArray();
                    bullets.append(stripBullet(line));
                    entry.insert(QStringLiteral("bullets"), bullets);
                    experience.replace(experience.size() - 1, entry);
                } else if (onlyDates) {
                    if (!experience.isEmpty() && experience.last()
                                                     .toObject()
                                                     .value(QStringLiteral("dates"))
                                                     .toString()
                                                     .isEmpty()) {
                        auto entry = experience.last().toObject();
                        entry.insert(QStringLiteral("dates"), dateMatch.captured(1).simplified());
                        experience.replace(experience.size() - 1, entry);
                    } else {
                        pendingDates = dateMatch.captured(1).simplified();
                    }
                } else if (line.split(u' ').size() > 14 && !experience.isEmpty()) {
                    // A sentence under an entry is a bullet without a mark.
                    auto entry = experience.last().toObject();
                    auto bullets = entry.value(QStringLiteral("bullets")).toArray();
                    bullets.append(line);
                    entry.insert(QStringLiteral("bullets"), bullets);
                    experience.replace(experience.size() - 1, entry);
                } else {
                    experience.append(experienceHeader(line, pendingDates));
                    pendingDates.clear();
                }
                break;
            }
            case Section::Education: {
                if (!degreePattern().match(line).hasMatch() &&
                    !institutionPattern().match(line).hasMatch()) {
                    break;
                }
                QString rest = line;
                QString dates;
                const auto match = datePattern().match(rest);
                if (match.hasMatch()) {
                    dates = match.captured(1).simplified();
                    rest.remove(match.capturedStart(1), match.capturedLength(1));
                } else {
                    static const QRegularExpression year(QStringLiteral("\\b(19|20)\\d{2}\\b"));
                    const auto y = year.match(rest);
                    if (y.hasMatch()) {
                        dates = y.captured();
                        rest.remove(y.capturedStart(), y.capturedLength());
                    }
                }
                QString degree;
                QString institution;
                for (auto part : rest.split(QRegularExpression(QStringLiteral("[,|]|\\s[-–—]\\s")),
                                            Qt::SkipEmptyParts)) {
                    part = part.trimmed();
                    if (part.isEmpty()) continue;
                    if (degree.isEmpty() && degreePattern().match(part).hasMatch()) {
                        degree = part;
                    } else if (institution.isEmpty() &&
                               institutionPattern().match(part).hasMatch()) {
                        institution = part;
                    }
                }
                if (!degree.isEmpty() || !institution.isEmpty()) {
                    education.append(QJsonObject{
                        {"degree", degree}, {"institution", institution}, {"dates", dates}});
                }
                break;
            }
            default:
                break;
        }
    }

    // Skills from the vocabulary, in the order they first appear.
    auto patternOf = [](const QString &skill) {
        return QRegularExpression(QStringLiteral("(?<![A-Za-z0-9+#.])") +
                                      QRegularExpression::escape(skill) +
                                      QStringLiteral("(?![A-Za-z0-9+#])"),
                                  skill.size() <= 2 ? QRegularExpression::NoPatternOption
                                                    : QRegularExpression::CaseInsensitiveOption);
    };
    QList<QPair<qsizetype, QString>> found;
    for (const auto &skill : skillVocabulary()) {
        const auto match = patternOf(skill).match(text);
        if (match.hasMatch()) found.append({match.capturedStart(), skill});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QJsonArray skills;
    QStringList seen;
    for (const auto &[at, skill] : found) {
        // "Airflow" only as part of "Apache Airflow" is the same skill; it
        // counts when it also appears on its own.
        QString rest = text;
        for (const auto &longer : seen) {
            if (longer.contains(skill, Qt::CaseInsensitive)) rest.remove(patternOf(longer));
        }
        if (rest.size() != text.size() && !patternOf(skill).match(rest).hasMatch()) continue;
        seen << skill;
        skills.append(skill);
    }

    profile.insert(QStringLiteral("name"), name);
    profile.insert(QStringLiteral("headline"), headline);
    profile.insert(QStringLiteral("skills"), skills);
    profile.insert(QStringLiteral("experience"), experience);
    profile.insert(QStringLiteral("education"), education);
    return profile;
}

bool needsManualReview(const QJsonObject &profile) {
    return profile.value(QStringLiteral("name")).toString().trimmed().isEmpty() ||
           profile.value(QStringLiteral("experience")).toArray().isEmpty();
}

}  // namespace server::resume_profile

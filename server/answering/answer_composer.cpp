#include "answer_composer.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace server {

namespace {

struct Experience {
    QString title;
    QString organisation;
    QString dates;
    QStringList bullets;
};

const QSet<QString> &stopwords() {
    static const QSet<QString> words{
        "a",       "an",    "the",   "and",      "or",      "but",   "of",      "to",    "in",
        "on",      "for",   "with",  "at",       "by",      "from",  "as",      "is",    "are",
        "was",     "were",  "be",    "been",     "it",      "its",   "this",    "that",  "these",
        "those",   "you",   "your",  "yours",    "me",      "my",    "we",      "our",   "us",
        "i",       "tell",  "about", "what",     "why",     "how",   "when",    "where", "which",
        "who",     "do",    "does",  "did",      "can",     "could", "would",   "will",  "should",
        "have",    "has",   "had",   "describe", "explain", "walk",  "through", "time",  "give",
        "example", "there", "their", "they",     "them",    "some",  "any",     "if",    "so",
        "then",    "than",  "also",  "into",     "over",    "more",  "most",    "very",  "just",
        "like",    "did",   "done",  "get",      "got",     "one",   "all",     "not",   "no",
    };
    return words;
}

QString stem(QString word) {
    if (word.size() > 5 && word.endsWith(QStringLiteral("ing"))) return word.chopped(3);
    if (word.size() > 4 && word.endsWith(QStringLiteral("ed"))) return word.chopped(2);
    if (word.size() > 4 && word.endsWith(QStringLiteral("es"))) return word.chopped(2);
    if (word.size() > 3 && word.endsWith(u's') && !word.endsWith(QStringLiteral("ss")))
        return word.chopped(1);
    return word;
}

QSet<QString> terms(const QString &text) {
    static const QRegularExpression word(QStringLiteral("[a-z0-9+#]+"));
    QSet<QString> out;
    auto it = word.globalMatch(text.toLower());
    while (it.hasNext()) {
        const auto w = it.next().captured();
        if (w.size() < 2 || stopwords().contains(w)) continue;
        out.insert(stem(w));
    }
    return out;
}

int overlap(const QSet<QString> &a, const QSet<QString> &b) {
    int n = 0;
    for (const auto &t : a) n += b.contains(t) ? 1 : 0;
    return n;
}

QStringList stringList(const QJsonValue &value) {
    QStringList out;
    for (const auto &item : value.toArray()) {
        const auto text = item.toString().simplified();
        if (!text.isEmpty()) out << text;
    }
    return out;
}

QList<Experience> experiences(const QJsonObject &profile) {
    QList<Experience> out;
    for (const auto &item : profile.value(QStringLiteral("experience")).toArray()) {
        const auto o = item.toObject();
        Experience e{o.value(QStringLiteral("title")).toString().simplified(),
                     o.value(QStringLiteral("organisation")).toString().simplified(),
                     o.value(QStringLiteral("dates")).toString().simplified(),
                     stringList(o.value(QStringLiteral("bullets")))};
        if (!e.title.isEmpty() || !e.organisation.isEmpty() || !e.bullets.isEmpty()) out << e;
    }
    return out;
}

int wordCount(const QString &text) {
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

QString lowerFirst(QString text) {
    if (text.size() > 1 && text[0].isUpper() && !text[1].isUpper()) text[0] = text[0].toLower();
    return text;
}

QString sentence(QString text) {
    text = text.simplified();
    while (!text.isEmpty() && QStringLiteral(".;,:").contains(text.back())) text.chop(1);
    if (text.isEmpty()) return {};
    text[0] = text[0].toUpper();
    return text + u'.';
}

// "Led the migration to ..." becomes "I led the migration to ...".
QString firstPerson(QString bullet) {
    bullet = bullet.simplified();
    while (!bullet.isEmpty() && QStringLiteral("-•*·–—>").contains(bullet.front())) {
        bullet.remove(0, 1);
        bullet = bullet.trimmed();
    }
    if (bullet.isEmpty()) return {};
    const auto first = bullet.section(u' ', 0, 0).toLower();
    static const QSet<QString> irregular{"led",   "built",   "ran",     "wrote",   "drove",  "made",
                                         "grew",  "cut",     "won",     "set",     "took",   "gave",
                                         "began", "brought", "taught",  "sold",    "spent",  "kept",
                                         "held",  "found",   "rebuilt", "rewrote", "oversaw"};
    if (first == QStringLiteral("i")) return sentence(bullet);
    if (first.endsWith(QStringLiteral("ed")) || irregular.contains(first)) {
        return sentence(QStringLiteral("I ") + lowerFirst(bullet));
    }
    return sentence(QStringLiteral("I worked on ") + lowerFirst(bullet));
}

bool looksLikeResult(const QString &bullet) {
    static const QRegularExpression pattern(
        QStringLiteral("\\d|percent|reduc|increas|improv|saved|grew|cut|faster|fewer|"
                       "revenue|award|won|launched|deliver"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(bullet).hasMatch();
}

QString joinNames(const QStringList &names) {
    if (names.isEmpty()) return {};
    if (names.size() == 1) return names.first();
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           names.last();
}

QString role(const Experience &e) {
    if (!e.title.isEmpty() && !e.organisation.isEmpty())
        return e.title + QStringLiteral(" at ") + e.organisation;
    return !e.title.isEmpty() ? e.title : e.organisation;
}

// Sentences of the references that share the most words with the question.
QStringList passages(const QList<ReferenceText> &references, const QSet<QString> &question,
                     int limit) {
    struct Scored {
        int score;
        int order;
        QString text;
    };
    QList<Scored> scored;
    static const QRegularExpression splitter(QStringLiteral("(?<=[.!?])\\s+|\\n+"));
    int order = 0;
    for (qsizetype r = 1; r < references.size(); ++r) {  // [0] is the resume itself
        for (const auto &part : references[r].text.split(splitter, Qt::SkipEmptyParts)) {
            const auto text = part.simplified();
            const int words = wordCount(text);
            if (words < 5 || words > 40) continue;
            const int score = overlap(question, terms(text));
            if (score >= 2) scored.append({score, order++, text});
        }
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored &a, const Scored &b) { return a.score > b.score; });
    QStringList out;
    for (const auto &s : scored.mid(0, limit)) out << s.text;
    return out;
}

const QStringList &closings() {
    static const QStringList sentences{
        QStringLiteral("I try to agree on the goal early, keep the people around me informed, "
                       "and check the outcome against what we set out to achieve."),
        QStringLiteral("I also make a point of measuring the result, so that I know whether a "
                       "change actually helped rather than assuming it did."),
        QStringLiteral("Looking back, the main lesson for me was to break a large problem into "
                       "small steps that can each be tested and explained."),
        QStringLiteral("I enjoy this kind of work because it combines careful thinking with "
                       "close collaboration, and I would bring the same approach to this role."),
        QStringLiteral("I am happy to go into more detail on any part of that."),
    };
    return sentences;
}

}  // namespace

AnswerComposer::Kind AnswerComposer::classify(const QString &question) {
    const auto q = question.toLower();
    auto has = [&q](const char *pattern) {
        return QRegularExpression(QString::fromLatin1(pattern)).match(q).hasMatch();
    };
    if (has("about yourself|introduce yourself|your background|walk me through your "
            "(resume|cv|career)|who you are"))
        return Kind::Introduction;
    if (has("a time (when|you)|an example of|a situation|challenge|conflict|disagree|mistake|"
            "fail|difficult|pressure|deadline|proud|led a|you led|handled|overcame"))
        return Kind::Behavioural;
    if (has("why (do|would) you want|why this|why us|why our|interest(ed)? in|motivat|"
            "where do you see|strength|weakness|career goal"))
        return Kind::Motivation;
    if (has("how would you|how do you|design|implement|architect|debug|optimi[sz]e|scale|"
            "explain|what is|difference between|experience with|familiar with"))
        return Kind::Technical;
    return Kind::General;
}

QString AnswerComposer::compose(const AnswerRequest &request) {
    const auto &profile = request.profile;
    const auto question = terms(request.question);
    const auto entries = experiences(profile);
    const auto skills = stringList(profile.value(QStringLiteral("skills")));
    const auto headline = profile.value(QStringLiteral("headline")).toString().simplified();
    const auto kind = classify(request.question);

    // Experience entries by how many words they share with the question; the
    // most recent (first) wins ties.
    QList<int> order;
    for (int i = 0; i < entries.size(); ++i) order << i;
    QList<int> scores;
    for (const auto &e : entries) {
        scores << overlap(question,
                          terms(e.title + u' ' + e.organisation + u' ' + e.bullets.join(u' ')));
    }
    std::stable_sort(order.begin(), order.end(),
                     [&scores](int a, int b) { return scores[a] > scores[b]; });

    auto rankedBullets = [&question](const Experience &e) {
        QStringList bullets = e.bullets;
        std::stable_sort(bullets.begin(), bullets.end(), [&question](const auto &a, const auto &b) {
            return overlap(question, terms(a)) > overlap(question, terms(b));
        });
        return bullets;
    };

    QStringList matchedSkills;
    for (const auto &skill : skills) {
        if (overlap(terms(skill), question) > 0) matchedSkills << skill;
    }
    QStringList namedSkills = matchedSkills;
    for (const auto &skill : skills) {
        if (namedSkills.size() >= 3) break;
        if (!namedSkills.contains(skill)) namedSkills << skill;
    }

    QStringList parts;  // the answer proper
    QStringList extra;  // further material, used to reach the minimum length
    const Experience *top = order.isEmpty() ? nullptr : &entries[order.first()];

    switch (kind) {
        case Kind::Introduction: {
            if (!headline.isEmpty())
                parts << sentence(QStringLiteral("I am ") + lowerFirst(headline));
            if (top) {
                const auto &latest = entries.first();
                parts << sentence(QStringLiteral("Most recently I worked as ") + role(latest));
                const auto bullets = rankedBullets(latest);
                for (const auto &b : bullets.mid(0, 2)) parts << firstPerson(b);
                if (entries.size() > 1) {
                    parts << sentence(QStringLiteral("Before that, I worked as ") +
                                      role(entries[1]));
                    if (!entries[1].bullets.isEmpty())
                        extra << firstPerson(entries[1].bullets.first());
                }
            }
            break;
        }
        case Kind::Behavioural: {
            if (top) {
                const auto bullets = rankedBullets(*top);
                parts << sentence(QStringLiteral("A good example comes from my time as ") +
                                  role(*top));
                parts << QStringLiteral(
                    "The situation was that the team needed this work done "
                    "well and on time, and I was responsible for it.");
                QString result;
                QStringList actions;
                for (const auto &b : bullets) {
                    if (result.isEmpty() && looksLikeResult(b) && bullets.size() > 1) {
                        result = b;
                    } else if (actions.size() < 2) {
                        actions << b;
                    }
                }
                if (!actions.isEmpty()) {
                    parts << QStringLiteral("My action was to take ownership of the problem.");
                    for (const auto &a : actions) parts << firstPerson(a);
                }
                if (!result.isEmpty()) {
                    parts << sentence(QStringLiteral("As a result, ") + firstPerson(result));
                } else {
                    parts << QStringLiteral(
                        "As a result, the work was delivered and the team "
                        "could rely on it.");
                }
            } else {
                parts << QStringLiteral(
                    "Let me answer with the situation, what I did, and the "
                    "result.");
            }
            break;
        }
        case Kind::Motivation: {
            if (top) {
                parts << sentence(QStringLiteral("What draws me to this is the chance to build "
                                                 "on my work as ") +
                                  role(*top));
                const auto bullets = rankedBullets(*top);
                if (!bullets.isEmpty()) parts << firstPerson(bullets.first());
            }
            break;
        }
        case Kind::Technical:
        case Kind::General: {
            if (!matchedSkills.isEmpty()) {
                parts << sentence(QStringLiteral("I have worked hands-on with ") +
                                  joinNames(matchedSkills.mid(0, 3)));
            }
            if (top) {
                const auto bullets = rankedBullets(*top);
                parts << sentence(QStringLiteral("For example, in my role as ") + role(*top) +
                                  QStringLiteral(", this came up directly"));
                for (const auto &b : bullets.mid(0, 2)) parts << firstPerson(b);
            }
            if (kind == Kind::Technical) {
                parts << QStringLiteral(
                    "My approach is to understand the requirements first, "
                    "break the problem into small steps I can test, and "
                    "measure the result before moving on.");
            }
            break;
        }
    }

    for (const auto &passage : passages(request.references, question, 1)) {
        parts << sentence(QStringLiteral("That also matches what I read in the material for "
                                         "this role: ") +
                          passage);
    }
    if (!namedSkills.isEmpty() && kind != Kind::Behavioural) {
        extra << sentence(QStringLiteral("The skills I rely on most here are ") +
                          joinNames(namedSkills));
    }
    for (int i = 1; i < order.size(); ++i) {
        const auto &e = entries[order[i]];
        if (&e == top || e.bullets.isEmpty()) continue;
        extra << sentence(QStringLiteral("In my role as ") + role(e) +
                          QStringLiteral(", I built on the same experience"));
        extra << firstPerson(e.bullets.first());
    }
    const auto education = profile.value(QStringLiteral("education")).toArray();
    if (!education.isEmpty() && kind == Kind::Introduction) {
        const auto first = education.first().toObject();
        const auto degree = first.value(QStringLiteral("degree")).toString().simplified();
        const auto institution = first.value(QStringLiteral("institution")).toString().simplified();
        if (!degree.isEmpty() && !institution.isEmpty()) {
            parts << sentence(QStringLiteral("I studied ") + degree + QStringLiteral(" at ") +
                              institution);
        }
    }
    extra += closings();

    QStringList chosen;
    int words = 0;
    for (const auto &p : parts) {
        if (p.isEmpty() || chosen.contains(p)) continue;
        chosen << p;
        words += wordCount(p);
    }
    for (const auto &p : extra) {
        if (words >= kMinWords) break;
        if (p.isEmpty() || chosen.contains(p)) continue;
        chosen << p;
        words += wordCount(p);
    }
    // Longest first sentence-wise: drop whole sentences from the end past the
    // maximum, and cut words only if one sentence alone is too long.
    while (words > kMaxWords && chosen.size() > 1) {
        words -= wordCount(chosen.takeLast());
    }
    QString text = chosen.join(u' ');
    if (wordCount(text) > kMaxWords) {
        text = text.split(u' ', Qt::SkipEmptyParts).mid(0, kMaxWords).join(u' ');
        if (!text.endsWith(u'.')) text += u'.';
    }
    return text;
}

QStringList AnswerComposer::deltas(const QString &answer) {
    QStringList out;
    static const QRegularExpression end(QStringLiteral("[.!?](\\s|$)"));
    auto it = end.globalMatch(answer);
    while (it.hasNext()) {
        const auto match = it.next();
        out << answer.left(match.capturedStart() + 1);
    }
    if (out.isEmpty() || out.last() != answer) out << answer;
    return out;
}

QCoro::Task<QString> AnswerComposer::answer(AnswerRequest request, DeltaSink onDelta) {
    const auto text = compose(request);
    if (onDelta) {
        for (const auto &delta : deltas(text)) onDelta(delta);
    }
    co_return text;
}

}  // namespace server

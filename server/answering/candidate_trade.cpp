/*
 * Guesses a trade by counting telling words in a resume profile, and turns a trade into phrases
 * for an answer. of() gathers the titles, serialises the whole profile to text and lets score()
 * weigh both against one pattern per trade; the highest score wins, and a weak one leaves
 * Trade::General. peopleServed() and workplace() map a trade to fixed wording.
 */
#include "candidate_trade.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <array>
#include <utility>

namespace server::candidate_trade {

namespace {

using Re = QRegularExpression;

// Titles count three times: "Backend Engineer" says more than a skill list
// that happens to name Excel.
int score(const QString &titles, const QString &rest, const Re &words) {
    // rest holds the titles as well, so a matching word in a title adds 3 + 1 = 4 and one
    // elsewhere adds 1.
    return int(titles.count(words)) * 3 + int(rest.count(words));
}

}  // namespace

Trade of(const QJsonObject &profile) {
    QString titles = profile.value(QStringLiteral("headline")).toString();
    // The space keeps neighbouring titles apart: run together as "NurseWard", neither word would
    // match, as the patterns want word boundaries.
    for (const auto &item : profile.value(QStringLiteral("experience")).toArray())
        titles += u' ' + item.toObject().value(QStringLiteral("title")).toString();
    // Serialising the profile reaches text at any depth without knowing the field names; the names
    // themselves are scanned too.
    const auto rest = QString::fromUtf8(QJsonDocument(profile).toJson(QJsonDocument::Compact));
    // Patterns match whole words, so "nurse" does not count "nurses", while audit\w* takes
    // "auditor" too. The order decides ties, and a new trade needs the array size raised as well
    // as a case in both switches below.
    static const std::array<std::pair<Trade, Re>, 8> trades{{
        {Trade::Software,
         Re(QStringLiteral("\\b(software|developer|programmer|backend|frontend|devops|"
                           "engineer(?:ing)? (?:manager|lead)|api|kubernetes|python|java|sql|"
                           "react|code|deploy|data engineer)\\b"),
            Re::CaseInsensitiveOption)},
        {Trade::Healthcare,
         Re(QStringLiteral("\\b(nurse|nursing|patient|ward|clinic|hospital|care assistant|"
                           "healthcare|midwife|paramedic|physio\\w*|carer|nhs)\\b"),
            Re::CaseInsensitiveOption)},
        {Trade::Retail,
         Re(QStringLiteral("\\b(store|shop|retail|merchandis\\w*|sales assistant|cashier|"
                           "till|customers?)\\b"),
            Re::CaseInsensitiveOption)},
        {Trade::Teaching,
         Re(QStringLiteral("\\b(teacher|teaching|tutor\\w*|pupils?|students?|school|academy|"
                           "lesson|classroom|pgce|gcse|curriculum)\\b"),
            Re::CaseInsensitiveOption)},
        {Trade::Finance,
         Re(QStringLiteral("\\b(accountant|accounting|accounts|finance|audit\\w*|budget\\w*|"
                           "ledger|month-end|cima|acca|payroll|reconcil\\w*)\\b"),
            Re::CaseInsensitiveOption)},
        {Trade::Construction,
         Re(QStringLiteral("\\b(electrician|electrical|site|plumb\\w*|carpent\\w*|joiner|"
                           "wiring|installation|contractor\\w*|building services|builder|"
                           "scaffold\\w*)\\b"),
            Re::CaseInsensitiveOption)},
        {Trade::Hospitality,
         Re(QStringLiteral("\\b(chef|kitchen|restaurant|menu|covers|hotel|barista|waiter|"
                           "waitress|hospitality|food|guests?)\\b"),
            Re::CaseInsensitiveOption)},
        {Trade::Logistics,
         Re(QStringLiteral("\\b(warehouse|logistics|forklift|picking|pick|distribution|"
                           "haulier|driver|depot|trailers?|dispatch)\\b"),
            Re::CaseInsensitiveOption)},
    }};
    Trade best = Trade::General;
    int bestScore = 2;  // a word or two in passing is no trade
    for (const auto &[trade, words] : trades) {
        const int s = score(titles, rest, words);
        // Strictly greater, so one match in a title or three elsewhere are the least that count,
        // and a tie stays with the trade listed first: a profile with only the headline "Retail
        // Nurse" scores 4 for both Healthcare and Retail and comes out as Healthcare.
        if (s > bestScore) {
            bestScore = s;
            best = trade;
        }
    }
    return best;
}

QString peopleServed(Trade trade) {
    switch (trade) {
        case Trade::Software:
            return QStringLiteral("users");
        case Trade::Healthcare:
            return QStringLiteral("patients");
        case Trade::Retail:
            return QStringLiteral("customers");
        case Trade::Teaching:
            return QStringLiteral("students");
        case Trade::Finance:
            return QStringLiteral("budget holders");
        case Trade::Construction:
            return QStringLiteral("clients");
        case Trade::Hospitality:
            return QStringLiteral("guests");
        case Trade::Logistics:
            return QStringLiteral("customers");
        case Trade::General:
            break;
    }
    // Brings its own article, unlike the bare plurals above, so "the" or "my" in front of the
    // result would not read correctly for General.
    return QStringLiteral("the people I work for");
}

// Each phrase carries its own preposition, so it can follow a clause directly.
QString workplace(Trade trade) {
    switch (trade) {
        case Trade::Software:
            return QStringLiteral("in the team");
        case Trade::Healthcare:
            return QStringLiteral("on the ward");
        case Trade::Retail:
            return QStringLiteral("on the shop floor");
        case Trade::Teaching:
            return QStringLiteral("in the classroom");
        case Trade::Finance:
            return QStringLiteral("in the finance team");
        case Trade::Construction:
            return QStringLiteral("on site");
        case Trade::Hospitality:
            return QStringLiteral("in the kitchen");
        case Trade::Logistics:
            return QStringLiteral("on the warehouse floor");
        case Trade::General:
            break;
    }
    return QStringLiteral("at work");
}

}  // namespace server::candidate_trade

/*
 * Turns a resume's plain text into a JSON profile in one pass over its lines. The text is split
 * and its lines normalised, then a heading switches the current section and other lines go to the
 * handler for that section. Job lines gather in one open block, which becomes an entry when the
 * next job, a heading or the end of the text closes it. Skills named in passing, a fallback
 * headline and the achievements are worked out last, because they read what the pass collected.
 * The state lives in an object made for a single run.
 */
#include "resume_profile.h"

#include "resume_fields.h"
#include "resume_patterns.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>

namespace server::resume_profile {

namespace {

using Re = QRegularExpression;
using namespace resume_patterns;

struct Line {
    QString text;
    bool bullet = false;
};

Line readLine(QString raw) {
    // Tab stops and wide gaps separate fields (a .docx table row or a tab
    // layout); they become the separator the entry parser understands.
    raw.replace(Re(QStringLiteral("\\t+|\\s{3,}")), QStringLiteral(" | "));
    // The gaps must already be separators here, since simplified() squeezes tabs and runs of
    // spaces into one space and the field boundaries would be lost. "Nurse\tCity Hospital" arrives
    // as "Nurse | City Hospital".
    QString text = raw.simplified();
    Line line;
    // Loops so that doubled marks go as well. A line made of marks alone ends up empty, and run()
    // drops it.
    while (!text.isEmpty() && bulletMarks().contains(text.front())) {
        line.bullet = true;
        text.remove(0, 1);
        text = text.trimmed();
    }
    // "o " is how several converters render a list bullet.
    if (text.startsWith(QStringLiteral("o ")) && text.size() > 2 && text[2].isUpper()) {
        // The capital is what tells a bullet from text: "o Led a team" is one, "o led a team" is
        // not.
        line.bullet = true;
        text = text.mid(2).trimmed();
    }
    while (text.startsWith(QStringLiteral("| "))) text = text.mid(2);
    while (text.endsWith(QStringLiteral(" |"))) text.chop(2);
    line.text = text;
    return line;
}

// Counts what stands between spaces, so a lone separator counts too: "Nurse | Hospital" is three
// words. The length limits in this code are measured this way.
int wordCount(const QString &text) {
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

bool isContact(const QString &line) {
    if (emailPattern().match(line).hasMatch() || urlPattern().match(line).hasMatch()) return true;
    QString rest = line;
    // A range such as "2015 - 2019" holds eight digits and could pass for a phone number, so
    // ranges are cut out before the phone test.
    rest.remove(dateRangePattern());
    const auto phone = phonePattern().match(rest);
    return phone.hasMatch() && phone.captured().count(Re(QStringLiteral("\\d"))) >= 7;
}

// A past-tense or present-tense verb first: an achievement, not a header.
bool startsWithVerb(const QString &line) {
    // Only letters and hyphens are kept, so "Led," and "led:" are both looked up as "led".
    const auto first = line.section(u' ', 0, 0).toLower().remove(Re(QStringLiteral("[^a-z-]")));
    static const QSet<QString> verbs{
        "led",      "built",    "ran",       "wrote",     "drove",    "made",     "grew",
        "cut",      "won",      "set",       "took",      "gave",     "began",    "brought",
        "taught",   "sold",     "spent",     "kept",      "held",     "found",    "rebuilt",
        "rewrote",  "oversaw",  "lead",      "leads",     "manage",   "manages",  "build",
        "builds",   "design",   "designs",   "own",       "owns",     "run",      "runs",
        "develop",  "develops", "maintain",  "maintains", "support",  "supports", "coordinate",
        "mentor",   "mentors",  "deliver",   "delivers",  "create",   "creates",  "implement",
        "write",    "writes",   "drive",     "drives",    "oversee",  "oversees", "responsible",
        "helped",   "worked",   "closed",    "booked",    "named",    "awarded",  "promoted",
        "selected", "achieved", "increased", "reduced",   "improved", "launched", "shipped"};
    if (verbs.contains(first)) return true;
    static const QSet<QString> notVerbs{"seed", "need", "feed", "reed", "speed", "breed"};
    // Regular past tenses missing from the list are caught by their ending: "Trained" passes,
    // while "shed" is too short and "speed" is excluded by name.
    return first.size() > 4 && first.endsWith(QStringLiteral("ed")) && !notVerbs.contains(first);
}

bool isAchievementLine(const Line &line) {
    if (line.bullet) return true;
    // This test has to come before the verb test. "Lead Developer, 2019 - 2022" opens with a
    // listed verb, and without the date check it would be filed as an achievement and not as a job
    // header.
    if (dateRangePattern().match(line.text).hasMatch()) return false;
    if (startsWithVerb(line.text)) return true;
    if (line.text.endsWith(u'.') && wordCount(line.text) > 3) return true;
    // Ten words or more read as a sentence even without a verb in front or a full stop at the end.
    return wordCount(line.text) >= 10;
}

// Every character that is not a letter, apart from an apostrophe, makes the next letter a capital:
// "MARY-ANN" becomes "Mary-Ann".
QString titleCase(const QString &text) {
    QString out = text.toLower();
    bool start = true;
    for (auto &c : out) {
        if (start && c.isLetter()) c = c.toUpper();
        start = !c.isLetter() && c != u'\'';
    }
    return out;
}

std::optional<QString> nameOf(const QString &line) {
    // The first header line that passes becomes the name, so lines with digits and job titles are
    // turned away before the words are looked at.
    if (line.contains(Re(QStringLiteral("\\d"))) || looksLikeJobTitle(line)) return std::nullopt;
    QString candidate = line;
    static const Re label(QStringLiteral("^name\\s*:\\s*"), Re::CaseInsensitiveOption);
    candidate.remove(label);
    const auto words = candidate.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2 || words.size() > 5) return std::nullopt;
    // A name set in capitals is returned in title case, so "JANE DOE" gives "Jane Doe"; other
    // names keep their own spelling.
    const bool allCaps = candidate == candidate.toUpper();
    static const Re word(QStringLiteral("^[A-Z][A-Za-z'\\-.]*$"));
    static const QSet<QString> particles{"de", "da", "del", "der", "van", "von", "la", "le", "di"};
    for (const auto &w : words) {
        // Lower-case particles such as "van" or "de" would fail the capital-letter test below and
        // reject the whole name.
        if (particles.contains(w)) continue;
        if (!word.match(allCaps ? titleCase(w) : w).hasMatch()) return std::nullopt;
    }
    return allCaps ? titleCase(candidate) : candidate;
}

// The title part of a headline such as "UX Designer | Research · Prototyping".
std::optional<QString> headlineOf(const QString &line) {
    if (wordCount(line) > 12 || line.endsWith(u'.') || isContact(line)) return std::nullopt;
    if (dateRangePattern().match(line).hasMatch()) return std::nullopt;
    // A dash separates only with space on both sides, so "Front-end Developer" stays in one piece.
    static const Re separator(QStringLiteral("\\s*[|·•]\\s*|\\s+[-–—]\\s+"));
    for (const auto &part : line.split(separator, Qt::SkipEmptyParts)) {
        // The first part that reads as a job title wins; parts before it are passed over, and a
        // line without such a part gives no headline.
        if (looksLikeJobTitle(part) && wordCount(part) <= 7) return part.trimmed();
    }
    return std::nullopt;
}

QString cleanFragment(QString fragment) {
    // Cutting the dates out of "Engineer (2019 - 2021)" can leave "Engineer ()", so empty brackets
    // go before the edges are trimmed.
    fragment.remove(Re(QStringLiteral("\\(\\s*\\)")));
    fragment = fragment.simplified();
    static const QString trim = QStringLiteral(",|-–—()·:;");
    while (!fragment.isEmpty() && trim.contains(fragment.back())) fragment.chop(1);
    while (!fragment.isEmpty() && trim.contains(fragment.front())) fragment.remove(0, 1);
    return fragment.trimmed();
}

// Keeps the fragments in reading order, which entryOf() relies on when no title is recognised.
// "Engineer at Acme (Berlin)" gives "Engineer", "Acme" and "Berlin".
QStringList fragmentsOf(const QString &line) {
    static const Re separator(
        QStringLiteral("\\s+at\\s+|\\s*[,|·•]\\s*|\\s+[-–—]\\s+|\\s*[()]\\s*|\\s+@\\s+"));
    QStringList out;
    for (const auto &part : line.split(separator, Qt::SkipEmptyParts)) {
        const auto fragment = cleanFragment(part);
        if (!fragment.isEmpty()) out << fragment;
    }
    return out;
}

// Takes the first date range (or a trailing single month) out of text.
QString takeDates(QString &text) {
    // The range is tried first because the single-date pattern looks at the end of the line: from
    // "Jan 2020 - Mar 2021" it could take "Mar 2021" alone.
    auto match = dateRangePattern().match(text);
    if (!match.hasMatch()) match = singleDatePattern().match(text);
    if (!match.hasMatch()) return {};
    // Only the first capture group is returned and cut, so the punctuation around the dates stays
    // in the caller's text for cleanFragment() to remove. Without a match the text is left as it
    // was and the result is empty.
    const auto dates = match.captured(1).simplified();
    text.remove(match.capturedStart(1), match.capturedLength(1));
    return dates;
}

bool isDatesOnly(const QString &text) {
    // Works on a copy, because takeDates() cuts the dates out of the string it is given.
    QString rest = text;
    if (takeDates(rest).isEmpty()) return false;
    return cleanFragment(rest).isEmpty();
}

// A job entry still being gathered. The headers have had their dates cut out, and the bullets keep
// the order of the resume.
struct Block {
    QStringList headers;
    QString dates;
    QStringList bullets;
};

QJsonObject entryOf(const Block &block) {
    QStringList fragments;
    for (const auto &header : block.headers) fragments += fragmentsOf(header);
    QString title;
    QString organisation;
    for (const auto &fragment : fragments) {
        // The first fragment that reads as a title is taken wherever it stands, so both "title,
        // company" and "company, title" layouts work.
        if (title.isEmpty() && looksLikeJobTitle(fragment)) title = fragment;
    }
    QString unit;
    if (!title.isEmpty()) {
        const auto fields = resume_fields::jobFields(fragments, title);
        organisation = fields.organisation;
        unit = fields.unit;
    }
    if (title.isEmpty() && !fragments.isEmpty()) {
        // With no recognisable title the position decides: the first fragment becomes the title
        // and the second, if there is one, the organisation.
        title = fragments.first();
        organisation = fragments.size() > 1 ? fragments[1] : QString();
    }
    // A company name can contain a title word and be taken for the title. A company suffix on the
    // title, none on the organisation, and an organisation that reads as a job title together show
    // that the two are reversed.
    if (companySuffixPattern().match(title).hasMatch() &&
        !companySuffixPattern().match(organisation).hasMatch() && looksLikeJobTitle(organisation)) {
        std::swap(title, organisation);
    }
    QJsonObject entry{{"title", title},
                      {"organisation", organisation},
                      {"dates", block.dates},
                      {"bullets", QJsonArray::fromStringList(block.bullets)}};
    // Readers must expect this member to be absent; the other four are present in each entry, even
    // when empty.
    if (!unit.isEmpty()) entry.insert(QStringLiteral("unit"), unit);
    return entry;
}

// Gives the vocabulary's spelling, so "python" becomes "Python". An item the vocabulary lacks
// comes back unchanged, which looksLikeSkillList() also has to allow for.
QString canonicalSkill(const QString &item) {
    for (const auto &skill : skillVocabulary()) {
        if (skill.compare(item, Qt::CaseInsensitive) == 0) return skill;
    }
    return item;
}

QStringList skillItems(QString text) {
    static const Re label(QStringLiteral("^[A-Za-z &/]{2,30}:\\s*"));
    // Drops a group label in front of the list: "Languages: Go, Rust" leaves "Go, Rust".
    text.remove(label);
    QStringList out;
    if (resume_fields::isBoilerplate(text) || isContact(text)) return out;
    for (auto item : text.split(Re(QStringLiteral("\\s*[,;|•·]\\s*")), Qt::SkipEmptyParts)) {
        item = item.trimmed();
        while (item.endsWith(u'.')) item.chop(1);
        // Items over 40 characters or four words are taken for prose and skipped; the rest of the
        // line still counts.
        if (item.isEmpty() || item.size() > 40 || wordCount(item) > 4) continue;
        out << canonicalSkill(item);
    }
    return out;
}

// "Skills: Go, Python" on a line of its own, without a section heading.
std::optional<QStringList> labelledSkills(const QString &line) {
    static const Re label(
        QStringLiteral("^(?:technical skills|core skills|key skills|skills|tools|technologies|"
                       "tech stack|core competencies|competencies|expertise)\\s*[:–—-]\\s*(.+)$"),
        Re::CaseInsensitiveOption);
    const auto match = label.match(line);
    // No value means the line is not a labelled list. An empty list is a different answer: the
    // label was there, and run() still treats the line as dealt with.
    if (!match.hasMatch()) return std::nullopt;
    return skillItems(match.captured(1));
}

// An unlabelled list of three or more short items, most of them known skills.
bool looksLikeSkillList(const QString &line) {
    if (line.endsWith(u'.')) return false;
    const auto items = line.split(Re(QStringLiteral("\\s*[,;|•·]\\s*")), Qt::SkipEmptyParts);
    if (items.size() < 3) return false;
    int known = 0;
    for (const auto &item : items) {
        if (wordCount(item) > 3) return false;
        // An item is known if the vocabulary respells it, as with "python", or already holds it
        // exactly, as with "Python". The first test alone would miss items that are spelled right.
        if (canonicalSkill(item.trimmed()) != item.trimmed() ||
            skillVocabulary().contains(item.trimmed()))
            ++known;
    }
    // Half is enough: of three items two must be known (one gives 2, which is less than 3), and of
    // four items also two.
    return known * 2 >= items.size();
}

// Compiled once: a profile is read against every skill of the vocabulary.
const Re &vocabularyPattern(const QString &skill) {
    static const QHash<QString, Re> patterns = [] {
        QHash<QString, Re> out;
        for (const auto &s : skillVocabulary()) {
            // The lookarounds stand in for word boundaries, which do not work after the signs in
            // "C++" or "C#". They keep "Java" from matching inside "JavaScript", while a full stop
            // may still follow, as in "uses Python." Names of one or two characters match by exact
            // case, so the verb "go" is not read as "Go".
            out.insert(s, Re(QStringLiteral("(?<![A-Za-z0-9+#.])") + Re::escape(s) +
                                 QStringLiteral("(?![A-Za-z0-9+#])"),
                             s.size() <= 2 ? Re::NoPatternOption : Re::CaseInsensitiveOption));
        }
        return out;
    }();
    // The skill must come from skillVocabulary(), spelled as it is there: the lookup has no branch
    // for a missing key.
    return *patterns.find(skill);
}

// Skills of the vocabulary named in text, in the order they first appear;
// "Airflow" only inside "Apache Airflow" is that one skill.
QStringList vocabularySkills(const QString &text) {
    QList<QPair<qsizetype, QString>> found;
    for (const auto &skill : skillVocabulary()) {
        const auto match = vocabularyPattern(skill).match(text);
        if (match.hasMatch()) found.append({match.capturedStart(), skill});
    }
    // Sorting by position gives the reading order, and the loop below compares a skill only with
    // those accepted before it.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList out;
    for (const auto &[at, skill] : found) {
        // Each skill is tested again on a copy without the longer names around it. In "Apache
        // Airflow" the long name starts at 0 and "Airflow" at 7; once the long name is removed
        // nothing matches, so "Airflow" is skipped. A separate "Airflow" elsewhere in the text
        // would keep it.
        QString rest = text;
        for (const auto &longer : out) {
            if (longer.contains(skill, Qt::CaseInsensitive)) rest.remove(vocabularyPattern(longer));
        }
        // An unchanged size means no longer name was removed, and the skill stands without a
        // second search.
        if (rest.size() != text.size() && !vocabularyPattern(skill).match(rest).hasMatch())
            continue;
        out << skill;
    }
    return out;
}

// Returns the first figure that is not a bare year. An empty string means there is none, and run()
// uses that to leave bullets and project lines out of the achievements.
QString figureOf(const QString &line) {
    auto it = figurePattern().globalMatch(line);
    while (it.hasNext()) {
        const auto match = it.next();
        const auto figure = match.captured(1).trimmed();
        // Years and the "99" of "p99" are not figures; dates were never meant.
        if (Re(QStringLiteral("^(19|20)\\d{2}$")).match(figure).hasMatch()) continue;
        return figure;
    }
    return {};
}

// Holds the state of one reading. Nothing is cleared at the start of run(), so each resume needs a
// new object.
class Extractor {
public:
    QJsonObject run(const QString &text);

private:
    void headerLine(const Line &line);
    void experienceLine(const Line &line);
    void educationLine(const QString &line);
    void finishBlock();
    void addSkills(const QStringList &items);

    // Stays in force until the next heading, so lines are filed under the last heading seen.
    Section section_ = Section::Header;
    bool implicitExperience_ = false;  // job lines met before any heading
    QString name_;
    QString headline_;
    QStringList summary_;
    // The job entry still open. It reaches experience_ only through finishBlock().
    std::optional<Block> block_;
    QJsonArray experience_;
    QJsonArray education_;
    QStringList skills_;
    // Decides how widely run() searches for skills at the end: the prose alone when a list was
    // found, the whole text otherwise.
    bool hasSkillSection_ = false;
    QStringList projects_;
    QStringList achievementLines_;  // under an achievements heading
    QStringList qualifications_;
    QStringList prose_;  // text where skills may be named in passing
};

// Duplicates are found without regard to case and the first spelling is kept, so skills listed by
// the candidate come before those found in passing.
void Extractor::addSkills(const QStringList &items) {
    for (const auto &item : items) {
        const bool known = std::any_of(skills_.begin(), skills_.end(), [&item](const QString &s) {
            return s.compare(item, Qt::CaseInsensitive) == 0;
        });
        if (!known) skills_ << item;
    }
}

void Extractor::finishBlock() {
    // Without an open block this does nothing, so callers need not check first.
    if (!block_) return;
    const auto entry = entryOf(*block_);
    // An entry with neither title nor organisation is dropped together with its bullets; a stray
    // date line would otherwise become a job.
    if (!entry.value(QStringLiteral("title")).toString().isEmpty() ||
        !entry.value(QStringLiteral("organisation")).toString().isEmpty()) {
        experience_.append(entry);
    }
    block_.reset();
}

void Extractor::headerLine(const Line &line) {
    // Nothing is lost by skipping contact lines: run() looks for the email and the phone on its
    // own.
    if (isContact(line.text)) return;
    if (dateRangePattern().match(line.text).hasMatch() ||
        (!line.bullet && singleDatePattern().match(line.text).hasMatch() &&
         looksLikeJobTitle(line.text))) {
        // A job line before any heading: the resume has no sections.
        implicitExperience_ = true;
        // This first job line is handled here, and the flag set above makes run() send the
        // following header lines down the same path.
        experienceLine(line);
        return;
    }
    if (!line.bullet) {
        // The name is sought before the headline, and once it is set later lines go straight to
        // the headline test.
        if (name_.isEmpty()) {
            if (const auto name = nameOf(line.text)) {
                name_ = *name;
                return;
            }
        }
        if (headline_.isEmpty()) {
            if (const auto headline = headlineOf(line.text)) {
                headline_ = *headline;
                return;
            }
        }
    }
    // Short leftovers, such as a town, are dropped; six words or more are taken as part of the
    // summary.
    if (wordCount(line.text) >= 6) {
        summary_ << line.text;
        prose_ << line.text;
    }
}

void Extractor::experienceLine(const Line &line) {
    const auto &text = line.text;
    if (!line.bullet && isDatesOnly(text)) {
        // A line of dates completes the open entry only while that entry has neither dates nor
        // bullets, as in title, company, dates. In other cases it opens the next entry.
        if (block_ && block_->dates.isEmpty() && block_->bullets.isEmpty()) {
            QString rest = text;
            block_->dates = takeDates(rest);
        } else {
            // Dates first, then the title and company lines.
            finishBlock();
            block_ = Block{};
            QString rest = text;
            block_->dates = takeDates(rest);
        }
        return;
    }
    if (!isAchievementLine(line)) {
        QString rest = text;
        const auto dates = takeDates(rest);
        // A header line joins the open entry until something shows that a new job has begun:
        // bullets already read, a second set of dates, or three header lines taken. "Engineer",
        // "Acme" and "2019 - 2021" on three lines thus make one entry, and a title after its
        // bullets starts another.
        const bool startsNew = !block_ || !block_->bullets.isEmpty() ||
                               (!dates.isEmpty() && !block_->dates.isEmpty()) ||
                               block_->headers.size() >= 3;
        if (startsNew) {
            finishBlock();
            block_ = Block{};
        }
        block_->headers << rest;
        // Dates already set by an earlier line are kept.
        if (block_->dates.isEmpty()) block_->dates = dates;
        return;
    }
    prose_ << text;
    // A sentence met before any job header has no entry to join and serves only the skill search.
    if (block_) block_->bullets << text;
}

void Extractor::educationLine(const QString &line) {
    QString rest = line;
    QString dates = takeDates(rest);
    // A lone year is the last resort, so that "BSc Physics, 2014" still gets "2014" as its dates.
    if (dates.isEmpty()) {
        const auto year = yearPattern().match(rest);
        if (year.hasMatch()) {
            dates = year.captured(1);
            rest.remove(year.capturedStart(1), year.capturedLength(1));
        }
    }
    QString degree;
    QString institution;
    // "(Hons)" and "(Adult)" belong to the degree's name; only a school in
    // parentheses is a field of its own.
    static const Re bracketed(QStringLiteral("\\(([^()]*)\\)"));
    // The iterator keeps its own copy of the string, so changing rest inside the loop does not
    // upset the matches still to come. Commas put around a school's name make it a part of its own
    // in the split below.
    for (auto it = bracketed.globalMatch(rest); it.hasNext();) {
        const auto m = it.next();
        if (institutionPattern().match(m.captured(1)).hasMatch())
            rest.replace(m.captured(), QStringLiteral(", ") + m.captured(1) + QStringLiteral(","));
    }
    static const Re separator(QStringLiteral("\\s*[,|·]\\s*|\\s+[-–—]\\s+"));
    for (auto part : rest.split(separator, Qt::SkipEmptyParts)) {
        part = cleanFragment(part);
        if (part.isEmpty()) continue;
        // A part that names both a degree and a school counts as the school. The first hit of each
        // kind wins, and parts that are neither, such as a town, are dropped.
        if (degree.isEmpty() && degreePattern().match(part).hasMatch() &&
            !institutionPattern().match(part).hasMatch()) {
            degree = part;
        } else if (institution.isEmpty() && institutionPattern().match(part).hasMatch()) {
            institution = part;
        }
    }
    if (degree.isEmpty() && institution.isEmpty()) {
        // A line of dates alone belongs to the entry above it.
        if (!dates.isEmpty() && !education_.isEmpty() && cleanFragment(rest).isEmpty()) {
            auto last = education_.last().toObject();
            if (last.value(QStringLiteral("dates")).toString().isEmpty()) {
                last.insert(QStringLiteral("dates"), dates);
                // The object taken from the array is a copy, so the change has to be written back.
                education_.replace(education_.size() - 1, last);
            }
        }
        return;
    }
    // An institution on one line and the degree on the next are one entry.
    if (!education_.isEmpty()) {
        auto last = education_.last().toObject();
        const bool lastLacksDegree = last.value(QStringLiteral("degree")).toString().isEmpty();
        const bool lastLacksSchool = last.value(QStringLiteral("institution")).toString().isEmpty();
        // Lines merge only when the new one brings exactly the half the last entry lacks. "State
        // University" followed by "BSc Physics, 2014" becomes one entry, while a line with both
        // halves starts its own.
        if ((lastLacksDegree && !degree.isEmpty() && institution.isEmpty()) ||
            (lastLacksSchool && !institution.isEmpty() && degree.isEmpty())) {
            if (!degree.isEmpty()) last.insert(QStringLiteral("degree"), degree);
            if (!institution.isEmpty()) last.insert(QStringLiteral("institution"), institution);
            if (last.value(QStringLiteral("dates")).toString().isEmpty())
                last.insert(QStringLiteral("dates"), dates);
            education_.replace(education_.size() - 1, last);
            return;
        }
    }
    education_.append(
        QJsonObject{{"degree", degree}, {"institution", institution}, {"dates", dates}});
}

QJsonObject Extractor::run(const QString &text) {
    QList<Line> lines;
    for (const auto &raw : text.split(Re(QStringLiteral("\\r?\\n|\\r")))) {
        auto line = readLine(raw);
        if (!line.text.isEmpty()) lines << line;
    }

    QJsonObject profile;
    const auto email = emailPattern().match(text);
    profile.insert(QStringLiteral("email"), email.hasMatch() ? email.captured() : QString());
    QString phone;
    for (const auto &line : lines) {
        QString withoutDates = line.text;
        // Same precaution as in isContact(): the digits of a date range must not be read as a
        // phone number. The first line with seven digits or more in its match wins.
        withoutDates.remove(dateRangePattern());
        const auto match = phonePattern().match(withoutDates);
        if (match.hasMatch() && match.captured().count(Re(QStringLiteral("\\d"))) >= 7) {
            phone = match.captured().trimmed();
            break;
        }
    }
    profile.insert(QStringLiteral("phone"), phone);

    for (const auto &line : lines) {
        // A bullet is content even if its words would make a heading, so only plain lines can
        // switch the section.
        if (!line.bullet) {
            if (const auto next = heading(line.text)) {
                // The open job belongs to the section being left. If it stayed open, a later
                // experience section could go on adding to it.
                finishBlock();
                section_ = *next;
                if (section_ == Section::Skills) hasSkillSection_ = true;
                continue;
            }
        }
        if (resume_fields::isBoilerplate(line.text)) continue;
        // Tested before the switch, so "Tools: Git, Jira" inside a job goes to the skills and not
        // among that job's bullets.
        if (const auto items = labelledSkills(line.text)) {
            hasSkillSection_ = true;
            addSkills(*items);
            continue;
        }
        switch (section_) {
            case Section::Header:
                // Without headings the kind of line has to be told from its content, narrowest
                // test first: qualification, then degree with school, then skill list. What
                // remains is read as part of a job.
                if (implicitExperience_ && !line.bullet &&
                    resume_fields::isQualificationLine(line.text) &&
                    !dateRangePattern().match(line.text).hasMatch() &&
                    !strongDegreePattern().match(line.text).hasMatch()) {
                    qualifications_ << resume_fields::qualificationText(line.text);
                } else if (implicitExperience_) {
                    if (strongDegreePattern().match(line.text).hasMatch() &&
                        institutionPattern().match(line.text).hasMatch()) {
                        educationLine(line.text);
                    } else if (!line.bullet && looksLikeSkillList(line.text)) {
                        hasSkillSection_ = true;
                        addSkills(skillItems(line.text));
                    } else if (!isContact(line.text)) {
                        experienceLine(line);
                    }
                } else {
                    headerLine(line);
                }
                break;
            case Section::Experience:
                if (!isContact(line.text)) experienceLine(line);
                break;
            case Section::Education:
                educationLine(line.text);
                break;
            case Section::Qualifications:
                // "BS 7671" is a wiring standard, not a degree: only the
                // unmistakable degree names count here.
                if (strongDegreePattern().match(line.text).hasMatch() ||
                    institutionPattern().match(line.text).hasMatch()) {
                    // Degrees under this heading join the education entries; other lines are kept
                    // as qualifications, except those holding only dates.
                    educationLine(line.text);
                } else if (!isDatesOnly(line.text)) {
                    qualifications_ << resume_fields::qualificationText(line.text);
                }
                break;
            case Section::Skills:
                addSkills(skillItems(line.text));
                break;
            case Section::Summary:
                summary_ << line.text;
                prose_ << line.text;
                break;
            case Section::Projects:
                projects_ << line.text;
                prose_ << line.text;
                break;
            case Section::Achievements:
                achievementLines_ << line.text;
                prose_ << line.text;
                break;
            case Section::Other:
                break;
        }
    }
    // The last job may have no heading after it to close it. This must happen before experience_
    // is read below.
    finishBlock();

    // Skills named in passing join the listed ones; without a list, the whole
    // text is searched for known skills.
    addSkills(vocabularySkills(hasSkillSection_ ? prose_.join(u'\n') : text));

    if (headline_.isEmpty() && !experience_.isEmpty()) {
        const auto title = experience_.first().toObject().value(QStringLiteral("title")).toString();
        // The check is needed because entryOf() may have put a plain first fragment, such as a
        // company name, in the title.
        if (looksLikeJobTitle(title)) headline_ = title;
    }

    QJsonArray achievements;
    for (const auto &line : std::as_const(achievementLines_)) {
        // Lines under an achievements heading are kept even without a figure; bullets and project
        // lines below need one.
        achievements.append(
            QJsonObject{{"text", line}, {"figure", figureOf(line)}, {"organisation", QString()}});
    }
    for (const auto &item : std::as_const(experience_)) {
        const auto entry = item.toObject();
        for (const auto &bullet : entry.value(QStringLiteral("bullets")).toArray()) {
            const auto figure = figureOf(bullet.toString());
            if (figure.isEmpty()) continue;
            achievements.append(QJsonObject{{"text", bullet.toString()},
                                            {"figure", figure},
                                            {"organisation", entry.value("organisation")}});
        }
    }
    for (const auto &line : std::as_const(projects_)) {
        const auto figure = figureOf(line);
        if (!figure.isEmpty()) {
            achievements.append(
                QJsonObject{{"text", line}, {"figure", figure}, {"organisation", QString()}});
        }
    }

    // These members are set even when nothing was found, so a reader gets an empty string or array
    // and not a missing key.
    profile.insert(QStringLiteral("name"), name_);
    profile.insert(QStringLiteral("headline"), headline_);
    profile.insert(QStringLiteral("summary"), summary_.join(u' '));
    profile.insert(QStringLiteral("skills"), QJsonArray::fromStringList(skills_));
    profile.insert(QStringLiteral("experience"), experience_);
    profile.insert(QStringLiteral("education"), education_);
    profile.insert(QStringLiteral("projects"), QJsonArray::fromStringList(projects_));
    profile.insert(QStringLiteral("qualifications"), QJsonArray::fromStringList(qualifications_));
    profile.insert(QStringLiteral("achievements"), achievements);
    return profile;
}

}  // namespace

bool looksLikeJobTitle(const QString &text) {
    // The limit of eight words keeps out sentences that merely mention a job.
    return !text.isEmpty() && wordCount(text) <= 8 && titleWordPattern().match(text).hasMatch();
}

// The spelling here is the one a profile shows. A new entry is picked up by the list matching and
// the text search alike, and one of two characters or fewer is searched for by exact case.
const QStringList &skillVocabulary() {
    static const QStringList skills{
        // Languages and platforms
        "Python", "Java", "JavaScript", "TypeScript", "C++", "C#", "Go", "Rust", "Ruby", "PHP",
        "Kotlin", "Swift", "Scala", "R", "SQL", "Bash", "HTML", "CSS", "Qt", "React",
        "React Native", "Angular", "Vue", "Node.js", "Django", "Flask", "Spring", ".NET", "Linux",
        // Data and infrastructure
        "PostgreSQL", "MySQL", "MongoDB", "Redis", "Kafka", "Spark", "Hadoop", "Apache Airflow",
        "Airflow", "Snowflake", "BigQuery", "Tableau", "Power BI", "Excel", "Docker", "Kubernetes",
        "Terraform", "AWS", "Azure", "GCP", "Git", "CI/CD", "Jenkins", "GraphQL", "REST",
        "Microservices", "Machine Learning", "Deep Learning", "TensorFlow", "PyTorch",
        "scikit-learn", "Pandas", "NumPy", "Data Analysis", "Statistics", "ETL",
        // Professional
        "Project Management", "Product Management", "Agile", "Scrum", "Kanban", "Leadership",
        "Stakeholder Management", "Communication", "Negotiation", "Budgeting", "Forecasting",
        "Sales", "Marketing", "Customer Service", "Recruiting", "Mentoring", "Public Speaking",
        "Risk Management", "Financial Analysis", "Accounting", "Operations", "UX Design",
        "User Research", "Figma", "Salesforce", "SAP", "Jira"};
    return skills;
}

QJsonObject extract(const QString &text) {
    Extractor extractor;
    return extractor.run(text);
}

// A missing member reads as empty in Qt's JSON classes, so an empty profile also asks for review.
bool needsManualReview(const QJsonObject &profile) {
    return profile.value(QStringLiteral("name")).toString().trimmed().isEmpty() ||
           profile.value(QStringLiteral("experience")).toArray().isEmpty();
}

}  // namespace server::resume_profile

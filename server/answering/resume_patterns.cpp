/*
 * Supplies the shared patterns for picking a resume apart and a test that tells a section heading
 * from other lines. The patterns are compiled on first use and handed out by const reference, so
 * callers share one object. datePoint() returns pattern text instead, which dateRangePattern()
 * inserts into its own. heading() reduces a line to plain lower-case words and looks them up in a
 * fixed table.
 */
#include "resume_patterns.h"

namespace server::resume_patterns {

using Re = QRegularExpression;

const Re &emailPattern() {
    static const Re p(QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}"));
    return p;
}

const Re &phonePattern() {
    static const Re p(QStringLiteral("\\+?\\(?\\d[\\d ().-]{6,}\\d"));
    return p;
}

// Finds where a link starts, not where it ends, so it can tell that a line holds one but not
// extract it.
const Re &urlPattern() {
    static const Re p(
        QStringLiteral("https?://|www\\.|\\b(github|gitlab|linkedin|behance|dribbble)\\.(com|io)"),
        Re::CaseInsensitiveOption);
    return p;
}

// One point in time: "2019", "Jan 2020", "Sept. 2015", "03/2019", "2019/03",
// "Summer 2023".
QString datePoint() {
    // The groups here do not capture, so inserting the text elsewhere leaves group numbers
    // unchanged. The last lookahead stops "2019/2021" from being read as the year and month
    // "2019/20"; only "2019" is taken.
    return QStringLiteral(
        "(?:(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|"
        "sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?|spring|summer|autumn|fall|"
        "winter)\\.?,?\\s+|\\d{1,2}[/.])?(?:19|20)\\d{2}(?:[/.]\\d{1,2}(?!\\d))?");
}

const Re &dateRangePattern() {
    // arg() replaces all three %1 marks with the date text, and group 1 is the whole range, as in
    // "Jan 2019 - present" or "since 2020". The lookbehind prevents a match from starting at the
    // year inside "03/2019".
    static const Re p(QStringLiteral("(?<![\\w/.])(%1\\s*(?:-|–|—|to|until|till)\\s*(?:%1|present|"
                                     "current|now|today|date)|since\\s+%1)(?![\\w%])")
                          .arg(datePoint()),
                      Re::CaseInsensitiveOption);
    return p;
}

// A single month or season with its year at the end of a line ("Summer 2023").
const Re &singleDatePattern() {
    // Group 1 leaves out a closing bracket, so "(Summer 2023)" yields "Summer 2023". A year with
    // no month or season does not match.
    static const Re p(
        QStringLiteral("(?<![\\w/.])((?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|"
                       "june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|"
                       "dec(?:ember)?|spring|summer|autumn|fall|winter)\\.?\\s+(?:19|20)\\d{2})"
                       "\\s*\\)?\\s*$"),
        Re::CaseInsensitiveOption);
    return p;
}

const Re &yearPattern() {
    // Rejects "$2000", "2000%" and a year that follows a slash or full stop, as in "03/2019".
    static const Re p(QStringLiteral("(?<![\\w/.$])((?:19|20)\\d{2})(?![\\w%])"));
    return p;
}

// Degree names. The bare two-letter forms ("MA", "BS") are also state codes,
// so a line without a section heading needs a stronger sign (see below).
const Re &degreePattern() {
    // The closing word boundary means that the match in "B.A. in History" is "B.A", without the
    // last full stop.
    static const Re p(
        QStringLiteral(
            "\\b(B\\.\\s?S\\.?|B\\.?Sc|B\\.?A\\b\\.?|M\\.?Sc|M\\.\\s?S\\.?|M\\.?A\\b\\.?|"
            "MBA|Ph\\.?\\s?D|B\\.?Tech|M\\.?Tech|B\\.?Eng|M\\.?Eng|BBA|LLB|LLM|BS|MS|PGCE|PGDE|"
            "PGDip|PGCert|HND|HNC|B\\.?Ed|M\\.?Ed|BN|MRes|MPhil|"
            "Bachelor|Master|Doctor(?:ate)?|Diploma|Associate of|Associate Degree|"
            "Certificate in|GED)\\b"),
        Re::CaseInsensitiveOption);
    return p;
}

// Leaves out short forms such as BA, MA, BS and MS, so a match is evidence even without a section
// heading. What matches here also matches degreePattern(), which should stay so when either list
// changes.
const Re &strongDegreePattern() {
    static const Re p(
        QStringLiteral("\\b(B\\.?Sc|M\\.?Sc|MBA|Ph\\.?\\s?D|B\\.?Tech|M\\.?Tech|B\\.?Eng|M\\.?Eng|"
                       "Bachelor|Master|Doctorate|Diploma|PGCE|PGDE|HND|HNC|B\\.?Ed|M\\.?Ed)\\b"),
        Re::CaseInsensitiveOption);
    return p;
}

const Re &institutionPattern() {
    static const Re p(
        QStringLiteral("\\b(University|College|Institute|School|Academy|Polytechnic|Universidad|"
                       "Université|Universität|Hochschule|Politecnico)\\b"),
        Re::CaseInsensitiveOption);
    return p;
}

const Re &titleWordPattern() {
    static const Re p(
        QStringLiteral(
            "\\b(engineer|developer|manager|analyst|designer|scientist|consultant|specialist|"
            "director|lead|head|architect|administrator|coordinator|accountant|nurse|teacher|"
            "officer|associate|representative|executive|assistant|intern|owner|writer|editor|"
            "recruiter|supervisor|technician|programmer|researcher|president|founder|co-founder|"
            "vp|cto|ceo|cfo|coo|advisor|adviser|instructor|lecturer|professor|tutor|clerk|agent|"
            "strategist|marketer|planner|producer|chef|operator|mechanic|electrician|therapist|"
            "physician|pharmacist|attorney|lawyer|paralegal|auditor|controller|trainer|sre|"
            "principal|fellow|apprentice|cashier|receptionist|secretary|buyer|photographer|"
            "journalist|counsel(?:l)?or|librarian|surveyor|inspector|pilot|paramedic|dentist|"
            "veterinarian|midwife|scrum master|product owner)s?\\b"),
        Re::CaseInsensitiveOption);
    return p;
}

const Re &companySuffixPattern() {
    // Case matters here, unlike in the neighbouring patterns: "Co" and "Group" count, while
    // "group" in running text does not.
    static const Re p(
        QStringLiteral("\\b(Inc|Ltd|LLC|LLP|Corp|Corporation|GmbH|AG|plc|Limited|Company|Co|Group|"
                       "S\\.?A)\\b\\.?"));
    return p;
}

// Figures that make an achievement concrete: "40%", "$18,000", "$1.2M",
// "12 million", "3,000", "halved". A year alone is not a figure.
const Re &figurePattern() {
    // A spelled-out number needs a multiplier, so "two hundred" counts and "two" does not. The
    // lookbehind stops a match from starting in the middle of "1.2" or "3,000".
    static const Re p(
        QStringLiteral(
            "(?<![\\w.,/"
            "])((?:[$€£]\\s?)?\\d[\\d,]*(?:\\.\\d+)?(?:\\s?(?:%|percent|x\\b|×|k\\b|K\\b|"
            "M\\b|bn\\b|B\\b|million|billion|thousand|hundred))?(?:\\s?(?:%|percent))?|"
            "\\b(?:one|two|three|four|five|six|seven|eight|nine|ten|twelve|twenty|fifty)\\s+"
            "(?:hundred|thousand|million|billion)\\b|\\b(?:halved|doubled|tripled|quadrupled)\\b)"),
        Re::CaseInsensitiveOption);
    return p;
}

const QString &bulletMarks() {
    // Each character is a mark in its own right. The hyphen and dashes also occur inside text and
    // date ranges, so the place in the line matters when testing for one.
    static const QString marks = QStringLiteral("-•*·▪◦‣–—>●■□➢✓►");
    return marks;
}

std::optional<Section> heading(const QString &line) {
    if (line.size() > 48) return std::nullopt;
    auto key = line.toLower();
    // The ampersand has to survive this step so that the next can turn it into "and". "Education &
    // Training:" ends as "education and training", which the table lists under Education.
    key.remove(Re(QStringLiteral("[^a-z& ]")));
    key.replace(u'&', QStringLiteral(" and "));
    key = key.simplified();
    if (key.isEmpty() || key.split(u' ').size() > 4) return std::nullopt;
    static const QList<QPair<QStringList, Section>> table{
        {{"experience", "work experience", "professional experience", "relevant experience",
          "employment", "employment history", "work history", "career history", "career",
          "internships", "experience and internships"},
         Section::Experience},
        {{"education", "academic background", "education and training", "academic qualifications"},
         Section::Education},
        {{"qualifications", "education and qualifications", "qualifications and education",
          "certifications", "certificates", "licences", "licenses", "certificates and licences",
          "licences and certificates", "professional qualifications", "registrations",
          "qualifications and training", "tickets", "accreditations"},
         Section::Qualifications},
        {{"skills", "technical skills", "core skills", "key skills", "core competencies",
          "competencies", "skills and tools", "tools", "technologies", "tech stack",
          "areas of expertise", "expertise", "skills and expertise", "tools and technologies"},
         Section::Skills},
        {{"summary", "profile", "professional summary", "professional profile", "objective",
          "career objective", "about me", "about", "personal statement", "career summary"},
         Section::Summary},
        {{"projects", "selected projects", "personal projects", "key projects", "side projects"},
         Section::Projects},
        {{"key achievements", "achievements", "accomplishments", "awards",
          "awards and achievements", "selected achievements", "highlights", "career highlights",
          "key accomplishments"},
         Section::Achievements},
        {{"publications", "interests", "languages", "references", "volunteering",
          "volunteer experience", "hobbies", "additional information", "contact", "contact details",
          "personal details", "training", "courses"},
         Section::Other},
    };
    for (const auto &[names, section] : table) {
        // The whole key must equal a name, so "Skills: Python, SQL" is not a heading.
        // Section::Other still means a recognised heading, unlike nullopt.
        if (names.contains(key)) return section;
    }
    return std::nullopt;
}

}  // namespace server::resume_patterns

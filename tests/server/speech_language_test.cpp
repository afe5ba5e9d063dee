/*
 * Tests the language side of speech recognition without decoding any audio: written text turned
 * into spoken words, an n-gram model estimated from sentences, pronunciations, terms picked from a
 * resume, and the search level chosen from the lag. Several tests walk a table of inputs and
 * expected results. The estimator is checked by reading its ARPA text back through a small model
 * of the test's own, so the numbers in the text are what is tested, not the estimator's internal
 * state.
 */
#include "speech/ngram_estimator.h"
#include "speech/pronouncer.h"
#include "speech/search_level.h"
#include "speech/session_vocabulary.h"
#include "speech/spoken_words.h"

#include <QHash>
#include <QSet>

#include <cmath>

#include <gtest/gtest.h>

namespace servertest {
namespace {

using server::spoken_words::words;

TEST(SpokenWordsTest, WrittenTextBecomesTheWordsAListenerHears) {
    struct Case {
        const char *text;
        const char *spoken;
    };
    // The rows fix how figures are read: 2019 in pairs of digits, 2005 as a full number, 1905 with
    // "oh", while 1,500 becomes "fifteen hundred" and 12,000 "twelve thousand". AWS is spelled out
    // letter by letter but PostgreSQL stays one word, and accents are dropped.
    const Case cases[] = {
        {"Why did you leave Amazon?", "why did you leave amazon"},
        {"We moved to AWS in 2019.", "we moved to a w s in twenty nineteen"},
        {"In 2005 and in 2000", "in two thousand five and in two thousand"},
        {"about 1,500 users, 12,000 rows", "about fifteen hundred users twelve thousand rows"},
        {"3.5 years of C++ and C#", "three point five years of c plus plus and c sharp"},
        {"a 40% cut, 12 people", "a forty percent cut twelve people"},
        {"You're at Müller & Co.", "you're at muller and co"},
        {"Node.js, PostgreSQL", "node js postgresql"},
        {"1905 or 1900", "nineteen oh five or nineteen hundred"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(words(QString::fromUtf8(c.text)).join(u' '), QString::fromUtf8(c.spoken))
            << c.text;
    }
}

// An ARPA model read back: the probability of a word after a history,
// backing off as the decoder does.
class ArpaModel {
public:
    // An entry has tab-separated fields: the log10 probability, the words joined by spaces and,
    // where present, the log10 back-off weight. A heading such as "\2-grams:" sets the order to 2.
    // Lines before the first heading still have order 0 and are dropped, as are lines without a
    // tab.
    explicit ArpaModel(const QByteArray &arpa) {
        int order = 0;
        for (const auto &line : arpa.split('\n')) {
            if (line.endsWith("-grams:")) {
                order = line.mid(1, line.indexOf('-') - 1).toInt();
                continue;
            }
            const auto fields = line.split('\t');
            if (order == 0 || fields.size() < 2) continue;
            prob_.insert(QString::fromUtf8(fields[1]), std::pow(10.0, fields[0].toDouble()));
            if (fields.size() > 2) {
                backoff_.insert(QString::fromUtf8(fields[1]), std::pow(10.0, fields[2].toDouble()));
            }
            // "<s>" only opens a sentence and is not predicted, so it stays out of the words that
            // are summed over, though its entry is kept for use in histories. "</s>" is predicted
            // and stays in.
            if (order == 1 && fields[1] != "<s>") vocabulary_ << QString::fromUtf8(fields[1]);
        }
    }

    // Uses the full gram when it is listed; otherwise multiplies the history's back-off weight, 1
    // if it has none, by the probability after the history without its oldest word. After "failed
    // why" an unlisted word thus gets the weight of "failed why" times its probability after
    // "why". The recursion ends at the empty history, where an unknown word gives 0.
    double p(const QStringList &history, const QString &word) const {
        const QString gram = (history + QStringList{word}).join(u' ');
        if (prob_.contains(gram)) return prob_.value(gram);
        if (history.isEmpty()) return 0;
        return backoff_.value(history.join(u' '), 1.0) * p(history.mid(1), word);
    }

    const QStringList &vocabulary() const { return vocabulary_; }

private:
    QHash<QString, double> prob_;
    QHash<QString, double> backoff_;
    QStringList vocabulary_;
};

TEST(NgramEstimatorTest, EveryHistorysDistributionSumsToOneAndPrefersWhatItSaw) {
    server::NgramEstimator estimator(3);
    for (const char *s : {"tell me about your last role", "tell me about a time you failed",
                          "why did you leave your last role", "tell me about kubernetes", "why"}) {
        estimator.addSentence(QString::fromLatin1(s).split(u' '));
    }
    estimator.addSentence({});  // skipped
    EXPECT_EQ(estimator.sentenceCount(), 5);
    const ArpaModel model(estimator.arpa());
    ASSERT_EQ(model.vocabulary().size(), estimator.vocabulary().size() + 1);  // with </s>

    // Seen, half-seen and unseen histories of every order.
    const QList<QStringList> histories{{},
                                       {"<s>"},
                                       {"tell"},
                                       {"about"},
                                       {"<s>", "tell"},
                                       {"tell", "me"},
                                       {"me", "about"},
                                       {"your", "last"},
                                       {"failed", "why"},
                                       {"kubernetes", "role"}};
    for (const auto &history : histories) {
        // A wrong back-off weight shows here as a sum away from 1, since a history takes listed
        // and backed-off words together. The tolerance leaves room for figures that went through
        // decimal text.
        double sum = 0;
        for (const auto &word : model.vocabulary()) sum += model.p(history, word);
        EXPECT_NEAR(sum, 1.0, 1e-4) << qPrintable(history.join(u' '));
    }
    // "tell me" occurs three times above, each time followed by "about", so smoothing may not take
    // more than half of the probability away from it.
    EXPECT_GT(model.p({"tell", "me"}, "about"), 0.5);
    // "your" follows "me about" in the first sentence; "why" follows it in none.
    EXPECT_GT(model.p({"me", "about"}, "your"), model.p({"me", "about"}, "why"));
    EXPECT_GT(model.p({"role"}, "why"), 0.0);  // unseen after it, but possible
}

TEST(PronouncerTest, PhonemiserOutputBecomesTheDecodersPhones) {
    struct Case {
        const char *output;
        QStringList groups;
    };
    // "pau" separates the groups, stress digits are dropped, and reduced vowels are mapped: "ax"
    // to AH, "axr" to ER. A phone the decoder lacks empties its whole group but leaves it in the
    // list, so the groups after it keep their positions.
    const Case cases[] = {
        {"pau k ax b er1 n iy1 t s pau t er ax f ao1 r m pau \n",
         {"K AH B ER N IY T S", "T ER AH F AO R M"}},
        {"pau b ah1 t axr pau", {"B AH T ER"}},
        {"pau q x1 pau s iy1 pau", {"", "S IY"}},  // a phone the decoder lacks
        {"", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(server::pronouncer::decoderPhones(QString::fromLatin1(c.output)), c.groups)
            << c.output;
    }
}

TEST(PronouncerTest, WordsTheDictionaryLacksGetPronunciations) {
    if (!server::pronouncer::available()) GTEST_SKIP() << "flite's t2p missing";
    // A duplicate, a word that looks like a command-line option and a phrase with a space go in
    // among the plain words. The unusable ones have to drop out without shifting the
    // pronunciations of the others.
    const auto phones = server::pronouncer::pronounce(
        {"kubernetes", "zentrovia", "-v", "two words", "kubernetes", "o'reilly"});
    EXPECT_EQ(phones.value(QStringLiteral("kubernetes")), QStringLiteral("K AH B ER N IY T S"));
    EXPECT_TRUE(phones.value(QStringLiteral("zentrovia")).startsWith(QStringLiteral("Z EH N")))
        << qPrintable(phones.value(QStringLiteral("zentrovia")));
    EXPECT_TRUE(phones.contains(QStringLiteral("o'reilly")));
    // Nothing that is not a plain word reaches the phonemiser.
    EXPECT_FALSE(phones.contains(QStringLiteral("-v")));
    EXPECT_FALSE(phones.contains(QStringLiteral("two words")));
}

TEST(SessionVocabularyTest, NamesOfEmployersToolsAndAcronymsAreTaken) {
    // "Cut" and "Before" are capitalised only because they open sentences, the figures would be
    // read as words such as "twenty", and "C++" offers both "plus", which is kept, and the single
    // letter "c", which is not.
    const QString resume = QStringLiteral(
        "Priya Okafor\n"
        "Senior Engineer, Zentrovia Logistics, 2019 - 2024\n"
        "Moved the billing service to Kubernetes on AWS. Cut costs by 20%.\n"
        "Skills: PostgreSQL, C++, Terraform\n"
        "Managed the team. Before that I was at Zentrovia too.");
    const auto terms = server::session_vocabulary::termsOf({resume});
    const QSet<QString> set(terms.begin(), terms.end());
    for (const char *expected : {"priya", "okafor", "zentrovia", "logistics", "kubernetes",
                                 "postgresql", "terraform", "plus", "engineer"}) {
        EXPECT_TRUE(set.contains(QString::fromLatin1(expected)))
            << expected << " in " << qPrintable(terms.join(u' '));
    }
    // Sentence starts, figures and single letters are not names.
    for (const char *unexpected : {"cut", "before", "the", "twenty", "a", "c"}) {
        EXPECT_FALSE(set.contains(QString::fromLatin1(unexpected))) << unexpected;
    }
    EXPECT_EQ(terms.first(), QStringLiteral("zentrovia"));  // said twice
    // A limit of 3 cuts the longer list to exactly three terms.
    EXPECT_EQ(server::session_vocabulary::termsOf({resume}, 3).size(), 3);
}

TEST(SearchLevelTest, SearchNarrowsAsDecodingFallsBehindTheSpeaker) {
    struct Case {
        qint64 waitingMs;
        qint64 sinceFirstFrameMs;
        qint64 decodedMs;
        int level;
    };
    // The rows fit a lag that is the smaller of the waiting audio and sinceFirstFrameMs minus
    // decodedMs. In the fast recording 12000 ms wait, but 3000 - 15000 is negative, so the level
    // is 0. After the pause the clock alone would say 70000 ms behind, yet only 2000 ms wait, so
    // the level is 1. Level 2 begins above 4900 and no later than 5000.
    const Case cases[] = {
        {0, 60000, 60000, 0},                               // keeping up
        {800, 60800, 60000, 0},                             // within one utterance's work
        {1500, 61500, 60000, 1},                            // behind by a long sentence
        {4900, 64900, 60000, 1},  {5000, 65000, 60000, 2},  // well behind
        {29000, 89000, 60000, 2},                           // close to dropping audio
        {12000, 3000, 15000, 0},                            // a recording sent faster than spoken
        {2000, 100000, 30000, 1},                           // paused, then behind: only what waits
        {0, 100000, 30000, 0},                              // paused and caught up
    };
    const auto widest = server::search_level::levels()[0];
    for (const auto &c : cases) {
        const auto lag = server::search_level::lagMs(c.waitingMs, c.sinceFirstFrameMs, c.decodedMs);
        EXPECT_EQ(server::search_level::forLag(lag), c.level)
            << c.waitingMs << " " << c.sinceFirstFrameMs << " " << c.decodedMs;
    }
    // Each level prunes harder than the one before it.
    const auto &levels = server::search_level::levels();
    // The beams are probability ratios to the best path, so a larger one, nearer to 1, drops more
    // candidates. maxhmmpf caps the models active in a frame, so it has to fall as the beams rise.
    for (size_t i = 1; i < levels.size(); ++i) {
        EXPECT_GT(levels[i].beam, levels[i - 1].beam);
        EXPECT_GT(levels[i].wbeam, levels[i - 1].wbeam);
        EXPECT_LT(levels[i].maxhmmpf, levels[i - 1].maxhmmpf);
    }
    EXPECT_STREQ(widest.name, "full");
}

}  // namespace
}  // namespace servertest
